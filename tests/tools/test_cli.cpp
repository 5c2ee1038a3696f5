// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// kestrel-cli run in-process against the scripted fake camera: the bytes each command sends, how
// replies are judged, the files the stream commands write, exit statuses and messages, the
// settings it reads without writing.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fake_camera.h"
#include "protocol/bytes.h"
#include "protocol/wire.h"
#include "settings/connection_settings.h"
#include "settings/settings_store.h"
#include "temp_dir.h"
#include "test_support.h"
#include "tools/camsim/sample_frames.h"
#include "tools/cli/cli.h"

#ifndef _WIN32
#include "media_tools.h"  // Debian's ffprobe and ffmpeg: the Windows build is checked by interop.sh
#endif

namespace {

namespace fs = std::filesystem;
namespace p = kestrel::protocol;
using kestrel::camsim::encodedFrame;
using kestrel::camsim::framePackets;
using namespace kestrel::testing;
using namespace std::chrono_literals;

// Builds the reply a camera gives when it accepts the command with this sequence number; scripts
// use it wherever a command succeeds, and other codes go through commandReply directly.
Bytes ack(std::uint8_t sequence) {
    return commandReply(p::Ack, sequence);
}

// Every test gets a settings location of its own, absent until a test writes there, so that
// nothing of the user's is read.
class Cli : public ::testing::Test {
protected:
    // The settings root that config_ points XDG_CONFIG_HOME at. It lies inside the temporary
    // directory and is never created by the fixture, so tests can check that a run leaves it
    // absent.
    [[nodiscard]] fs::path config() const { return dir_.path() / "config"; }
    // The settings file the CLI reads here. Tests write it to seed stored values, then compare it
    // afterwards to show the run did not rewrite it.
    [[nodiscard]] fs::path settingsFile() const { return config() / "Pellworth" / "Kestrel.reg"; }
    // Output files go straight into the temporary directory. config() lives there too, so a
    // listing of scratch() also shows whether the settings folder was created.
    [[nodiscard]] fs::path scratch() const { return dir_.path(); }

    // What one run leaves behind: the exit status and everything printed to each stream.
    struct Run {
        int status = 0;
        std::string out;
        std::string err;
    };

    // Runs the CLI in this process with string streams for its output and error streams, so each
    // test sees exactly what was printed, with no child process and no console.
    static Run cli(const std::vector<std::string>& args) {
        std::ostringstream out;
        std::ostringstream err;
        const int status = kestrel::cli::runCli(args, out, err);
        return {status, out.str(), err.str()};
    }

    // The words with the camera's address and port in front.
    static std::vector<std::string> at(const FakeCamera& camera, std::vector<std::string> words) {
        // The camera's address and port come first, so any words a row adds come after them. The
        // failure rows rely on a later --address replacing this one.
        std::vector<std::string> args{"--address", "127.0.0.1", "--port", camera.portText()};
        args.insert(args.end(), words.begin(), words.end());
        return args;
    }

    // What the client sent after its Logon, once it has closed the connection.
    static Bytes sentAfterLogon(const FakeCamera& camera) {
        // Waits until the fake camera has run its script, so received() holds everything the
        // client sent. A timeout is recorded as a failure, but the comparison still goes ahead.
        EXPECT_TRUE(camera.waitFinished());
        const Bytes all = camera.received();
        // Drops the fixed-size Logon request. When fewer bytes than a Logon arrived, the result is
        // empty, which is what the rows expecting nothing sent compare against.
        return all.size() < p::kLogonSize ? Bytes{} : Bytes(all.begin() + p::kLogonSize, all.end());
    }

private:
    // Removed with the fixture, taking output files and any settings written there with it.
    TempDir dir_;
    // Declared after dir_ because members are built in declaration order and config() reads dir_.
    // It is restored before dir_ goes, since members are destroyed in reverse order.
    ScopedEnv config_{"XDG_CONFIG_HOME", config().string()};
};

// ---- Commands: bytes on the wire and reply handling

TEST_F(Cli, CommandsSendTheWindowsBytesAndJudgeRepliesAsItDoes) {
    // The camera answers error 7 to the first command: only commands that read their reply fail.
    struct Row {
        // The CLI words for one command, given after the address and port.
        std::vector<std::string> words;
        Bytes request;  // with sequence number 1, the first after the Logon
        // True for commands whose reply the CLI waits for. For those, error 7 must end the run
        // with status 1 and the message. For the others the reply is left unread, and the run
        // succeeds.
        bool readsReply;
    };
    // Each row is run against a fresh camera, so every request carries sequence number 1.
    const Row rows[] = {
        {{"move", "up"}, bytesOf(p::buildMoveCamera(1, 0)), true},
        {{"move", "down"}, bytesOf(p::buildMoveCamera(1, 2)), true},
        {{"move", "left"}, bytesOf(p::buildMoveCamera(1, 4)), true},
        {{"move", "right"}, bytesOf(p::buildMoveCamera(1, 6)), true},
        {{"light", "on"}, bytesOf(p::buildSetStatusLight(1, 1)), false},
        {{"light", "off"}, bytesOf(p::buildSetStatusLight(1, 0)), false},
        {{"brightness", "0"}, bytesOf(p::buildSetBrightness(1, 0)), true},
        {{"brightness", "10"}, bytesOf(p::buildSetBrightness(1, 10)), true},
        {{"size", "160x120"}, bytesOf(p::buildSelectStream(1, 0)), false},
        {{"size", "320x240"}, bytesOf(p::buildSelectStream(1, 1)), false},
        {{"size", "640x480"}, bytesOf(p::buildSelectStream(1, 2)), false},
        {{"reset"}, bytesOf(p::buildResetCamera(1)), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.words));
        // The camera waits for exactly as many bytes as the expected request, then answers error 7
        // with sequence 1. afterLogon puts the Logon exchange in front of this.
        const FakeCamera camera(afterLogon({Expect{row.request.size()}, Send{commandReply(7, 1)}}));
        const Run run = cli(at(camera, row.words));
        // Only a command that reads its reply sees the error, so the status follows readsReply.
        EXPECT_EQ(run.status, row.readsReply ? 1 : 0);
        EXPECT_EQ(run.err, row.readsReply ? "kestrel-cli: Command failed: Error 7\n" : "");
        EXPECT_EQ(run.out, "");
        // The bytes must equal what the protocol builders produce, so the CLI's encoding of each
        // command is pinned down.
        EXPECT_EQ(sentAfterLogon(camera), row.request);
    }
}

// The Logon uses sequence 0, and each later command takes the next number. A reply that its own
// command leaves unread is taken by the next command that does read one.
TEST_F(Cli, SequenceAdvancesAndUnreadRepliesWaitForTheNextReader) {
    struct Row {
        const char* what;
        std::vector<std::string> words;
        std::vector<Step> script;  // after the Logon
        Bytes sent;
        int status;
        std::string err;
    };
    // Second row: the light's error-7 reply stays unread, then the move reads the first pending
    // reply, which is that refusal, so the run fails. Third row: the brightness reads the size's
    // Ack, and its own error 5 is never read, so the run succeeds.
    const Row rows[] = {
        {"two reading commands",
         {"move", "up", "reset"},
         {Expect{5}, Send{ack(1)}, Expect{4}, Send{ack(2)}},
         concat({bytesOf(p::buildMoveCamera(1, 0)), bytesOf(p::buildResetCamera(2))}),
         0,
         ""},
        {"the light's refusal is read by the move after it",
         {"light", "on", "move", "up"},
         {Expect{5}, Send{commandReply(7, 1)}, Expect{5}, Send{ack(2)}},
         concat({bytesOf(p::buildSetStatusLight(1, 1)), bytesOf(p::buildMoveCamera(2, 0))}),
         1,
         "kestrel-cli: Command failed: Error 7\n"},
        {"the size's Ack is read by the brightness after it",
         {"size", "640x480", "brightness", "3"},
         {Expect{9}, Send{ack(1)}, Expect{8}, Send{commandReply(5, 2)}},
         concat({bytesOf(p::buildSelectStream(1, 2)), bytesOf(p::buildSetBrightness(2, 3))}),
         0,
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh camera per row, so sequence numbers restart at 1 after the Logon.
        const FakeCamera camera(afterLogon(row.script));
        const Run run = cli(at(camera, row.words));
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(sentAfterLogon(camera), row.sent);
    }
}

// With --verbose, each request and each reply read goes to the error stream, and a request whose
// reply is skipped is marked as such.
TEST_F(Cli, VerboseLogsRequestsAndReplies) {
    const FakeCamera camera(afterLogon({Expect{5}, Send{ack(1)}}));
    const Run run = cli(at(camera, {"--verbose", "move", "up", "light", "on"}));
    EXPECT_EQ(run.status, 0);
    // The Logon lines are matched without a line end, so text may follow them; the command lines
    // must end where shown.
    for (const char* line :
         {"kestrel-cli: -> Logon seq 0", "kestrel-cli: <- Logon seq 0 reply: Ack",
          "kestrel-cli: -> MoveCamera seq 1\n", "kestrel-cli: <- MoveCamera seq 1 reply: Ack\n",
          "kestrel-cli: -> SetStatusLight seq 2 (reply not read)\n"}) {
        EXPECT_NE(run.err.find(line), std::string::npos) << line << "\nin\n" << run.err;
    }
    // "lanterns" is the password sent when nothing is stored (see the settings test), and it must
    // not appear in the log.
    EXPECT_EQ(run.err.find("lanterns"), std::string::npos);
}

// ---- Snapshot

TEST_F(Cli, SnapshotWritesTheFirstFrameByteForByte) {
    // The JPEG payload of one sample 160x120 frame. The saved file must equal imageOf of this
    // payload, which takes height before width.
    const Bytes data = encodedFrame(160, 120);
    // The same frame as the stream packets the camera sends.
    const Bytes frame = framePackets(160, 120);
    Bytes longReply = ack(1);  // a reply longer than its four bytes, its rest sent later
    // Writes 7 into the 16-bit field at offset 0, which is the reply's size once the three extra
    // bytes below are appended (4 + 3 = 7). The reader must therefore take the extra bytes as part
    // of this reply and not as stream data.
    p::putU16(longReply, 0, 7);
    longReply.insert(longReply.end(), {0xEE, 0xEE, 0xEE});
    // The stream request the snapshot sends as sequence 1. The stop that follows the first frame
    // is sequence 2.
    const Bytes start = bytesOf(p::buildStartStream(1, 42));
    const Bytes stop = bytesOf(p::buildStopStream(2));

    struct Row {
        const char* what;
        std::vector<std::string> before;  // commands ahead of the snapshot
        std::vector<Step> script;
        Bytes sent;
    };
    // In every row, the frame must be found however the reply and the packets are split across
    // receives.
    const Row rows[] = {
        {"frame in the same piece as the start reply",
         {},
         {Expect{11}, Send{concat({ack(1), frame})}, Expect{4}},
         concat({start, stop})},
        {"frame in odd pieces",
         {},
         {Expect{11}, Send{ack(1)}, SendSplit{frame, 333, 1ms}, Expect{4}},
         concat({start, stop})},
        {"start reply whose rest comes with the frame",
         {},
         // The pause keeps the reply's first four bytes a receive of their own.
         {Expect{11}, Send{head(longReply, 4)}, Pause{100ms},
          Send{concat({from(longReply, 4), frame})}, Expect{4}},
         concat({start, stop})},
        {"after a light reply nobody read",
         {"light", "on"},
         {Expect{5}, Expect{11}, Send{concat({ack(1), ack(2), frame})}, Expect{4}},
         concat({bytesOf(p::buildSetStatusLight(1, 1)), bytesOf(p::buildStartStream(2, 42)),
                 bytesOf(p::buildStopStream(3))})},
    };
    // Each row saves to the same path, on a fresh camera.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path file = scratch() / "snapshot.jpg";
        // Removes the previous row's file, so a stale copy cannot pass the comparison below.
        fs::remove(file);
        const FakeCamera camera(afterLogon(row.script));
        std::vector<std::string> words = row.before;
        words.insert(words.end(), {"snapshot", file.string()});
        const Run run = cli(at(camera, words));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // The file holds the first complete frame, rebuilt from the payload with height 120 and
        // width 160.
        EXPECT_EQ(readBytes(file), imageOf(120, 160, data));
        // The stop comes after the frame. In the last row the light's unread reply pushes the
        // start to sequence 2 and the stop to 3, and both Acks arrive in one piece with the frame.
        EXPECT_EQ(sentAfterLogon(camera), row.sent);
    }
}

// ---- Failures and usage

TEST_F(Cli, FailuresExitWithTheWindowsMessage) {
    // The 160x120 frame whose first 100 bytes the closing-camera row sends before it closes.
    const Bytes frame = framePackets(160, 120);
    struct Row {
        const char* what;
        std::vector<Step> script;  // the whole script, Logon included
        std::vector<std::string> args;
        std::string err;
        std::optional<Bytes> sent;  // after the Logon, where it matters
    };
    // Each row fails at a different stage and must exit with status 1. The last three fail before
    // any connection is made, so their scripts are empty and nothing sent is checked.
    const std::vector<Row> rows = {
        {"refused logon",
         {Expect{p::kLogonSize}, Send{logonReply(2)}},
         {"move", "up"},
         "Logon failed: Error 2",
         Bytes{}},
        {"silent camera",
         {Expect{p::kLogonSize}},
         {"move", "up"},
         "Failed to receive logon response.",
         Bytes{}},
        {"silent after a move",
         afterLogon({Expect{5}}),
         {"move", "up", "reset"},
         "Failed to receive response.",
         bytesOf(p::buildMoveCamera(1, 0))},
        {"refused stream",
         afterLogon({Expect{11}, Send{commandReply(3, 1)}}),
         {"snapshot", "x.jpg"},
         "Command failed: Error 3",
         bytesOf(p::buildStartStream(1, 42))},
        {"brightness above the maximum: nothing is sent",
         afterLogon({}),
         {"move", "up", "brightness", "11"},
         "Brightness 11 is out of range: this camera takes 0 to 10.",
         Bytes{}},
        {"negative brightness",
         afterLogon({}),
         {"brightness", "-1"},
         "Brightness -1 is out of range: this camera takes 0 to 10.",
         Bytes{}},
        {"snapshot into a folder that is not there: refused before the stream starts",
         afterLogon({}),
         {"snapshot", "/proc/kestrel-cli-test/snapshot.jpg"},
         "Failed to create the file for saving. /proc/kestrel-cli-test/snapshot.jpg: No such file "
         "or directory.",
         Bytes{}},
        {"camera closes in the middle of a frame",
         afterLogon({Expect{11}, Send{concat({ack(1), head(frame, 100)})}, Close{}}),
         {"snapshot", "x.jpg"},
         "The camera closed the connection.",
         bytesOf(p::buildStartStream(1, 42))},
        {"not an address",
         {},
         {"--address", "300.1.2.3", "reset"},
         "Invalid IP address.",
         std::nullopt},
        {"no address known",
         {},
         {"--address", "", "reset"},
         "Invalid IP address. No camera address is known: give one with --address A, or connect "
         "once in the Kestrel window, which stores it.",
         std::nullopt},
        {"missing password file",
         {},
         {"--password-file", "/nonexistent/kestrel-pass", "reset"},
         "Cannot read the password file /nonexistent/kestrel-pass: No such file or directory.",
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The camera is built from the whole script, because the Logon rows need their own Logon
        // step.
        const FakeCamera camera(row.script);
        // Row arguments are appended after the camera's address and port, so a row's own --address
        // or --port comes later and takes effect.
        std::vector<std::string> args = at(camera, {});
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Run run = cli(args);
        EXPECT_EQ(run.status, 1);
        // Every failure is one line on the error stream, with the program name in front.
        EXPECT_EQ(run.err, "kestrel-cli: " + row.err + "\n");
        EXPECT_EQ(run.out, "");
        // Rows that never connect carry no expected bytes, and for them the camera is not waited
        // on.
        if (row.sent) {
            EXPECT_EQ(sentAfterLogon(camera), *row.sent);
        }
    }
}

// Beyond the window's words, a file that fails is named with the system's reason; one that plainly
// cannot be written fails before the camera is asked for a stream.
TEST_F(Cli, FileFailuresNameTheFileAndTheSystemsReason) {
    // A file holding 1, 2, 3 with no write permission. After all rows it must still hold those
    // bytes, so a failed snapshot neither truncates nor replaces it.
    const fs::path readOnly = scratch() / "kept.jpg";
    writeBytes(readOnly, Bytes{1, 2, 3});
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read);
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::string err;
    };
    // A path under a folder that does not exist.
    const std::string missing = (scratch() / "missing" / "shot.jpg").string();
    const std::vector<Row> rows = {
        {"a missing folder",
         {"snapshot", missing},
         "Failed to create the file for saving. " + missing + ": No such file or directory."},
        {"a read-only file",
         {"snapshot", readOnly.string()},
         "Failed to create the file for saving. " + readOnly.string() + ": Permission denied."},
        {"a folder",
         {"snapshot", scratch().string()},
         "Failed to create the file for saving. " + scratch().string() + ": Is a directory."},
        {"a video file in a missing folder",
         {"record", (scratch() / "missing" / "take.mkv").string(), "--frames", "1"},
         "Failed to create the file for the recording. " +
             (scratch() / "missing" / "take.mkv").string() + ": No such file or directory."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // After the Logon the camera expects nothing, and the check below confirms that no stream
        // request was sent: the file problem is found first.
        const FakeCamera camera(afterLogon({}));
        const Run run = cli(at(camera, row.args));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "kestrel-cli: " + row.err + "\n");
        EXPECT_EQ(sentAfterLogon(camera), Bytes{});
    }
    // The read-only file still has its three bytes after the attempt to snapshot into it.
    EXPECT_EQ(readBytes(readOnly), (Bytes{1, 2, 3}));
}

#ifndef _WIN32
// A real disk that fills up, and one that cannot be written at all.
TEST_F(Cli, AFullOrReadOnlyDiskIsNamedAsSuch) {
    // Two 64 KiB disks: one writable, one mounted read-only.
    const ScratchDisk full(64 * 1024, false);
    const ScratchDisk readOnly(64 * 1024, true);
    if (!full.mounted() || !readOnly.mounted()) {
        // Mounting fails without root, and then the test is skipped and not failed.
        GTEST_SKIP() << "a small disk needs root to mount it";
    }
    {
        SCOPED_TRACE("frames into a folder until the disk is full");
        // After the Ack the camera sends 320x240 frames every millisecond until the client stops.
        // Asking for 1000 frames fills the small disk long before the count is reached.
        const FakeCamera camera(
            afterLogon({Expect{11}, Send{ack(1)}, SendForever{framePackets(320, 240), 1ms}}));
        const fs::path folder = full.path() / "frames";
        const Run run = cli(at(camera, {"record", folder.string(), "--frames", "1000"}));
        EXPECT_EQ(run.status, 1);
        // The number in the failing frame's name depends on when the disk fills, so only the start
        // and the end of the message are checked.
        const std::string head =
            "kestrel-cli: Failed to write the file for saving. " + (folder / "frame-").string();
        EXPECT_EQ(run.err.substr(0, head.size()), head) << run.err;
        EXPECT_TRUE(run.err.ends_with(".jpg: No space left on device.\n")) << run.err;
    }
    const fs::path frames = readOnly.path() / "frames";
    const fs::path video = readOnly.path() / "take.mkv";
    // Each row pairs the message, up to the system's reason, with the command that must fail on
    // the read-only disk before any stream is requested.
    const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
        {"Failed to create the folder " + frames.string(),
         {"record", frames.string(), "--frames", "1"}},
        {"Failed to create the file for the recording. " + video.string(),
         {"record", video.string(), "--frames", "1"}},
        {"Failed to create the file for saving. " + (readOnly.path() / "shot.jpg").string(),
         {"snapshot", (readOnly.path() / "shot.jpg").string()}},
    };
    for (const auto& [words, args] : rows) {
        SCOPED_TRACE(words);
        const FakeCamera camera(afterLogon({}));
        const Run run = cli(at(camera, args));
        EXPECT_EQ(run.status, 1);
        // The system's reason follows the file or folder name after a colon.
        EXPECT_EQ(run.err, "kestrel-cli: " + words + ": Read-only file system.\n");
        EXPECT_EQ(sentAfterLogon(camera), Bytes{});
    }
}

// The window's words for a camera that is not there; --verbose adds the system's reason.
TEST_F(Cli, VerboseAddsTheSystemsReasonToAFailedConnection) {
    // Nothing listens on port 1 of the local host, so the connection is refused.
    const std::vector<std::string> words{"--address", "127.0.0.1", "--port", "1", "move", "up"};
    // Without --verbose, only the window's message appears.
    EXPECT_EQ(cli(words).err, "kestrel-cli: Failed to send logon request.\n");
    std::vector<std::string> verbose{"--verbose"};
    verbose.insert(verbose.end(), words.begin(), words.end());
    const Run run = cli(verbose);
    EXPECT_EQ(run.status, 1);
    // With --verbose, log lines come before the failure, so only the end of the error stream is
    // compared.
    EXPECT_TRUE(
        run.err.ends_with("kestrel-cli: Failed to send logon request. The system's reason: "
                          "Connection refused.\n"))
        << run.err;
}
#endif

// Each row is rejected with status 2 while its arguments are parsed, so no address or camera is
// needed. The message is followed by the short usage and a pointer to --help.
TEST_F(Cli, UsageErrorsExitTwoBeforeConnecting) {
    struct Row {
        std::vector<std::string> args;
        std::string message;
    };
    // The rows cover missing and unknown commands, bad values, options that need or forbid a
    // value, and serve's option rules.
    const Row rows[] = {
        {{}, "no command given"},
        {{"--verbose"}, "no command given"},
        {{"dance"}, "unknown command dance"},
        {{"move"}, "the direction of move is missing"},
        {{"move", "sideways"}, "move takes up, down, left or right"},
        {{"light", "dim"}, "light takes on or off"},
        {{"brightness", "ten"}, "brightness takes a whole number"},
        {{"size", "800x600"}, "size takes 160x120, 320x240 or 640x480"},
        {{"snapshot"}, "the FILE of snapshot is missing"},
        {{"record", "frames"}, "record needs --frames N or --seconds S"},
        {{"record", "frames", "--frames", "0"}, "--frames takes a whole number from 1"},
        {{"record", "frames", "--seconds", "-1"},
         "--seconds takes a number of seconds above 0, at most 86400"},
        {{"stats", "--seconds", "0"}, "--seconds takes a number of seconds above 0, at most 86400"},
        {{"stats", "--frames", "3"}, "stats takes --seconds S"},
        {{"stats"}, "stats needs --seconds S"},
        {{"--password", "secret", "reset"},
         "the password is not taken from the command line (others could see it); use "
         "--password-file F"},
        {{"--port", "0", "reset"}, "--port takes a number from 1 to 65535"},
        {{"--port=70000", "reset"}, "--port takes a number from 1 to 65535"},
        {{"reset", "--address"}, "the value of --address is missing"},
        {{"--colour", "reset"}, "unknown option --colour"},
        {{"serve", "--listen", "localhost:8080"},
         "--listen takes an IPv4 ADDRESS:PORT, say 127.0.0.1:8080"},
        {{"serve", "--listen=127.0.0.1:99999"},
         "--listen takes an IPv4 ADDRESS:PORT, say 127.0.0.1:8080"},
        {{"serve", "--max-clients", "0"}, "--max-clients takes a number from 1 to 10000"},
        {{"serve", "--user", "admin"}, "--user in serve belongs to a --camera before it"},
        {{"serve", "--camera", "garden"},
         "--camera takes NAME=ADDRESS[:PORT], NAME of letters, digits, - and _ (not api, metrics "
         "or healthz), say garden=192.168.1.20:1600"},
        {{"serve", "--camera", "a=10.0.0.1", "--camera", "a=10.0.0.2"},
         "--camera a is named twice"},
        {{"serve", "--config", "/nonexistent/bridge.conf"},
         "Cannot read the config file /nonexistent/bridge.conf: No such file or directory."},
        {{"serve", "--listen", "192.168.1.2:80"},
         "serve on 192.168.1.2 needs --token-file F: anyone who can reach it could steer the "
         "camera"},
        {{"serve", "reset"}, "serve runs until interrupted: it must be the last command"},
        {{"serve", "--rtsp-port", "0"}, "--rtsp-port takes a port from 1 to 65535, or off"},
        {{"serve", "--rtsp-port=on"}, "--rtsp-port takes a port from 1 to 65535, or off"},
        {{"serve", "--no-discovery=yes"}, "--no-discovery takes no value"},
        {{"serve", "--onvif-user", "vms"}, "--onvif-user and --onvif-password-file go together"},
        {{"serve", "--onvif-password-file", "/etc/kestrel/onvif"},
         "--onvif-user and --onvif-password-file go together"},
        {{"--version=2"}, "--version takes no value"},
        {{"record", "clip.mov", "--frames", "1"},
         "A recording is saved as a .mkv or an .avi file."},
        {{"record", "shot.JPG", "--frames", "2"},
         "record writes a video file (FILE.mkv or FILE.avi) or a folder of JPEG files (DIR), not "
         "shot.JPG; to save one frame there, use snapshot shot.JPG"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        const Run run = cli(row.args);
        EXPECT_EQ(run.status, 2);
        // The usage text is the same for every row, and it all goes to the error stream.
        EXPECT_EQ(run.err, "kestrel-cli: " + row.message +
                               "\nUsage: kestrel-cli [--address A] [--port P] [--user U] "
                               "[--password-file F] [--verbose] COMMAND...\n"
                               "Try 'kestrel-cli --help' for more.\n");
        EXPECT_EQ(run.out, "");
    }

    // --help prints the full page on the output stream with status 0; each section heading must be
    // present.
    const Run help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* section : {"NAME\n", "SYNOPSIS\n", "DESCRIPTION\n", "COMMANDS\n", "OPTIONS\n",
                                "EXIT STATUS\n", "EXAMPLES\n"}) {
        EXPECT_NE(help.out.find(section), std::string::npos) << section;
    }
    const Run version = cli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("kestrel-cli ")) << version.out;
    const std::string first = version.out.substr(0, version.out.find('\n'));
    // After the 12 characters "kestrel-cli ", the first line may hold only digits and dots.
    EXPECT_EQ(first.find_first_not_of("0123456789.", 12), std::string::npos) << version.out;
    // The usual short licence statement follows.
    EXPECT_NE(version.out.find("\nLicense GPLv3+: GNU GPL version 3 or later"), std::string::npos)
        << version.out;
}

// ---- A hostile stream

// Everything a broken or hostile camera may send, then a frame that does not decode (height 0)
// and a good one; only those two are complete frames.
struct HostileStream {
    // The payload of the good 320x240 frame. The undecodable frame reuses it with height 0, so the
    // two saved images differ only in their header.
    Bytes data = encodedFrame(320, 240);
    // The whole byte stream sent after the start reply: the broken pieces in order, then the two
    // complete frames.
    Bytes stream;

    HostileStream() {
        // The good frame as packets, with height 240 and width 320.
        const Bytes good = framePacketsOf(data, 240, 320);
        // Split into packets so its first packet can be sent alone, ahead of the oversized one.
        const std::vector<Bytes> goodPackets = packetsOf(good);
        // Long enough to hold a whole good frame: should the framer not pass it over, that frame
        // would come out of it.
        const Bytes oversized = oversizedPacket(good);
        // A frame opened with height 240 and width 320, then built from 25 packets of 4096 bytes
        // and a closing packet. It never appears among the saved frames, so the reader must drop
        // it whole.
        Bytes tooLarge = packet(0, 126, 0, 240, 320);
        for (int i = 0; i < 25; ++i) {
            tooLarge = concat({tooLarge, packet(1, 4096)});
        }
        tooLarge = concat({tooLarge, packet(2, 18)});

        // Bytes the framer must skip or reject one after another, before any complete frame.
        stream = concat({
            Bytes{0x00, 0x05, 0x09, 0xFF, 0xEE},  // not a frame packet
            Bytes{0x00, 0x00, 0x07},              // Length 0, taken as 3
            packet(0, 10),                        // FirstPacket shorter than its header
            packet(2, 5),                         // LastPacket shorter than its header
            goodPackets.front(), oversized,       // a frame cut by an oversized packet ...
        });
        // The good frame's remaining packets, which arrive after the oversized packet has broken
        // that frame.
        for (std::size_t i = 1; i < goodPackets.size(); ++i) {
            stream = concat({stream, goodPackets[i]});  // ... whose rest is ignored
        }
        // After the too-large frame come the frame with height 0, which is complete but does not
        // decode, and then the good frame. These two are the only frames the run may count.
        stream = concat({stream, tooLarge, framePacketsOf(data, 0, 320), good});
    }
};

// The hostile stream is sent whole, in 1000-byte pieces and in 4097-byte pieces. The same two
// frames must come out each time, so the framer's result cannot depend on where receives split.
TEST_F(Cli, RecordSurvivesAHostileStreamAndKeepsTheGoodFrames) {
    const HostileStream hostile;
    for (const std::size_t piece : {hostile.stream.size(), std::size_t{1000}, std::size_t{4097}}) {
        SCOPED_TRACE(piece);
        // A folder two levels below scratch() that does not exist yet; record must create both
        // levels.
        const fs::path folder = scratch() / ("new-" + std::to_string(piece)) / "frames";
        const FakeCamera camera(afterLogon(
            {Expect{11}, Send{ack(1)}, SendSplit{hostile.stream, piece, 0ms}, Expect{4}}));
        const Run run = cli(at(camera, {"record", folder.string(), "--frames", "2"}));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // Frames are numbered from 1 in six digits, in the order they came.
        EXPECT_EQ(namesIn(folder),
                  (std::vector<std::string>{"frame-000001.jpg", "frame-000002.jpg"}));
        // The height-0 frame is still written byte for byte, so record saves frames without
        // decoding them.
        EXPECT_EQ(readBytes(folder / "frame-000001.jpg"), imageOf(0, 320, hostile.data));
        EXPECT_EQ(readBytes(folder / "frame-000002.jpg"), imageOf(240, 320, hostile.data));
        // After the second frame the CLI stops the stream, as sequence 2.
        EXPECT_EQ(sentAfterLogon(camera),
                  concat({bytesOf(p::buildStartStream(1, 42)), bytesOf(p::buildStopStream(2))}));
    }
}

#ifndef _WIN32
TEST_F(Cli, RecordIntoAVideoFileKeepsEveryCompleteFrameAsReceived) {
    // Three pictures, then the camera closes in the middle of a fourth: the three are kept in a
    // playable file and the run reports the closed connection.
    std::vector<Bytes> images;
    // The start reply leads the stream, so the Ack and the first frames can arrive together.
    Bytes stream = ack(1);
    for (int i = 0; i < 3; ++i) {
        // A different frame number gives each picture its own payload, so order and duplicates
        // show up in the comparison.
        kestrel::camsim::ViewState view;
        view.frameNumber = static_cast<std::uint32_t>(i);
        const Bytes data = encodedFrame(320, 240, view);
        images.push_back(imageOf(240, 320, data));
        stream = concat({stream, framePacketsOf(data, 240, 320)});
    }
    // A fourth frame, of which only the first half is sent in the rows where the camera closes.
    const Bytes cut = framePacketsOf(encodedFrame(320, 240), 240, 320);
    struct Row {
        const char* name;
        bool closes;
    };
    // Each container is tried with a clean end and with the camera closing mid-frame.
    for (const Row row : {Row{"take.mkv", false}, Row{"take.avi", false}, Row{"cut.mkv", true},
                          Row{"cut.avi", true}}) {
        SCOPED_TRACE(row.name);
        const fs::path file = scratch() / row.name;
        // Closing rows send half of the fourth frame and close. The other rows wait for the 4-byte
        // stop request.
        const std::vector<Step> rest =
            row.closes ? std::vector<Step>{Send{head(cut, cut.size() / 2)}, Close{}}
                       : std::vector<Step>{Expect{4}};
        std::vector<Step> script{Expect{11}, Send{stream}};
        script.insert(script.end(), rest.begin(), rest.end());
        const FakeCamera camera(afterLogon(script));
        const Run run =
            cli(at(camera, {"record", file.string(), "--frames", row.closes ? "5" : "3"}));
        EXPECT_EQ(run.status, row.closes ? 1 : 0);
        EXPECT_EQ(run.err, row.closes ? "kestrel-cli: The camera closed the connection.\n" : "");
        // In both cases, the frames stored in the file are the three payloads as received.
        EXPECT_EQ(packetsIn(file), images);
        // The file must also read as a valid video of three frames, and play without errors, even
        // when the run ended on a closed connection.
        EXPECT_EQ(probeVideo(file).frames, 3);
        EXPECT_EQ(playErrors(file), "");
    }
    // Only the four videos remain: no temporary files from recording and no settings folder.
    EXPECT_EQ(namesIn(scratch()),
              (std::vector<std::string>{"cut.avi", "cut.mkv", "take.avi", "take.mkv"}));
}
#endif

TEST_F(Cli, ATimedRunWithoutAnyFrameFails) {
    // The camera accepts the stream but sends no frame, then waits for the stop.
    const FakeCamera camera(afterLogon({Expect{11}, Send{ack(1)}, Expect{4}}));
    // A fractional number of seconds is accepted; 1.5 passes without a usage error.
    const Run run = cli(at(camera, {"stats", "--seconds", "1.5"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("No complete frame came."), std::string::npos) << run.err;
}

// stats reads the hostile stream for 3 seconds and reports on the output stream.
TEST_F(Cli, StatsCountFramesAndDecodeFailures) {
    const HostileStream hostile;
    // The Ack and the hostile stream go in one send, then the camera sends nothing more.
    const FakeCamera camera(afterLogon({Expect{11}, Send{concat({ack(1), hostile.stream})}}));
    const Run run = cli(at(camera, {"stats", "--seconds", "3"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Both complete frames carry the same payload under a header of the same size, so min, average
    // and max are all this size.
    const std::size_t size = imageOf(240, 320, hostile.data).size();
    // Two complete frames, and the byte count is exactly the hostile stream's size: the Ack is not
    // counted. The height-0 frame counts as the one decode failure.
    const std::vector<std::string> lines{
        "frames           2 in ",
        "bytes            " + std::to_string(hostile.stream.size()) +
            " received (stream packets, headers included), ",
        "frame size       min " + std::to_string(size) + ", avg " + std::to_string(size) +
            ", max " + std::to_string(size) + " bytes\n",
        "decode time      avg ", "decode failures  1\n"};
    for (const std::string& line : lines) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin\n" << run.out;
    }
}

// ---- Settings: read, never written

// The settings file is the store on Linux; the registry store is tested in test_settings_values.
#ifndef _WIN32
TEST_F(Cli, StoredSettingsAreReadAndLeftAsTheyWere) {
    // The file header and the key the CLI reads its settings from. A file whose key differs is
    // treated as if nothing were stored.
    const std::string head = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Pellworth\\Kestrel]\n";
    const fs::path passwordFile = scratch() / "password";
    // Only the first line of the file is the password, and its carriage return is not part of it.
    writeText(passwordFile, "from the file\r\nsecond line\n");
    struct Row {
        const char* what;
        std::optional<std::string> stored;  // the settings file, when there is one
        std::vector<std::string> options;
        std::string user;
        std::string password;
    };
    // Stored values take the place of the defaults (user admin, password lanterns), and options
    // take the place of stored values.
    const Row rows[] = {
        {"nothing stored",
         std::nullopt,
         {"--address", "127.0.0.1", "--port", "PORT"},
         "admin",
         "lanterns"},
        {"stored texts",
         head + "\"Address\"=\"127.0.0.1\"\n\"User\"=\"operator\"\n\"Password\"=\"stored pw\"\n"
                "\"Port\"=\"PORT\"\n",
         {},
         "operator",
         "stored pw"},
        {"options over stored texts",
         head + "\"Address\"=\"10.9.9.9\"\n\"User\"=\"operator\"\n\"Password\"=\"stored pw\"\n",
         {"--address", "127.0.0.1", "--port", "PORT", "--user", "visitor", "--password-file",
          passwordFile.string()},
         "visitor",
         "from the file"},
        {"a file without the key",
         std::string("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Other]\n\"User\"=\"x\"\n"),
         {"--address", "127.0.0.1", "--port", "PORT"},
         "admin",
         "lanterns"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts without a settings folder, and the previous row's file is gone.
        fs::remove_all(config());
        // Logon accepted, then the 4-byte reset acknowledged.
        const FakeCamera camera(
            {Expect{p::kLogonSize}, Send{logonReply(p::Ack)}, Expect{4}, Send{ack(1)}});
        // Puts the camera's port in place of the first "PORT". The port is known only once the
        // camera is listening, so rows cannot hold it as text.
        const auto withPort = [&](std::string text) {
            if (const auto at = text.find("PORT"); at != std::string::npos) {
                text.replace(at, 4, camera.portText());
            }
            return text;
        };
        std::optional<std::string> stored;
        if (row.stored) {
            stored = withPort(*row.stored);
            writeText(settingsFile(), *stored);
        }
        std::vector<std::string> args;
        for (const std::string& option : row.options) {
            args.push_back(withPort(option));
        }
        // Every row runs reset, so only the Logon's user and password vary.
        args.emplace_back("reset");

        const Run run = cli(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(camera.waitFinished());
        const Bytes received = camera.received();
        ASSERT_GE(received.size(), p::kLogonSize);
        // The Logon carries the user and password, so comparing it with the builder's bytes for
        // sequence 0 shows which values were chosen.
        EXPECT_EQ(Bytes(received.begin(), received.begin() + p::kLogonSize),
                  bytesOf(p::buildLogon(0, row.user, row.password)));
        if (stored) {
            // The settings file must be unchanged byte for byte, with nothing added beside it.
            EXPECT_EQ(readText(settingsFile()), *stored);
            EXPECT_EQ(namesIn(settingsFile().parent_path()),
                      std::vector<std::string>{"Kestrel.reg"});
        } else {
            // When nothing was stored, the run must not create the settings folder either.
            EXPECT_FALSE(fs::exists(config()));
        }
    }
}

// With IfAbsent::Fail, the store finds nothing when there is no file, when the key is missing or
// when the file does not parse. It leaves the given texts as they were and creates nothing.
TEST_F(Cli, ReadOnlyOpenCreatesNothing) {
    using kestrel::settings::IfAbsent;
    struct Row {
        const char* what;
        std::optional<std::string> file;
    };
    const Row rows[] = {
        {"no file, no folder", std::nullopt},
        {"a file without the key", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Other]\n"},
        {"an unreadable file", "not a settings file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(config());
        if (row.file) {
            writeText(settingsFile(), *row.file);
        }
        kestrel::settings::SettingsStore store(settingsFile());
        const std::string_view names[] = {"User"};
        // Asking for User finds no values in any of the three cases.
        EXPECT_TRUE(store.readTexts(names, IfAbsent::Fail).empty());
        kestrel::settings::ConnectionTexts texts{"", "admin", "lanterns", "1600"};
        // The user default stays "admin", because nothing was found to take its place.
        loadSettings(texts, store, IfAbsent::Fail);
        EXPECT_EQ(texts.user, "admin");
        if (row.file) {
            // Even a file that does not parse is left exactly as written.
            EXPECT_EQ(readText(settingsFile()), *row.file);
            EXPECT_EQ(namesIn(settingsFile().parent_path()),
                      std::vector<std::string>{"Kestrel.reg"});
        } else {
            EXPECT_FALSE(fs::exists(config()));
        }
    }
}

#endif

}  // namespace
