// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// kestrel-cli: see `kestrel-cli --help`.

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/cli/cli.h"

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void onInterrupt(int /*signal*/) {
    interrupted.store(true);
}

}  // namespace

int main(int argc, char** argv) {
    // The first Ctrl-C stops a running stream cleanly; a second one ends the program at once
    // (Windows resets a handler once it has run, as SA_RESETHAND does).
#ifdef _WIN32
    (void)std::signal(SIGINT, onInterrupt);
    (void)std::signal(SIGTERM, onInterrupt);
    const bool terminal = ::_isatty(::_fileno(stderr)) != 0;
#else
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
#endif

    const std::vector<std::string> args(argv + 1, argv + argc);
    kestrel::cli::CliEnvironment environment;
    environment.progress = terminal;
    environment.interrupted = &interrupted;
    const int status = kestrel::cli::runCli(args, std::cout, std::cerr, environment);
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "kestrel-cli: Cannot write the results.\n";
        return status == 0 ? 1 : status;
    }
    return status;
}
