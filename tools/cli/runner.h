// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// kestrel-cli's commands run on one camera session, and how it reports them.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "camera/session.h"
#include "connection/logon.h"
#include "tools/cli/options.h"

namespace kestrel::cli {

// Where a run reports. Messages go to `err` with the program's name in front; results (stats) go
// to `out`.
struct Reporter {
    std::ostream& out;
    std::ostream& err;
    bool verbose = false;
    bool progress = false;                           // stderr is a terminal
    const std::atomic<bool>* interrupted = nullptr;  // set when the user asks to stop

    void message(std::string_view text) const;
    // Only with --verbose.
    void log(std::string_view text) const;
    [[nodiscard]] bool stopRequested() const {
        return interrupted != nullptr && interrupted->load();
    }
};

// How a step ended: a message to show (empty on success), or an interruption by the user.
struct StepResult {
    std::string failure;
    bool interrupted = false;
    [[nodiscard]] bool ok() const { return failure.empty() && !interrupted; }
};

// Takes the complete frames of a stream a command runs: a snapshot, a recording, the counters of
// stats. It hangs off the session's pump for as long as the stream runs.
class StreamSink : public camera::FrameSink {
public:
    // True once no more frames are wanted.
    [[nodiscard]] virtual bool satisfied() const = 0;
    // A few words for the progress line, say "12 frames".
    [[nodiscard]] virtual std::string progress() const = 0;
};

struct StreamPlan {
    std::string_view name;  // for the progress line and the log
    // The stream runs this long at most; zero means until the sink is satisfied.
    std::chrono::milliseconds duration{0};
    // Whether a progress line is worth showing (on a terminal only).
    bool showsProgress = true;
};

struct StreamTotals {
    std::chrono::steady_clock::duration elapsed{};
    std::uint64_t bytes = 0;
};

// Runs kestrel-cli's commands on the camera session: the camera's own through the table, the
// stream commands as a stream with a sink, reported as kestrel-cli reports.
class Runner {
public:
    Runner(camera::Session& session, const Reporter& reporter);
    // However the run ends, the connection is shut down.
    ~Runner() { session_.disconnect(); }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;
    Runner(Runner&&) = delete;
    Runner& operator=(Runner&&) = delete;

    // Connects and logs on with the window's code; the failure message, or empty.
    std::string logOn(const connection::LogonFields& fields);

    StepResult run(const Command& command);

    // Runs a stream for `sink`: start, frames, stop and drain.
    StepResult runStream(const StreamPlan& plan, StreamSink& sink, StreamTotals& totals);

private:
    StepResult snapshot(const SnapshotCommand& command);
    StepResult record(const RecordCommand& command);
    StepResult recordVideo(const RecordCommand& command);
    StepResult stats(const StatsCommand& command);

    camera::Session& session_;
    const Reporter& reporter_;
};

}  // namespace kestrel::cli
