// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulated camera: a TCP server that speaks the camera's protocol to several clients at
// once, each with its own logon, replies and stream over one shared camera, answers commands, and
// streams live JPEG frames of a moving scene.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "connection/listener.h"
#include "tools/camsim/scene.h"

namespace kestrel::camsim {

// Error numbers the simulator answers with. Any non-Ack result is an error number to the client.
inline constexpr std::uint8_t kErrorUnknownRequest = 1;
inline constexpr std::uint8_t kErrorBadCredentials = 2;
inline constexpr std::uint8_t kErrorBadStreamId = 3;
inline constexpr std::uint8_t kErrorBadArgument = 5;
inline constexpr std::uint8_t kErrorNotLoggedOn = 6;

struct SimulatorOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 1600;
    std::string user = "admin";
    std::string password = "lanterns";
    std::uint32_t streamId = 0x4B53;
    std::uint32_t maxBrightness = 10;
    double framesPerSecond = 15.0;
    bool unpaced = false;       // send the next frame as soon as the last one has left
    bool stillPicture = false;  // code one picture per size and send it again and again
    // Sensor-like noise of this amplitude (0 to 64) over each picture, so that frames are as
    // busy, and as large, as a real camera's.
    int grain = 0;
    bool silent = false;        // take StartStream but send no frame (a camera whose picture froze)
    std::uint8_t sizeCode = 1;  // a code of protocol::kStreamSizes: 320x240
    std::map<std::uint8_t, std::uint8_t> refusals;  // request type -> error number to answer
    bool verbose = false;
    // Where to log, per frame, its fingerprint and when its last byte was sent (for benchmarks).
    std::string timingLog;
    // Clients served at once; a further connection is closed at once.
    std::size_t maxClients = 8;
    // A connection that has not logged on this long after connecting is closed.
    std::chrono::milliseconds logonTimeout{5000};
};

enum class ParseOutcome {
    Run,       // the options are set: serve
    Informed,  // --help or --version: `message` is for standard output
    Failed,    // `message` says what is wrong
};

// Parses the command line; anything but Run fills `message`.
ParseOutcome parseSimulatorOptions(const std::vector<std::string>& args, SimulatorOptions& options,
                                   std::string& message);
std::string simulatorUsage();

class Simulator {
public:
    Simulator(SimulatorOptions options, std::ostream& log);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Binds and listens; an empty text on success, otherwise what went wrong.
    std::string listen();
    [[nodiscard]] std::uint16_t port() const { return port_; }

    // Serves clients, several at once, until `stop` becomes true.
    void serve(const std::atomic<bool>& stop);

    // Frames sent over the simulator's life, for reports.
    [[nodiscard]] std::uint64_t framesSent() const { return framesSent_.load(); }
    // What the connections hold in the simulator's buffers right now, in bytes: received but not
    // yet handled, and queued to send (what has left included, until the buffer is compacted).
    [[nodiscard]] std::size_t bufferedBytes() const { return buffered_.load(); }

private:
    struct Session;
    // What every viewer sees alike.
    struct CameraState {
        ViewState view;
        std::uint8_t sizeCode = 1;
    };
    void accept(std::vector<std::unique_ptr<Session>>& sessions, std::uint64_t number);
    // Queues the session's next frame when it is due; how long until one is due, in ms.
    int queueDueFrame(Session& session, std::chrono::steady_clock::time_point now);
    // Reads, answers and sends what the wait found; false when the client is gone.
    bool service(Session& session, const connection::WaitEntry& ready);
    void handle(Session& session, std::uint8_t type, std::uint8_t sequence,
                const std::vector<std::uint8_t>& body);
    void queueFrame(Session& session);
    void logSentFrames(Session& session);
    void restoreDefaults();

    SimulatorOptions options_;
    std::ostream& log_;
    connection::Listener listener_;
    std::uint16_t port_ = 0;
    std::atomic<std::uint64_t> framesSent_{0};
    std::atomic<std::size_t> buffered_{0};
    std::chrono::steady_clock::time_point started_;
    std::unique_ptr<std::ofstream> timingLog_;
    CameraState camera_;
};

}  // namespace kestrel::camsim
