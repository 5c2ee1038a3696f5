// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/jpeg_errors.h"

namespace kestrel::video {

namespace {

// libjpeg's error_exit must not return. The handler formats the message into errors->message, then
// jumps back to the setjmp in runGuarded or in the decoder's constructor.
extern "C" void onJpegError(j_common_ptr info) {
    // This cast works only because pub is JpegErrors' first member.
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);  // NOLINT: libjpeg's own layout
    errors->pub.format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

extern "C" void onJpegMessage(j_common_ptr info, int level) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);  // NOLINT: libjpeg's own layout
    // A negative level is a warning and is counted; trace messages are ignored, and nothing is
    // printed.
    if (level < 0) {
        ++errors->warnings;
    }
}

}  // namespace

jpeg_error_mgr* useJpegErrors(JpegErrors& errors) {
    // jpeg_std_error fills in the default handlers first; only the two callbacks are replaced
    // afterwards.
    jpeg_error_mgr* manager = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = onJpegError;
    errors.pub.emit_message = onJpegMessage;
    return manager;
}

}  // namespace kestrel::video
