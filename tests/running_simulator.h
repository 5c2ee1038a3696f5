// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulated camera serving on a free loopback port on its own thread, for tests that want a
// real camera rather than a script.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tools/camsim/simulator.h"

namespace kestrel::testing {

class RunningSimulator {
public:
    // On a free port, or on `port` (a camera restarted where it was).
    explicit RunningSimulator(camsim::SimulatorOptions options = {}, std::uint16_t port = 0) {
        options.port = port;
        options.framesPerSecond = 50;
        simulator_ = std::make_unique<camsim::Simulator>(options, log_);
        EXPECT_EQ(simulator_->listen(), "");
        thread_ = std::thread([this] { simulator_->serve(stop_); });
    }
    ~RunningSimulator() {
        stop_ = true;
        thread_.join();
    }
    RunningSimulator(const RunningSimulator&) = delete;
    RunningSimulator& operator=(const RunningSimulator&) = delete;
    [[nodiscard]] std::string port() const { return std::to_string(simulator_->port()); }
    [[nodiscard]] const camsim::Simulator& simulator() const { return *simulator_; }

private:
    std::ostringstream log_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<camsim::Simulator> simulator_;
    std::thread thread_;
};

}  // namespace kestrel::testing
