// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bridge's side of RTSP: the RTSP module loaded and started, each camera's frames coded for
// RTP/JPEG while anyone watches it there, and those watchers counted among the camera's viewers,
// so that the camera streams while someone watches over HTTP or RTSP.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tools/bridge/bridge.h"
#include "tools/bridge/rtsp.h"

namespace kestrel::bridge {

class CameraWorker;

// The path of a camera's stream on the RTSP server: "/NAME", or "/stream" for a bridge's one
// camera without a name.
std::string rtspPath(const std::string& cameraName);

// Why the RTSP module cannot be loaded, for the user: a GStreamer library by its Debian package
// ("RTSP needs GStreamer's RTSP server (package libgstrtspserver-1.0-0)."), another library by its
// file, or the module itself.
std::string rtspModuleFailure(const std::string& loaderError, const std::string& module);

class RtspFeeds {
public:
    // Starts RTSP for the cameras, each worker's watchers counted as its viewers; `log` says
    // where RTSP serves, or why it is off. The password is the bridge's own, already read.
    RtspFeeds(const ServeOptions& options, const std::string& password,
              const std::vector<CameraWorker*>& workers,
              std::function<void(const std::string&)> log);
    ~RtspFeeds();
    RtspFeeds(const RtspFeeds&) = delete;
    RtspFeeds& operator=(const RtspFeeds&) = delete;
    RtspFeeds(RtspFeeds&&) = delete;
    RtspFeeds& operator=(RtspFeeds&&) = delete;

    // A frame of camera `index` is on its board: on that camera's thread.
    void frame(std::size_t index, std::span<const std::uint8_t> jpeg);

    [[nodiscard]] bool serving() const { return server_ != nullptr; }

private:
    struct Feed;
    std::function<void(const std::string&)> log_;
    std::vector<std::unique_ptr<Feed>> feeds_;
    std::unique_ptr<RtspServer> server_;
};

}  // namespace kestrel::bridge
