// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/recording_module.h"

#include <system_error>

#include "files/shared_module.h"

namespace kestrel::video {

// Chooses among four messages: a missing FFmpeg library, any other missing library, a module file
// that is absent, or the loader's own words.
std::string moduleFailureMessage(std::string_view loaderError,
                                 const std::filesystem::path& module) {
    // When the library the loader names is the module file itself (name "libx" and major "2" match
    // a file "libx.so.2"), the message falls through to the module cases below.
    if (const auto missing = files::missingLibraryIn(loaderError);
        missing && module.filename().string() != missing->name + ".so." + missing->major) {
        // FFmpeg's libraries are packaged by their name and major version.
        for (const std::string_view ffmpeg :
             {"libavformat", "libavcodec", "libavutil", "libswresample", "libswscale"}) {
            if (missing->name == ffmpeg) {
                // The package is the name and major joined with nothing between, so "libavformat"
                // and "59" give "libavformat59".
                return "Recording needs FFmpeg's " + missing->name + " (package " + missing->name +
                       missing->major + ").";
            }
        }
        return "Recording needs the library " + missing->name + ".so." + missing->major +
               ", which is not installed.";
    }
    // The error_code overload keeps a failed check from throwing; exists() then gives false, so
    // the module is reported missing.
    std::error_code error;
    if (!std::filesystem::exists(module, error)) {
        return "Recording needs Kestrel's recording module " + module.string() +
               ", which is missing: install Kestrel again.";
    }
    return "Recording needs Kestrel's recording module " + module.string() +
           ", which cannot be loaded: " + std::string(loaderError);
}

#ifdef KESTREL_RECORDING_BUILTIN

LoadedModule loadRecordingModule() {
    // Built in, the module is always there, with no failure text.
    return {kestrel_recording_module()->open, {}};
}

#else

LoadedModule loadRecordingModule() {
    const files::OpenedModule opened =
        files::openModule({"KESTREL_RECORDING_MODULE", KESTREL_RECORDING_MODULE_FROM_PROGRAM,
                           KESTREL_RECORDING_MODULE_IN_BUILD},
                          "kestrel_recording_module");
    if (!opened.loaded) {
        return {nullptr, moduleFailureMessage(opened.loaderError, opened.file)};
    }
    using Entry = const RecordingModule* (*)();
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): how a symbol is taken
    const auto entry = reinterpret_cast<Entry>(opened.entry);
    const RecordingModule* given = entry != nullptr ? entry() : nullptr;
    // A null entry, a null result, another version or a null open are all refused alike, so
    // nothing from a mismatched module is ever called.
    if (given == nullptr || given->version != kRecordingModuleVersion || given->open == nullptr) {
        return {nullptr, "Recording needs Kestrel's recording module " + opened.file.string() +
                             ", which is from another version of Kestrel: install Kestrel again."};
    }
    return {given->open, {}};
}

#endif

}  // namespace kestrel::video
