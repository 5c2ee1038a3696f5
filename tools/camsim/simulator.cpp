// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/camsim/simulator.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <sstream>

#include "connection/listener.h"
#include "connection/socket.h"
#include "protocol/bytes.h"
#include "protocol/stream_packet.h"
#include "protocol/wire.h"
#include "tools/camsim/frame_timing.h"
#include "tools/camsim/jpeg_encoder.h"
#include "tools/camsim/scene.h"
#include "tools/common/licence.h"

namespace kestrel::camsim {

namespace p = kestrel::protocol;
using Clock = std::chrono::steady_clock;

namespace {

// Noise of up to `amplitude` on every sample, different in each frame, as a sensor's grain: the
// coder then has the detail of a real picture to code.
void addGrain(RgbImage& image, int amplitude, std::uint64_t frame) {
    // An amplitude of 0, the default, leaves the picture as drawn and skips the pass over its
    // pixels.
    if (amplitude <= 0) {
        return;
    }
    // The state is seeded from the frame number, so frames differ from one another while a given
    // frame number always gets the same noise; the +1 keeps frame 0 from starting the generator at
    // zero.
    std::uint32_t state = static_cast<std::uint32_t>(frame) * 2654435761U + 1;
    // Offsets come from span values centred on zero: amplitude 11 gives span 23, so (state >> 16)
    // % 23 lies in 0..22 and the offset in -11..11.
    const int span = amplitude * 2 + 1;
    for (std::uint8_t& sample : image.pixels) {
        // The generator advances once per sample in pixel order, so for one size and frame number
        // the noise pattern is always the same.
        state = state * 1664525U + 1013904223U;
        const int noisy =
            sample + static_cast<int>((state >> 16) % static_cast<unsigned>(span)) - amplitude;
        // The clamp keeps samples in the byte range: 250 with an offset of +11 is 261 and is
        // stored as 255.
        sample = static_cast<std::uint8_t>(std::clamp(noisy, 0, 255));
    }
}

// Frames are not queued behind more than this much unsent data: a slow client makes the camera
// skip frames rather than buffer without end.
constexpr std::size_t kMaxBacklog = std::size_t{256} * 1024;
// Replies (and frames) waiting for a client beyond this stop the simulator reading its requests.
constexpr std::size_t kMaxReplyBacklog = kMaxBacklog + std::size_t{64} * 1024;
// Bytes that have left are dropped from the send buffer once there are this many.
constexpr std::size_t kCompactAfter = std::size_t{64} * 1024;

// Local time of day as HH:MM:SS, handed to renderScene as the view's clock so each frame shows
// when it was drawn.
std::string wallClock() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    // The reentrant variants fill `local` itself rather than a shared static buffer, as plain
    // localtime would.
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    // The array starts zeroed, so if strftime writes nothing the result is an empty text rather
    // than stray bytes.
    std::array<char, 16> text{};
    (void)std::strftime(text.data(), text.size(), "%H:%M:%S", &local);
    return text.data();
}

// Accepts only plain decimal digits, with no sign, space or prefix; `value` is set before the
// range test, so on a false from that test it still holds the parsed number.
bool parseNumber(const std::string& text, unsigned long long max, unsigned long long& value) {
    // Nineteen digits always fit in 64 bits, so stoull cannot overflow below; a twenty-digit text
    // is refused even when leading zeros make it small.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 19) {
        return false;
    }
    value = std::stoull(text);
    return value <= max;
}

}  // namespace

// One connection: its own logon, replies and stream over the camera state all share.
struct Simulator::Session {
    connection::Socket sock;
    std::uint64_t number = 0;  // for the log: the n-th connection since the start
    Clock::time_point connectedAt;
    // Bytes received that do not yet form a whole request; service keeps the tail of a partial
    // request here until the rest arrives.
    std::vector<std::uint8_t> in;
    // Everything queued for the client, replies and frame packets in the order queued; the bytes
    // before outSent have already been sent.
    std::vector<std::uint8_t> out;
    std::size_t outSent = 0;
    // Set only by a Logon answered with Ack; serve drops the connection if it is still false
    // logonTimeout after connecting.
    bool loggedOn = false;
    // Set by StartStream with the right stream id and cleared by StopStream; queueDueFrame makes
    // frames only while it is true.
    bool streaming = false;
    // When the next paced frame is due; StartStream sets it to now, so the first frame is queued
    // on the next pass of serve.
    Clock::time_point nextFrame;
    // Encoder, picture and coded frame belong to each session, so every client's frame is drawn
    // and coded for it alone; with --still, frameData is kept and sent again.
    JpegFrameEncoder encoder;
    RgbImage image;
    std::vector<std::uint8_t> frameData;
    // Frames queued for the timing log: where each ends in `out`, and what to log about it.
    struct PendingFrame {
        // Offset in `out` just past the frame's last byte; compact moves it down with the buffer.
        std::size_t end;
        std::uint64_t number;
        std::uint64_t fingerprint;
        std::size_t packets;
    };
    std::deque<PendingFrame> pending;

    // Bytes queued but not yet sent; frame pacing, the limit on reading requests and the wait for
    // writing all go by this.
    [[nodiscard]] std::size_t backlog() const { return out.size() - outSent; }
    void queue(std::span<const std::uint8_t> bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    // What has left is dropped from the front once it is most of the buffer, so a client that
    // always lags a little does not make the buffer grow.
    void compact() {
        // Compacts only when at least 64 KiB have left and they are at least half the buffer: 70
        // KiB sent of 120 KiB is compacted, 70 KiB sent of 200 KiB is not.
        if (outSent < kCompactAfter || outSent < out.size() / 2) {
            return;
        }
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outSent));
        // Pending ends are offsets into `out`, so each moves down by the bytes erased and still
        // marks the end of its own frame.
        for (PendingFrame& frame : pending) {
            frame.end -= outSent;
        }
        outSent = 0;
    }
};

// Text for --help; its request types and error numbers are those that `handle` and the kError
// constants use.
std::string simulatorUsage() {
    return R"(NAME
    kestrel-camsim - a simulated pan/tilt network camera for Kestrel

SYNOPSIS
    kestrel-camsim [OPTION...]
    kestrel-camsim --help | --version

DESCRIPTION
    Listens for Kestrel clients and answers them as the camera does: logon,
    moves, status light, brightness, stream size, reset, and a live Motion-JPEG
    stream of a drawn scene that shows what the camera was told. Serves several
    clients at once, over one camera: a move, a light or a size set by one
    viewer shows to all. Runs until interrupted.

OPTIONS
    --address A         listen address (default 127.0.0.1)
    --port P            listen port (default 1600; 0 picks a free one)
    --user U            accepted user name (default admin)
    --password W        accepted password (default lanterns)
    --stream-id N       stream identifier announced at logon (default 19283)
    --max-brightness N  maximum brightness announced at logon (default 10)
    --fps F             frames per second while streaming (default 15)
    --unpaced           send each frame as soon as the previous one has left
    --still             send one picture again and again, without coding each
                        frame (measures a client rather than the simulator)
    --size WxH          first stream size: 160x120, 320x240 (default) or 640x480
    --grain N           sensor-like noise of amplitude N (0 to 64) over each picture:
                        busier, larger frames, as a real camera sends (about 44 KB
                        at 640x480 with 11)
    --silent            accept StartStream but send no frame
    --refuse T:E        answer requests of type T with error number E
                        (repeatable; the types and numbers are below)
    --verbose           log every request and reply on standard error
    --timing-log FILE   log each frame's fingerprint and the moment its last
                        byte left
    --help              show this text
    --version           show the version

REQUEST TYPES
    0 Logon, 1 StartStream, 2 StopStream, 6 SetBrightness, 20 SelectStream,
    21 MoveCamera, 22 ResetCamera, 24 SetStatusLight.

ERROR NUMBERS
    1 unknown request, 2 wrong user or password, 3 wrong stream id, 5 bad
    argument, 6 not logged on.

EXAMPLES
    kestrel-camsim --port 1700 --size 640x480 --fps 30
    kestrel-camsim --refuse 21:5 --verbose    # every move refused: bad argument
)";
}

// Options are applied in order, so a repeated option's last value wins; parsing stops at the first
// --help, --version or bad argument, and options set before that stay in `options`.
ParseOutcome parseSimulatorOptions(const std::vector<std::string>& args, SimulatorOptions& options,
                                   std::string& message) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Consumes the next argument as the value by advancing `i`, so the loop does not see it
        // again; null when the option is the last argument.
        const auto value = [&]() -> const std::string* {
            return i + 1 < args.size() ? &args[++i] : nullptr;
        };
        unsigned long long number = 0;
        const std::string* v = nullptr;
        // --help and --version end parsing at once, whatever follows them.
        if (arg == "--help" || arg == "-h") {
            message = simulatorUsage();
            return ParseOutcome::Informed;
        }
        if (arg == "--version") {
            message = std::string("kestrel-camsim ") + KESTREL_VERSION + "\n" +
                      std::string(tools::kLicenceStatement);
            return ParseOutcome::Informed;
        }
        if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--unpaced") {
            options.unpaced = true;
        } else if (arg == "--still") {
            options.stillPicture = true;
        } else if (arg == "--silent") {
            options.silent = true;
        } else if ((v = value()) == nullptr) {
            message = "kestrel-camsim: " + arg + " needs a value (see --help)\n";
            return ParseOutcome::Failed;
        } else if (arg == "--address") {
            // The text is only checked here; listen binds it later.
            if (!connection::parseAddressText(*v)) {
                message =
                    "kestrel-camsim: --address takes an IPv4 address, say 127.0.0.1 or "
                    "0.0.0.0 (every interface)\n";
                return ParseOutcome::Failed;
            }
            options.address = *v;
        } else if (arg == "--port") {
            // Port 0 is accepted; listen then reads back the port the system chose.
            if (!parseNumber(*v, 65535, number)) {
                message =
                    "kestrel-camsim: --port takes a number from 0 to 65535 (0 picks a free "
                    "port)\n";
                return ParseOutcome::Failed;
            }
            options.port = static_cast<std::uint16_t>(number);
        } else if (arg == "--timing-log") {
            options.timingLog = *v;
        } else if (arg == "--user") {
            options.user = *v;
        } else if (arg == "--password") {
            options.password = *v;
        } else if (arg == "--stream-id" || arg == "--max-brightness") {
            // Both options share this check, a whole number that fits in 32 bits, and are then
            // stored in whichever field the name picks.
            if (!parseNumber(*v, 0xFFFFFFFFULL, number)) {
                message = "kestrel-camsim: " + arg + " takes a whole number from 0 to 4294967295\n";
                return ParseOutcome::Failed;
            }
            (arg == "--stream-id" ? options.streamId : options.maxBrightness) =
                static_cast<std::uint32_t>(number);
        } else if (arg == "--grain") {
            if (!parseNumber(*v, 64, number)) {
                message = "kestrel-camsim: --grain takes a whole number from 0 to 64\n";
                return ParseOutcome::Failed;
            }
            options.grain = static_cast<int>(number);
        } else if (arg == "--fps") {
            char* end = nullptr;
            const double fps = std::strtod(v->c_str(), &end);
            // strtod must use the whole text and give a value in (0, 1000]; "1e2" passes as 100,
            // and NaN fails because both comparisons are false for it.
            if (end == v->c_str() || *end != '\0' || !(fps > 0.0 && fps <= 1000.0)) {
                message =
                    "kestrel-camsim: --fps takes a number of frames per second above 0, at "
                    "most 1000\n";
                return ParseOutcome::Failed;
            }
            options.framesPerSecond = fps;
        } else if (arg == "--size") {
            // Only the names streamSizeNamed knows are taken, and the size's code is stored, the
            // value SelectStream carries.
            const auto size = p::streamSizeNamed(*v);
            if (size) {
                options.sizeCode = size->code;
            } else {
                message = "kestrel-camsim: --size takes 160x120, 320x240 or 640x480\n";
                return ParseOutcome::Failed;
            }
        } else if (arg == "--refuse") {
            const auto colon = v->find(':');
            unsigned long long type = 0;
            unsigned long long error = 0;
            if (colon == std::string::npos || !parseNumber(v->substr(0, colon), 255, type) ||
                !parseNumber(v->substr(colon + 1), 255, error)) {
                message = "kestrel-camsim: --refuse takes TYPE:ERROR, both 0 to 255\n";
                return ParseOutcome::Failed;
            }
            // --refuse 21:5 maps type 21 to error 5; giving the same type again replaces its
            // error.
            options.refusals[static_cast<std::uint8_t>(type)] = static_cast<std::uint8_t>(error);
        } else {
            message = "kestrel-camsim: unknown option " + arg + " (see --help)\n";
            return ParseOutcome::Failed;
        }
    }
    return ParseOutcome::Run;
}

// The socket library is started before any socket exists, and the camera state is set from the
// options just as ResetCamera sets it.
Simulator::Simulator(SimulatorOptions options, std::ostream& log)
    : options_(std::move(options)), log_(log), started_(Clock::now()) {
    connection::SocketsStartup();
    restoreDefaults();
}

Simulator::~Simulator() {
    listener_ = connection::Listener{};  // closed before the socket library is cleaned up
    connection::SocketsCleanup();
}

// Binds first, so with port 0 port_ is the port the system chose; the timing log is opened, and
// truncated by the ofstream, only after a successful bind.
std::string Simulator::listen() {
    if (std::string error = listener_.open(options_.address, options_.port); !error.empty()) {
        return error;
    }
    port_ = listener_.port();
    if (!options_.timingLog.empty()) {
        timingLog_ = std::make_unique<std::ofstream>(options_.timingLog);
        if (!*timingLog_) {
            return "cannot write the timing log " + options_.timingLog;
        }
    }
    return {};
}

// Sessions live only in this loop, while the camera state they share is in the Simulator; each
// pass computes a wait, waits on all sockets, services every session, drops the gone ones and then
// accepts at most one new client.
void Simulator::serve(const std::atomic<bool>& stop) {
    std::vector<std::unique_ptr<Session>> sessions;
    std::vector<connection::WaitEntry> entries;
    std::uint64_t connections = 0;
    while (!stop.load()) {
        // The wait is at most 100 ms, cut to the nearest frame due and logon deadline, so a set
        // `stop` is seen within about 100 ms.
        int timeout = 100;
        const auto now = Clock::now();
        for (const auto& session : sessions) {
            timeout = std::min(timeout, queueDueFrame(*session, now));
            if (!session->loggedOn) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    session->connectedAt + options_.logonTimeout - now);
                // A deadline already passed gives a negative time left, clamped to 0 so the wait
                // returns at once and the session is dropped below.
                timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, timeout));
            }
        }
        // entries[0] is the listener and entries[i + 1] belongs to sessions[i]; this holds because
        // sessions are removed and added only after the wait's results have been used.
        entries.assign(1, {.socket = &listener_.socket(), .read = true});
        // Writing is waited for only while something is unsent, so an idle, writable socket does
        // not wake the wait at once on every pass.
        for (const auto& session : sessions) {
            // A client that does not read its replies is not read from either, so what it sends
            // waits in its own socket rather than in the simulator's memory.
            entries.push_back({.socket = &session->sock,
                               .read = session->backlog() < kMaxReplyBacklog,
                               .write = session->backlog() > 0});
        }
        // A failed wait ends serving altogether, not just one session.
        if (connection::WaitAny(entries, std::chrono::milliseconds(timeout)) < 0) {
            return;
        }
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            Session& session = *sessions[i];
            // Lateness is checked against a fresh clock reading, not the one taken before the
            // wait.
            const bool late =
                !session.loggedOn && Clock::now() >= session.connectedAt + options_.logonTimeout;
            if (late || !service(session, entries[i + 1])) {
                if (options_.verbose) {
                    log_ << "client " << session.number
                         << (late ? " dropped: no logon in time\n" : " gone\n");
                }
                // Reset to null rather than erased so the indices into entries stay aligned; the
                // nulls are erased after the loop.
                sessions[i].reset();
            }
        }
        std::erase(sessions, nullptr);
        // Recounted on every pass and stored in the atomic read by bufferedBytes; `out` still
        // includes sent bytes until it is compacted or cleared.
        std::size_t buffered = 0;
        for (const auto& session : sessions) {
            buffered += session->in.size() + session->out.size();
        }
        buffered_ = buffered;
        if (entries[0].readable) {
            // The connection number is counted before accept, so refused clients and failed
            // accepts use up numbers too.
            accept(sessions, ++connections);
        }
    }
}

// A client beyond maxClients is accepted and then not kept: its session, socket included, is
// destroyed when this returns.
void Simulator::accept(std::vector<std::unique_ptr<Session>>& sessions, std::uint64_t number) {
    std::string peer;
    connection::Socket sock = listener_.accept(&peer);
    // Nothing was accepted: no session is made and serve goes on.
    if (!sock.isOpen()) {
        return;
    }
    auto session = std::make_unique<Session>();
    session->sock = std::move(sock);
    session->number = number;
    session->connectedAt = Clock::now();
    if (options_.verbose) {
        log_ << "client " << number << " from " << peer
             << (sessions.size() < options_.maxClients ? " connected\n"
                                                       : " refused: too many clients\n");
    }
    if (sessions.size() < options_.maxClients) {
        sessions.push_back(std::move(session));
    }
}

// Returns how long serve may wait for this session's sake, 0 to 100 ms; 100 when it makes no
// frames, either because it is not streaming or because of --silent.
int Simulator::queueDueFrame(Session& session, Clock::time_point now) {
    if (!session.streaming || options_.silent) {
        return 100;
    }
    if (now >= session.nextFrame) {
        // Paced frames are queued while less than 256 KiB is unsent, unpaced ones only when
        // everything has left; a frame without room is skipped, not delayed, since nextFrame still
        // moves on.
        const bool room =
            options_.unpaced ? session.backlog() == 0 : session.backlog() < kMaxBacklog;
        if (room) {
            queueFrame(session);
        }
        // Unpaced sending never moves nextFrame, so it stays in the past and every call finds a
        // frame due; room alone decides.
        if (!options_.unpaced) {
            const auto interval = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(1.0 / options_.framesPerSecond));
            // Adding to the previous due time rather than to now keeps the average rate from
            // drifting with loop delays; at 15 fps the interval is about 66.7 ms.
            session.nextFrame += interval;
            if (session.nextFrame < now) {
                session.nextFrame = now + interval;  // fell behind: keep the pace from here
            }
        }
    }
    if (options_.unpaced) {
        // The next frame follows as soon as the last has left; until then the wait for writing
        // wakes the loop.
        return session.backlog() == 0 ? 0 : 100;
    }
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(session.nextFrame - Clock::now());
    // The time to the next due frame, capped at 100 ms and clamped to 0 when already due.
    return static_cast<int>(std::clamp<long long>(wait.count(), 0, 100));
}

// Reads before it writes, so replies to what just arrived can leave in the same pass.
bool Simulator::service(Session& session, const connection::WaitEntry& ready) {
    if (ready.readable) {
        // At most 8 KiB is read per wake; whatever else waits in the socket makes the next wait
        // return at once.
        std::array<std::uint8_t, 8192> buffer{};
        const long got = session.sock.receive(buffer);
        // A zero-length read is the peer closing; a negative one ends the session unless
        // nothingArrivedYet reports only that no data was ready.
        if (got == 0 || (got < 0 && !connection::Socket::nothingArrivedYet())) {
            return false;  // the client vanished
        }
        if (got > 0) {
            session.in.insert(session.in.end(), buffer.begin(), buffer.begin() + got);
        }
        std::size_t used = 0;
        // Every whole request in `in` is handled in arrival order; readRequest gives nothing for a
        // partial request, which stays for the next read.
        while (const auto request = p::readRequest(std::span(session.in).subspan(used))) {
            // The body is copied out before it is handled, and `used` then advances past its
            // header and body.
            const std::vector<std::uint8_t> body(request->body.begin(), request->body.end());
            used += p::kHeaderSize + body.size();
            handle(session, request->type, request->sequence, body);
        }
        // Only the bytes of handled requests are removed, so a request split across reads is
        // joined up in `in`.
        session.in.erase(session.in.begin(), session.in.begin() + static_cast<long>(used));
    }
    if (session.backlog() > 0) {
        // Sends whatever the socket takes now from the unsent tail; a short send leaves the rest
        // for the next writable wake.
        const long sent = session.sock.send(std::span(session.out).subspan(session.outSent));
        if (sent < 0 && !connection::Socket::nothingArrivedYet()) {
            return false;
        }
        if (sent > 0) {
            session.outSent += static_cast<std::size_t>(sent);
            // Logs every frame whose last byte now lies within outSent.
            logSentFrames(session);
        }
        // Once everything has left, the buffer is emptied outright, and the pending list with it,
        // since each of its frames has just been logged.
        if (session.outSent == session.out.size()) {
            session.out.clear();
            session.outSent = 0;
            session.pending.clear();
        }
        // When bytes are still unsent, compact may still drop the sent front.
        session.compact();
    }
    return true;
}

// Queues exactly one reply for each request on this session's out; the verbose line records type,
// sequence, details and the result.
void Simulator::handle(Session& session, std::uint8_t type, std::uint8_t sequence,
                       const std::vector<std::uint8_t>& body) {
    std::ostringstream line;
    line << "<- " << p::requestTypeName(type) << " seq " << int{sequence};
    std::uint8_t result = p::Ack;
    // Queues a plain command reply and keeps its code for the log line.
    const auto reply = [&](std::uint8_t code) {
        result = code;
        const auto bytes = p::buildCommandReply(code, sequence);
        session.queue(bytes);
    };

    if (type == static_cast<std::uint8_t>(p::RequestType::Logon)) {
        // readLogonCredentials is given the body behind a zeroed header of kHeaderSize bytes, the
        // layout of a whole request.
        std::vector<std::uint8_t> whole(p::kHeaderSize + body.size(), 0);
        std::copy(body.begin(), body.end(), whole.begin() + p::kHeaderSize);
        const auto credentials = p::readLogonCredentials(whole);
        // A logon whose credentials cannot be read counts as wrong credentials.
        const bool good = credentials && credentials->user == options_.user &&
                          credentials->password == options_.password;
        if (credentials) {
            line << " user \"" << credentials->user << "\"";
        }
        p::LogonReplyContent content;
        content.result = good ? p::Ack : kErrorBadCredentials;
        content.sequence = sequence;
        content.streamId = options_.streamId;
        content.maxBrightness = options_.maxBrightness;
        // Milliseconds per frame, truncated: 15 fps gives 1000 / 15 = 66.67, sent as 66.
        content.timePerFrame = static_cast<std::uint32_t>(1000.0 / options_.framesPerSecond);
        for (const p::StreamSize& size : p::kStreamSizes) {
            // The value a SelectStream for it carries, then nothing.
            content.streams.push_back({size.width, size.height, p::kSelectStreamConstant, 0});
        }
        // A refusal overrides even good credentials, and the session is logged on only when the
        // final result is an Ack.
        if (const auto refusal = options_.refusals.find(type); refusal != options_.refusals.end()) {
            content.result = refusal->second;
        }
        result = content.result;
        // A failed logon on a session that was logged on logs it off again.
        session.loggedOn = result == p::Ack;
        session.queue(p::buildLogonReply(content));
    } else if (const auto refusal = options_.refusals.find(type);
               refusal != options_.refusals.end()) {
        // A refused type other than Logon gets its error and changes nothing, whether or not the
        // session is logged on.
        reply(refusal->second);
    } else if (!session.loggedOn) {
        // Before logon every other request gets error 6 and changes nothing.
        reply(kErrorNotLoggedOn);
    } else {
        switch (static_cast<p::RequestType>(type)) {
            case p::RequestType::StartStream: {
                // The first four body bytes must hold the announced stream id; a shorter body is
                // refused as a wrong id.
                const bool rightStream =
                    body.size() >= 4 && p::getU32(body, 0) == options_.streamId;
                reply(rightStream ? p::Ack : kErrorBadStreamId);
                // A repeated StartStream on a streaming session is acknowledged without resetting
                // its pacing.
                if (rightStream && !session.streaming) {
                    session.streaming = true;
                    session.nextFrame = Clock::now();
                }
                break;
            }
            case p::RequestType::StopStream:
                // Stopping only ends the making of frames; frames already queued in out are still
                // sent.
                session.streaming = false;
                reply(p::Ack);
                break;
            case p::RequestType::MoveCamera:
                // moveView decides which direction bytes it takes; an empty body, or one it
                // rejects, gets a bad-argument error.
                if (!body.empty() && moveView(camera_.view, body[0])) {
                    line << " direction " << int{body[0]};
                    reply(p::Ack);
                } else {
                    reply(kErrorBadArgument);
                }
                break;
            case p::RequestType::SetStatusLight:
                // Any non-zero first byte turns the light on and an empty body turns it off;
                // camera_ is shared, so every client's next frame shows it.
                camera_.view.lightOn = !body.empty() && body[0] != 0;
                line << (camera_.view.lightOn ? " on" : " off");
                reply(p::Ack);
                break;
            case p::RequestType::SetBrightness: {
                // The four bytes are read as signed, so a value of 2^31 or more becomes negative
                // and is refused, as is a short body read as -1; with the default maximum, 0 to 10
                // are taken.
                const auto value = body.size() >= 4 ? static_cast<std::int32_t>(p::getU32(body, 0))
                                                    : std::int32_t{-1};
                line << " value " << value;
                if (value >= 0 && static_cast<std::uint32_t>(value) <= options_.maxBrightness) {
                    camera_.view.brightness = static_cast<std::uint32_t>(value);
                    reply(p::Ack);
                } else {
                    reply(kErrorBadArgument);
                }
                break;
            }
            case p::RequestType::SelectStream:
                // Changes the shared size, so every streaming session's next frame is drawn and
                // coded at it.
                if (const auto size = body.empty() ? std::nullopt : p::streamSizeOf(body[0])) {
                    camera_.sizeCode = size->code;
                    line << " size " << size->name;
                    reply(p::Ack);
                } else {
                    reply(kErrorBadArgument);
                }
                break;
            case p::RequestType::ResetCamera:
                // Resets the shared camera for every client; each session's logon and streaming
                // stay as they were.
                restoreDefaults();
                reply(p::Ack);
                break;
            default:
                reply(kErrorUnknownRequest);
                break;
        }
    }
    if (options_.verbose) {
        line << " -> "
             << (result == p::Ack ? std::string("Ack") : "error " + std::to_string(result));
        log_ << line.str() << '\n';
    }
}

// Used at construction and by ResetCamera: the view as resetView leaves it, light off, and the
// stream size from the options.
void Simulator::restoreDefaults() {
    resetView(camera_.view);
    camera_.view.lightOn = false;
    // The view carries the announced maximum and the brightness starts at half of it, rounded
    // down: 10 gives 5, 7 gives 3.
    camera_.view.maxBrightness = options_.maxBrightness;
    camera_.view.brightness = options_.maxBrightness / 2;  // the scene as it is
    camera_.sizeCode = options_.sizeCode;
}

void Simulator::queueFrame(Session& session) {
    // A size code with no entry falls back to kStreamSizes[1].
    const p::StreamSize size = p::streamSizeOf(camera_.sizeCode).value_or(p::kStreamSizes[1]);
    // Compared before the image takes the new size, so after a SelectStream a still picture is
    // drawn and coded again.
    const bool sameSize = session.image.width == size.width && session.image.height == size.height;
    session.image.width = size.width;
    session.image.height = size.height;
    // A still picture is coded once for each size; the commands then show only after a resize.
    if (!(options_.stillPicture && sameSize && !session.frameData.empty())) {
        ViewState view = camera_.view;
        // Frame numbers come from the count over all sessions, not from this client's own count.
        view.frameNumber = framesSent_.load();
        view.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
        view.clock = wallClock();
        renderScene(view, session.image);
        // The grain is seeded with the same frame number that is drawn into the picture.
        addGrain(session.image, options_.grain, view.frameNumber);
        session.encoder.encode(session.image, session.frameData);
    }
    // The coded frame is split into stream packets carrying the picture's height and width and
    // queued behind any replies already in out.
    const auto packets = p::packetiseFrame(session.frameData, {size.height, size.width});
    session.queue(packets);
    if (timingLog_) {
        // A FirstPacket header of 26 bytes, then 8 for each further packet.
        const std::size_t headers = packets.size() - session.frameData.size();
        // The packet count from the header bytes: three packets have 26 + 8 + 8 = 42 header bytes,
        // and (42 - 26) / 8 + 1 = 3.
        const std::size_t count =
            (headers - p::kFirstPacketHeaderSize) / p::kOtherPacketHeaderSize + 1;
        // The frame ends where out now ends, and its number is read before the increment below,
        // matching the number drawn into a freshly rendered frame.
        session.pending.push_back(
            {session.out.size(), framesSent_.load(), frameFingerprint(session.frameData), count});
    }
    // Counts every queued frame, still pictures sent again included.
    ++framesSent_;
}

void Simulator::logSentFrames(Session& session) {
    if (!timingLog_) {
        return;
    }
    bool wrote = false;
    // Pending frames are in queue order, so popping from the front while each end lies within
    // outSent logs every frame once, once its last byte has been sent.
    while (!session.pending.empty() && session.pending.front().end <= session.outSent) {
        // Each line holds the frame number, fingerprint, packet count and the monotonic time in
        // nanoseconds after the send that completed it.
        const auto& frame = session.pending.front();
        *timingLog_ << frame.number << ' ' << frame.fingerprint << ' ' << frame.packets << ' '
                    << monotonicNanoseconds() << '\n';
        session.pending.pop_front();
        wrote = true;
    }
    // A frame that has left is in the file at once: a reader may look for it while frames flow.
    if (wrote) {
        timingLog_->flush();
    }
}

}  // namespace kestrel::camsim
