// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "fake_camera.h"

#include <array>
#include <stdexcept>
#include <thread>

#include "protocol/wire.h"

namespace kestrel::testing {

namespace c = kestrel::connection;

namespace {
// How often a wait looks whether the camera is being torn down.
constexpr std::chrono::milliseconds kSlice{20};

// Tests make sockets before any camera exists, so the system's socket library (Windows Sockets)
// is started for the whole run.
const bool socketsStarted = [] {
    c::SocketsStartup();
    return true;
}();
}  // namespace

FakeCamera::FakeCamera(std::vector<Step> script)
    : FakeCamera(std::vector<std::vector<Step>>{std::move(script)}) {}

// The destructor's SocketsCleanup balances this second startup, so each camera starts and cleans
// up the socket library once. The startup in the static initializer above is left in place for the
// whole run.
FakeCamera::FakeCamera(std::vector<std::vector<Step>> scripts) : scripts_(std::move(scripts)) {
    c::SocketsStartup();
    // Port 0 lets the system pick a free port, and listener_.port() reads back which one it
    // picked.
    if (const std::string error = listener_.open("127.0.0.1", 0); !error.empty()) {
        throw std::runtime_error("fake camera cannot listen: " + error);
    }
    port_ = listener_.port();
    // The thread starts last, once the listener is open and port_ is set, because play() uses both
    // at once.
    thread_ = std::thread([this] { play(); });
}

FakeCamera::~FakeCamera() {
    // Every wait in the thread polls stopping_ each kSlice, so setting it first ends a wait within
    // about 20 ms. Without it, join would block while a last script idles on a connection the
    // client keeps open.
    stopping_ = true;
    thread_.join();
    listener_ = c::Listener{};  // closed before the socket library is cleaned up
    c::SocketsCleanup();
}

// Returns true as soon as the socket is ready or has failed; the caller's next send or receive
// tells which. Returns false only on teardown.
bool FakeCamera::waitUntilReady(const c::Socket& sock, bool forWriting) const {
    while (!stopping_) {
        const int ready =
            forWriting ? c::WaitWritable(sock, kSlice) : c::WaitReadable(sock, kSlice);
        if (ready != 0) {
            return true;  // ready, or failed: the next call tells
        }
    }
    return false;
}

bool FakeCamera::pause(std::chrono::milliseconds duration) const {
    // A pause ends early only when the camera is torn down.
    const auto until = std::chrono::steady_clock::now() + duration;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            kSlice, until - std::chrono::steady_clock::now()));
    }
    // The result is false only on teardown, and runStep turns that into the end of the script.
    return !stopping_;
}

// A partial send moves the span on: of 10 bytes, a send of 6 leaves 4. A negative result for which
// nothingArrivedYet holds waits until the socket is writable and tries again. A result of 0, any
// other error, or teardown gives false.
bool FakeCamera::sendAll(c::Socket& sock, const Bytes& bytes) const {
    std::span<const std::uint8_t> rest(bytes);
    while (!rest.empty()) {
        const long sent = sock.send(rest);
        if (sent > 0) {
            rest = rest.subspan(static_cast<std::size_t>(sent));
        } else if (sent == 0 || !c::Socket::nothingArrivedYet() || !waitUntilReady(sock, true)) {
            return false;
        }
    }
    return true;
}

// Wakes waitForReceived and waitFinished so they can check the new size.
void FakeCamera::record(std::span<const std::uint8_t> bytes) {
    const std::lock_guard lock(mutex_);
    received_.insert(received_.end(), bytes.begin(), bytes.end());
    changed_.notify_all();
}

void FakeCamera::play() {
    // Each script gets its own accepted connection, in order. Only the final one is flagged
    // `last`.
    for (std::size_t i = 0; i < scripts_.size(); ++i) {
        playOne(scripts_[i], i + 1 == scripts_.size());
    }
    const std::lock_guard lock(mutex_);
    // finished_ is set even when steps failed or teardown cut the scripts short, so waitFinished
    // reports that the play ended, not that it succeeded.
    finished_ = true;
    changed_.notify_all();
}

void FakeCamera::playOne(const std::vector<Step>& script, bool last) {
    c::Socket sock;
    // Readable on the listener means a connection is pending. A closed socket from accept loops
    // back to wait again. On teardown, sock stays closed and no step runs.
    while (!sock.isOpen() && waitUntilReady(listener_.socket(), false)) {
        sock = listener_.accept();
    }
    if (sock.isOpen()) {
        bool keepOpen = true;
        for (const Step& step : script) {
            if (!runStep(sock, step)) {
                keepOpen = false;
                break;
            }
        }
        // After the script the camera falls silent but keeps the connection, recording whatever
        // the client still sends, until the client closes or the test ends; a camera with a
        // script for another connection goes on to that.
        std::array<std::uint8_t, 4096> buffer{};
        // Only the last script lingers. Earlier connections close at once so the next script's
        // connection can be accepted.
        while (keepOpen && last && waitUntilReady(sock, false)) {
            const long got = sock.receive(buffer);
            // A negative result with nothingArrivedYet is a wake-up with no data, so the loop
            // waits again. Any other negative result, or 0 for an orderly close, ends it.
            if (got == 0 || (got < 0 && !c::Socket::nothingArrivedYet())) {
                break;
            }
            if (got > 0) {
                record(std::span(buffer).first(static_cast<std::size_t>(got)));
            }
        }
    }
    sock.close();
}

// True means go on to the next step. False ends the script and closes the connection, which is why
// Close simply returns false.
bool FakeCamera::runStep(c::Socket& sock, const Step& step) {
    if (const auto* expect = std::get_if<Expect>(&step)) {
        std::size_t have = 0;
        std::array<std::uint8_t, 4096> buffer{};
        while (have < expect->count) {
            if (!waitUntilReady(sock, false)) {
                return false;
            }
            // Reads no more than is still expected, so bytes meant for a later Expect stay in the
            // socket. For a count of 5000, the first read asks for 4096 and the second for 904.
            const std::size_t want = std::min(buffer.size(), expect->count - have);
            const long got = sock.receive(std::span(buffer).first(want));
            if (got == 0 || (got < 0 && !c::Socket::nothingArrivedYet())) {
                return false;
            }
            if (got > 0) {
                have += static_cast<std::size_t>(got);
                record(std::span(buffer).first(static_cast<std::size_t>(got)));
            }
        }
        return true;
    }
    if (const auto* send = std::get_if<Send>(&step)) {
        return sendAll(sock, send->bytes);
    }
    if (const auto* split = std::get_if<SendSplit>(&step)) {
        // For 5 bytes in pieces of 2, this sends [0,2), [2,4) and then [4,5). The pause follows
        // every piece, including the last.
        for (std::size_t at = 0; at < split->bytes.size(); at += split->piece) {
            const auto end = split->bytes.begin() +
                             static_cast<long>(std::min(split->bytes.size(), at + split->piece));
            if (!sendAll(sock, Bytes(split->bytes.begin() + static_cast<long>(at), end))) {
                return false;
            }
            if (split->pause.count() > 0 && !pause(split->pause)) {
                return false;
            }
        }
        return true;
    }
    if (const auto* wait = std::get_if<Pause>(&step)) {
        return pause(wait->duration);
    }
    if (std::holds_alternative<Close>(step)) {
        return false;
    }
    if (const auto* forever = std::get_if<SendForever>(&step)) {
        // Always ends with false, closing the connection. This happens once a send fails, the
        // client closes, or teardown interrupts a pause.
        while (sendAll(sock, forever->bytes)) {
            if (forever->pause.count() > 0 && !pause(forever->pause)) {
                return false;
            }
            // Take what the client sends meanwhile, so its requests are recorded.
            std::array<std::uint8_t, 4096> buffer{};
            // The receive is not preceded by a readiness wait. A negative result is passed over
            // and the loop sends again.
            const long got = sock.receive(buffer);
            if (got == 0) {
                return false;
            }
            if (got > 0) {
                record(std::span(buffer).first(static_cast<std::size_t>(got)));
            }
        }
        return false;
    }
    return false;
}

Bytes FakeCamera::received() const {
    const std::lock_guard lock(mutex_);
    return received_;
}

Bytes FakeCamera::waitForReceived(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Also wakes when the scripts have finished, so a script that ended early returns before the
    // timeout. Callers must check the size they got back.
    changed_.wait_for(lock, timeout, [&] { return received_.size() >= count || finished_; });
    return received_;
}

bool FakeCamera::waitFinished(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // wait_for with a predicate returns the predicate's value, so a timeout gives false.
    return changed_.wait_for(lock, timeout, [&] { return finished_; });
}

Bytes logonReply(std::uint8_t result, std::uint32_t streamId, std::uint32_t maxBrightness) {
    protocol::LogonReplyContent content;
    content.result = result;
    content.streamId = streamId;
    content.maxBrightness = maxBrightness;
    content.streams = {{160, 120, 0, 0}, {320, 240, 0, 0}, {640, 480, 0, 0}};
    const auto reply = protocol::buildLogonReply(content);
    return {reply.begin(), reply.end()};
}

Bytes commandReply(std::uint8_t result, std::uint8_t sequence) {
    const auto reply = protocol::buildCommandReply(result, sequence);
    return {reply.begin(), reply.end()};
}

std::vector<Step> afterLogon(std::vector<Step> then) {
    std::vector<Step> script{Expect{protocol::kLogonSize}, Send{logonReply(protocol::Ack)}};
    // The `then` steps run on the same connection, right after the accepted logon.
    script.insert(script.end(), then.begin(), then.end());
    return script;
}

// Parts are joined in the order given; an empty list gives empty Bytes.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

}  // namespace kestrel::testing
