// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every benchmark that runs programs beside it shares, without Qt: the programs as child
// processes, waiting for them to listen, the simulated camera's timing log, a scratch folder, the
// resident memory, and reading the command line.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::bench {

// The resident memory of this process, in megabytes.
inline double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// A new folder under /tmp, removed with everything in it when this goes. path() is empty if it
// could not be made.
class ScratchDir {
public:
    ScratchDir() {
        std::string name = "/tmp/kestrel-bench-XXXXXX";
        if (mkdtemp(name.data()) != nullptr) {
            path_ = name;
        }
    }
    ~ScratchDir() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A program the benchmark runs beside it (the simulated camera, the bridge), as `args` (the
// program's path first) in a child process; waitForListener tells when it listens. It is stopped
// (with `stopSignal`, then waited for) by stop() or when this goes. Its standard error goes to
// `errorLog` if one is named, else where this process's goes.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> args, const std::string& errorLog = {},
                          int stopSignal = SIGTERM)
        : stopSignal_(stopSignal) {
        pid_ = fork();
        if (pid_ == 0) {
            if (!errorLog.empty()) {
                const int fd = open(errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0) {
                    dup2(fd, STDERR_FILENO);
                    close(fd);
                }
            }
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }

    // Waits until something accepts connections on 127.0.0.1:port, for 10 s at the most.
    static bool waitForListener(int port) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's cast
            const bool listening =
                connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(fd);
            if (listening) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&&) = delete;
    ChildProcess& operator=(ChildProcess&&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

    // Whether it still runs (the camera ends at once when it cannot listen, say).
    [[nodiscard]] bool running() {
        if (pid_ <= 0) {
            return false;
        }
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, stopSignal_);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int stopSignal_;
};

// The simulated camera's timing log (--timing-log): for each frame it sent, its number, the
// fingerprint of its data, its packets, and when its last byte left (monotonic nanoseconds).
struct SentFrame {
    std::uint64_t number = 0;
    std::uint64_t fingerprint = 0;
    std::size_t packets = 0;
    std::int64_t at = 0;
};

inline std::vector<SentFrame> readTimingLog(const std::string& path) {
    std::vector<SentFrame> frames;
    std::ifstream log(path);
    SentFrame frame;
    while (log >> frame.number >> frame.fingerprint >> frame.packets >> frame.at) {
        frames.push_back(frame);
    }
    return frames;
}

// A benchmark's command line, a word at a time: an option's name, then its value ("" when
// missing, which each benchmark's own checks then refuse).
class Arguments {
public:
    Arguments(int argc, char** argv) : words_(argv + 1, argv + argc) {}
    [[nodiscard]] bool more() const { return at_ < words_.size(); }
    std::string next() { return more() ? words_[at_++] : std::string(); }
    double number() { return std::atof(next().c_str()); }
    int integer() { return std::atoi(next().c_str()); }

private:
    std::vector<std::string> words_;
    std::size_t at_ = 0;
};

}  // namespace kestrel::bench
