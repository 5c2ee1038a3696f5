// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// viewer_load: one single-threaded process that plays N viewers of the HTTP bridge's Motion-JPEG
// stream at once, so the bridge benchmark can load the server with hundreds of viewers without
// hundreds of client threads competing with it for the two cores. Each viewer holds one
// GET of the stream open and counts whole multipart parts (frames) and bytes; part bodies are
// dropped in the kernel (MSG_TRUNC), never copied, which keeps the client cheap. Beside them, every
// --status-every-ms a fresh connection times GET /api/status from connect() to its last byte: how
// responsive the bridge stays while it streams. After the ramp and a 2 s warm-up it measures
// --seconds and prints one JSON object: frames/s per viewer (over viewers alive the whole window),
// totals, failures, status latencies and its own CPU time, which the bench reports apart from the
// server's. --churn closes and reopens 5% of the viewers every second, to show memory stays flat.

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using Millis = std::chrono::duration<double, std::milli>;

// Drives many HTTP connections from one epoll loop. Each viewer slot holds one long GET, whose
// bytes a ResponseReader parses as a header, optional chunked framing and a multipart stream,
// counting frames. Short-lived status slots fetch a fixed path and time the answer. Load owns both
// slot pools and the single read buffer. Epoll keys carry role, slot and generation, so a socket
// closed or replaced between events is recognised. main() parses options, raises the descriptor
// limit and resolves the host, then calls Load::start(), run() and printJson() in that order.
constexpr std::string_view kUsage =
    "usage: viewer_load [--url-host H] --port P [--path /stream.mjpg] [--token T]\n"
    "                   --viewers N --seconds S [--ramp-ms M] [--status-every-ms 200]"
    " [--churn]\n";

// Gives viewers opened at the end of the ramp time to get their answer, since snapshotViewers()
// counts only those answered before the window opens.
constexpr Seconds kWarmUp{2.0};
// Status probes still running when the window ends get this long to finish, so a slow answer
// shows in the latencies instead of vanishing.
constexpr Seconds kDrain{2.0};
// After this many error lines, further errors are only counted and reported as one total at the
// end.
constexpr std::size_t kMaxLoggedErrors = 20;

// Closes the descriptor when it goes, so no error path can leak one.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Closes any descriptor already held before taking over the other's. The self check keeps a
    // self-move from closing its own descriptor.
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    // Sets fd_ to -1 after closing, so a second reset or the destructor does not close the same
    // number again after the kernel may have reused it.
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// ASCII-only lowercasing of a plain char; unlike std::tolower, it does not depend on the locale.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// Case-insensitive substring search, used for "chunked" in Transfer-Encoding and for "boundary="
// in Content-Type.
std::size_t ifind(std::string_view hay, std::string_view needle) {
    const auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                                [](char x, char y) { return lower(x) == lower(y); });
    return it == hay.end() ? std::string_view::npos : static_cast<std::size_t>(it - hay.begin());
}

// Strips only spaces and tabs, the whitespace allowed around header values; LineBuffer takes the
// CR off.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

template <typename T>
std::optional<T> parseNumber(std::string_view s) {
    T value{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

// Header lines are short: a fixed buffer per connection keeps the client's memory bounded however
// many viewers it plays, and a line that arrives whole in one read is not copied at all.
template <std::size_t Capacity>
class LineBuffer {
public:
    // Takes one line (without its CR LF) off the front of `data`; or keeps the partial line,
    // empties `data` and gives nullopt. The line stays valid until the next call.
    std::optional<std::string_view> take(std::span<const char>& data) {
        // Example: a read ending in "HTTP/1.1 2" is buffered whole. The next read, "00 OK\r\n...",
        // finds the newline at 6, appends "00 OK\r" to the buffer and returns "HTTP/1.1 200 OK".
        const void* newline = data.empty() ? nullptr : std::memchr(data.data(), '\n', data.size());
        if (newline == nullptr) {
            append(data);
            data = {};
            return std::nullopt;
        }
        const auto n = static_cast<std::size_t>(static_cast<const char*>(newline) - data.data());
        std::string_view line(data.data(), n);
        // The line is copied only when an earlier call left a partial line; otherwise the returned
        // view points into the caller's data.
        if (length_ > 0) {
            append(data.first(n));
            // Once the buffer has overflowed, the joined line becomes an empty view and the call
            // returns nullopt below; overflowed() then tells the caller to fail.
            line = std::string_view(buffer_.data(), overflowed_ ? 0 : length_);
            length_ = 0;
        }
        data = data.subspan(n + 1);
        if (overflowed_) {
            return std::nullopt;
        }
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        return line;
    }
    [[nodiscard]] bool overflowed() const { return overflowed_; }
    // Drops a partial line but leaves the overflow mark as it is.
    void clear() { length_ = 0; }

private:
    void append(std::span<const char> part) {
        // Written as a subtraction because length_ never exceeds Capacity, so Capacity - length_
        // cannot wrap, while length_ + size could.
        if (part.size() > Capacity - length_) {
            overflowed_ = true;
            return;
        }
        std::memcpy(buffer_.data() + length_, part.data(), part.size());
        length_ += part.size();
    }

    std::array<char, Capacity> buffer_{};
    std::size_t length_ = 0;
    bool overflowed_ = false;
};

// Viewer readers parse a multipart stream that must never end; Status readers read one body and
// finish.
enum class Role : std::uint8_t { Viewer, Status };
// More means keep feeding, Done means the response is complete, and Error means error() says why.
enum class Feed : std::uint8_t { More, Done, Error };

// Reads one HTTP response incrementally, whatever way the bytes are cut: the header, then (through
// chunked transfer coding if the server uses it) either the multipart stream of a viewer or the
// Content-Length body of a status answer. It never holds a body: skippable() says how many bytes
// can be dropped unseen, and skip() accounts for them.
class ResponseReader {
public:
    // The default boundary is used when the response's Content-Type names none, or names one too
    // long to store.
    explicit ResponseReader(Role role = Role::Viewer) : role_(role) { setBoundary("kestrelframe"); }

    // Each pass consumes part of data: head() takes one line, dechunk() one piece of chunk
    // framing, and content() all that is left. A result other than More stops at once, so bytes
    // after a Done or an Error are not looked at.
    Feed feed(std::span<const char> data) {
        while (!data.empty()) {
            Feed result = Feed::More;
            switch (phase_) {
                case Phase::Head:
                    result = head(data);
                    break;
                case Phase::Body:
                    if (chunked_) {
                        result = dechunk(data);
                    } else {
                        result = content(data);  // takes all of it
                        data = {};
                    }
                    break;
                case Phase::Finished:
                    return Feed::Done;
                case Phase::Failed:
                    return Feed::Error;
            }
            if (result != Feed::More) {
                return result;
            }
        }
        return Feed::More;
    }

    // Zero during the header and between parts, so those bytes are always copied and parsed.
    // Example: a viewer in a part with 30000 bytes left, inside a chunk with 8000 left, may skip
    // 8000. A status body without a length is unlimited apart from chunking.
    [[nodiscard]] std::size_t skippable() const {
        if (phase_ != Phase::Body) {
            return 0;
        }
        std::uint64_t inner = 0;
        if (role_ == Role::Viewer) {
            inner = part_ == Part::Body ? partRemaining_ : 0;
        } else {
            inner = knownLength_ ? bodyRemaining_ : std::numeric_limits<std::uint64_t>::max();
        }
        if (chunked_) {
            inner = chunk_ == Chunk::Data ? std::min(inner, chunkRemaining_) : 0;
        }
        return static_cast<std::size_t>(
            std::min<std::uint64_t>(inner, std::numeric_limits<std::size_t>::max()));
    }

    // `n` bytes, at most skippable(), went by unseen.
    Feed skip(std::size_t n) {
        if (chunked_) {
            chunkRemaining_ -= n;
            if (chunkRemaining_ == 0) {
                chunk_ = Chunk::DataEnd;
            }
        }
        return consumeBody(n);
    }

    // The server closed the connection: the end of a body without a length, else too early.
    Feed atEof() {
        if (role_ == Role::Status && phase_ == Phase::Body && !chunked_ && !knownLength_) {
            phase_ = Phase::Finished;
            return Feed::Done;
        }
        if (phase_ == Phase::Finished) {
            return Feed::Done;
        }
        if (phase_ != Phase::Failed) {
            // An error already recorded by fail() is kept rather than replaced.
            error_ = phase_ == Phase::Head ? "closed before the response header ended"
                                           : "closed by the server";
        }
        return Feed::Error;
    }

    [[nodiscard]] bool headDone() const { return headDone_; }
    [[nodiscard]] int status() const { return status_; }
    [[nodiscard]] std::uint64_t frames() const { return frames_; }
    [[nodiscard]] const char* error() const { return error_; }

private:
    // Chunk follows the chunked coding: size line, data, the CR LF after the data, and, after a
    // zero size, the trailer up to an empty line. Part follows the multipart stream: boundary
    // line, part headers, then Content-Length bytes of body.
    enum class Phase : std::uint8_t { Head, Body, Finished, Failed };
    enum class Chunk : std::uint8_t { Size, Data, DataEnd, Trailer };
    enum class Part : std::uint8_t { Boundary, Headers, Body };

    Feed fail(const char* why) {
        phase_ = Phase::Failed;
        error_ = why;
        return Feed::Error;
    }

    // Builds "--" plus the boundary in the fixed array; callers keep the boundary within 70
    // characters so the copy fits.
    void setBoundary(std::string_view boundary) {
        delimiter_[0] = '-';
        delimiter_[1] = '-';
        std::copy(boundary.begin(), boundary.end(), delimiter_.begin() + 2);
        delimiterLength_ = boundary.size() + 2;
    }
    [[nodiscard]] std::string_view delimiter() const {
        return {delimiter_.data(), delimiterLength_};
    }

    // Takes one header line per call. The first line is the status line, an empty line ends the
    // header, and the others go to headerLine().
    Feed head(std::span<const char>& data) {
        const auto line = line_.take(data);
        if (!line) {
            return line_.overflowed() ? fail("response header line too long") : Feed::More;
        }
        if (status_ == 0) {
            return statusLine(*line);
        }
        if (line->empty()) {
            return endOfHead();
        }
        headerLine(*line);
        return Feed::More;
    }

    // Example: "HTTP/1.1 200 OK" has its first space at 8, and the three characters after it parse
    // as 200. A two-digit code leaves a space inside those three characters and fails to parse.
    Feed statusLine(std::string_view line) {
        const auto space = line.find(' ');
        if (!line.starts_with("HTTP/") || space == std::string_view::npos) {
            return fail("not an HTTP response");
        }
        const auto code = parseNumber<int>(line.substr(space + 1, 3));
        if (!code || *code < 100 || *code > 999) {
            return fail("bad HTTP status line");
        }
        status_ = *code;
        return Feed::More;
    }

    // Lines without a colon are ignored, as are headers other than these three. A Content-Length
    // that does not parse leaves the length unknown rather than failing.
    void headerLine(std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            return;
        }
        const auto name = trim(line.substr(0, colon));
        const auto value = trim(line.substr(colon + 1));
        if (iequals(name, "content-length")) {
            if (const auto n = parseNumber<std::uint64_t>(value)) {
                contentLength_ = *n;
                knownLength_ = true;
            }
        } else if (iequals(name, "transfer-encoding")) {
            // Any mention of chunked turns chunking on; a later Transfer-Encoding line without it
            // turns it off again.
            chunked_ = ifind(value, "chunked") != std::string_view::npos;
        } else if (iequals(name, "content-type") && role_ == Role::Viewer) {
            const auto at = ifind(value, "boundary=");
            if (at != std::string_view::npos) {
                // Example: `multipart/x-mixed-replace; boundary="frame"; x=1` gives the text after
                // "boundary=". That text is cut at the next semicolon and trimmed to `"frame"`,
                // then unquoted to frame.
                auto boundary = value.substr(at + 9);
                boundary = trim(boundary.substr(0, boundary.find(';')));
                if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
                    boundary = boundary.substr(1, boundary.size() - 2);
                }
                if (!boundary.empty() && boundary.size() + 2 <= delimiter_.size()) {
                    setBoundary(boundary);
                }
            }
        }
    }

    // 1xx answers reset the header state and keep reading for the final answer, whose status line
    // comes next. Any final status other than 200 fails.
    Feed endOfHead() {
        if (status_ < 200) {
            // An interim answer (100 Continue): the real one follows.
            status_ = 0;
            knownLength_ = false;
            chunked_ = false;
            return Feed::More;
        }
        if (status_ != 200) {
            return fail("HTTP status is not 200");
        }
        headDone_ = true;
        phase_ = Phase::Body;
        if (chunked_) {
            knownLength_ = false;  // chunk sizes rule over any Content-Length
        }
        // A status answer with Content-Length 0 is complete as soon as its header ends, since no
        // body byte will arrive to finish it.
        bodyRemaining_ = contentLength_;
        if (role_ == Role::Status && knownLength_ && bodyRemaining_ == 0) {
            phase_ = Phase::Finished;
            return Feed::Done;
        }
        return Feed::More;
    }

    // Handles one step of chunk framing per call and returns to feed(), which calls again while
    // data remains.
    Feed dechunk(std::span<const char>& data) {
        switch (chunk_) {
            case Chunk::Size: {
                const auto line = chunkLine_.take(data);
                if (!line) {
                    return chunkLine_.overflowed() ? fail("chunk size line too long") : Feed::More;
                }
                // Chunk extensions after ';' are dropped, and the size is hex: "1f40;name=x" gives
                // 8000. A size of 0 ends the chunks and leads to the trailer.
                const auto digits = trim(line->substr(0, line->find(';')));
                std::uint64_t size = 0;
                const auto [end, ec] =
                    std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
                if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
                    return fail("bad chunk size");
                }
                chunkRemaining_ = size;
                chunk_ = size == 0 ? Chunk::Trailer : Chunk::Data;
                return Feed::More;
            }
            case Chunk::Data: {
                // Only bytes of the current chunk go to content(); the rest of data stays for the
                // CR LF and the next size line.
                const auto n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(chunkRemaining_, data.size()));
                const Feed result = content(data.first(n));
                data = data.subspan(n);
                chunkRemaining_ -= n;
                if (chunkRemaining_ == 0) {
                    chunk_ = Chunk::DataEnd;
                }
                return result;
            }
            case Chunk::DataEnd:
            case Chunk::Trailer: {
                const auto line = chunkLine_.take(data);
                if (!line) {
                    return chunkLine_.overflowed() ? fail("chunk trailer too long") : Feed::More;
                }
                if (chunk_ == Chunk::DataEnd) {
                    if (!line->empty()) {
                        return fail("chunk not followed by CR LF");
                    }
                    chunk_ = Chunk::Size;
                    return Feed::More;
                }
                if (!line->empty()) {
                    return Feed::More;  // a trailer field
                }
                // An empty line after the last chunk ends the message. That completes a status
                // answer, but a viewer's stream is not supposed to end.
                if (role_ == Role::Viewer) {
                    return fail("the stream ended");
                }
                phase_ = Phase::Finished;
                return Feed::Done;
            }
        }
        return Feed::More;
    }

    // Body bytes, after any chunk framing is taken off; takes all of `data`.
    Feed content(std::span<const char> data) {
        // A status body is counted, never inspected. For viewers, a part's body bytes are dropped
        // up to its remaining length. Boundary and header lines are parsed with line_, which the
        // response header no longer needs.
        if (role_ == Role::Status) {
            return consumeBody(data.size());
        }
        while (!data.empty()) {
            if (part_ == Part::Body) {
                const auto n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(partRemaining_, data.size()));
                data = data.subspan(n);
                consumeBody(n);
                continue;
            }
            const auto line = line_.take(data);
            if (!line) {
                if (line_.overflowed()) {
                    return fail("multipart line too long");
                }
                // An incomplete line waits in line_ for the next read.
                break;
            }
            if (const Feed result = multipartLine(*line); result != Feed::More) {
                return result;
            }
        }
        return Feed::More;
    }

    // Example part: "--kestrelframe", "Content-Type: image/jpeg", "Content-Length: 30000", an
    // empty line, then 30000 body bytes. Among the part headers, only Content-Length is read.
    Feed multipartLine(std::string_view line) {
        if (part_ == Part::Boundary) {
            line = trim(line);
            if (line.empty()) {
                return Feed::More;  // the CR LF that ends the previous part
            }
            if (!line.starts_with(delimiter())) {
                return fail("expected the multipart boundary");
            }
            const auto rest = line.substr(delimiterLength_);
            // The closing delimiter, the boundary followed by "--", means the server ended the
            // stream, which for a viewer is a failure.
            if (rest == "--") {
                return fail("the stream ended");
            }
            if (!rest.empty()) {
                return fail("expected the multipart boundary");
            }
            part_ = Part::Headers;
            partLength_.reset();
            return Feed::More;
        }
        if (!line.empty()) {
            const auto colon = line.find(':');
            if (colon != std::string_view::npos &&
                iequals(trim(line.substr(0, colon)), "content-length")) {
                partLength_ = parseNumber<std::uint64_t>(trim(line.substr(colon + 1)));
                if (!partLength_) {
                    return fail("bad part Content-Length");
                }
            }
            return Feed::More;
        }
        // A part needs a length because its body is skipped by count; nothing searches the body
        // for the next boundary.
        if (!partLength_) {
            return fail("part without Content-Length");
        }
        part_ = Part::Body;
        partRemaining_ = *partLength_;
        // An empty part is counted as a frame at once, since no body byte will arrive to complete
        // it.
        if (partRemaining_ == 0) {
            consumeBody(0);
        }
        return Feed::More;
    }

    // For viewers, callers pass at most partRemaining_, so reaching zero marks one whole frame.
    // For status answers, min stops the count at zero. A body without a known length never
    // finishes here: it ends at the zero-size chunk or at the connection's close.
    Feed consumeBody(std::uint64_t n) {
        if (role_ == Role::Viewer) {
            partRemaining_ -= n;
            if (partRemaining_ == 0) {
                ++frames_;
                part_ = Part::Boundary;
            }
            return Feed::More;
        }
        if (knownLength_) {
            bodyRemaining_ -= std::min(n, bodyRemaining_);
            if (bodyRemaining_ == 0) {
                phase_ = Phase::Finished;
                return Feed::Done;
            }
        }
        return Feed::More;
    }

    Role role_;
    Phase phase_ = Phase::Head;
    int status_ = 0;
    bool headDone_ = false;
    bool chunked_ = false;
    bool knownLength_ = false;
    std::uint64_t contentLength_ = 0;
    std::uint64_t bodyRemaining_ = 0;
    Chunk chunk_ = Chunk::Size;
    std::uint64_t chunkRemaining_ = 0;
    Part part_ = Part::Boundary;
    std::optional<std::uint64_t> partLength_;
    std::uint64_t partRemaining_ = 0;
    std::uint64_t frames_ = 0;
    const char* error_ = "";
    std::array<char, 72> delimiter_{};  // "--" and a boundary of at most 70 characters
    std::size_t delimiterLength_ = 0;
    // line_ serves the response header, then the multipart lines. chunkLine_ holds only chunk size
    // and trailer lines, so chunk framing can cut into a partial multipart line without disturbing
    // it.
    LineBuffer<1024> line_;
    LineBuffer<128> chunkLine_;
};

// The parsed command line; port is kept as text for getaddrinfo and the Host header.
struct Options {
    std::string host = "127.0.0.1";
    std::string port;
    std::string path = "/stream.mjpg";
    std::string token;
    std::size_t viewers = 0;
    double seconds = 0;
    double rampMs = 0;
    double statusEveryMs = 200;
    bool churn = false;
};

[[noreturn]] void usageExit() {
    (void)std::fputs(kUsage.data(), stderr);
    std::exit(2);
}

// Exits with status 2 on any unknown flag, missing value, bad number or missing required flag;
// --help prints the usage to stdout and exits 0. --seconds must be above zero. --ramp-ms and
// --status-every-ms may be zero, and a zero status interval turns probing off.
Options parseOptions(int argc, char** argv) {
    Options o;
    bool havePort = false;
    bool haveViewers = false;
    bool haveSeconds = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) {
                usageExit();
            }
            return argv[++i];
        };
        const auto number = [&]() {
            const auto n = parseNumber<double>(value());
            if (!n || !std::isfinite(*n) || *n < 0) {
                usageExit();
            }
            return *n;
        };
        if (word == "--help") {
            (void)std::fputs(kUsage.data(), stdout);
            std::exit(0);
        } else if (word == "--url-host") {
            o.host = value();
        } else if (word == "--port") {
            const auto port = parseNumber<int>(value());
            if (!port || *port < 1 || *port > 65535) {
                usageExit();
            }
            o.port = std::to_string(*port);
            havePort = true;
        } else if (word == "--path") {
            o.path = value();
        } else if (word == "--token") {
            o.token = value();
        } else if (word == "--viewers") {
            const auto n = parseNumber<std::size_t>(value());
            if (!n || *n > 1000000) {
                usageExit();
            }
            o.viewers = *n;
            haveViewers = true;
        } else if (word == "--seconds") {
            o.seconds = number();
            haveSeconds = o.seconds > 0;
        } else if (word == "--ramp-ms") {
            o.rampMs = number();
        } else if (word == "--status-every-ms") {
            o.statusEveryMs = number();
        } else if (word == "--churn") {
            o.churn = true;
        } else {
            usageExit();
        }
    }
    // A CR or LF would let an argument forge request lines.
    const auto clean = [](std::string_view s) { return s.find_first_of("\r\n") == s.npos; };
    if (!havePort || !haveViewers || !haveSeconds || !o.path.starts_with('/') || !clean(o.path) ||
        !clean(o.token) || !clean(o.host) || o.host.empty()) {
        usageExit();
    }
    return o;
}

// User plus system CPU time of this process so far, in seconds.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Takes a copy, so sorting does not reorder the caller's data. Example: {3, 1, 4, 2} sorts to 1 2
// 3 4, and the even count gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Nearest rank: the smallest value at least `fraction` of them do not exceed.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // Example: 200 latencies at 0.99 give rank ceil(198) = 198, the 198th smallest, at
    // values[197]. The clamp keeps a fraction of 0 at the smallest value.
    const auto rank =
        static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// A slot's life: Idle, then Connecting until the non-blocking connect completes, Sending the
// request, and Receiving the response.
enum class State : std::uint8_t { Idle, Connecting, Sending, Receiving };

// One reusable connection slot: open() resets its counters and reader, and bumps generation
// through close().
struct Conn {
    Fd fd;
    State state = State::Idle;
    std::uint32_t generation = 0;  // tells a stale event from one for the slot's new socket
    // Bytes of the request already sent; a short send resumes from here.
    std::size_t sent = 0;
    Clock::time_point started{};
    // When a viewer's response header completed; zero until then. snapshotViewers() compares it
    // with the window start.
    Clock::time_point established{};
    bool inWindow = false;   // a status probe started inside the window: its latency counts
    std::size_t serial = 0;  // a status probe's number, for the error messages
    // The reader's frame total already accounted for, so finish() counts only new frames;
    // windowFrames holds those that fell inside the window.
    std::uint64_t framesSeen = 0;
    std::uint64_t windowFrames = 0;
    ResponseReader reader;
};

// Owns the epoll set, both slot pools and the counters; all work happens in run() on one thread.
class Load {
public:
    // viewers_ is sized once here and never resized, so viewer slots stay put; only status_ grows.
    Load(const Options& options, const sockaddr_storage& address, socklen_t addressLength)
        : options_(options),
          address_(address),
          addressLength_(addressLength),
          viewers_(options.viewers),
          buffer_(1 << 20),
          rng_(20240601) {
        std::string host = options.host;
        // An IPv6 literal needs brackets in the Host header: host ::1 with port 8080 gives
        // "[::1]:8080".
        if (host.find(':') != std::string::npos) {
            host = "[" + host + "]";
        }
        // Both requests share the same tail: Host, an optional bearer token and the blank line
        // that ends the header.
        const std::string common =
            " HTTP/1.1\r\nHost: " + host + ":" + options.port + "\r\n" +
            (options.token.empty() ? std::string()
                                   : "Authorization: Bearer " + options.token + "\r\n") +
            "\r\n";
        viewerRequest_ = "GET " + options.path + common;
        statusRequest_ = "GET /api/status" + common;
        // order_ starts as the identity permutation; churn() shuffles a prefix of it to pick
        // viewers.
        order_.resize(options.viewers);
        for (std::size_t i = 0; i < order_.size(); ++i) {
            order_[i] = i;
        }
        // A small pool is reserved; startStatus() grows it when every slot is busy.
        status_.reserve(16);
    }

    // Must succeed before run(), since open() registers every socket in this epoll set.
    [[nodiscard]] bool start() {
        epoll_ = Fd(epoll_create1(EPOLL_CLOEXEC));
        if (epoll_.get() < 0) {
            std::perror("viewer_load: epoll_create1");
            return false;
        }
        return true;
    }

    // Timeline, all from t0: viewers open spread over the ramp, then 2 s of warm-up, the measured
    // window of --seconds, and up to 2 s of drain for probes started in the window. The loop wakes
    // at the nearest scheduled time or on socket events.
    void run() {
        const auto n = static_cast<double>(options_.viewers);
        t0_ = Clock::now();
        rampEnd_ = t0_ + std::chrono::duration_cast<Clock::duration>(Millis(options_.rampMs));
        windowStart_ = rampEnd_ + std::chrono::duration_cast<Clock::duration>(kWarmUp);
        windowEnd_ =
            windowStart_ + std::chrono::duration_cast<Clock::duration>(Seconds(options_.seconds));
        const auto drainEnd = windowEnd_ + std::chrono::duration_cast<Clock::duration>(kDrain);
        // Viewer i opens at rampMs * i / n. With 300 viewers and a 3000 ms ramp, viewer 100 opens
        // at 1000 ms and the last at 2990 ms. It is only called while nextOpen < viewers, so n is
        // never zero here.
        const auto openTime = [&](std::size_t i) {
            return t0_ + std::chrono::duration_cast<Clock::duration>(
                             Millis(options_.rampMs * static_cast<double>(i) / n));
        };
        const auto statusEvery =
            std::chrono::duration_cast<Clock::duration>(Millis(options_.statusEveryMs));
        const bool probing = options_.statusEveryMs > 0;
        const bool churning = options_.churn && options_.viewers > 0;
        auto nextChurn = rampEnd_ + std::chrono::seconds(1);
        auto nextStatus = t0_;
        std::size_t nextOpen = 0;
        std::array<epoll_event, 256> events{};

        for (;;) {
            auto now = Clock::now();
            // CPU time is read at the first wake-up at or after the window start; the deadline
            // below makes that wake-up come on time.
            if (!windowStarted_ && now >= windowStart_) {
                windowStarted_ = true;
                cpuAtWindowStart_ = cpuSeconds();
            }
            if (now >= windowEnd_) {
                if (!windowEnded_) {
                    windowEnded_ = true;
                    cpuAtWindowEnd_ = cpuSeconds();
                    // The viewer snapshot is taken once, at the first wake-up after the window
                    // end, before any drain.
                    snapshotViewers();
                }
                // After the window, the loop runs on only while probes started inside it are
                // unanswered, and no longer than the drain.
                if (pendingInWindow_ == 0 || now >= drainEnd) {
                    break;
                }
            }
            // Catches up on every viewer whose open time has passed, so a late wake-up opens
            // several at once.
            while (nextOpen < options_.viewers && now >= openTime(nextOpen)) {
                open(Role::Viewer, nextOpen++, now);
            }
            // Churn starts one second after the ramp ends, during warm-up too, and stops at the
            // window end. If the loop fell behind, the missed seconds are churned back to back.
            while (churning && now >= nextChurn && nextChurn < windowEnd_) {
                churn(now);
                nextChurn += std::chrono::seconds(1);
            }
            // Probes run from t0, through the ramp and warm-up, but only those started inside the
            // window are timed.
            if (probing && now >= nextStatus && nextStatus < windowEnd_) {
                startStatus(now);
                nextStatus += statusEvery;
                if (nextStatus <= now) {
                    nextStatus = now + statusEvery;  // fell behind: skip ticks, no burst
                }
            }

            auto deadline = windowEnded_ ? drainEnd : windowEnd_;
            if (!windowStarted_) {
                deadline = std::min(deadline, windowStart_);
            }
            if (nextOpen < options_.viewers) {
                deadline = std::min(deadline, openTime(nextOpen));
            }
            if (churning && nextChurn < windowEnd_) {
                deadline = std::min(deadline, nextChurn);
            }
            if (probing && nextStatus < windowEnd_) {
                deadline = std::min(deadline, nextStatus);
            }
            // Rounded up so the loop does not wake just before a deadline and spin: a deadline 2.3
            // ms away gives 3 ms. The 1 s cap bounds the wait, and a deadline already passed gives
            // 0.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            const int timeout = static_cast<int>(std::clamp<std::int64_t>(wait, 0, 1000));

            const int ready =
                epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), timeout);
            if (ready < 0) {
                // A signal interrupted the wait; go round again with fresh times.
                if (errno == EINTR) {
                    continue;
                }
                std::perror("viewer_load: epoll_wait");
                break;
            }
            now = Clock::now();
            // Each event carries its key, not a pointer; onEvent() decodes it and drops stale
            // ones.
            for (const epoll_event& event :
                 std::span(events).first(static_cast<std::size_t>(ready))) {
                onEvent(event.data.u64, event.events, now);
            }
        }
        // Reached only when epoll_wait failed before the window end; the snapshot still fills in
        // the viewer counts.
        if (!windowEnded_) {
            cpuAtWindowEnd_ = cpuSeconds();
            snapshotViewers();
        }
    }

    // The fps figures cover only the viewers snapshotViewers() counted, and are 0 when there are
    // none. client_cpu_s is the total up to printing; client_cpu_window_s covers only the window.
    void printJson() const {
        double fpsMin = 0;
        double fpsMean = 0;
        if (!fps_.empty()) {
            fpsMin = *std::min_element(fps_.begin(), fps_.end());
            for (const double f : fps_) {
                fpsMean += f;
            }
            fpsMean /= static_cast<double>(fps_.size());
        }
        const double statusMax =
            latencies_.empty() ? 0 : *std::max_element(latencies_.begin(), latencies_.end());
        if (suppressedErrors_ > 0) {
            (void)std::fprintf(stderr, "viewer_load: %zu more errors not shown\n",
                               suppressedErrors_);
        }
        std::printf(
            "{\"viewers\":%zu,\"seconds\":%g,\"viewers_counted\":%zu,\"fps_min\":%.2f,"
            "\"fps_median\":%.2f,\"fps_mean\":%.2f,\"frames\":%llu,\"bytes\":%llu,"
            "\"failed\":%llu,\"unanswered\":%zu,\"late\":%zu,\"churned\":%llu,\"status_ms_median\":"
            "%.3f,"
            "\"status_ms_p99\":%.3f,"
            "\"status_ms_max\":%.3f,\"status_count\":%zu,\"status_failed\":%llu,"
            "\"status_unfinished\":%zu,\"client_cpu_s\":%.3f,\"client_cpu_window_s\":%.3f}\n",
            options_.viewers, options_.seconds, fps_.size(), fpsMin, median(fps_), fpsMean,
            static_cast<unsigned long long>(frames_), static_cast<unsigned long long>(bytes_),
            static_cast<unsigned long long>(failed_), pendingViewers_, lateViewers_,
            static_cast<unsigned long long>(churned_), median(latencies_),
            percentile(latencies_, 0.99), statusMax, latencies_.size(),
            static_cast<unsigned long long>(statusFailed_), pendingInWindow_, cpuSeconds(),
            cpuAtWindowEnd_ - cpuAtWindowStart_);
        (void)std::fflush(stdout);
    }

private:
    // An epoll key names the connection by role, slot and generation, never by pointer: the
    // status pool may move, and a slot's socket may be replaced between two events.
    static std::uint64_t key(Role role, std::size_t index, std::uint32_t generation) {
        // Layout: bit 63 is the role, bits 32 to 62 hold the generation's low 31 bits, and bits 0
        // to 31 the index. Example: status slot 5 with generation 3 gives 0x8000000300000005.
        return (role == Role::Status ? 1ULL << 63 : 0) |
               (static_cast<std::uint64_t>(generation & 0x7fffffffU) << 32) |
               static_cast<std::uint64_t>(index & 0xffffffffU);
    }

    // A reference into status_ is invalidated when startStatus() grows the pool, so it must not be
    // held across that call.
    Conn& conn(Role role, std::size_t index) {
        return role == Role::Viewer ? viewers_[index] : status_[index];
    }

    // Half-open: a time equal to windowEnd_ is outside.
    [[nodiscard]] bool inWindow(Clock::time_point t) const {
        return t >= windowStart_ && t < windowEnd_;
    }

    void logError(Role role, std::size_t number, std::string_view why) {
        if (loggedErrors_ >= kMaxLoggedErrors) {
            ++suppressedErrors_;  // hundreds of viewers failing alike would bury the rest
            return;
        }
        ++loggedErrors_;
        (void)std::fprintf(stderr, "viewer_load: %s %zu: %.*s\n",
                           role == Role::Viewer ? "viewer" : "status probe", number,
                           static_cast<int>(why.size()), why.data());
    }

    // Bumping generation makes any event already queued for the old socket, even later in the same
    // epoll batch, fail the check in onEvent().
    void close(Conn& c) {
        c.fd.reset();  // closing drops it from the epoll set too
        c.state = State::Idle;
        ++c.generation;
    }

    // Logs, counts and closes. A failed viewer stays Idle unless churn() later reopens its slot. A
    // failed status probe started in the window no longer counts as pending, so the drain does not
    // wait for it.
    void fail(Role role, std::size_t index, std::string_view why) {
        Conn& c = conn(role, index);
        logError(role, role == Role::Viewer ? index : c.serial, why);
        if (role == Role::Viewer) {
            ++failed_;
        } else {
            ++statusFailed_;
            if (c.inWindow) {
                --pendingInWindow_;
            }
        }
        close(c);
    }

    // Any earlier socket in the slot is closed first, which also invalidates its events. On any
    // failure here, fail() leaves the slot Idle.
    void open(Role role, std::size_t index, Clock::time_point now) {
        Conn& c = conn(role, index);
        close(c);
        c.sent = 0;
        c.started = now;
        c.established = {};
        c.framesSeen = 0;
        c.windowFrames = 0;
        c.reader = ResponseReader(role);
        // Non-blocking: connect() returns at once with EINPROGRESS, and EPOLLOUT reports when the
        // connection has been made or has failed.
        c.fd = Fd(::socket(address_.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (c.fd.get() < 0) {
            return fail(role, index, std::string("socket: ") + std::strerror(errno));
        }
        const int one = 1;  // the request should leave in one segment, at once
        setsockopt(c.fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(c.fd.get(), reinterpret_cast<const sockaddr*>(&address_), addressLength_) <
                0 &&
            errno != EINPROGRESS) {
            return fail(role, index, std::string("connect: ") + std::strerror(errno));
        }
        c.state = State::Connecting;
        epoll_event event{};
        event.events = EPOLLOUT;
        event.data.u64 = key(role, index, c.generation);
        if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, c.fd.get(), &event) < 0) {
            return fail(role, index, std::string("epoll_ctl: ") + std::strerror(errno));
        }
    }

    // Reuses the first Idle slot or appends one. inWindow and the pending count are set before
    // open(), so if open() fails at once, fail() takes the count back down.
    void startStatus(Clock::time_point now) {
        std::size_t index = 0;
        while (index < status_.size() && status_[index].state != State::Idle) {
            ++index;
        }
        if (index == status_.size()) {
            status_.emplace_back();
        }
        status_[index].inWindow = inWindow(now);
        status_[index].serial = probes_++;
        if (status_[index].inWindow) {
            ++pendingInWindow_;
        }
        open(Role::Status, index, now);
    }

    // A partial Fisher-Yates shuffle: each step swaps a random, not yet picked viewer into
    // position j, so the viewers reopened in one call are all different. Example: 300 viewers give
    // (1500 + 99) / 100 = 15 per second; 10 viewers give 1.
    void churn(Clock::time_point now) {
        const std::size_t n = options_.viewers;
        const std::size_t count = (n * 5 + 99) / 100;  // 5%, at least one
        for (std::size_t j = 0; j < count; ++j) {
            std::swap(order_[j], order_[j + rng_() % (n - j)]);
            ++churned_;
            open(Role::Viewer, order_[j], now);  // open() closes the old socket first
        }
    }

    // Who was there all along: a viewer counts only if its current connection had its answer
    // before the window opened and is still streaming as it closes.
    void snapshotViewers() {
        // Idle slots, whose connections failed, fall in none of these three buckets.
        for (const Conn& c : viewers_) {
            if (c.state == State::Receiving && c.reader.headDone() &&
                c.established <= windowStart_) {
                // Frames per second over the window: 540 frames in a 20 s window give 27.
                fps_.push_back(static_cast<double>(c.windowFrames) / options_.seconds);
            } else if (c.state != State::Idle && c.reader.headDone()) {
                ++lateViewers_;  // answered after the window opened (a churned one, or slow)
            } else if (c.state != State::Idle) {
                ++pendingViewers_;  // neither refused nor served: the server never answered
            }
        }
    }

    // Events for out-of-range slots, Idle slots or an older generation are stale and ignored.
    void onEvent(std::uint64_t k, std::uint32_t events, Clock::time_point now) {
        const Role role = (k >> 63) != 0 ? Role::Status : Role::Viewer;
        const auto generation = static_cast<std::uint32_t>((k >> 32) & 0x7fffffffU);
        const auto index = static_cast<std::size_t>(k & 0xffffffffU);
        if (index >= (role == Role::Viewer ? viewers_.size() : status_.size())) {
            return;
        }
        Conn& c = conn(role, index);
        // Only 31 bits of the generation fit in the key, so the slot's generation is masked the
        // same way before comparing.
        if (c.state == State::Idle || (c.generation & 0x7fffffffU) != generation) {
            return;
        }
        if (c.state == State::Connecting) {
            int error = 0;
            socklen_t length = sizeof error;
            // SO_ERROR holds the outcome of the non-blocking connect, for example ECONNREFUSED
            // when nothing listens.
            getsockopt(c.fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                return fail(role, index, std::string("connect: ") + std::strerror(error));
            }
            if ((events & EPOLLOUT) == 0) {
                return fail(role, index, "connect failed");
            }
            // Once connected, the request goes out in the same event, without waiting for another
            // EPOLLOUT.
            c.state = State::Sending;
        }
        if (c.state == State::Sending) {
            return send(role, index);
        }
        receive(role, index, now);
    }

    // Level-triggered EPOLLOUT calls this again while the socket has room, so a partial or blocked
    // send resumes from c.sent. MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error
    // instead of a signal.
    void send(Role role, std::size_t index) {
        Conn& c = conn(role, index);
        const std::string& request = role == Role::Viewer ? viewerRequest_ : statusRequest_;
        const ssize_t n =
            ::send(c.fd.get(), request.data() + c.sent, request.size() - c.sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                fail(role, index, std::string("send: ") + std::strerror(errno));
            }
            return;
        }
        c.sent += static_cast<std::size_t>(n);
        if (c.sent < request.size()) {
            return;
        }
        // With the whole request out, the socket switches to EPOLLIN; keeping EPOLLOUT would wake
        // the loop for every writable socket.
        c.state = State::Receiving;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = key(role, index, c.generation);
        if (epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, c.fd.get(), &event) < 0) {
            fail(role, index, std::string("epoll_ctl: ") + std::strerror(errno));
        }
    }

    void receive(Role role, std::size_t index, Clock::time_point now) {
        // A few reads per wake-up at most: level-triggered epoll calls again for the rest, so one
        // fast connection cannot starve the others.
        for (int round = 0; round < 4; ++round) {
            Conn& c = conn(role, index);
            // Where the reader says the next bytes need no parsing, recv with MSG_TRUNC drops up
            // to that many in the kernel and returns their count without writing buffer_.
            // Otherwise up to 1 MiB is copied for parsing.
            const std::size_t skip = dropInKernel_ ? c.reader.skippable() : 0;
            const std::size_t want = skip > 0 ? std::min(skip, buffer_.size()) : buffer_.size();
            const ssize_t n = ::recv(c.fd.get(), buffer_.data(), want, skip > 0 ? MSG_TRUNC : 0);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    return;
                }
                if (errno == EINTR) {
                    continue;
                }
                // This switches every connection to copying for the rest of the run; the same
                // round is retried with a normal recv.
                if (skip > 0 && (errno == EINVAL || errno == EOPNOTSUPP)) {
                    dropInKernel_ = false;  // a kernel without it: copy and ignore instead
                    continue;
                }
                return fail(role, index, std::string("recv: ") + std::strerror(errno));
            }
            if (n == 0) {
                // A zero read means the server closed the connection; atEof() decides whether that
                // completes a status answer or fails the connection.
                finish(role, index, c.reader.atEof(), now);
                return;
            }
            const auto got = static_cast<std::size_t>(n);
            // Bytes count only while the window is open, whether they were skipped or parsed.
            if (role == Role::Viewer && inWindow(now)) {
                bytes_ += got;
            }
            const Feed result =
                skip > 0 ? c.reader.skip(got) : c.reader.feed(std::span(buffer_).first(got));
            // A short read means the socket is empty for now, so no further read is spent finding
            // that out.
            if (!finish(role, index, result, now) || got < want) {
                return;
            }
        }
    }

    // Accounts for what the last bytes completed; false when the connection is gone.
    bool finish(Role role, std::size_t index, Feed result, Clock::time_point now) {
        Conn& c = conn(role, index);
        if (role == Role::Viewer) {
            if (c.established == Clock::time_point{} && c.reader.headDone()) {
                c.established = now;
            }
            // The reader counts frames over the connection's whole life. The difference since the
            // last call is what this read completed, and it counts toward the window only when now
            // is inside it.
            const std::uint64_t newFrames = c.reader.frames() - c.framesSeen;
            c.framesSeen += newFrames;
            if (inWindow(now)) {
                c.windowFrames += newFrames;
                frames_ += newFrames;
            }
        }
        if (result == Feed::More) {
            return true;
        }
        if (result == Feed::Error || role == Role::Viewer) {
            std::string why = c.reader.error();
            // A non-200 status gives a clearer reason than the reader's general one.
            if (c.reader.status() != 0 && c.reader.status() != 200) {
                why = "HTTP status " + std::to_string(c.reader.status());
            }
            fail(role, index, why);
            return false;
        }
        // A status answer is complete: time it now, not at the loop's last wake-up.
        if (c.inWindow) {
            latencies_.push_back(Millis(Clock::now() - c.started).count());
            --pendingInWindow_;
        }
        // Closing leaves the slot Idle for startStatus() to reuse.
        close(c);
        return false;
    }

    const Options& options_;
    sockaddr_storage address_;
    socklen_t addressLength_;
    Fd epoll_;
    std::vector<Conn> viewers_;
    std::vector<Conn> status_;
    std::vector<char> buffer_;  // one buffer for every connection's reads
    std::vector<std::size_t> order_;
    std::mt19937_64 rng_;  // fixed seed: the same churn from run to run
    std::string viewerRequest_;
    std::string statusRequest_;
    Clock::time_point t0_;
    Clock::time_point rampEnd_;
    Clock::time_point windowStart_;
    Clock::time_point windowEnd_;
    bool windowStarted_ = false;
    bool windowEnded_ = false;
    bool dropInKernel_ = true;
    double cpuAtWindowStart_ = 0;
    double cpuAtWindowEnd_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t failed_ = 0;
    std::uint64_t churned_ = 0;
    std::uint64_t statusFailed_ = 0;
    // Probes started in the window that are neither answered nor failed; run() keeps draining
    // until this is zero.
    std::size_t pendingInWindow_ = 0;
    std::size_t pendingViewers_ = 0;
    std::size_t probes_ = 0;
    std::size_t lateViewers_ = 0;
    std::size_t loggedErrors_ = 0;
    std::size_t suppressedErrors_ = 0;
    std::vector<double> fps_;
    std::vector<double> latencies_;
};

}  // namespace

// Exit status 2 for bad options or a host that cannot be resolved, 1 if epoll cannot be created,
// and otherwise 0 whatever the results, which all go into the JSON line.
int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);

    // Every viewer is a descriptor: take all the kernel allows before opening hundreds.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        // Raises the soft limit to the hard one. The warning uses a margin of 64 descriptors
        // beyond one per viewer.
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        if (files.rlim_cur != RLIM_INFINITY && options.viewers + 64 > files.rlim_cur) {
            (void)std::fprintf(stderr,
                               "viewer_load: only %llu descriptors; some viewers will fail\n",
                               static_cast<unsigned long long>(files.rlim_cur));
        }
    }
    (void)std::signal(SIGPIPE, SIG_IGN);

    // AF_UNSPEC accepts IPv4 or IPv6; only the first address returned is used for every
    // connection.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = getaddrinfo(options.host.c_str(), options.port.c_str(), &hints, &found);
        rc != 0 || found == nullptr) {
        (void)std::fprintf(stderr, "viewer_load: %s: %s\n", options.host.c_str(), gai_strerror(rc));
        return 2;
    }
    sockaddr_storage address{};
    const auto addressLength = found->ai_addrlen;
    // The address is copied into a sockaddr_storage, which is large enough for either family, so
    // it outlives freeaddrinfo().
    std::memcpy(&address, found->ai_addr, addressLength);
    freeaddrinfo(found);

    Load load(options, address, addressLength);
    if (!load.start()) {
        return 1;
    }
    load.run();
    load.printJson();
    return 0;
}
