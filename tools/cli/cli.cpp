#include "tools/cli/cli.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <variant>

#include "connection/socket.h"
#include "settings/connection_settings.h"
#include "settings/registry_store.h"
#include "tools/cli/bridge.h"
#include "tools/cli/options.h"
#include "tools/cli/secret_file.h"
#include "tools/cli/session.h"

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

int run(const Invocation& invocation, const Reporter& reporter) {
    // The stored texts, read without creating or changing anything.
    settings::ConnectionTexts texts = settings::defaultConnectionTexts();
    {
        settings::RegistryStore store;
        settings::loadSettings(texts, store, settings::IfAbsent::Fail);
    }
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
        SecretRead read = readSecretFile(*invocation.passwordFile, "password");
        if (!read.failure.empty()) {
            reporter.message(read.failure);
            return kExitFailure;
        }
        texts.password = std::move(read.secret);
    }

    CameraSession session(reporter);
    if (const std::string failure =
            session.logOn({texts.address, texts.port, texts.user, texts.password});
        !failure.empty()) {
        reporter.message(failure);
        return kExitFailure;
    }
    // Every value is checked before the first command runs, so a bad one sends nothing at all.
    const std::int64_t maximum = session.brightnessMaximum();
    for (const Command& command : invocation.commands) {
        const auto* brightness = std::get_if<BrightnessCommand>(&command);
        if (const std::string problem =
                brightness != nullptr ? brightnessOutOfRange(brightness->value, maximum) : "";
            !problem.empty()) {
            reporter.message(problem);
            return kExitFailure;
        }
    }
    for (const Command& command : invocation.commands) {
        if (const auto* serve = std::get_if<ServeCommand>(&command);
            serve != nullptr && !reporter.stopRequested()) {
            return runServe(session, *serve, reporter);
        }
        StepResult result;
        if (reporter.stopRequested()) {
            result.interrupted = true;
        } else {
            result = session.run(command);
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
        out << kProgramName << ' ' << KESTREL_VERSION << '\n';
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
