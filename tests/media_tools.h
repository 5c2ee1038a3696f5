// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Debian's ffprobe and ffmpeg, run the way a user would, for tests of the video the programs make.

#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace kestrel::testing {

// What a shell command printed on standard output, and its exit status.
struct Ran {
    std::string out;
    int status = -1;
};

inline Ran run(const std::string& command) {
    Ran ran;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) {
        return ran;
    }
    std::array<char, 4096> chunk{};
    while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) {
        ran.out.append(chunk.data(), got);
    }
    const int status = ::pclose(pipe.release());
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

inline std::string quoted(const std::filesystem::path& path) {
    std::string text = "'";
    for (const char c : path.string()) {
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return text + "'";
}

// The video stream of a file as ffprobe sees it, frames counted by decoding them.
struct ProbedVideo {
    std::string codec;
    int width = 0;
    int height = 0;
    long frames = -1;
    std::vector<double> stamps;  // each packet's presentation time, in seconds
};

inline ProbedVideo probeVideo(const std::filesystem::path& file) {
    ProbedVideo video;
    const Ran stream =
        run("timeout 60 ffprobe -v error -select_streams v:0 -count_frames "
            "-show_entries stream=codec_name,width,height,nb_read_frames "
            "-of default=noprint_wrappers=1 " +
            quoted(file));
    std::istringstream lines(stream.out);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (key == "codec_name") {
            video.codec = value;
        } else if (key == "width") {
            video.width = std::stoi(value);
        } else if (key == "height") {
            video.height = std::stoi(value);
        } else if (key == "nb_read_frames") {
            video.frames = std::stol(value);
        }
    }
    const Ran packets =
        run("timeout 60 ffprobe -v error -select_streams v:0 "
            "-show_entries packet=pts_time -of csv=p=0 " +
            quoted(file));
    std::istringstream stamps(packets.out);
    for (std::string line; std::getline(stamps, line);) {
        if (!line.empty()) {
            video.stamps.push_back(std::stod(line));
        }
    }
    return video;
}

// Decodes every frame, as a player would, and gives what ffmpeg said about it: nothing when the
// file plays cleanly. Frames keep the file's own timestamps (no constant output rate), so that a
// variable rate is not reported as a fault of the file.
inline std::string playErrors(const std::filesystem::path& file) {
    const Ran played = run("timeout 120 ffmpeg -nostdin -v error -i " + quoted(file) +
                           " -enc_time_base -1 -f null - 2>&1");
    return played.status == 0 ? played.out : "exit " + std::to_string(played.status) + played.out;
}

// The video packets of a file, as stored, each one a frame.
inline std::vector<std::vector<std::uint8_t>> packetsIn(const std::filesystem::path& file) {
    const TempDir out;
    run("timeout 60 ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:v -c copy -f image2 " +
        quoted(out.path() / "%06d.jpg"));
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
        names.push_back(entry.path());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::vector<std::uint8_t>> packets;
    for (const auto& name : names) {
        packets.push_back(readBytes(name));
    }
    return packets;
}

}  // namespace kestrel::testing
