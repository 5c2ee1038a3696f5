// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/cli/options.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "connection/socket.h"
#include "tools/bridge/config.h"
#include "video/recording.h"

namespace kestrel::cli {

namespace {

// Printed after a usage error, above the hint to try --help; usageLine returns it as it stands.
constexpr std::string_view kUsageLine =
    "Usage: kestrel-cli [--address A] [--port P] [--user U] [--password-file F] [--verbose] "
    "COMMAND...";

// helpText puts the camera's own command table right after this text, then kHelpTail, so it ends
// at the COMMANDS heading.
constexpr std::string_view kHelpHead = R"(NAME
    kestrel-cli - drive a Kestrel pan/tilt network camera from a shell

SYNOPSIS
    kestrel-cli [--address A] [--port P] [--user U] [--password-file F]
                [--verbose] COMMAND...
    kestrel-cli --help | --version

DESCRIPTION
    Connects to the camera, logs on once and runs the COMMANDs in the order
    given, all on that one connection, sending exactly what the Kestrel window
    sends for the same controls. The whole command line is checked before
    anything is sent, and each value against the camera's range once logged
    on; then the first command that fails ends the run. A file that cannot
    be written is named with the system's reason; one that plainly cannot be
    (a missing folder, a read-only file or disk) fails before the stream is
    started.

    Address, port, user and password that are not given come from the
    settings the window stored last; the settings file is only read, never
    created or changed. Without stored settings the defaults are port 1600,
    user admin and password lanterns, and no address.

    The stream commands (snapshot, record, stats) start the stream, read it
    as fast as the camera sends, then stop it and drain what is still on its
    way before the next command runs.

COMMANDS
)";

// What --help says after the camera's own commands.
constexpr std::string_view kHelpTail = R"(    snapshot FILE
        Saves the first complete frame to FILE, byte for byte as received.
    record FILE.mkv|FILE.avi --frames N
    record FILE.mkv|FILE.avi --seconds S
        Records N frames or S seconds into one video file that any player
        opens: Motion-JPEG in Matroska (.mkv) or AVI (.avi), each frame byte
        for byte as received and stamped with the time it arrived. The file
        takes its name only when the recording ends, Ctrl-C included; should
        the disk fill up, the recording ends there and keeps what it has.
    record DIR --frames N
    record DIR --seconds S
        Saves each complete frame as DIR/frame-000001.jpg, frame-000002.jpg,
        and so on, for N frames or S seconds. DIR is created if absent; files
        of the same names already there are replaced.
    stats --seconds S
        Watches the stream for S seconds and prints frames and bytes per
        second (every byte received: the stream's packets with their
        headers), frame sizes (min/avg/max, the JPEG images alone), decode
        time per frame (avg/max) and the number of frames that failed to
        decode.
    serve [--listen ADDRESS:PORT] [--token-file F] [--max-clients N]
          [--camera NAME=ADDRESS[:PORT] [--user U] [--password-file F]]...
          [--rtsp-port N|off] [--onvif-user U --onvif-password-file F]
          [--no-discovery] [--config FILE]
        Shares the camera over HTTP until interrupted (the last command):
        GET /stream.mjpg (Motion-JPEG), GET /snapshot.jpg, POST /api/move/up
        (and down, left, right), /api/light/on|off, /api/brightness/N,
        /api/size/WxH, /api/reset, GET /api/status, and a page at /; also
        GET /metrics (Prometheus) and /healthz.
        Listens on 127.0.0.1:8080 unless told otherwise; any address but
        loopback needs --token-file F, whose first line is a token the
        clients send as "Authorization: Bearer TOKEN" or "?token=TOKEN".
        At most N viewers watch at once (64 unless told); the next is told
        to come back later. The camera streams only while someone watches.
        A camera that goes away is logged on to again, after 1 s, 2 s, 4 s
        and so on up to 30 s, while its viewers stay connected; a camera
        that refuses the logon ends the bridge.
        Each --camera adds a camera under /NAME/ (the same paths below it),
        with the user and password file that follow it; / then shows every
        camera. Without --camera the one camera is the one the options above
        name. --config FILE reads the same from a file (see the manual);
        options on the command line win.
        RTSP: the live stream also as Motion-JPEG over RTP, TCP or UDP, at
        rtsp://ADDRESS:8554/stream (rtsp://ADDRESS:8554/NAME for each
        --camera), port N with --rtsp-port N, none with --rtsp-port off.
        Its clients give the bridge's own user and password by digest,
        --onvif-user U and --onvif-password-file F (never the camera's);
        needed unless on loopback, where without them anyone may watch.
        Camera services (ONVIF: device, media, PTZ) at
        /onvif/device_service, for video-management systems to find, show
        and steer the cameras, their requests signed (WS-Security) with the
        same user and password; found by WS-Discovery on UDP 3702 unless
        --no-discovery.
        RTSP_NOTE

OPTIONS
    --address A        camera IPv4 address
    --port P           camera TCP port
    --user U           user name
    --password-file F  file whose first line is the password; the password is
                       never taken from the command line
    --verbose          log each request and reply on standard error, and add
                       the system's reason to a connection that fails
    --help             show this text
    --version          show the version

EXIT STATUS
    0    every command succeeded
    1    a command failed; the reason is on standard error
    2    the command line was not understood
    130  interrupted (Ctrl-C); the stream was stopped first

EXAMPLES
    kestrel-cli --address 192.168.0.90 move left move left snapshot left.jpg
    kestrel-cli --password-file ~/.kestrel-pass size 640x480 stats --seconds 10
)";

// Longest stream command accepted: a typo in S should not mean a week of recording.
constexpr double kMaxSeconds = 24.0 * 60.0 * 60.0;
// Upper bound for --frames, checked by limit; together with kMaxSeconds it keeps a mistyped number
// from starting a stream that never ends.
constexpr std::uint64_t kMaxFrames = 1'000'000'000;

// An option word split at its first '=': "--port=1700" is --port with the value 1700.
struct OptionWord {
    // The option as typed, up to but not including the first '='.
    std::string_view name;
    // Everything after the first '=', which may be empty ("--user=" gives an empty value) and is
    // then still a value given, not a missing one.
    std::optional<std::string_view> inlineValue;
};

OptionWord splitOption(std::string_view word) {
    if (const auto equals = word.find('='); equals != std::string_view::npos) {
        return {word.substr(0, equals), word.substr(equals + 1)};
    }
    return {word, std::nullopt};
}

// Whether the name ends in a picture file's extension (.jpg, .png, ...), in any case.
bool namesPicture(std::string_view name) {
    // The last dot starts the extension only if no '/' or '\\' comes after it: "shots.v2/out"
    // names a folder, not a picture, and gives false.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || name.find_first_of("/\\", dot) != std::string_view::npos) {
        return false;
    }
    // Lowered through unsigned char, since tolower on a negative char is undefined; "Frame.JPG"
    // becomes "jpg".
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // A name without an extension, or with any other one, is left for record to treat as a folder.
    for (const std::string_view picture :
         {"jpg", "jpeg", "jpe", "png", "bmp", "gif", "tif", "tiff", "webp"}) {
        if (extension == picture) {
            return true;
        }
    }
    return false;
}

// The whole text must be a number: from_chars takes no sign '+', no spaces and no trailing text
// ("12x" stops at 'x' and is refused), and a value too big for Number comes back as an error, so
// both give nullopt.
template <typename Number>
std::optional<Number> parseInteger(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Seconds as a plain decimal number, above zero and at most a day; whole milliseconds.
std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text) {
    // Only digits and dots get through, so from_chars never sees a sign, an exponent, "inf" or
    // "nan"; "1.2.3" passes here but stops after "1.2" and is refused below.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos) {
        return std::nullopt;
    }
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The bound is inclusive: "86400" is accepted, "86400.1" is not.
    if (error != std::errc{} || end != text.data() + text.size() || !(seconds <= kMaxSeconds)) {
        return std::nullopt;
    }
    // Rounded to the nearest millisecond: "2.5" gives 2500 ms, while "0.0001" gives 0.1 ms, rounds
    // to 0 and is refused just below.
    const auto ms = std::chrono::milliseconds(std::llround(seconds * 1000.0));
    if (ms.count() <= 0) {
        return std::nullopt;
    }
    return ms;
}

// Walks the words once with a cursor; each handler takes the words it needs by moving the cursor
// on, and the first error stops the walk and becomes the usage error.
class Parser {
public:
    explicit Parser(std::span<const std::string> args) : args_(args) {}

    // Options and commands may be mixed in any order, since each word is sorted by its "--" prefix
    // alone; a command's own operands and options are taken by the command handler before the loop
    // looks again.
    ParsedArguments run() {
        ParsedArguments parsed;
        while (at_ < args_.size() && error_.empty()) {
            // The cursor moves past the word before dispatch, so handlers start at the word after
            // it.
            const std::string_view word = args_[at_++];
            if (word.starts_with("--")) {
                option(word, parsed.invocation);
            } else {
                command(word, parsed.invocation);
            }
        }
        // --help or --version alone is a complete command line; an empty one is refused here.
        if (error_.empty() && !parsed.invocation.help && !parsed.invocation.version &&
            parsed.invocation.commands.empty()) {
            error_ = "no command given";
        }
        parsed.usageError = std::move(error_);
        return parsed;
    }

private:
    // The next word, or an error naming what it was wanted for.
    std::optional<std::string_view> operand(std::string_view forWhat) {
        // Takes the next word whatever it is, even one starting with "--", so "snapshot --verbose"
        // names a file called --verbose.
        if (at_ >= args_.size()) {
            error_ = std::string(forWhat) + " is missing";
            return std::nullopt;
        }
        return args_[at_++];
    }

    // "--name value" or "--name=value"; `word` is the option as typed.
    std::optional<std::string_view> optionValue(std::string_view word,
                                                std::optional<std::string_view> inlineValue) {
        // A value written after '=' is used even when empty; only "--name" with nothing after it
        // asks for the next word.
        if (inlineValue) {
            return inlineValue;
        }
        // For example "--port" as the last word gives "the value of --port is missing".
        return operand("the value of " + std::string(word));
    }

    void option(std::string_view word, Invocation& invocation) {
        const auto [name, inlineValue] = splitOption(word);
        // The three flags refuse any '=', so "--verbose=1" is a usage error and not silently
        // taken.
        const bool flag = name == "--help" || name == "--version" || name == "--verbose";
        if (flag && inlineValue) {
            error_ = std::string(name) + " takes no value";
            return;
        }
        if (name == "--help") {
            invocation.help = true;
            return;
        }
        if (name == "--version") {
            invocation.version = true;
            return;
        }
        if (name == "--verbose") {
            invocation.verbose = true;
            return;
        }
        // Refused whatever follows; the error ends the walk, so a value after it is never read as
        // a command.
        if (name == "--password") {
            error_ =
                "the password is not taken from the command line (others could see it); "
                "use --password-file F";
            return;
        }
        // Points at the Invocation field to fill; it stays null for --password-file, which is
        // stored before *text is reached.
        std::optional<std::string>* text = nullptr;
        if (name == "--address") {
            text = &invocation.address;
        } else if (name == "--port") {
            text = &invocation.port;
        } else if (name == "--user") {
            text = &invocation.user;
        } else if (name != "--password-file") {
            error_ = "unknown option " + std::string(name);
            return;
        }
        const auto value = optionValue(name, inlineValue);
        if (!value) {
            return;
        }
        // Only the path is kept here; run reads the file later and reports its failure itself.
        if (name == "--password-file") {
            invocation.passwordFile = std::filesystem::path(*value);
            return;
        }
        // Range-checked only: the port is stored as the text typed, so "01700" passes as 1700 and
        // is kept as "01700".
        if (name == "--port") {
            const auto port = parseInteger<unsigned>(*value);
            if (!port || *port < 1 || *port > 65535) {
                error_ = "--port takes a number from 1 to 65535";
                return;
            }
        }
        *text = std::string(*value);
    }

    // The camera's command table is asked first, so its names take precedence over snapshot,
    // record, serve and stats.
    void command(std::string_view word, Invocation& invocation) {
        if (const camera::CommandInfo* info = camera::commandNamed(word)) {
            std::string_view value;
            // Commands of kind None take no operand; the others take exactly the next word, and
            // the table's operand text names it in the missing-word error.
            if (info->kind != camera::ValueKind::None) {
                const auto operandGiven = operand(info->operand);
                if (!operandGiven) {
                    return;
                }
                value = *operandGiven;
            }
            // error_ is passed along with the value, and a command is added only when one comes
            // back.
            if (auto command = camera::withValue(*info, value, error_)) {
                invocation.commands.emplace_back(*command);
            }
        } else if (word == "snapshot") {
            // The path is stored without any check on it here.
            const auto file = operand("the FILE of snapshot");
            if (file) {
                invocation.commands.emplace_back(SnapshotCommand{std::filesystem::path(*file)});
            }
        } else if (word == "record") {
            record(invocation);
        } else if (word == "serve") {
            serve(invocation);
        } else if (word == "stats") {
            // limit accepts --frames as well, so stats refuses it here; frames is at least 1 when
            // given, so frames > 0 means --frames was used.
            const auto duration = limit("stats");
            if (!duration) {
                return;
            }
            if (duration->frames > 0) {
                error_ = "stats takes --seconds S";
                return;
            }
            invocation.commands.emplace_back(StatsCommand{duration->duration});
        } else {
            error_ = "unknown command " + std::string(word);
        }
    }

    // limit fills exactly one of the two; the other stays zero, which is how record and stats tell
    // them apart.
    struct Limit {
        std::uint64_t frames = 0;
        std::chrono::milliseconds duration{0};
    };

    // The "--frames N" or "--seconds S" that must follow a stream command.
    std::optional<Limit> limit(std::string_view commandName) {
        // stats only knows --seconds, so its message leaves --frames out.
        const std::string missing =
            std::string(commandName) +
            (commandName == "stats" ? " needs --seconds S" : " needs --frames N or --seconds S");
        if (at_ >= args_.size()) {
            error_ = missing;
            return std::nullopt;
        }
        // Only peeks: the word is consumed just once it is known to be --frames or --seconds, so
        // "record out.mkv snapshot x" fails with the missing message.
        const auto [name, inlineValue] = splitOption(args_[at_]);
        if (name != "--frames" && name != "--seconds") {
            error_ = missing;
            return std::nullopt;
        }
        ++at_;
        const auto value = optionValue(name, inlineValue);
        if (!value) {
            return std::nullopt;
        }
        Limit result;
        // Frames are a whole number from 1 to kMaxFrames; 0, a fraction or a sign fail.
        if (name == "--frames") {
            const auto frames = parseInteger<std::uint64_t>(*value);
            if (!frames || *frames < 1 || *frames > kMaxFrames) {
                error_ = "--frames takes a whole number from 1";
                return std::nullopt;
            }
            result.frames = *frames;
        } else {
            // Seconds go through parseSeconds, whose limits the message repeats.
            const auto duration = parseSeconds(*value);
            if (!duration) {
                error_ = "--seconds takes a number of seconds above 0, at most 86400";
                return std::nullopt;
            }
            result.duration = *duration;
        }
        return result;
    }

    // Gathers serve's own options into `given` until a word it does not know, reads any config
    // file into `serve` as the base, then lays the command-line values over it, so the command
    // line wins.
    void serve(Invocation& invocation) {
        ServeCommand serve;
        // What the command line says, over what a config file says.
        ServeCommand given;
        // The config file is read only after all options, wherever --config appears among them.
        std::optional<std::filesystem::path> config;
        // These flags record which options were typed, since the values left by the setters cannot
        // tell "given" from "default".
        bool listenGiven = false;
        bool maxGiven = false;
        bool rtspGiven = false;
        bool noDiscovery = false;
        // Stops at the first word that is not one of serve's options; that word then meets the
        // "last command" check below, so even "serve --verbose" is refused.
        while (at_ < args_.size() && args_[at_].starts_with("--")) {
            const auto [name, inlineValue] = splitOption(args_[at_]);
            if (name != "--listen" && name != "--token-file" && name != "--max-clients" &&
                name != "--camera" && name != "--config" && name != "--user" &&
                name != "--password-file" && name != "--rtsp-port" && name != "--onvif-user" &&
                name != "--onvif-password-file" && name != "--no-discovery") {
                break;
            }
            // Consumed only once recognised, so the break above leaves the word in place.
            ++at_;
            if (name == "--no-discovery") {
                if (inlineValue) {
                    error_ = "--no-discovery takes no value";
                    return;
                }
                noDiscovery = true;
                continue;
            }
            const auto value = optionValue(name, inlineValue);
            if (!value) {
                return;
            }
            if (name == "--token-file") {
                given.tokenFile = std::filesystem::path(*value);
            } else if (name == "--max-clients") {
                // Each setter returns an empty text on success and an error otherwise; the check
                // after the chain returns on any of them.
                error_ = bridge::setMaxClients(*value, given);
                maxGiven = true;
            } else if (name == "--listen") {
                error_ = bridge::setListen(*value, given);
                listenGiven = true;
            } else if (name == "--camera") {
                // --user and --password-file after this apply to the camera it adds, the last one
                // in given.cameras.
                error_ = bridge::addCamera(*value, given);
            } else if (name == "--config") {
                config = std::filesystem::path(*value);
            } else if (name == "--rtsp-port") {
                error_ = bridge::setRtspPort(*value, given);
                rtspGiven = true;
            } else if (name == "--onvif-user") {
                given.onvifUser = std::string(*value);
            } else if (name == "--onvif-password-file") {
                given.onvifPasswordFile = std::filesystem::path(*value);
            } else if (given.cameras.empty()) {
                error_ = std::string(name) + " in serve belongs to a --camera before it";
            } else if (name == "--user") {
                given.cameras.back().user = std::string(*value);
            } else {
                given.cameras.back().passwordFile = std::filesystem::path(*value);
            }
            if (!error_.empty()) {
                return;
            }
        }
        // The file fills `serve` first; the overlays below then replace only what the command line
        // gave.
        if (config) {
            error_ = bridge::readConfig(*config, serve, bridge::systemEnvironment);
            if (!error_.empty()) {
                return;
            }
        }
        if (listenGiven) {
            serve.address = given.address;
            serve.port = given.port;
        }
        if (maxGiven) {
            serve.maxClients = given.maxClients;
        }
        if (given.tokenFile) {
            serve.tokenFile = given.tokenFile;
        }
        if (rtspGiven) {
            serve.rtspPort = given.rtspPort;
        }
        if (noDiscovery) {
            serve.discovery = false;
        }
        // An empty user means none was typed, so "--onvif-user=" cannot clear one from the config
        // file.
        if (!given.onvifUser.empty()) {
            serve.onvifUser = given.onvifUser;
        }
        if (given.onvifPasswordFile) {
            serve.onvifPasswordFile = given.onvifPasswordFile;
        }
        // Both or neither, after merging: a user "ops" with no password file, or a file with no
        // user, is refused.
        if (serve.onvifUser.empty() != !serve.onvifPasswordFile) {
            error_ = "--onvif-user and --onvif-password-file go together";
            return;
        }
        // Command-line cameras are added after the config file's; a name already in the file is an
        // error, never an override.
        for (bridge::CameraConfig& camera : given.cameras) {
            for (const bridge::CameraConfig& other : serve.cameras) {
                if (other.name == camera.name) {
                    error_ = "--camera " + camera.name + " is named in the config file too";
                    return;
                }
            }
            serve.cameras.push_back(std::move(camera));
        }
        // Checked on the merged result, so a token file from either source lets a non-loopback
        // address through.
        if (!bridge::isLoopback(serve.address) && !serve.tokenFile) {
            error_ = "serve on " + serve.address +
                     " needs --token-file F: anyone who can reach it could steer the camera";
            return;
        }
        // Anything left after serve's options, option or command, fails here.
        if (at_ < args_.size()) {
            error_ = "serve runs until interrupted: it must be the last command";
            return;
        }
        invocation.commands.emplace_back(std::move(serve));
    }

    // Checks the target's name before the limit, so a wrong name is reported even when the limit
    // is missing too.
    void record(Invocation& invocation) {
        const auto target = operand("the FILE or DIR of record");
        if (!target) {
            return;
        }
        // Other video formats are refused with the recording code's own message.
        if (video::namesOtherVideoFormat(*target)) {
            error_ = std::string(video::kUnknownRecordingFormat);
            return;
        }
        if (namesPicture(*target)) {
            // Else a folder of that name would be made, which is never what was meant.
            error_ =
                "record writes a video file (FILE.mkv or FILE.avi) or a folder of JPEG files "
                "(DIR), not " +
                std::string(*target) + "; to save one frame there, use snapshot " +
                std::string(*target);
            return;
        }
        // The limit must follow the target directly.
        const auto how = limit("record");
        if (!how) {
            return;
        }
        // Exactly one of frames and duration is non-zero, as limit set them.
        invocation.commands.emplace_back(
            RecordCommand{std::filesystem::path(*target), how->frames, how->duration});
    }

    // A view of the caller's words; the Parser is used within parseArguments while they are still
    // alive.
    std::span<const std::string> args_;
    // Index of the next word not yet taken.
    std::size_t at_ = 0;
    // The first error; empty means none so far, and run and every handler stop once it is set.
    std::string error_;
};

}  // namespace

// A new Parser for each call, so no state carries from one command line to the next.
ParsedArguments parseArguments(std::span<const std::string> args) {
    return Parser(args).run();
}

std::string_view usageLine() {
    return kUsageLine;
}

// Built once on first call into a function-local static and returned as a view of it, which stays
// valid for the rest of the program.
std::string_view helpText() {
    // The camera's commands as the table describes them, between kestrel-cli's own words.
    static const std::string text = [] {
        std::string help(kHelpHead);
        // Each command gets its synopsis at four spaces and each line of its help at eight; "a\nb"
        // gives two lines, and a trailing '\n' adds none, since the loop stops when nothing is
        // left.
        for (const camera::CommandInfo& info : camera::commands()) {
            help += "    " + camera::synopsis(info) + "\n";
            std::string_view lines = info.help;
            while (!lines.empty()) {
                const auto end = lines.find('\n');
                help += "        ";
                help += lines.substr(0, end);
                help += "\n";
                // Without a newline the rest is the last line, and the empty view ends the loop.
                lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
            }
        }
        help += kHelpTail;
        // What this build of serve leaves out.
        constexpr std::string_view kNote = "        RTSP_NOTE\n";
#ifdef _WIN32
        // kHelpTail holds the marker line, so find always succeeds here; on Windows it becomes a
        // note on what serve leaves out.
        help.replace(help.find(kNote), kNote.size(),
                     "        RTSP, the camera services and discovery are Linux-only for now:\n"
                     "        on Windows serve offers HTTP alone.\n");
#else
        // Elsewhere the marker line, newline included, is removed and nothing takes its place.
        help.erase(help.find(kNote), kNote.size());
#endif
        return help;
    }();
    return text;
}

}  // namespace kestrel::cli
