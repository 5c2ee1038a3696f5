/*
 * Serves one camera to web browsers over HTTP: a control page, a Motion-JPEG stream, snapshots, a
 * status report and command posts. The thread that calls runServe owns the camera session through
 * Bridge::runCamera. HTTP worker threads never touch the session directly: they queue Jobs for
 * that thread and wait on the Jobs' promises, and they wait on a FrameBoard for the frames it
 * publishes. Viewer objects count who is watching, so the camera stream begins when the first one
 * appears and ends a few seconds after the last leaves. When a token file is given, every request
 * must carry the token before any route runs.
 */
#include "tools/cli/bridge.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connection/logon.h"
#include "protocol/jpeg_header.h"
#include "protocol/wire.h"
#include "tools/cli/cli.h"
#include "tools/cli/secret_file.h"

namespace kestrel::cli {

namespace {

namespace p = kestrel::protocol;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The stream goes on this long after the last viewer has left, so a page reload costs nothing.
constexpr auto kLinger = 3s;
// How long a snapshot waits for a frame, and a command for its turn and reply.
constexpr auto kFrameWait = 5s;
constexpr auto kCommandWait = 15s;
// What a request may be: no body of note, one short line of path.
constexpr std::size_t kMaxRequestBody = 1024;
// The read, write and keep-alive limit for each HTTP connection.
constexpr auto kIoTimeout = 5s;
// The multipart boundary named in the stream's Content-Type and written before every frame part.
constexpr std::string_view kBoundary = "kestrelframe";

// The last published frame, shared with every viewer: each takes the newest when it is ready for
// one, so a slow viewer skips frames and holds nothing but a reference to the newest.
class FrameBoard {
public:
    // The part is built before the lock is taken; only the swap of the shared pointer and the
    // counters hold the lock, so waiting viewers are held up only briefly.
    void publish(std::span<const std::uint8_t> image) {
        // The stream's part for it, made once for every viewer: boundary, headers, the frame.
        std::string part =
            "--" + std::string(kBoundary) +
            "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(image.size()) +
            "\r\n\r\n";
        const std::size_t jpegStart = part.size();
        part.append(image.begin(), image.end());
        part.append("\r\n");
        auto shared = std::make_shared<const std::string>(std::move(part));
        const std::lock_guard lock(mutex_);
        // Frames are numbered from 1 in the order published, so a viewer that has shown nothing
        // asks for frames after 0.
        latest_ = {std::move(shared), jpegStart, image.size(), number_ + 1};
        ++number_;
        const auto now = Clock::now();
        times_.push_back(now);
        // Only publish times within the last second are kept, so the size of times_ is the rate
        // over that second: 15 frames published in it count 15.
        while (!times_.empty() && now - times_.front() > 1s) {
            times_.pop_front();
        }
        // Wakes every waiting stream and snapshot at once.
        changed_.notify_all();
    }
    struct Frame {
        // Shared by every viewer that sends the frame, so it is held until the last of them lets
        // it go.
        std::shared_ptr<const std::string> part;  // the frame as a part of the stream
        std::size_t jpegStart = 0;                // where in it the JPEG image lies
        std::size_t jpegSize = 0;
        std::uint64_t number = 0;
        [[nodiscard]] std::string_view jpeg() const {
            return std::string_view(*part).substr(jpegStart, jpegSize);
        }
    };
    // The newest frame after `after`, waiting at most `wait`; no bytes when none came.
    Frame newerThan(std::uint64_t after, Clock::duration wait) {
        // With after = 7 and frames up to 9 published, frame 9 is returned and frame 8 is skipped;
        // a close or a timeout with nothing newer gives an empty Frame whose part is null.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, wait, [&] { return number_ > after || closed_; });
        return number_ > after ? latest_ : Frame{};
    }
    [[nodiscard]] std::uint64_t number() {
        const std::lock_guard lock(mutex_);
        return number_;
    }
    [[nodiscard]] std::size_t framesLastSecond() {
        const std::lock_guard lock(mutex_);
        return times_.size();
    }
    // After close, waits return at once, empty unless a newer frame is already there.
    void close() {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Frame latest_;
    std::uint64_t number_ = 0;
    std::deque<Clock::time_point> times_;
    bool closed_ = false;
};

// What the HTTP threads ask of the camera thread.
struct Job {
    // The command to run; its promise is fulfilled by runJobs on the camera thread with the
    // command's failure text.
    Command command;
    std::promise<std::string> done;  // the failure text, empty on success
};

// Carries commands from HTTP threads to the single thread that runs the camera, and frames back
// the other way through the board.
class Bridge {
public:
    explicit Bridge(CameraSession& session) : session_(session) {}

    // The camera's side, on the calling thread, until stopped or the camera fails. The failure
    // message, or empty.
    std::string runCamera() {
        // When a viewer was last seen; the linger is counted from it.
        auto lastViewer = Clock::now();
        while (!stopping_.load()) {
            runJobs();
            const bool watched = viewers_.load() > 0;
            if (watched) {
                lastViewer = Clock::now();
            }
            // A viewer starts the stream, but the stream ends only kLinger after the last one
            // left, so a viewer who reloads within 3 s finds it still running.
            if (!session_.streaming() && watched) {
                if (std::string failure = session_.beginStream(); !failure.empty()) {
                    return failure;
                }
            } else if (session_.streaming() && Clock::now() - lastViewer > kLinger) {
                if (std::string failure = session_.endStream(); !failure.empty()) {
                    return failure;
                }
            }
            // While not streaming, the thread sleeps until a job, a viewer or a stop arrives, at
            // most 100 ms.
            if (!session_.streaming()) {
                std::unique_lock lock(mutex_);
                wake_.wait_for(lock, 100ms, [&] {
                    return !jobs_.empty() || viewers_.load() > 0 || stopping_.load();
                });
                continue;
            }
            // Waits at most 50 ms for camera data, so queued jobs get their turn about every 50 ms
            // even while frames flow.
            const video::ReceiveStep step = session_.receiveNext(50ms);
            if (step.event == video::FramerEvent::Closed) {
                return "The camera closed the connection.";
            }
            // Only frames the session reports as published reach the board.
            if (step.published()) {
                board_.publish(session_.image());
            }
        }
        // A stop during streaming ends the stream on the way out; its failure is ignored because
        // the run is ending anyway.
        if (session_.streaming()) {
            (void)session_.endStream();
        }
        return {};
    }

    // Called by the watch thread and again by runServe: sets the flag, ends every frame wait and
    // wakes the camera thread.
    void stop() {
        stopping_ = true;
        board_.close();
        wake_.notify_all();
    }

    // One command, run on the camera thread in turn; the window's text on failure.
    std::string command(Command command) {
        // The job is queued under the lock and the camera thread woken, and the caller then waits
        // up to 15 s; after a timeout the job stays queued and may still run, its result unread.
        Job job{std::move(command), {}};
        auto result = job.done.get_future();
        {
            const std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_all();
        if (result.wait_for(kCommandWait) != std::future_status::ready) {
            return "The camera did not answer in time.";
        }
        return result.get();
    }

    // A viewer, for as long as it lives: the stream runs while there is one.
    class Viewer {
    public:
        // Waking the camera thread lets the stream begin without waiting out its 100 ms sleep.
        explicit Viewer(Bridge& bridge) : bridge_(bridge) {
            ++bridge_.viewers_;
            bridge_.wake_.notify_all();
        }
        ~Viewer() { --bridge_.viewers_; }
        Viewer(const Viewer&) = delete;
        Viewer& operator=(const Viewer&) = delete;

    private:
        Bridge& bridge_;
    };

    FrameBoard& board() { return board_; }
    [[nodiscard]] int viewers() const { return viewers_.load(); }
    [[nodiscard]] bool stopping() const { return stopping_.load(); }
    [[nodiscard]] std::int64_t brightnessMaximum() const { return session_.brightnessMaximum(); }
    [[nodiscard]] std::uint32_t cameraMaxBrightness() const {
        return session_.cameraMaxBrightness();
    }

private:
    // Jobs run one at a time in arrival order; each is taken out under the lock and run without
    // it, so HTTP threads can queue more in the meantime.
    void runJobs() {
        while (true) {
            std::optional<Job> job;
            {
                const std::lock_guard lock(mutex_);
                if (jobs_.empty()) {
                    return;
                }
                job.emplace(std::move(jobs_.front()));
                jobs_.pop_front();
            }
            const StepResult result = session_.run(job->command);
            job->done.set_value(result.failure);
        }
    }

    CameraSession& session_;
    FrameBoard board_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::atomic<int> viewers_{0};
    std::atomic<bool> stopping_{false};
};

// Sets the status and a plain-text body of one line.
void text(httplib::Response& response, int status, std::string_view line) {
    response.status = status;
    response.set_content(std::string(line) + "\n", "text/plain; charset=utf-8");
}

// Equal texts take the same time to compare whatever the first difference.
bool sameToken(std::string_view given, std::string_view expected) {
    // Length and every byte are folded into one value, and the loop always runs over the whole
    // expected token, so the time depends only on the expected length; a shorter given text is
    // padded with zero bytes, and "abc" against "abcd" already differs by size.
    unsigned difference = given.size() == expected.size() ? 0U : 1U;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const char g = i < given.size() ? given[i] : '\0';
        difference |= static_cast<unsigned>(static_cast<unsigned char>(g) ^
                                            static_cast<unsigned char>(expected[i]));
    }
    return difference == 0;
}

// Fills `failure` and returns nothing when the file cannot be read or the token is under 8
// characters.
std::optional<std::string> readToken(const std::filesystem::path& file, std::string& failure) {
    SecretRead read = readSecretFile(file, "token");
    if (!read.failure.empty()) {
        failure = std::move(read.failure);
        return std::nullopt;
    }
    if (read.secret.size() < 8) {
        failure = "The token in " + file.string() + " is too short: at least 8 characters.";
        return std::nullopt;
    }
    return std::move(read.secret);
}

// The picture size of a published frame, from its patched header.
std::string sizeOf(std::string_view jpeg) {
    // Too short to hold the header: reported as "none", as when there is no frame.
    if (jpeg.size() < p::kJpegHeaderSize) {
        return "none";
    }
    const auto byte = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<std::uint8_t>(jpeg[at]));
    };
    // Big-endian 16-bit fields: the bytes 0x01 0xE0 give 480.
    const auto height = (byte(p::kJpegHeightOffset) << 8) | byte(p::kJpegHeightOffset + 1);
    const auto width = (byte(p::kJpegWidthOffset) << 8) | byte(p::kJpegWidthOffset + 1);
    return std::to_string(width) + "x" + std::to_string(height);
}

// The control page passes its own ?token= on to the stream and every API call, posts one command
// per button, and sets the brightness slider's top from api/status.
constexpr std::string_view kPage = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Kestrel</title>
<style>
body{margin:0;font-family:sans-serif;background:#202428;color:#eee;text-align:center}
img{width:100%;max-width:640px;background:#000;display:block;margin:0 auto}
.pad{display:grid;grid-template-columns:repeat(3,4rem);gap:.4rem;justify-content:center;margin:1rem}
button{font-size:1.1rem;padding:.6rem;border-radius:.4rem;border:0;background:#4a5560;color:#fff}
button:active{background:#6b7b8a}#msg{min-height:1.4em;color:#f99}
</style></head><body>
<h1>Kestrel</h1>
<img id="live" alt="live picture">
<div class="pad">
<span></span><button data-c="move/up">&#9650;</button><span></span>
<button data-c="move/left">&#9664;</button><button data-c="reset">&#8634;</button>
<button data-c="move/right">&#9654;</button>
<span></span><button data-c="move/down">&#9660;</button><span></span>
</div>
<div><button data-c="light/on">Light on</button> <button data-c="light/off">Light off</button></div>
<div class="pad"><button data-c="size/160x120">S</button><button data-c="size/320x240">M</button>
<button data-c="size/640x480">L</button></div>
<div>Brightness <input id="b" type="range" min="0" max="10" value="5"></div>
<p id="msg"></p>
<script>
const q = new URLSearchParams(location.search).get("token");
const t = q ? "?token=" + encodeURIComponent(q) : "";
document.getElementById("live").src = "stream.mjpg" + t;
async function send(c) {
  const r = await fetch("api/" + c + t, {method: "POST"});
  document.getElementById("msg").textContent = r.ok ? "" : await r.text();
}
for (const b of document.querySelectorAll("button")) b.onclick = () => send(b.dataset.c);
const b = document.getElementById("b");
b.onchange = () => send("brightness/" + b.value);
fetch("api/status" + t).then(r => r.json()).then(s => { b.max = s.maxBrightness; });
</script></body></html>
)";

// `token` and `bridge` are captured by reference, so both must outlive the server; runServe keeps
// them until the server has stopped and its thread is joined.
void setUpRoutes(httplib::Server& server, Bridge& bridge, const std::optional<std::string>& token) {
    server.set_pre_routing_handler([&token](const httplib::Request& request,
                                            httplib::Response& response) {
        // No token configured: every request goes straight on to its route.
        if (!token) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        const std::string header = request.get_header_value("Authorization");
        // The header must start with exactly "Bearer ", seven characters, before the token.
        const bool bearer =
            header.starts_with("Bearer ") && sameToken(std::string_view(header).substr(7), *token);
        const bool query =
            request.has_param("token") && sameToken(request.get_param_value("token"), *token);
        // Unhandled lets routing go on; Handled sends the 401 built here.
        if (bearer || query) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        text(response, 401, "A token is needed: Authorization: Bearer TOKEN, or ?token=TOKEN.");
        response.set_header("WWW-Authenticate", "Bearer");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        // Handlers that wrote their own text keep it; only error responses with an empty body get
        // a line here.
        if (!response.body.empty()) {
            return;
        }
        switch (response.status) {
            case 400:
                text(response, 400, "Bad request.");
                break;
            case 404:
                text(response, 404, "Not found.");
                break;
            default:
                text(response, response.status, "The request cannot be served.");
                break;
        }
    });

    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(kPage), "text/html; charset=utf-8");
    });
    server.Get("/stream.mjpg", [&bridge](const httplib::Request&, httplib::Response& response) {
        // The Viewer lives in a shared pointer captured by the content provider, so the stream
        // counts as watched for as long as the library keeps the provider.
        auto viewer = std::make_shared<Bridge::Viewer>(bridge);
        // The number of the last frame sent to this viewer, kept between calls of the provider.
        auto shown = std::make_shared<std::uint64_t>(0);
        response.set_header("Cache-Control", "no-store");
        response.set_content_provider(
            "multipart/x-mixed-replace; boundary=" + std::string(kBoundary),
            [&bridge, viewer, shown](std::size_t, httplib::DataSink& sink) {
                // Waiting at most 1 s lets the provider notice a stop within a second even when no
                // frames come.
                const FrameBoard::Frame frame = bridge.board().newerThan(*shown, 1s);
                if (bridge.stopping()) {
                    return false;
                }
                if (!frame.part) {
                    return true;  // nothing new yet
                }
                *shown = frame.number;
                // A failed write makes the provider return false, which ends this viewer's stream.
                return sink.write(frame.part->data(), frame.part->size());
            });
    });
    server.Get("/snapshot.jpg", [&bridge](const httplib::Request&, httplib::Response& response) {
        // Counting as a viewer starts the stream if it is not running, so a snapshot works with no
        // one watching, given that a frame arrives within kFrameWait.
        const Bridge::Viewer viewer(bridge);
        // A frame newer than the ones before this request: the camera as it is now.
        const FrameBoard::Frame frame =
            bridge.board().newerThan(bridge.board().number(), kFrameWait);
        if (!frame.part) {
            text(response, 503, "No frame came from the camera.");
            return;
        }
        response.set_header("Cache-Control", "no-store");
        response.set_content(std::string(frame.jpeg()), "image/jpeg");
    });
    server.Get("/api/status", [&bridge](const httplib::Request&, httplib::Response& response) {
        // A zero wait returns the newest frame, if there is one, without blocking.
        const FrameBoard::Frame last = bridge.board().newerThan(0, 0s);
        std::ostringstream json;
        // framesPerSecond is the number of frames published in the last second, not the camera's
        // configured rate.
        json << R"({"connected":true,"size":")" << (last.part ? sizeOf(last.jpeg()) : "none")
             << R"(","framesPerSecond":)" << bridge.board().framesLastSecond()
             << ",\"viewers\":" << bridge.viewers()
             << ",\"maxBrightness\":" << bridge.brightnessMaximum()
             << ",\"cameraMaxBrightness\":" << bridge.cameraMaxBrightness() << "}\n";
        response.set_content(json.str(), "application/json");
    });
    // Builds the command from the path, checks a brightness value against the bridge's maximum,
    // and runs it on the camera thread: 400 with the problem for a bad request, 502 with the
    // camera's failure text, 200 otherwise.
    const auto post = [&bridge](std::string_view what, std::string_view value,
                                httplib::Response& response) {
        std::optional<Command> command;
        std::string problem;
        if (what == "reset") {
            command = ResetCommand{};
        } else {
            command = valueCommand(what, value, problem);
        }
        // Brightness is range-checked here, before the command is queued, so an out-of-range value
        // never reaches the camera.
        if (const auto* brightness =
                command ? std::get_if<BrightnessCommand>(&*command) : nullptr) {
            problem = brightnessOutOfRange(brightness->value, bridge.brightnessMaximum());
            if (!problem.empty()) {
                command.reset();
            }
        }
        if (!command) {
            text(response, 400, problem);
            return;
        }
        if (const std::string failure = bridge.command(std::move(*command)); !failure.empty()) {
            text(response, 502, failure);
            return;
        }
        text(response, 200, "OK");
    };
    // matches[1] is the command word and matches[2] its value, which cannot contain a slash:
    // /api/size/640x480 gives size and 640x480.
    server.Post(R"(/api/(move|light|brightness|size)/([^/]+))",
                [post](const httplib::Request& request, httplib::Response& response) {
                    post(request.matches[1].str(), request.matches[2].str(), response);
                });
    server.Post("/api/reset", [post](const httplib::Request&, httplib::Response& response) {
        post("reset", {}, response);
    });
    // The right path with the wrong method.
    const auto wrongMethod = [](const std::string& allowed) {
        // A known path asked with the wrong method gets 405 and an Allow header naming the method
        // it takes.
        return [allowed](const httplib::Request&, httplib::Response& response) {
            text(response, 405, "Use " + allowed + " here.");
            response.set_header("Allow", allowed);
        };
    };
    for (const char* path : {"/", "/stream.mjpg", "/snapshot.jpg", "/api/status"}) {
        server.Post(path, wrongMethod("GET"));
        server.Put(path, wrongMethod("GET"));
        server.Delete(path, wrongMethod("GET"));
    }
    for (const char* path : {R"(/api/(move|light|brightness|size)/([^/]+))", "/api/reset"}) {
        server.Get(path, wrongMethod("POST"));
        server.Put(path, wrongMethod("POST"));
        server.Delete(path, wrongMethod("POST"));
    }
}

}  // namespace

// Returns kExitFailure on a bad token file, a failed bind or a camera failure, and
// kExitInterrupted after a requested stop.
int runServe(CameraSession& session, const ServeCommand& command, const Reporter& reporter) {
    std::optional<std::string> token;
    if (command.tokenFile) {
        std::string failure;
        token = readToken(*command.tokenFile, failure);
        if (!token) {
            reporter.message(failure);
            return kExitFailure;
        }
    }
    Bridge bridge(session);
    httplib::Server server;
    // With maxClients at 8, the pool has 12 workers.
    const unsigned threads = command.maxClients + 4;  // a few beyond the viewers, for commands
    // The library takes the queue and deletes it when the server ends.
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };  // NOLINT
    server.set_read_timeout(kIoTimeout);
    server.set_write_timeout(kIoTimeout);
    // The keep-alive limit is given in seconds: 5.
    server.set_keep_alive_timeout(kIoTimeout.count());
    // The library refuses request bodies over 1024 bytes before any route runs.
    server.set_payload_max_length(kMaxRequestBody);
    setUpRoutes(server, bridge, token);
    if (!server.bind_to_port(command.address, command.port)) {
        reporter.message("Cannot listen on " + command.address + ":" +
                         std::to_string(command.port) + ".");
        return kExitFailure;
    }
    reporter.message("serving the camera on http://" + command.address + ":" +
                     std::to_string(command.port) + "/");
    // HTTP is served on its own thread from here on, while the camera runs on this one.
    std::thread http([&server] { server.listen_after_bind(); });
    // Polls the reporter every 100 ms and stops the bridge when asked; the loop ends once the
    // bridge is stopping, whoever stopped it.
    std::thread watch([&bridge, &reporter] {
        while (!bridge.stopping()) {
            if (reporter.stopRequested()) {
                bridge.stop();
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    const std::string failure = bridge.runCamera();
    // Stopping the bridge first ends every frame wait, so streaming providers return false and
    // give back their workers; then the server stops and both threads are joined.
    bridge.stop();
    server.stop();
    http.join();
    watch.join();
    if (!failure.empty()) {
        reporter.message(failure);
        return kExitFailure;
    }
    reporter.message("Interrupted.");
    return kExitInterrupted;
}

}  // namespace kestrel::cli
