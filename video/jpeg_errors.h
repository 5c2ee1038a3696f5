// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// libjpeg's errors, as Kestrel takes them: the library's error callback must not return, so it
// keeps the library's message and jumps back into the one guarded function of whoever called the
// library, which holds no C++ objects a jump could skip. Warnings (corrupt data the library works
// around) are counted.

// libjpeg's headers need size_t and FILE declared first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace kestrel::video {

struct JpegErrors {
    jpeg_error_mgr pub;  // first: libjpeg sees the whole as its own
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    unsigned long warnings;
};

// Makes `errors` the error manager libjpeg reports to; returns what goes in its `err`.
jpeg_error_mgr* useJpegErrors(JpegErrors& errors);

}  // namespace kestrel::video
