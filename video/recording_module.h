// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finding and loading the recording module, the one part of Kestrel that needs FFmpeg's
// libraries, when a recording starts. On Windows it is built into the programs instead.

#include <filesystem>
#include <string>
#include <string_view>

#include "video/recording_file.h"

namespace kestrel::video {

inline constexpr std::string_view kRecordingUnavailable = "Recording is not available.";

struct LoadedModule {
    OpenRecordingFile open = nullptr;  // null when the module cannot be loaded
    std::string failure;               // then what is missing, for the user
};

// Loads the module, or finds it loaded. Tried anew at each call until it loads, so that a library
// installed meanwhile is found without starting again. KESTREL_RECORDING_MODULE, when set, names
// the module file to take; otherwise it is looked for where Kestrel installs it beside the
// program, then where the build left it.
LoadedModule loadRecordingModule();

// What the user is told when the system's loader refused `module` with `loaderError`: a library
// of FFmpeg's by its name and Debian package ("Recording needs FFmpeg's libavformat (package
// libavformat59)."), any other library by its file, or the module itself.
std::string moduleFailureMessage(std::string_view loaderError, const std::filesystem::path& module);

}  // namespace kestrel::video
