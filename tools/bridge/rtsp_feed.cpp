// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bridge/rtsp_feed.h"

#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include "files/shared_module.h"
#include "protocol/jpeg_header.h"
#include "tools/bridge/camera_worker.h"
#include "tools/bridge/config.h"
#include "video/rtp_jpeg.h"

namespace kestrel::bridge {

// One Feed per camera. `streams` is atomic because the server's thread changes it through the
// mount's callback while the camera's thread reads it in frame(). `coded` is reused from frame to
// frame.
struct RtspFeeds::Feed {
    std::string name;
    CameraWorker* worker = nullptr;
    std::atomic<int> streams{0};  // the server's streams of this camera now
    // Used on the camera's thread alone.
    video::RtpJpegConverter converter;
    std::vector<std::uint8_t> coded;
    std::string refusal;  // the last reason told, so that it is told once, not for every frame
};

// "garden" gives "/garden"; an empty name gives "/stream".
std::string rtspPath(const std::string& cameraName) {
    return cameraName.empty() ? "/stream" : "/" + cameraName;
}

std::string rtspModuleFailure(const std::string& loaderError, const std::string& module) {
    // The missing library is blamed only if it is not the module's own file. For a missing library
    // named "libgstrtp-1.0" with major "0", "libgstrtp-1.0.so.0" differs from the module's
    // filename, so the table names its package.
    if (const auto missing = files::missingLibraryIn(loaderError);
        missing && std::filesystem::path(module).filename().string() !=
                       missing->name + ".so." + missing->major) {
        // GStreamer's libraries, by the Debian package that brings each.
        static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kPackages{{
            {"libgstrtspserver-1.0", "RTSP server (package libgstrtspserver-1.0-0)"},
            {"libgstreamer-1.0", "core library (package libgstreamer1.0-0)"},
            {"libgstbase-1.0", "core library (package libgstreamer1.0-0)"},
            {"libgstnet-1.0", "core library (package libgstreamer1.0-0)"},
            {"libgstapp-1.0", "base libraries (package libgstreamer-plugins-base1.0-0)"},
            {"libgstrtsp-1.0", "base libraries (package libgstreamer-plugins-base1.0-0)"},
            {"libgstrtp-1.0", "base libraries (package libgstreamer-plugins-base1.0-0)"},
            {"libgstsdp-1.0", "base libraries (package libgstreamer-plugins-base1.0-0)"},
            {"libglib-2.0", "GLib (package libglib2.0-0)"},
            {"libgobject-2.0", "GLib (package libglib2.0-0)"},
        }};
        for (const auto& [library, what] : kPackages) {
            if (missing->name == library) {
                return "RTSP needs GStreamer's " + std::string(what) + ".";
            }
        }
        // A missing library outside the table is named by its file instead.
        return "RTSP needs the library " + missing->name + ".so." + missing->major +
               ", which is not installed.";
    }
    // The error_code form makes a filesystem error read as a missing module rather than throw.
    std::error_code error;
    if (!std::filesystem::exists(module, error)) {
        return "RTSP needs Kestrel's RTSP module " + module +
               ", which is missing: install Kestrel again.";
    }
    return "RTSP needs Kestrel's RTSP module " + module +
           ", which cannot be loaded: " + loaderError;
}

namespace {

// The module's entry, or the reason there is none.
const RtspModule* loadModule(std::string& failure) {
#ifdef KESTREL_RTSP_MODULE_IN_BUILD
    const files::OpenedModule opened = files::openModule(
        {"KESTREL_RTSP_MODULE", KESTREL_RTSP_MODULE_FROM_PROGRAM, KESTREL_RTSP_MODULE_IN_BUILD},
        "kestrel_rtsp_module");
    if (!opened.loaded) {
        failure = rtspModuleFailure(opened.loaderError, opened.file.string());
        return nullptr;
    }
    using Entry = const RtspModule* (*)();
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): how a symbol is taken
    const auto entry = reinterpret_cast<Entry>(opened.entry);
    const RtspModule* given = entry != nullptr ? entry() : nullptr;
    // An entry that returns nothing, a different version, or no start function is each refused as
    // another version of the module.
    if (given == nullptr || given->version != kRtspModuleVersion || given->start == nullptr) {
        failure = "RTSP needs Kestrel's RTSP module " + opened.file.string() +
                  ", which is from another version of Kestrel: install Kestrel again.";
        return nullptr;
    }
    return given;
#else
    failure = "RTSP is Linux-only for now.";
    return nullptr;
#endif
}

}  // namespace

RtspFeeds::RtspFeeds(const ServeOptions& options, const std::string& password,
                     const std::vector<CameraWorker*>& workers,
                     std::function<void(const std::string&)> log)
    : log_(std::move(log)) {
    // Each early return leaves `server_` null, so serving() is false and frame() does nothing.
    if (!options.rtspPort) {
        return;
    }
    if (!cameraServicesAllowed(options)) {
        log_("RTSP is off: on " + options.address +
             " it needs --onvif-user U and --onvif-password-file F, the user and password its "
             "clients give.");
        return;
    }
    std::string failure;
    const RtspModule* module = loadModule(failure);
    if (module == nullptr) {
        log_("RTSP is off. " + failure);
        return;
    }
    RtspSettings settings;
    settings.address = options.address;
    settings.port = *options.rtspPort;
    settings.user = options.onvifUser;
    settings.password = password;
    // Feeds and mounts are pushed in worker order, so camera index, feed index and mount index are
    // one number. frame() and the server's publish/refuse rely on that.
    for (CameraWorker* worker : workers) {
        auto feed = std::make_unique<Feed>();
        feed->name = worker->name();
        feed->worker = worker;
        Feed* raw = feed.get();
        // The callback keeps a raw pointer. Each Feed sits in its own unique_ptr, so its address
        // stays put as `feeds_` grows, and the destructor stops the server before the feeds go.
        settings.mounts.push_back({rtspPath(worker->name()), [raw](bool on) {
                                       // Each stream made adds one viewer to the camera, and each
                                       // one ended removes it. This keeps the camera streaming
                                       // while only RTSP clients watch.
                                       if (on) {
                                           ++raw->streams;
                                           raw->worker->addViewer();
                                       } else {
                                           --raw->streams;
                                           raw->worker->removeViewer();
                                       }
                                   }});
        feeds_.push_back(std::move(feed));
    }
    // If the server does not start, the feeds stay built but `server_` is null, so nothing is ever
    // coded.
    server_ = module->start(settings, failure);
    if (!server_) {
        log_("RTSP is off: port " + std::to_string(*options.rtspPort) + ": " + failure);
        return;
    }
    for (const auto& feed : feeds_) {
        log_("RTSP: rtsp://" + options.address + ":" + std::to_string(*options.rtspPort) +
             rtspPath(feed->name));
    }
}

RtspFeeds::~RtspFeeds() {
    // The server goes first: it calls into the feeds until it has stopped.
    server_.reset();
}

void RtspFeeds::frame(std::size_t index, std::span<const std::uint8_t> jpeg) {
    // With no server, or an index past the cameras, the frame is dropped before any work.
    if (!server_ || index >= feeds_.size()) {
        return;
    }
    Feed& feed = *feeds_[index];
    // With no stream of this camera, no frame is coded at all.
    if (feed.streams <= 0) {
        return;
    }
    const auto size = protocol::jpegHeaderSize(jpeg);
    std::string why;
    // A frame with no readable size fails before conversion, with `why` still empty. Either way,
    // the camera's frames are left out of RTSP.
    if (!size || !feed.converter.convert(jpeg, feed.coded, why)) {
        const std::string refusal =
            "RTSP: " + (feed.name.empty() ? std::string("the camera's") : feed.name + "'s") +
            " frames of " + (size ? protocol::jpegSizeText(*size) : std::string("no size")) +
            " cannot go over RTP/JPEG (" + why + "): they are left out.";
        // The refusal is logged once until its text changes, but refuse() is called for every
        // frame, so each client still waiting for a first frame is turned away.
        if (refusal != feed.refusal) {
            log_(refusal);
            feed.refusal = refusal;
        }
        server_->refuse(index, refusal);
        return;
    }
    // The first frame that converts after a refusal logs the recovery, and the next refusal is
    // logged afresh.
    if (!feed.refusal.empty()) {
        log_("RTSP: " + (feed.name.empty() ? std::string("the camera's") : feed.name + "'s") +
             " frames of " + protocol::jpegSizeText(*size) + " go over RTP/JPEG again.");
        feed.refusal.clear();
    }
    // The converted frame in `coded`, not the camera's JPEG, goes to the watchers with the size
    // read from the header.
    server_->publish(index, feed.coded, size->width, size->height);
}

}  // namespace kestrel::bridge
