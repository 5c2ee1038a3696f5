// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/cli/cli.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <variant>

#include "camera/session.h"
#include "connection/messages.h"
#include "connection/socket.h"
#include "settings/connection_settings.h"
#include "settings/settings_store.h"
#include "tools/bridge/bridge.h"
#include "tools/cli/options.h"
#include "tools/cli/runner.h"
#include "tools/common/licence.h"
#include "tools/common/secret_file.h"

namespace kestrel::cli {

namespace {

// The system's socket library, started for a run and cleaned up after it, as the window does.
class SocketLibrary {
public:
    SocketLibrary() { connection::SocketsStartup(); }
    ~SocketLibrary() { connection::SocketsCleanup(); }
    SocketLibrary(const SocketLibrary&) = delete;
    SocketLibrary& operator=(const SocketLibrary&) = delete;
};

// The window's words for an empty address, and then where an address comes from.
std::string noAddressKnown() {
    return std::string(connection::text::InvalidIpAddress) +
           " No camera address is known: give one with --address A, or connect once in the "
           "Kestrel window, which stores it.";
}

// The bridge's cameras: each takes what it does not say from the options and stored settings.
int serveCameras(const ServeCommand& serve, const settings::ConnectionTexts& texts,
                 const Reporter& reporter) {
    bridge::ServeOptions options = serve;
    if (options.cameras.empty()) {
        options.cameras.push_back({"", texts.address, texts.port, texts.user, texts.password, {}});
    }
    for (bridge::CameraConfig& camera : options.cameras) {
        if (camera.port.empty()) {
            camera.port = texts.port;
        }
        if (camera.user.empty()) {
            camera.user = texts.user;
        }
        if (!camera.passwordFile && camera.password.empty()) {
            camera.password = texts.password;
        }
    }
    const bridge::Host host{[&reporter](std::string_view text) { reporter.message(text); },
                            reporter.interrupted, KESTREL_VERSION};
    return bridge::serve(options, host);
}

int run(const Invocation& invocation, const Reporter& reporter) {
    // The stored texts, read without creating or changing anything.
    settings::SettingsStore store;
    settings::ConnectionTexts texts =
        settings::loadConnectionTexts(store, settings::IfAbsent::Fail);
    if (invocation.address) {
        texts.address = *invocation.address;
    }
    if (invocation.port) {
        texts.port = *invocation.port;
    }
    if (invocation.user) {
        texts.user = *invocation.user;
    }
    if (invocation.passwordFile) {
        tools::SecretRead read = tools::readSecretFile(*invocation.passwordFile, "password");
        if (!read.failure.empty()) {
            reporter.message(read.failure);
            return kExitFailure;
        }
        texts.password = std::move(read.secret);
    }

    const bool serveOnly = invocation.commands.size() == 1 &&
                           std::holds_alternative<ServeCommand>(invocation.commands.front());
    if (texts.address.empty() &&
        !(serveOnly && !std::get<ServeCommand>(invocation.commands.front()).cameras.empty())) {
        reporter.message(noAddressKnown());
        return kExitFailure;
    }
    // The bridge logs on by itself, to each of its cameras.
    if (invocation.commands.size() == 1) {
        if (const auto* serve = std::get_if<ServeCommand>(&invocation.commands.front())) {
            return serveCameras(*serve, texts, reporter);
        }
    }

    // Streams are read as fast as they come, a burst of packets at a time.
    camera::Session session(camera::Receiving::InBursts);
    Runner runner(session, reporter);
    if (const std::string failure =
            runner.logOn({texts.address, texts.port, texts.user, texts.password});
        !failure.empty()) {
        reporter.message(failure);
        return kExitFailure;
    }
    // Every value is checked before the first command runs, so a bad one sends nothing at all.
    const std::int64_t maximum = session.brightnessMaximum();
    for (const Command& command : invocation.commands) {
        const auto* cameraCommand = std::get_if<camera::CameraCommand>(&command);
        if (const std::string problem =
                cameraCommand != nullptr ? camera::outOfRange(*cameraCommand, maximum) : "";
            !problem.empty()) {
            reporter.message(problem);
            return kExitFailure;
        }
    }
    for (const Command& command : invocation.commands) {
        if (const auto* serve = std::get_if<ServeCommand>(&command);
            serve != nullptr && !reporter.stopRequested()) {
            session.disconnect();
            return serveCameras(*serve, texts, reporter);
        }
        StepResult result;
        if (reporter.stopRequested()) {
            result.interrupted = true;
        } else {
            result = runner.run(command);
        }
        if (!result.failure.empty()) {
            reporter.message(result.failure);
            return kExitFailure;
        }
        if (result.interrupted) {
            reporter.message("Interrupted.");
            return kExitInterrupted;
        }
    }
    session.disconnect();
    return kExitSuccess;
}

}  // namespace

int runCli(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    return runCli(args, out, err, CliEnvironment{});
}

int runCli(std::span<const std::string> args, std::ostream& out, std::ostream& err,
           const CliEnvironment& environment) {
    const ParsedArguments parsed = parseArguments(args);
    const Invocation& invocation = parsed.invocation;
    const Reporter reporter{out, err, invocation.verbose, environment.progress,
                            environment.interrupted};
    if (!parsed.usageError.empty()) {
        reporter.message(parsed.usageError);
        err << usageLine() << "\nTry '" << kProgramName << " --help' for more.\n";
        return kExitUsage;
    }
    if (invocation.help) {
        out << helpText();
        return kExitSuccess;
    }
    if (invocation.version) {
        out << kProgramName << ' ' << KESTREL_VERSION << '\n' << tools::kLicenceStatement;
        return kExitSuccess;
    }
    const SocketLibrary sockets;
    try {
        return run(invocation, reporter);
    } catch (const std::exception& error) {
        // Only running out of memory or the like gets here; the camera's doing never throws.
        reporter.message(error.what());
        return kExitFailure;
    }
}

}  // namespace kestrel::cli
