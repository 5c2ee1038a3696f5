// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/shared_module.h"

#include <cctype>
#include <cstdlib>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace kestrel::files {

// Only messages with the loader's missing-file phrase are looked at. Each ".so." is then tried in
// turn, and the first whose name starts with "lib" and is followed by at least one digit wins. For
// "/usr/lib/libz.so.1.2", the backward walk stops at '/' and gives "libz", and the digit scan
// stops at the next '.' and gives major "1".
std::optional<MissingLibrary> missingLibraryIn(std::string_view text) {
    if (text.find("cannot open shared object file") == std::string_view::npos) {
        return std::nullopt;
    }
    constexpr std::string_view kSuffix = ".so.";
    for (std::size_t at = text.find(kSuffix); at != std::string_view::npos;
         at = text.find(kSuffix, at + 1)) {
        std::size_t begin = at;
        // Walks back over letters, digits and "_-+." so that names such as "libstdc++" stay whole;
        // any other character, such as '/', ':' or a space, ends the name.
        while (begin > 0 && (std::isalnum(static_cast<unsigned char>(text[begin - 1])) != 0 ||
                             text[begin - 1] == '_' || text[begin - 1] == '-' ||
                             text[begin - 1] == '+' || text[begin - 1] == '.')) {
            --begin;
        }
        std::size_t end = at + kSuffix.size();
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) {
            ++end;
        }
        const std::string_view name = text.substr(begin, at - begin);
        // A candidate like "module.so.3", or a ".so." with no digit after it, is skipped, and the
        // search goes on from the next ".so.".
        if (name.starts_with("lib") && end > at + kSuffix.size()) {
            return MissingLibrary{
                std::string(name),
                std::string(text.substr(at + kSuffix.size(), end - at - kSuffix.size()))};
        }
    }
    return std::nullopt;
}

#ifdef _WIN32

// Never loads: loaded stays false, file stays empty, and the reason goes into loaderError.
OpenedModule openModule(const ModulePlaces& /*places*/, const char* /*entryPoint*/) {
    return {false, {}, "modules are built into the programs on Windows", nullptr};
}

#else

namespace {

std::vector<std::filesystem::path> candidates(const ModulePlaces& places) {
    // A set variable is the only place tried, so no installed or built module is used in its
    // place.
    if (const char* named = std::getenv(places.variable); named != nullptr) {
        return {named};
    }
    std::vector<std::filesystem::path> found;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        found.push_back((program.parent_path() / places.fromProgram).lexically_normal());
    }
    found.emplace_back(places.inBuild);
    return found;
}

}  // namespace

OpenedModule openModule(const ModulePlaces& places, const char* entryPoint) {
    const std::vector<std::filesystem::path> looked = candidates(places);
    OpenedModule opened;
    // Until some place is found to exist, the first place stands, so a failure names the preferred
    // one. An error from exists() counts as not there.
    opened.file = looked.front();
    for (const std::filesystem::path& candidate : looked) {
        std::error_code error;
        if (std::filesystem::exists(candidate, error)) {
            opened.file = candidate;
            break;
        }
    }
    // Loaded once and kept: a later call finds it loaded and only counts it again.
    void* handle = ::dlopen(opened.file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        opened.loaderError = why != nullptr ? why : "";
        return opened;
    }
    opened.loaded = true;
    // loaded is true even when the entry point is absent, so callers must check entry for null.
    opened.entry = ::dlsym(handle, entryPoint);
    return opened;
}

#endif

}  // namespace kestrel::files
