// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// kestrel-camsim: a simulated pan/tilt camera on the network, for trying Kestrel without one.

#include <csignal>
#include <iostream>

#include "tools/camsim/simulator.h"

namespace {
// Written only by onSignal. It is the flag handed to serve.
std::atomic<bool> stopRequested{false};
// Has C linkage so that it matches the handler type std::signal takes. It does nothing but an
// atomic store.
extern "C" void onSignal(int /*signal*/) {
    stopRequested.store(true);
}
}  // namespace

int main(int argc, char* argv[]) {
    kestrel::camsim::SimulatorOptions options;
    std::string message;
    // The program name is left out. Informed prints message to stdout and exits 0. Failed prints
    // it to stderr and exits with status 2.
    switch (kestrel::camsim::parseSimulatorOptions({argv + 1, argv + argc}, options, message)) {
        case kestrel::camsim::ParseOutcome::Run:
            break;
        case kestrel::camsim::ParseOutcome::Informed:
            std::cout << message;
            return 0;
        case kestrel::camsim::ParseOutcome::Failed:
            std::cerr << message;
            return 2;
    }
    // Both handlers must install, or the process exits with 1 before it opens any socket.
    bool handled =
        std::signal(SIGINT, onSignal) != SIG_ERR && std::signal(SIGTERM, onSignal) != SIG_ERR;
#ifdef SIGPIPE
    // Ignored where the platform defines it, so that writing to a peer that has closed does not
    // end the process.
    handled = handled && std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
#endif
    if (!handled) {
        std::cerr << "kestrel-camsim: cannot handle signals\n";
        return 1;
    }
    kestrel::camsim::Simulator simulator(options, std::cerr);
    // An empty string means success. Any other text is printed after "cannot listen on".
    if (const std::string error = simulator.listen(); !error.empty()) {
        std::cerr << "kestrel-camsim: cannot listen on " << error << '\n';
        return 1;
    }
    std::cerr << "kestrel-camsim: listening on " << options.address << ':' << simulator.port()
              << " (user \"" << options.user << "\")\n";
    simulator.serve(stopRequested);
    return 0;
}
