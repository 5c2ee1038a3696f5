// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge's HTTP side on Boost.Beast over Boost.Asio: one event loop serves every connection.
// Beast parses each request within the limits; this file decides, in that order, whether the
// request may be read on (limits, then the token, then the body), and what answers it. Viewers
// are connections that the loop writes the newest frame to whenever the last one has left; the
// cameras run on threads of their own and tell the loop when something changed.

// Boost 1.74's Asio uses std::exchange without including its header.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "camera/commands.h"
#include "protocol/jpeg_header.h"
#include "tools/bridge/bridge.h"
#include "tools/bridge/camera_worker.h"
#include "tools/bridge/config.h"
#include "tools/bridge/discovery_service.h"
#include "tools/bridge/http_text.h"
#include "tools/bridge/onvif_desk.h"
#include "tools/bridge/page.h"
#include "tools/bridge/rtsp_feed.h"
#include "tools/common/exit_codes.h"
#include "tools/common/secret_file.h"

namespace kestrel::bridge {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// How long a snapshot waits for a frame.
constexpr auto kFrameWait = 5s;
// What a refused client is told to wait before trying again, in seconds.
constexpr std::string_view kRetryAfter = "5";
// A camera service's request: a SOAP envelope with its WS-Security header.
constexpr std::size_t kMostServiceBytes = std::size_t{64} * 1024;
// After an answer that ends the connection, what the client still sends is read and dropped for
// a moment, so that closing does not reset the connection before the answer is read.
constexpr auto kLingerTime = 1s;
// The cap on what linger() reads and drops: once more than 64 KiB has come in, the connection is
// shut down before the second is over.
constexpr std::size_t kLingerBytes = std::size_t{64} * 1024;

// Sent once to each viewer ahead of its first part, or alone while the camera is away. Connection:
// close is used because the stream lasts until either side ends it, so no second request follows
// on the same connection.
const std::string kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" +
    std::string(kBoundary) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";

// Hub holds connections and Connection reaches the server, so both names are needed before either
// is defined.
class Connection;
class Server;

// A camera as the loop sees it: its thread, and who waits on it.
struct Hub {
    // name() reads through this pointer, so the worker must be set first; the server's constructor
    // sets it right after making the Hub.
    std::unique_ptr<CameraWorker> worker;
    // The shared_ptr in the set keeps a viewer's Connection alive while it has no read or write of
    // its own in progress.
    std::set<std::shared_ptr<Connection>> viewers;  // live streams
    std::set<std::shared_ptr<Connection>> waiting;  // snapshots waiting for a frame
    // These three counters are raised in Connection::sendFrame and read only by metrics().
    std::uint64_t framesSent = 0;
    std::uint64_t bytesSent = 0;
    std::uint64_t framesSkipped = 0;
    [[nodiscard]] const std::string& name() const { return worker->name(); }
};

std::string jsonText(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    constexpr std::string_view hex = "0123456789abcdef";
                    out += "\\u00";
                    // The high four bits choose the first hex digit, and the low four the second.
                    out += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
                    out += hex[static_cast<unsigned char>(c) & 0xF];
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// A moment as ISO 8601 in UTC, from the days since 1970 (the civil calendar, proleptic).
std::string utcText(std::chrono::system_clock::time_point when) {
    // Whole seconds only; the fraction is dropped.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch());
    // floor rather than truncation, so a moment before 1970 lands on the day before and seconds -
    // days is never negative.
    const auto days = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date{std::chrono::sys_days(days)};
    // The time of day is what is left after the whole days. Example: 90061 s gives day 1
    // (1970-01-02) and 3661 s, that is 01:01:01.
    const std::chrono::hh_mm_ss time{seconds - days};
    // The text "YYYY-MM-DDTHH:MM:SSZ" is 20 characters, so 32 leaves room for the terminating NUL.
    std::array<char, 32> text{};
    (void)std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02ld:%02ld:%02ldZ",
                        static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                        static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                        static_cast<long>(time.minutes().count()),
                        static_cast<long>(time.seconds().count()));
    // Builds the std::string up to the NUL that snprintf wrote.
    return text.data();
}

// The picture size of a published frame, from its patched header.
std::string sizeOf(std::string_view jpeg) {
    // An empty result means the header gave no size.
    const auto size = protocol::jpegHeaderSize(
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the image's bytes
        std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
    if (!size) {
        // The same text that status() uses when no frame has come yet.
        return "none";
    }
    return protocol::jpegSizeText(*size);
}

// The single-threaded core of the bridge. It owns the loop, the acceptor, one Hub per camera and
// the set of open connections. Connections call back into it to count viewers and to read limits,
// the token and the pages.
class Server {
public:
    Server(const ServeOptions& options, const Host& host, std::optional<std::string> token,
           std::string page, std::string grid);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    Server(Server&&) = delete;
    Server& operator=(Server&&) = delete;

    // Listens; the failure text, or empty.
    std::string listen();
    // Runs the loop until interrupted or a camera ends the bridge; the exit status.
    int run();

    // Connections build their timers and post camera outcomes on this loop.
    net::io_context& loop() { return loop_; }
    [[nodiscard]] const Limits& limits() const { return options_.limits; }
    [[nodiscard]] const std::optional<std::string>& token() const { return token_; }
    std::vector<std::unique_ptr<Hub>>& hubs() { return hubs_; }
    [[nodiscard]] const std::string& page() const { return page_; }
    [[nodiscard]] const std::string& grid() const { return grid_; }

    // Called from Connection's constructor and destructor. The set therefore holds every live
    // Connection, started or refused, and accept() counts it against the connection limit.
    void opened(Connection* connection) { connections_.insert(connection); }
    void closed(Connection* connection) { connections_.erase(connection); }
    // Only live viewers count here; snapshots and plain requests do not. Example: with maxClients
    // 4 and four viewers, a fifth stream request gets 503.
    [[nodiscard]] bool viewerRoom() const { return viewers_ < options_.maxClients; }
    void viewerCame() { ++viewers_; }
    void viewerLeft() { --viewers_; }
    [[nodiscard]] std::string status(Hub& hub) const;
    [[nodiscard]] std::string metrics() const;
    [[nodiscard]] std::string cameraList() const;
    // Before run(): the cameras' frames go to RTSP too.
    void setRtsp(RtspFeeds* rtsp) { rtsp_ = rtsp; }
    // Before run(): the camera services answer at their paths, and discovery tells of them.
    void setOnvif(OnvifDesk* onvif) { onvif_ = onvif; }
    void setDiscovery(DiscoveryService* discovery) { discovery_ = discovery; }
    // Null when none has been set; handle() then answers service paths with 404.
    OnvifDesk* onvif() { return onvif_; }
    // A message for the user, from any thread: written on the loop's.
    void message(const std::string& line) {
        // The line is copied into the task, so the caller's string may go at once. The host sees
        // it only when the loop runs the task.
        net::post(loop_, [this, line] { host_.message(line); });
    }

private:
    void accept();
    void watch();
    // These three run on the loop's thread. The camera events post them there.
    void frameCame(Hub& hub);
    void changed(Hub& hub);
    void refused(Hub& hub, const std::string& message);

    // A reference: the ServeOptions must outlive the server. In serve() this is the local copy
    // that has the secrets filled in.
    const ServeOptions& options_;
    const Host& host_;
    // Empty means no token is asked for.
    const std::optional<std::string> token_;
    const std::string page_;
    const std::string grid_;
    // Before the loop: a connection the loop still holds when it goes leaves this set then.
    std::set<Connection*> connections_;
    // A concurrency hint of one, matching the single thread that calls run().
    net::io_context loop_{1};
    tcp::acceptor acceptor_{loop_};
    // Wakes every 100 ms to check the host's interruption flag.
    net::steady_timer watchTimer_{loop_};
    std::vector<std::unique_ptr<Hub>> hubs_;
    // The number of viewers across all hubs, compared with maxClients.
    unsigned viewers_ = 0;
    std::optional<std::string> fatal_;  // a camera's reason to end the bridge
    // Atomic because the frame event loads it on camera threads.
    std::atomic<RtspFeeds*> rtsp_{nullptr};
    OnvifDesk* onvif_ = nullptr;
    DiscoveryService* discovery_ = nullptr;
    // Set once the first run of the loop ends. After that, accept and watch stop re-arming, and a
    // fatal event no longer stops the loop.
    bool stopping_ = false;
};

// One TCP connection. The handlers it hands to Asio, and the hub sets, hold it through
// shared_from_this, so it lives as long as any of them does. It answers requests one after another
// while keep-alive holds, and may then turn into a live viewer or a snapshot waiting for a frame.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    // Registered with the server before start() or refuse(), so accept() counts it from the start.
    Connection(Server& server, tcp::socket socket)
        : server_(server), stream_(std::move(socket)), timer_(server.loop()) {
        server_.opened(this);
    }
    // Runs once the last handler and hub set has let go.
    ~Connection() { server_.closed(this); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&&) = delete;
    Connection& operator=(Connection&&) = delete;

    void start() { readRequest(); }
    // Too many connections: told so, and closed.
    void refuse() {
        Answer answer = textAnswer(503, "Too many connections; try again later.");
        answer.headers.emplace_back("Retry-After", kRetryAfter);
        answer.close = true;
        send(answer);
    }
    // Ends whatever it is doing (the bridge stops).
    void shutDown() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
        timer_.cancel();
        leave();
    }

    // A new frame is on the board of the camera this connection waits on.
    void frameCame();
    // The camera went away or came back.
    void cameraChanged();
    // The camera refused its stream. What the client gets depends on whether the stream's head has
    // already gone out.
    void streamRefused(const std::string& message);

private:
    // Request while requests are read and answered, Viewer during a live stream, and Snapshot
    // while waiting for a new frame.
    enum class Role { Request, Viewer, Snapshot };

    void readRequest();
    void readHeader();
    void onHeader(beast::error_code error);
    void readBody();
    void onBody(beast::error_code error);
    void handle();
    void routeCamera(Hub& hub, std::string_view rest, const Target& target);
    void command(Hub& hub, std::string_view rest);
    void send(const Answer& answer);
    void finish();
    void linger();

    void startViewer(Hub& hub);
    void sendFrame();
    void sendStreamHead();
    void watchViewer();
    void startSnapshot(Hub& hub);
    void leave();

    Server& server_;
    beast::tcp_stream stream_;
    // Holds bytes read but not yet parsed, across requests, so that a pipelined request is not
    // lost.
    beast::flat_buffer buffer_;
    // Built anew for each request, because a parser that has finished one message cannot take
    // another.
    std::optional<http::request_parser<http::string_body>> parser_;
    // The snapshot's frame wait.
    net::steady_timer timer_;
    // The bytes being written. They must stay unchanged until the write's handler runs.
    std::string out_;
    // Where the bytes that linger() and watchViewer() drop are read into.
    std::array<char, 4096> scratch_{};
    // The total dropped while lingering, compared with kLingerBytes.
    std::size_t lingered_ = 0;
    std::size_t bodyLimit_ = 0;  // of the request being read
    bool keepAlive_ = true;
    // The request is HEAD, so answers go without a body.
    bool head_ = false;
    Role role_ = Role::Request;
    // Not null only while this connection is in one of the hub's sets.
    Hub* hub_ = nullptr;
    // For a viewer, the number of the last frame sent (0 before the first). For a snapshot, the
    // board's number when the request came.
    std::uint64_t shown_ = 0;
    // One write at a time: sendFrame returns while this is set, and the write's handler sends
    // whatever came meanwhile.
    bool writing_ = false;
    bool headSent_ = false;
    // Set when a viewer leaves, so a late sendFrame sends nothing.
    bool gone_ = false;
    // Keeps the frame's bytes alive while async_write uses them, even if the board moves on to a
    // newer frame.
    std::shared_ptr<const std::string> sending_;
};

// ---- Requests ----

void Connection::readRequest() {
    role_ = Role::Request;
    // A new parser for each request.
    parser_.emplace();
    // A header larger than this ends async_read_header with header_limit, which onHeader answers
    // with 431.
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits().headerBytes));
    // The body's limit is set once the header has been judged; until then nothing of it is read.
    // (Boost 1.74 takes "no limit" as a limit of nothing: the largest number stands for none.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // Left over from the previous read.
    if (buffer_.size() > 0) {
        readHeader();  // a pipelined request is already here
        return;
    }
    // Idle between requests: wait for the first byte of the next.
    stream_.expires_after(server_.limits().idleTimeout);
    // Any error, the idle timeout included, closes the connection without an answer.
    stream_.async_read_some(buffer_.prepare(1024),
                            [self = shared_from_this()](beast::error_code error, std::size_t got) {
                                if (error) {
                                    self->shutDown();
                                    return;
                                }
                                self->buffer_.commit(got);
                                self->readHeader();
                            });
}

void Connection::readHeader() {
    // requestTimeout counts from here. For a pipelined request, this is when the previous answer
    // has been written.
    stream_.expires_after(server_.limits().requestTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                                self->onHeader(error);
                            });
}

void Connection::onHeader(beast::error_code error) {
    if (error == http::error::header_limit) {
        Answer answer = textAnswer(431, "The request's header is too large.");
        answer.close = true;
        send(answer);
        return;
    }
    if (error == beast::error::timeout) {
        Answer answer = textAnswer(408, "The request did not come in time.");
        answer.close = true;
        send(answer);
        return;
    }
    // The client closed or reset the connection, or the read was cancelled: there is no one to
    // answer.
    if (error == http::error::end_of_stream || error == net::error::eof ||
        error == net::error::operation_aborted || error == net::error::connection_reset) {
        shutDown();
        return;
    }
    // Any other parse failure.
    if (error) {
        Answer answer = textAnswer(400, "Bad request.");
        answer.close = true;
        send(answer);
        return;
    }
    const auto& request = parser_->get();
    // Worked out from the HTTP version and the Connection header.
    keepAlive_ = parser_->keep_alive();
    head_ = request.method() == http::verb::head;
    // Every refusal closes the connection, because a body left unread in the buffer would
    // otherwise be parsed as the next request.
    const auto refuse = [this](int status, std::string_view why) {
        Answer answer = textAnswer(status, why);
        answer.close = true;
        send(answer);
    };
    // Counts the header's fields. Example: with headerLines 50, a request with 51 fields gets 431.
    const auto lines = static_cast<std::size_t>(std::distance(request.begin(), request.end()));
    if (lines > server_.limits().headerLines) {
        refuse(431, "The request has too many header lines.");
        return;
    }
    if (request.target().size() > server_.limits().targetBytes) {
        refuse(414, "The request's path is too long.");
        return;
    }
    // HTTP/1.1 requires Host; HTTP/1.0 may leave it out.
    if (request.version() == 11 && request.find(http::field::host) == request.end()) {
        refuse(400, "An HTTP/1.1 request needs a Host header.");
        return;
    }
    // The token before any byte of a body is read.
    const auto target = splitTarget(request.target());
    // handle() splits the target again and relies on this check having passed.
    if (!target) {
        refuse(400, "Bad request.");
        return;
    }
    // The camera services are guarded by WS-Security inside their requests, and their requests
    // are larger than a command's.
    const bool service = OnvifDesk::servicePath(target->path);
    // Chosen here and applied in readBody(). A service request may be as large as
    // kMostServiceBytes, 64 KiB.
    bodyLimit_ = service ? kMostServiceBytes : server_.limits().bodyBytes;
    // /healthz and the service paths are answered without the token.
    if (server_.token() && target->path != "/healthz" && !service) {
        const auto authorization = request.find(http::field::authorization);
        // A matching bearer header or a matching ?token= value is each enough on its own.
        const bool bearer = authorization != request.end() &&
                            bearerMatches(std::string_view(authorization->value().data(),
                                                           authorization->value().size()),
                                          *server_.token());
        const auto query = queryValue(target->query, "token");
        if (!bearer && !(query && sameToken(*query, *server_.token()))) {
            Answer answer =
                textAnswer(401, "A token is needed: Authorization: Bearer TOKEN, or ?token=TOKEN.");
            answer.headers.emplace_back("WWW-Authenticate", "Bearer");
            // A body the client sends after this is not read: the connection ends.
            answer.close = !parser_->is_done();
            send(answer);
            return;
        }
    }
    // Done after the header means the request has no body to read.
    if (parser_->is_done()) {
        handle();
        return;
    }
    const auto declared = parser_->content_length();
    // A body must either declare a length within the limit or come chunked; a chunked body is
    // bounded by body_limit while it is read. Example: with bodyLimit_ 4096, Content-Length 5000
    // gets 413 before any byte of the body is read.
    if ((declared && *declared > bodyLimit_) || (!declared && !parser_->chunked())) {
        refuse(413, "A request's body may hold at most " + std::to_string(bodyLimit_) + " bytes.");
        return;
    }
    readBody();
}

void Connection::readBody() {
    // From here the parser fails with body_limit once the body grows past bodyLimit_.
    parser_->body_limit(bodyLimit_);
    const auto expect = parser_->get().find(http::field::expect);
    if (expect != parser_->get().end() &&
        equalsIgnoringCase(std::string_view(expect->value().data(), expect->value().size()),
                           "100-continue")) {
        // The interim answer is sent only when the client asks for it, and only after the token
        // and the length have passed, so a refused client is never told to send its body.
        out_ = "HTTP/1.1 100 Continue\r\n\r\n";
        net::async_write(stream_, net::buffer(out_),
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             if (error) {
                                 self->shutDown();
                                 return;
                             }
                             // No new deadline is set: the body is read under the one readHeader
                             // set.
                             http::async_read(
                                 self->stream_, self->buffer_, *self->parser_,
                                 [self](beast::error_code e, std::size_t) { self->onBody(e); });
                         });
        return;
    }
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code error, std::size_t) { self->onBody(error); });
}

void Connection::onBody(beast::error_code error) {
    // The rest of the body is unread, so the connection must close.
    if (error == http::error::body_limit) {
        Answer answer = textAnswer(
            413, "A request's body may hold at most " + std::to_string(bodyLimit_) + " bytes.");
        answer.close = true;
        send(answer);
        return;
    }
    // The client went away, or the time ran out.
    if (error) {
        shutDown();
        return;
    }
    handle();
}

// OPTIONS gets a 204 without a body; any other status gives 405 with a text body. Both carry the
// Allow header.
Answer allowAnswer(int status, std::string_view allow) {
    Answer answer = status == 204 ? Answer{204, {}, {}, {}, false}
                                  : textAnswer(405, "Use " + std::string(allow) + " here.");
    answer.headers.emplace_back("Allow", allow);
    return answer;
}

void Connection::handle() {
    // There is no deadline while the request is handled, since a snapshot may wait kFrameWait and
    // a command waits on the camera. send() sets the write deadline.
    stream_.expires_never();
    const auto& request = parser_->get();
    // onHeader refused any target that splitTarget could not split, so the dereference below has a
    // value.
    const auto target = splitTarget(request.target());
    const std::string& path = target->path;
    const http::verb method = request.method();
    const bool reading = method == http::verb::get || method == http::verb::head;
    constexpr std::string_view kRead = "GET, HEAD, OPTIONS";
    // A path the bridge serves for reading, whatever the method.
    const auto readOnly = [&](auto&& serveIt) {
        if (method == http::verb::options) {
            send(allowAnswer(204, kRead));
        } else if (!reading) {
            send(allowAnswer(405, "GET"));
        } else {
            serveIt();
        }
    };
    // OPTIONS * asks about the server as a whole.
    if (method == http::verb::options && request.target() == "*") {
        send(allowAnswer(204, "GET, HEAD, POST, OPTIONS"));
        return;
    }
    auto& hubs = server_.hubs();
    if (OnvifDesk::servicePath(path)) {
        if (method != http::verb::post) {
            send(allowAnswer(method == http::verb::options ? 204 : 405, "POST"));
            return;
        }
        const auto host = request.find(http::field::host);
        const OnvifReply reply =
            server_.onvif() == nullptr
                ? OnvifReply{404, "Not found."}
                : server_.onvif()->handle(
                      path,
                      host == request.end()
                          ? std::string_view("127.0.0.1")
                          : std::string_view(host->value().data(), host->value().size()),
                      request.body());
        // No close: the connection stays open as the request's keep-alive allows.
        Answer answer;
        answer.status = reply.status;
        answer.contentType = "application/soap+xml; charset=utf-8";
        answer.body = reply.body;
        send(answer);
        return;
    }
    if (path == "/healthz") {
        readOnly([&] { send(textAnswer(200, "ok")); });
        return;
    }
    if (path == "/metrics") {
        readOnly([&] {
            Answer answer;
            answer.contentType = "text/plain; version=0.0.4; charset=utf-8";
            answer.body = server_.metrics();
            send(answer);
        });
        return;
    }
    if (path == "/api/cameras") {
        readOnly([&] {
            Answer answer;
            answer.contentType = "application/json";
            answer.body = server_.cameraList();
            send(answer);
        });
        return;
    }
    // /NAME/... for a named camera; the one camera's paths also without a name.
    for (const auto& hub : hubs) {
        const std::string& name = hub->name();
        if (name.empty() || !path.starts_with("/" + name)) {
            continue;
        }
        const std::string_view rest = std::string_view(path).substr(name.size() + 1);
        if (rest.empty()) {
            Answer answer = textAnswer(301, "The camera's page is at /" + name + "/.");
            answer.headers.emplace_back(
                "Location", "/" + name + "/" + (target->query.empty() ? "" : "?" + target->query));
            send(answer);
            return;
        }
        if (rest.front() == '/') {
            routeCamera(*hub, rest, *target);
            return;
        }
    }
    // With a single camera, paths without a name go to it. Then "/" is that camera's page, not the
    // grid, and an unknown path gets its 404 from routeCamera.
    if (hubs.size() == 1) {
        routeCamera(*hubs.front(), path, *target);
        return;
    }
    // The grid is reached only when there is more than one camera, or none.
    if (path == "/") {
        readOnly([&] {
            Answer answer;
            answer.contentType = "text/html; charset=utf-8";
            answer.body = server_.grid();
            send(answer);
        });
        return;
    }
    send(textAnswer(404, "Not found."));
}

// rest starts with '/', and the camera's name, if any, has already been taken off.
void Connection::routeCamera(Hub& hub, std::string_view rest, const Target&) {
    const http::verb method = parser_->get().method();
    const bool reading = method == http::verb::get || method == http::verb::head;
    const auto readOnly = [&](auto&& serveIt) {
        if (method == http::verb::options) {
            send(allowAnswer(204, "GET, HEAD, OPTIONS"));
        } else if (!reading) {
            send(allowAnswer(405, "GET"));
        } else {
            serveIt();
        }
    };
    if (rest == "/") {
        readOnly([&] {
            Answer answer;
            answer.contentType = "text/html; charset=utf-8";
            answer.body = server_.page();
            send(answer);
        });
    } else if (rest == "/stream.mjpg") {
        // Whatever range is asked for, the live stream is sent whole: it has no ranges.
        readOnly([&] { startViewer(hub); });
    } else if (rest == "/snapshot.jpg") {
        readOnly([&] { startSnapshot(hub); });
    } else if (rest == "/api/status") {
        readOnly([&] {
            Answer answer;
            answer.contentType = "application/json";
            answer.headers.emplace_back("Cache-Control", "no-store");
            answer.body = server_.status(hub);
            send(answer);
        });
    } else if (rest.starts_with("/api/")) {
        command(hub, rest.substr(5));
    } else {
        send(textAnswer(404, "Not found."));
    }
}

// The command's name is everything before the first slash, and its value everything after it.
void Connection::command(Hub& hub, std::string_view rest) {
    const auto slash = rest.find('/');
    const camera::CommandInfo* info = camera::commandNamed(rest.substr(0, slash));
    const bool valueGiven = slash != std::string_view::npos;
    const std::string_view value = valueGiven ? rest.substr(slash + 1) : std::string_view();
    // The path must have the shape the command's kind asks for: no value for ValueKind::None, and
    // otherwise exactly one non-empty value with no further slash. Example: "NAME/" has an empty
    // value and gets 404. A path of the wrong shape names nothing, so it is 404 rather than 400.
    if (info == nullptr || valueGiven != (info->kind != camera::ValueKind::None) ||
        value.find('/') != std::string_view::npos || (valueGiven && value.empty())) {
        send(textAnswer(404, "Not found."));
        return;
    }
    // The method is checked only once the path has matched, so an unknown path gets 404 whatever
    // its method.
    const http::verb method = parser_->get().method();
    if (method == http::verb::options) {
        send(allowAnswer(204, "POST, OPTIONS"));
        return;
    }
    if (method != http::verb::post) {
        send(allowAnswer(405, "POST"));
        return;
    }
    std::string problem;
    // withValue reads the value and writes its reason into problem when it fails. outOfRange then
    // checks the result against the camera's brightness maximum. Either kind of failure gives 400
    // with the reason.
    auto chosen = camera::withValue(*info, value, problem);
    if (chosen) {
        problem = camera::outOfRange(*chosen, hub.worker->state().brightnessMaximum);
    }
    if (!chosen || !problem.empty()) {
        send(textAnswer(400, problem));
        return;
    }
    // Posting runs send() on the loop's thread, whichever thread calls back. The captured self
    // keeps the connection alive until the answer is sent.
    hub.worker->command(*chosen, [self = shared_from_this()](const CommandOutcome& outcome) {
        net::post(self->server_.loop(),
                  [self, outcome] { self->send(textAnswer(outcome.status, outcome.text)); });
    });
}

// A closing answer turns keep-alive off for good, so finish() lingers instead of reading another
// request.
void Connection::send(const Answer& answer) {
    if (answer.close) {
        keepAlive_ = false;
    }
    out_ = answerBytes(answer, keepAlive_, head_);
    // A write that does not finish within writeTimeout fails, and the handler shuts the connection
    // down.
    stream_.expires_after(server_.limits().writeTimeout);
    net::async_write(stream_, net::buffer(out_),
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                         if (error) {
                             self->shutDown();
                             return;
                         }
                         self->finish();
                     });
}

void Connection::finish() {
    if (keepAlive_) {
        readRequest();
        return;
    }
    linger();
}

// Half-closes and drops what the client still sends, for a moment: the answer is read before the
// connection ends.
void Connection::linger() {
    beast::error_code ignored;
    // Sending FIN tells the client the answer is complete, while reading goes on so that unread
    // data does not turn the close into a reset.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // Each read gets its own second; kLingerBytes bounds the total. Example: a client that keeps
    // sending is cut off once more than 64 KiB has arrived.
    stream_.expires_after(kLingerTime);
    stream_.async_read_some(net::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code error, std::size_t got) {
                                self->lingered_ += got;
                                // The client closing its side shows up here as an error, and is
                                // the usual way lingering ends.
                                if (error || self->lingered_ > kLingerBytes) {
                                    self->shutDown();
                                    return;
                                }
                                self->linger();
                            });
}

// ---- Viewers and snapshots ----

void Connection::startViewer(Hub& hub) {
    // HEAD on the stream gets only the stream's header, and the connection then closes whatever
    // the write's result.
    if (head_) {
        out_ = kStreamHead;
        keepAlive_ = false;
        net::async_write(
            stream_, net::buffer(out_),
            [self = shared_from_this()](beast::error_code, std::size_t) { self->shutDown(); });
        return;
    }
    // The 503 closes the connection, and no viewer is counted.
    if (!server_.viewerRoom()) {
        Answer answer = textAnswer(503, "Too many viewers; try again later.");
        answer.headers.emplace_back("Retry-After", kRetryAfter);
        answer.close = true;
        send(answer);
        return;
    }
    // The connection is registered before anything is sent, so frame events reach it from now on.
    role_ = Role::Viewer;
    hub_ = &hub;
    server_.viewerCame();
    hub.viewers.insert(shared_from_this());
    // Balanced by removeViewer in leave(), for viewers and snapshots alike.
    hub.worker->addViewer();
    // This read is pending alongside the writes and notices when the client goes away.
    watchViewer();
    if (!hub.worker->state().online) {
        // The viewer stays while the camera is away; frames follow when it is back.
        sendStreamHead();
        return;
    }
    // When frames are arriving, the newest goes out now. Otherwise the first frame event sends it,
    // together with the stream's header.
    if (hub.worker->board().framesLastSecond() > 0) {
        sendFrame();  // the stream runs: the newest frame now
    }
}

// The newest frame, if this viewer has not had it and nothing is on its way to it.
void Connection::sendFrame() {
    // gone_ stops a viewer that has left, writing_ keeps to one write at a time, and a null hub_
    // means the connection is not a viewer.
    if (gone_ || writing_ || hub_ == nullptr) {
        return;
    }
    const FrameBoard::Frame frame = hub_->worker->board().latest();
    // Either there is no frame yet, or this viewer already has the newest one.
    if (!frame.part || frame.number <= shown_) {
        return;
    }
    // Example: shown_ 10 and newest 14 counts three skipped frames (11, 12, 13). While shown_ is
    // 0, the first frame skips nothing.
    if (shown_ != 0 && frame.number > shown_ + 1) {
        hub_->framesSkipped += frame.number - shown_ - 1;
    }
    shown_ = frame.number;
    sending_ = frame.part;
    // The first buffer is empty unless the stream's header still has to go out, in which case it
    // is written in front of the first part.
    std::array<net::const_buffer, 2> buffers{net::const_buffer(), net::buffer(*sending_)};
    if (!headSent_) {
        out_ = kStreamHead;
        buffers[0] = net::buffer(out_);
        headSent_ = true;
    }
    // Counted when the write starts, even if it later fails.
    ++hub_->framesSent;
    hub_->bytesSent += sending_->size();
    writing_ = true;
    stream_.expires_after(server_.limits().writeTimeout);
    net::async_write(stream_, buffers,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                         self->writing_ = false;
                         self->sending_.reset();
                         if (error) {
                             self->shutDown();
                             return;
                         }
                         // There is no deadline between frames; watchViewer notices a client that
                         // has gone.
                         self->stream_.expires_never();
                         // Catches up with any frame that came while this one was being written.
                         self->sendFrame();
                     });
}

// The stream's header alone, before any frame: the viewer is connected while the camera is away.
void Connection::sendStreamHead() {
    out_ = kStreamHead;
    headSent_ = true;
    writing_ = true;
    stream_.expires_after(server_.limits().writeTimeout);
    net::async_write(stream_, net::buffer(out_),
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                         self->writing_ = false;
                         if (error) {
                             self->shutDown();
                             return;
                         }
                         self->stream_.expires_never();
                         // Does nothing until a frame newer than shown_ is on the board.
                         self->sendFrame();
                     });
}

// A viewer sends nothing more; reading tells when it has gone, even while no frame comes.
void Connection::watchViewer() {
    // Whatever the viewer sends is dropped. The read is made on the socket itself, so the stream's
    // deadlines do not apply to it. Any error, the client closing included, ends the viewer.
    stream_.socket().async_read_some(
        net::buffer(scratch_), [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error) {
                self->shutDown();
                return;
            }
            self->watchViewer();
        });
}

void Connection::startSnapshot(Hub& hub) {
    // An offline camera is answered at once with 503 and its message. The connection stays open.
    const CameraState state = hub.worker->state();
    if (!state.online) {
        send(textAnswer(503, state.message));
        return;
    }
    role_ = Role::Snapshot;
    hub_ = &hub;
    // A frame newer than the ones before this request: the camera as it is now.
    shown_ = hub.worker->board().number();
    hub.waiting.insert(shared_from_this());
    // Asks the camera for frames even when no live viewer is watching.
    hub.worker->addViewer();
    timer_.expires_after(kFrameWait);
    // Cancelling the timer in leave() brings an error here, and the role check skips a snapshot
    // that has already been answered.
    timer_.async_wait([self = shared_from_this()](beast::error_code error) {
        if (error || self->role_ != Role::Snapshot) {
            return;
        }
        // The connection leaves the waiting set before the 503 goes out, so a frame that comes
        // later cannot answer it a second time.
        self->leave();
        self->send(textAnswer(503, "No frame came from the camera."));
    });
}

void Connection::frameCame() {
    if (role_ == Role::Viewer) {
        sendFrame();
        return;
    }
    if (role_ != Role::Snapshot) {
        return;
    }
    const FrameBoard::Frame frame = hub_->worker->board().latest();
    if (!frame.part || frame.number <= shown_) {
        return;
    }
    // leave() turns the role back to Request and cancels the timer, so the wait's handler does
    // nothing. After the answer the connection keeps reading requests.
    leave();
    Answer answer;
    answer.contentType = "image/jpeg";
    answer.headers.emplace_back("Cache-Control", "no-store");
    // A copy of the JPEG's bytes, taken from the newest frame.
    answer.body = std::string(frame.jpeg());
    send(answer);
}

// Only a camera going offline matters here; once it is back, frame events carry on.
void Connection::cameraChanged() {
    if (hub_ == nullptr || hub_->worker->state().online) {
        return;
    }
    if (role_ == Role::Snapshot) {
        const std::string message = hub_->worker->state().message;
        leave();
        send(textAnswer(503, message));
    } else if (role_ == Role::Viewer && !headSent_ && !writing_) {
        // Connected all the same: frames follow when the camera is back.
        sendStreamHead();
    }
}

void Connection::streamRefused(const std::string& message) {
    // The 502 can still be sent while no part of the stream has gone out. Once the header has been
    // sent, the answer is already under way and the only thing left is to close.
    if (role_ == Role::Snapshot || (role_ == Role::Viewer && !headSent_)) {
        leave();
        Answer answer = textAnswer(502, message);
        answer.close = true;
        send(answer);
    } else if (role_ == Role::Viewer) {
        shutDown();
    }
}

// No longer a viewer or a waiting snapshot.
void Connection::leave() {
    if (hub_ == nullptr) {
        return;
    }
    Hub& hub = *hub_;
    hub_ = nullptr;
    // Held until the function ends, because erasing from a set may drop the last other owner of
    // this connection.
    const auto self = shared_from_this();
    if (role_ == Role::Viewer) {
        // Keeps sendFrame from writing after the viewer has left.
        gone_ = true;
        hub.viewers.erase(self);
        server_.viewerLeft();
    } else {
        // The timer's handler then runs with operation_aborted and does nothing.
        timer_.cancel();
        hub.waiting.erase(self);
    }
    role_ = Role::Request;
    hub.worker->removeViewer();
}

// ---- The server ----

Server::Server(const ServeOptions& options, const Host& host, std::optional<std::string> token,
               std::string page, std::string grid)
    : options_(options),
      host_(host),
      token_(std::move(token)),
      page_(std::move(page)),
      grid_(std::move(grid)) {
    // One hub per camera, in the order of the options. Its index in hubs_ is what RTSP knows it
    // by.
    for (const CameraConfig& config : options.cameras) {
        auto hub = std::make_unique<Hub>();
        // Captured by the events. It stays valid for as long as the server owns the Hub.
        Hub* raw = hub.get();
        CameraWorker::Events events;
        events.frame = [this, raw, index = hubs_.size()] {
            // RTSP takes the frame here, on the camera's thread, where it is coded for RTP/JPEG.
            if (RtspFeeds* rtsp = rtsp_.load()) {
                const std::string_view jpeg = raw->worker->board().latest().jpeg();
                // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): text as bytes
                rtsp->frame(index,
                            {reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()});
            }
            // Everything that touches connections runs on the loop.
            net::post(loop_, [this, raw] { frameCame(*raw); });
        };
        events.changed = [this, raw] { net::post(loop_, [this, raw] { changed(*raw); }); };
        events.streamRefused = [this, raw](const std::string& message) {
            net::post(loop_, [this, raw, message] { refused(*raw, message); });
        };
        // Only the first fatal message is kept. Stopping the loop makes run() go on to shutting
        // down.
        events.fatal = [this](const std::string& message) {
            net::post(loop_, [this, message] {
                if (!fatal_) {
                    fatal_ = message;
                }
                // Once stopping, the loop runs until every connection has let go.
                if (!stopping_) {
                    loop_.stop();
                }
            });
        };
        events.log = [this](const std::string& line) {
            net::post(loop_, [this, line] { host_.message(line); });
        };
        // The worker is made here but does not start until run().
        hub->worker = std::make_unique<CameraWorker>(config, std::move(events));
        hubs_.push_back(std::move(hub));
    }
}

// Also stops the camera threads when run() was never reached, for example when listen() failed.
Server::~Server() {
    for (const auto& hub : hubs_) {
        hub->worker->stop();
    }
}

// Each step runs only if the ones before it succeeded, and the first failure is reported with the
// address and port. Only IPv4 address text is accepted.
std::string Server::listen() {
    beast::error_code error;
    const auto address = net::ip::make_address_v4(options_.address, error);
    const tcp::endpoint endpoint(address, options_.port);
    if (!error) {
        (void)acceptor_.open(endpoint.protocol(), error);
    }
    if (!error) {
        (void)acceptor_.set_option(net::socket_base::reuse_address(true), error);
    }
    if (!error) {
        (void)acceptor_.bind(endpoint, error);
    }
    if (!error) {
        (void)acceptor_.listen(net::socket_base::max_listen_connections, error);
    }
    if (error) {
        return "Cannot listen on " + options_.address + ":" + std::to_string(options_.port) + ": " +
               error.message() + ".";
    }
    return {};
}

// The cameras start first, then accepting and the watch. The first run of the loop returns when an
// interruption or a fatal camera event stops it.
int Server::run() {
    for (const auto& hub : hubs_) {
        hub->worker->start();
    }
    accept();
    watch();
    loop_.run();
    // Stopping: the cameras first (they stop their streams), then every connection, and the loop
    // runs until each has let go.
    stopping_ = true;
    if (onvif_ != nullptr) {
        onvif_->stop();  // no move goes on, and no timer of one keeps the loop
    }
    if (discovery_ != nullptr) {
        discovery_->stop();  // Bye, and its socket no longer keeps the loop
    }
    for (const auto& hub : hubs_) {
        hub->worker->stop();
    }
    // A stopped loop's run() returns at once unless it is restarted.
    loop_.restart();
    beast::error_code ignored;
    (void)acceptor_.close(ignored);
    watchTimer_.cancel();
    // Copied because shutting a connection down can destroy it, and destruction erases it from
    // connections_.
    const std::vector<Connection*> open(connections_.begin(), connections_.end());
    for (Connection* connection : open) {
        connection->shutDown();
    }
    // Dropping the hubs' shared_ptrs lets each connection be destroyed once its handlers finish.
    // The second run returns when no work is left.
    for (const auto& hub : hubs_) {
        hub->viewers.clear();
        hub->waiting.clear();
    }
    loop_.run();
    if (fatal_) {
        host_.message(*fatal_);
        return tools::kExitFailure;
    }
    host_.message("Interrupted.");
    return tools::kExitInterrupted;
}

// room is worked out before the new connection exists, so the new one is not counted. Example:
// with maxClients 10 and spareConnections 2, a twelfth connection is started while eleven are
// open, and a thirteenth gets 503. Connections being refused count too, until they close.
void Server::accept() {
    acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
        if (error == net::error::operation_aborted || stopping_) {
            return;
        }
        if (!error) {
            const bool room =
                connections_.size() < options_.maxClients + options_.limits.spareConnections;
            auto connection = std::make_shared<Connection>(*this, std::move(socket));
            if (room) {
                connection->start();
            } else {
                connection->refuse();
            }
        }
        // Accepting goes on after any error other than cancellation.
        accept();
    });
}

// Polls the host's interruption flag every 100 ms and stops the loop when it is set.
void Server::watch() {
    watchTimer_.expires_after(100ms);
    watchTimer_.async_wait([this](beast::error_code error) {
        // A wait already over when the timer was cancelled still comes here.
        if (error || stopping_) {
            return;
        }
        if (host_.interrupted != nullptr && host_.interrupted->load()) {
            loop_.stop();
            return;
        }
        watch();
    });
}

// Everyone waiting on the camera, viewers first; copies, since a connection may leave the sets
// while it is told.
template <typename Tell>
void tellWaiting(Hub& hub, Tell tell) {
    for (const auto& viewer : std::vector(hub.viewers.begin(), hub.viewers.end())) {
        tell(*viewer);
    }
    for (const auto& waiting : std::vector(hub.waiting.begin(), hub.waiting.end())) {
        tell(*waiting);
    }
}

void Server::frameCame(Hub& hub) {
    tellWaiting(hub, [](Connection& connection) { connection.frameCame(); });
}

void Server::changed(Hub& hub) {
    tellWaiting(hub, [](Connection& connection) { connection.cameraChanged(); });
}

void Server::refused(Hub& hub, const std::string& message) {
    tellWaiting(hub, [&message](Connection& connection) { connection.streamRefused(message); });
}

// A JSON object for one camera. online and connected always carry the same value, and offlineSince
// is null while no time is set.
std::string Server::status(Hub& hub) const {
    const CameraState state = hub.worker->state();
    const FrameBoard::Frame last = hub.worker->board().latest();
    const char* online = state.online ? "true" : "false";
    std::ostringstream json;
    json << "{\"camera\":" << jsonText(hub.name()) << ",\"online\":" << online
         << ",\"connected\":" << online << ",\"offlineSince\":"
         << (state.offlineSince ? jsonText(utcText(*state.offlineSince)) : "null")
         << ",\"message\":" << jsonText(state.message)
         << ",\"size\":" << jsonText(last.part ? sizeOf(last.jpeg()) : "none")
         << ",\"framesPerSecond\":" << hub.worker->board().framesLastSecond()
         << ",\"viewers\":" << hub.viewers.size()
         << ",\"maxBrightness\":" << state.brightnessMaximum
         << ",\"cameraMaxBrightness\":" << state.cameraMaxBrightness
         << ",\"reconnects\":" << state.reconnects << "}\n";
    return json.str();
}

// Each entry after the first is preceded by a comma; the first one is known by the '[' in front of
// it.
std::string Server::cameraList() const {
    std::string json = "{\"cameras\":[";
    for (const auto& hub : hubs_) {
        if (json.back() != '[') {
            json += ",";
        }
        json += "{\"name\":" + jsonText(hub->name()) +
                ",\"online\":" + (hub->worker->state().online ? "true" : "false") + "}";
    }
    return json + "]}\n";
}

// Text in the Prometheus exposition format: for each metric a HELP and a TYPE line, then one
// sample per camera labelled with its name. Example: kestrel_viewers{camera="door"} 2.
std::string Server::metrics() const {
    struct Metric {
        const char* name;
        const char* type;
        const char* help;
        // Captureless lambdas, which convert to this function pointer.
        std::uint64_t (*value)(const Hub&);
    };
    static const std::array<Metric, 7> kMetrics{{
        {"kestrel_camera_up", "gauge", "Whether the bridge is logged on to the camera.",
         [](const Hub& h) -> std::uint64_t { return h.worker->state().online ? 1 : 0; }},
        {"kestrel_frames_received_total", "counter", "Frames received from the camera.",
         [](const Hub& h) { return h.worker->board().number(); }},
        {"kestrel_frames_sent_total", "counter", "Frames sent to viewers.",
         [](const Hub& h) { return h.framesSent; }},
        {"kestrel_viewers", "gauge", "Viewers of the live stream now.",
         [](const Hub& h) -> std::uint64_t { return h.viewers.size(); }},
        {"kestrel_bytes_sent_total", "counter", "Bytes of the live stream sent to viewers.",
         [](const Hub& h) { return h.bytesSent; }},
        {"kestrel_frames_skipped_total", "counter",
         "Frames a slow viewer skipped, taking the newest instead.",
         [](const Hub& h) { return h.framesSkipped; }},
        {"kestrel_reconnects_total", "counter", "Logon tries after the first.",
         [](const Hub& h) { return h.worker->state().reconnects; }},
    }};
    std::string text;
    for (const Metric& metric : kMetrics) {
        text += std::string("# HELP ") + metric.name + " " + metric.help + "\n";
        text += std::string("# TYPE ") + metric.name + " " + metric.type + "\n";
        for (const auto& hub : hubs_) {
            text += std::string(metric.name) + "{camera=" + jsonText(hub->name()) + "} " +
                    std::to_string(metric.value(*hub)) + "\n";
        }
    }
    return text;
}

// On failure the reason goes into failure and the result is empty. A token must be at least 8
// characters.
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

}  // namespace

// Works on a copy so that passwords read from files can be filled into the cameras' settings. Any
// failure before listening is reported and gives kExitFailure.
int serve(const ServeOptions& given, const Host& host) {
    ServeOptions options = given;
    std::optional<std::string> token;
    if (options.tokenFile) {
        std::string failure;
        token = readToken(*options.tokenFile, failure);
        if (!token) {
            host.message(failure);
            return tools::kExitFailure;
        }
    }
    for (CameraConfig& camera : options.cameras) {
        if (camera.passwordFile) {
            tools::SecretRead read = tools::readSecretFile(*camera.passwordFile, "password");
            if (!read.failure.empty()) {
                host.message(read.failure);
                return tools::kExitFailure;
            }
            camera.password = std::move(read.secret);
        }
    }
    std::string unknown;
    // On failure, unknown names the command the page offers that the bridge lacks.
    const std::optional<std::string> page = expandPage(pageTemplate(), &unknown);
    if (!page) {
        host.message("The page offers a command the bridge does not have: " + unknown + ".");
        return tools::kExitFailure;
    }
    std::string onvifPassword;
    if (options.onvifPasswordFile) {
        tools::SecretRead read = tools::readSecretFile(*options.onvifPasswordFile, "password");
        if (!read.failure.empty()) {
            host.message(read.failure);
            return tools::kExitFailure;
        }
        onvifPassword = std::move(read.secret);
    }
    // Listening happens before the RTSP, ONVIF and discovery parts are set up, so a port in use
    // fails early.
    Server server(options, host, std::move(token), *page, std::string(gridTemplate()));
    if (const std::string failure = server.listen(); !failure.empty()) {
        host.message(failure);
        return tools::kExitFailure;
    }
    host.message("serving " +
                 (options.cameras.size() == 1
                      ? std::string("the camera")
                      : std::to_string(options.cameras.size()) + " cameras") +
                 " on http://" + options.address + ":" + std::to_string(options.port) + "/");
    std::vector<CameraWorker*> workers;
    for (const auto& hub : server.hubs()) {
        workers.push_back(hub->worker.get());
    }
    // It outlives the cameras' threads, which run() ends, and goes before the server.
    RtspFeeds rtsp(options, onvifPassword, workers,
                   [&server](const std::string& line) { server.message(line); });
    // Frames go to RTSP only when it serves.
    if (rtsp.serving()) {
        server.setRtsp(&rtsp);
    }
    OnvifDesk::Setup setup;
    setup.options = &options;
    setup.password = onvifPassword;
    setup.token = server.token();
    setup.rtsp = rtsp.serving();
    setup.version = host.version;
    setup.workers = workers;
    setup.log = [&server](const std::string& line) { server.message(line); };
    // Runs on the server's loop, and is attached before run().
    OnvifDesk onvif(std::move(setup), server.loop());
    server.setOnvif(&onvif);
    DiscoveryService discovery(server.loop(), options,
                               [&server](const std::string& line) { server.message(line); });
    // Nothing is announced that would refuse whoever found it: on a network address the camera
    // services need a user of the bridge's own.
    if (options.discovery && cameraServicesAllowed(options)) {
        discovery.start();
        server.setDiscovery(&discovery);
    }
    // After run() returns, the locals are destroyed in reverse order: discovery, onvif, rtsp, then
    // the server.
    return server.run();
}

}  // namespace kestrel::bridge
