// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/recording_module.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#ifndef KESTREL_RECORDING_BUILTIN
#include <dlfcn.h>
#endif

namespace kestrel::video {

namespace {

// The library file a loader's message names as missing, as "libavformat.so.59": its name and its
// major version, or nothing.
struct MissingLibrary {
    std::string name;
    std::string major;
};

std::optional<MissingLibrary> missingLibraryIn(std::string_view text) {
    constexpr std::string_view kSuffix = ".so.";
    for (std::size_t at = text.find(kSuffix); at != std::string_view::npos;
         at = text.find(kSuffix, at + 1)) {
        std::size_t begin = at;
        while (begin > 0 &&
               (std::isalnum(static_cast<unsigned char>(text[begin - 1])) != 0 ||
                text[begin - 1] == '_' || text[begin - 1] == '-' || text[begin - 1] == '+')) {
            --begin;
        }
        std::size_t end = at + kSuffix.size();
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) {
            ++end;
        }
        const std::string_view name = text.substr(begin, at - begin);
        if (name.starts_with("lib") && end > at + kSuffix.size()) {
            return MissingLibrary{
                std::string(name),
                std::string(text.substr(at + kSuffix.size(), end - at - kSuffix.size()))};
        }
    }
    return std::nullopt;
}

}  // namespace

std::string moduleFailureMessage(std::string_view loaderError,
                                 const std::filesystem::path& module) {
    if (const auto missing = missingLibraryIn(loaderError);
        missing && loaderError.find("cannot open shared object file") != std::string_view::npos &&
        module.filename().string() != missing->name + ".so." + missing->major) {
        // FFmpeg's libraries are packaged by their name and major version.
        for (const std::string_view ffmpeg :
             {"libavformat", "libavcodec", "libavutil", "libswresample", "libswscale"}) {
            if (missing->name == ffmpeg) {
                return "Recording needs FFmpeg's " + missing->name + " (package " + missing->name +
                       missing->major + ").";
            }
        }
        return "Recording needs the library " + missing->name + ".so." + missing->major +
               ", which is not installed.";
    }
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
    return {kestrel_recording_module()->open, {}};
}

#else

namespace {

// Where the module is looked for, best first.
std::vector<std::filesystem::path> moduleCandidates() {
    if (const char* named = std::getenv("KESTREL_RECORDING_MODULE"); named != nullptr) {
        return {named};
    }
    std::vector<std::filesystem::path> candidates;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        candidates.push_back(
            (program.parent_path() / KESTREL_RECORDING_MODULE_FROM_PROGRAM).lexically_normal());
    }
    candidates.emplace_back(KESTREL_RECORDING_MODULE_IN_BUILD);
    return candidates;
}

}  // namespace

LoadedModule loadRecordingModule() {
    const std::vector<std::filesystem::path> candidates = moduleCandidates();
    std::filesystem::path module = candidates.front();
    for (const std::filesystem::path& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::exists(candidate, error)) {
            module = candidate;
            break;
        }
    }
    // Loaded once and kept: a later call finds it loaded and only counts it again.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return {nullptr, moduleFailureMessage(why != nullptr ? why : "", module)};
    }
    using Entry = const RecordingModule* (*)();
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): how a symbol is taken
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "kestrel_recording_module"));
    const RecordingModule* given = entry != nullptr ? entry() : nullptr;
    if (given == nullptr || given->version != kRecordingModuleVersion || given->open == nullptr) {
        return {nullptr, "Recording needs Kestrel's recording module " + module.string() +
                             ", which is from another version of Kestrel: install Kestrel again."};
    }
    return {given->open, {}};
}

#endif

}  // namespace kestrel::video
