// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Kestrel's own modules: parts with heavy libraries of their own (FFmpeg for recording, GStreamer
// for RTSP), loaded with the system's loader only when they are used, so that a program that never
// records or serves RTSP never maps those libraries. Linux only; on Windows they are built in.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel::files {

// Where a module is looked for: the file the variable names, when it is set; else where Kestrel
// installs it, as a path from the program's folder; else where the build left it.
struct ModulePlaces {
    const char* variable;
    const char* fromProgram;
    const char* inBuild;
};

struct OpenedModule {
    bool loaded = false;
    std::filesystem::path file;  // the module taken, or the best place looked at
    std::string loaderError;     // the system loader's words when it could not load it
    void* entry = nullptr;       // the entry point; null too in a module that lacks it
};

// Loads the module, or finds it loaded (a module once loaded stays), and takes its entry point.
// Tried anew at each call until it loads, so a library installed meanwhile is found.
OpenedModule openModule(const ModulePlaces& places, const char* entryPoint);

// The library a loader's message names as missing ("libavformat.so.59" in "libavformat.so.59:
// cannot open shared object file"), by its name and major version.
struct MissingLibrary {
    std::string name;   // "libavformat"
    std::string major;  // "59"
};
std::optional<MissingLibrary> missingLibraryIn(std::string_view loaderError);

}  // namespace kestrel::files
