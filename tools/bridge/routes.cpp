// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge's HTTP side on cpp-httplib: the token check, the page, the live stream and snapshot,
// the status, and one POST route for each command of the table.

#include <httplib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "camera/commands.h"
#include "protocol/jpeg_header.h"
#include "tools/bridge/bridge.h"
#include "tools/bridge/camera_worker.h"
#include "tools/bridge/page.h"
#include "tools/common/exit_codes.h"
#include "tools/common/secret_file.h"

namespace kestrel::bridge {

namespace {

using namespace std::chrono_literals;

// How long a snapshot waits for a frame.
constexpr auto kFrameWait = 5s;
// What a request may be: no body of note, one short line of path.
constexpr std::size_t kMaxRequestBody = 1024;
constexpr auto kIoTimeout = 5s;

// Every reply of these routes, error or success, goes through here, so clients always get one line
// ending in a newline. A body set this way is then left alone by the error handler.
void text(httplib::Response& response, int status, std::string_view line) {
    response.status = status;
    response.set_content(std::string(line) + "\n", "text/plain; charset=utf-8");
}

// Equal texts take the same time to compare whatever the first difference.
bool sameToken(std::string_view given, std::string_view expected) {
    // A length mismatch marks the texts different from the start, but the loop still runs over all
    // of `expected`, so the time depends only on the expected length. A shorter `given` is read as
    // '\0' past its end: "abc" against "abcd" matches for three characters, but the size flag
    // already makes it unequal.
    unsigned difference = given.size() == expected.size() ? 0U : 1U;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const char g = i < given.size() ? given[i] : '\0';
        difference |= static_cast<unsigned>(static_cast<unsigned char>(g) ^
                                            static_cast<unsigned char>(expected[i]));
    }
    return difference == 0;
}

// The secret file's own failure is passed on as it is. A token that is read but under 8 characters
// is refused too, with the file named in `failure`.
std::optional<std::string> readToken(const std::filesystem::path& file, std::string& failure) {
    tools::SecretRead read = tools::readSecretFile(file, "token");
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
    // The result is "WIDTHxHEIGHT" (for example "640x480"), or "none" when the header gives no
    // size. It never holds characters that would need escaping in the status JSON.
    const auto size = protocol::jpegHeaderSize(
        std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
    if (!size) {
        return "none";
    }
    return std::to_string(size->width) + "x" + std::to_string(size->height);
}

// The right path with the wrong method.
httplib::Server::Handler wrongMethod(const std::string& allowed) {
    // `allowed` is copied into the handler, so it outlives this call. Each such route answers 405
    // with the Allow header naming the one method it takes.
    return [allowed](const httplib::Request&, httplib::Response& response) {
        text(response, 405, "Use " + allowed + " here.");
        response.set_header("Allow", allowed);
    };
}

void setUpCommandRoutes(httplib::Server& server, CameraWorker& worker) {
    // POST /api/WORD for a command of no value, /api/WORD/VALUE for the others.
    for (const camera::CommandInfo& info : camera::commands()) {
        const bool takesValue = info.kind != camera::ValueKind::None;
        // A command with a value gets one path segment captured, so "/api/WORD/VALUE" puts VALUE
        // in matches[1]. Slashes are excluded, so "/api/WORD/a/b" matches no route and gets 404.
        const std::string path = "/api/" + std::string(info.word) + (takesValue ? "/([^/]+)" : "");
        server.Post(path, [&worker, &info, takesValue](const httplib::Request& request,
                                                       httplib::Response& response) {
            std::string problem;
            // A value that withValue cannot take leaves no command and its reason in `problem`. A
            // parsed command is then checked against the worker's brightness maximum. Either
            // problem is a 400; a camera that fails the command is a 502.
            auto command =
                camera::withValue(info, takesValue ? request.matches[1].str() : "", problem);
            if (command) {
                problem = camera::outOfRange(*command, worker.brightnessMaximum());
            }
            if (!command || !problem.empty()) {
                text(response, 400, problem);
                return;
            }
            if (const std::string failure = worker.command(*command); !failure.empty()) {
                text(response, 502, failure);
                return;
            }
            text(response, 200, "OK");
        });
        // The other methods on a command path get 405 rather than 404, so a client learns the path
        // exists.
        server.Get(path, wrongMethod("POST"));
        server.Put(path, wrongMethod("POST"));
        server.Delete(path, wrongMethod("POST"));
    }
}

void setUpRoutes(httplib::Server& server, CameraWorker& worker,
                 const std::optional<std::string>& token, const std::string& page) {
    // This runs before every route, the page and stream included. With no token every request
    // passes: Unhandled means routing goes on. "Bearer " is 7 characters, so substr(7) is the
    // token itself. Both the header and the query form go through sameToken.
    server.set_pre_routing_handler([&token](const httplib::Request& request,
                                            httplib::Response& response) {
        if (!token) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        const std::string header = request.get_header_value("Authorization");
        const bool bearer =
            header.starts_with("Bearer ") && sameToken(std::string_view(header).substr(7), *token);
        const bool query =
            request.has_param("token") && sameToken(request.get_param_value("token"), *token);
        if (bearer || query) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        text(response, 401, "A token is needed: Authorization: Bearer TOKEN, or ?token=TOKEN.");
        response.set_header("WWW-Authenticate", "Bearer");
        return httplib::Server::HandlerResponse::Handled;
    });
    // The body is filled only when a handler left none. The 400 and 502 texts written by the
    // command routes stay; paths with no route get "Not found.".
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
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

    // `page` is held by reference. It is serve's local, which lives until after the server has
    // stopped and its thread has been joined.
    server.Get("/", [&page](const httplib::Request&, httplib::Response& response) {
        response.set_content(page, "text/html; charset=utf-8");
    });
    server.Get("/stream.mjpg", [&worker](const httplib::Request&, httplib::Response& response) {
        // The viewer and the number of the last frame sent are shared with the content provider,
        // so they live as long as the stream's response does.
        auto viewer = std::make_shared<CameraWorker::Viewer>(worker);
        auto shown = std::make_shared<std::uint64_t>(0);
        response.set_header("Cache-Control", "no-store");
        response.set_content_provider(
            "multipart/x-mixed-replace; boundary=" + std::string(kBoundary),
            [&worker, viewer, shown](std::size_t, httplib::DataSink& sink) {
                // This waits up to a second for a frame newer than the last one sent. Returning
                // true with no frame keeps the connection open for the next call. Returning false
                // ends the stream when the worker stops, and so does a failed write to a client
                // that has gone.
                const FrameBoard::Frame frame = worker.board().newerThan(*shown, 1s);
                if (worker.stopping()) {
                    return false;
                }
                if (!frame.part) {
                    return true;  // nothing new yet
                }
                *shown = frame.number;
                return sink.write(frame.part->data(), frame.part->size());
            });
    });
    server.Get("/snapshot.jpg", [&worker](const httplib::Request&, httplib::Response& response) {
        const CameraWorker::Viewer viewer(worker);
        // A frame newer than the ones before this request: the camera as it is now.
        const FrameBoard::Frame frame =
            worker.board().newerThan(worker.board().number(), kFrameWait);
        if (!frame.part) {
            text(response, 503, "No frame came from the camera.");
            return;
        }
        response.set_header("Cache-Control", "no-store");
        response.set_content(std::string(frame.jpeg()), "image/jpeg");
    });
    server.Get("/api/status", [&worker](const httplib::Request&, httplib::Response& response) {
        // This takes a frame newer than number 0 without waiting, so the status never blocks.
        const FrameBoard::Frame last = worker.board().newerThan(0, 0s);
        std::ostringstream json;
        json << R"({"connected":true,"size":")" << (last.part ? sizeOf(last.jpeg()) : "none")
             << R"(","framesPerSecond":)" << worker.board().framesLastSecond()
             << ",\"viewers\":" << worker.viewers()
             << ",\"maxBrightness\":" << worker.brightnessMaximum()
             << ",\"cameraMaxBrightness\":" << worker.cameraMaxBrightness() << "}\n";
        response.set_content(json.str(), "application/json");
    });
    setUpCommandRoutes(server, worker);
    // The fixed GET paths answer 405 with "Allow: GET" for POST, PUT and DELETE.
    for (const char* path : {"/", "/stream.mjpg", "/snapshot.jpg", "/api/status"}) {
        server.Post(path, wrongMethod("GET"));
        server.Put(path, wrongMethod("GET"));
        server.Delete(path, wrongMethod("GET"));
    }
}

}  // namespace

int serve(camera::Session& session, const ServeOptions& options, const Host& host) {
    const auto stopRequested = [&host] {
        // The host may give no interrupt flag at all; then only a worker failure ends serving.
        return host.interrupted != nullptr && host.interrupted->load();
    };
    // With no token file the token stays empty and the pre-routing check lets every request
    // through.
    std::optional<std::string> token;
    if (options.tokenFile) {
        std::string failure;
        token = readToken(*options.tokenFile, failure);
        if (!token) {
            host.message(failure);
            return tools::kExitFailure;
        }
    }
    std::string unknown;
    // The page is expanded before anything listens, so a page naming an unknown command stops the
    // bridge at start.
    const std::optional<std::string> page = expandPage(pageTemplate(), &unknown);
    if (!page) {
        host.message("The page offers a command the bridge does not have: " + unknown + ".");
        return tools::kExitFailure;
    }
    CameraWorker worker(session);
    httplib::Server server;
    // Each stream keeps its provider looping for as long as it is watched. The 4 extra threads
    // leave room for commands, snapshots and status: 3 clients gives a pool of 7.
    const unsigned threads = options.maxClients + 4;  // a few beyond the viewers, for commands
    // The library takes the queue and deletes it when the server ends.
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };  // NOLINT
    server.set_read_timeout(kIoTimeout);
    server.set_write_timeout(kIoTimeout);
    // The keep-alive timeout is given as a count of seconds: 5.
    server.set_keep_alive_timeout(kIoTimeout.count());
    server.set_payload_max_length(kMaxRequestBody);
    setUpRoutes(server, worker, token, *page);
    // Binding comes before the "serving" message, so the message is logged only once the port is
    // held.
    if (!server.bind_to_port(options.address, options.port)) {
        host.message("Cannot listen on " + options.address + ":" + std::to_string(options.port) +
                     ".");
        return tools::kExitFailure;
    }
    host.message("serving the camera on http://" + options.address + ":" +
                 std::to_string(options.port) + "/");
    std::thread http([&server] { server.listen_after_bind(); });
    // This thread polls the interrupt every 100 ms and stops the worker. It ends by itself once
    // the worker is stopping.
    std::thread watch([&worker, &stopRequested] {
        while (!worker.stopping()) {
            if (stopRequested()) {
                worker.stop();
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    // run blocks this thread until the worker stops or fails.
    const std::string failure = worker.run();
    // The worker is stopped first, so every stream provider returns false. Then the server is
    // stopped so listen_after_bind returns, and only then are both threads joined.
    worker.stop();
    server.stop();
    http.join();
    watch.join();
    if (!failure.empty()) {
        host.message(failure);
        return tools::kExitFailure;
    }
    // An empty failure from run is taken as a stop asked for by the interrupt.
    host.message("Interrupted.");
    return tools::kExitInterrupted;
}

}  // namespace kestrel::bridge
