// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bridge's RTSP server, as its module gives it: each camera's live stream as Motion-JPEG over
// RTP (RFC 2435), over TCP or UDP. The module holds everything that needs GStreamer, so that
// kestrel-cli loads it only when it serves RTSP.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kestrel::bridge {

struct RtspMount {
    std::string path;  // "/garden"
    // Told true when a stream of this camera is made for its watchers, false when one has
    // ended, on the server's thread: as often false as true, and for a while both may run.
    std::function<void(bool)> watched;
};

struct RtspSettings {
    std::string address;
    std::uint16_t port = 0;
    // The credentials a client gives by digest; none asked when the user is empty.
    std::string user;
    std::string password;
    std::vector<RtspMount> mounts;
};

class RtspServer {
public:
    RtspServer() = default;
    virtual ~RtspServer() = default;
    RtspServer(const RtspServer&) = delete;
    RtspServer& operator=(const RtspServer&) = delete;
    RtspServer(RtspServer&&) = delete;
    RtspServer& operator=(RtspServer&&) = delete;

    // A frame for the watchers of mount `mount`, already in the form RTP/JPEG carries; from any
    // thread. Nothing happens while nobody watches.
    virtual void publish(std::size_t mount, std::span<const std::uint8_t> jpeg, int width,
                         int height) = 0;
    // A frame of mount `mount` that RTP/JPEG cannot carry, for `why`; from any thread. Clients
    // still waiting for their stream's first frame are refused now rather than left waiting.
    virtual void refuse(std::size_t mount, const std::string& why) = 0;
};

// What the module gives: a server listening, or null with the reason in `failure`.
using StartRtspServer = std::unique_ptr<RtspServer> (*)(const RtspSettings& settings,
                                                        std::string& failure);

// The module's one entry point, looked up by this name; the version changes with the interface.
inline constexpr int kRtspModuleVersion = 2;
struct RtspModule {
    int version;
    StartRtspServer start;
};

}  // namespace kestrel::bridge

extern "C" const kestrel::bridge::RtspModule* kestrel_rtsp_module();
