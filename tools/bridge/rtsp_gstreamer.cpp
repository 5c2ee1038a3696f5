// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// The RTSP server of the bridge, on GStreamer's RTSP server: each camera a mount whose media is an
// app source feeding GStreamer's RTP/JPEG payloader, one for each client of that camera. The
// server runs a GLib main loop on a thread of its own; frames are pushed in from the cameras'
// threads.

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/bridge/rtsp.h"

namespace kestrel::bridge {

namespace {

// GLib's reference-counted objects, released when their owner goes.
template <typename T>
struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GPtr = std::unique_ptr<T, Unref<T>>;

// A client's stream of a camera: its media and the app source the frames go into (a ref), the
// size its caps were last set to, and whether its first frame has gone through.
struct Source {
    GstRTSPMedia* media = nullptr;
    GstElement* element = nullptr;
    int width = 0;
    int height = 0;
    bool prepared = false;
};

// A camera's mount. GStreamer's client threads are its own and may still call in after the
// server is gone, so each signal holds the mount alive, and a closed mount tells no one.
struct Mount {
    RtspMount given;
    std::mutex mutex;  // guards what follows, between the server's threads and the cameras'
    std::vector<Source> sources;
    bool closed = false;
    std::mutex gate;  // held while `given.watched` is told, so that closing waits for it
    bool silent = false;

    void tell(bool on) {
        const std::lock_guard lock(gate);
        if (!silent && given.watched) {
            given.watched(on);
        }
    }

    // After this no one is told anything and no stream is fed, whatever GStreamer still does.
    void close() {
        {
            const std::lock_guard lock(gate);
            silent = true;
        }
        const std::lock_guard lock(mutex);
        closed = true;
        for (const Source& source : sources) {
            gst_object_unref(source.element);
        }
        sources.clear();
    }
};

using MountRef = std::shared_ptr<Mount>;

// Whether a stream's source is playing. Only then is a frame given to it: appsrc stamps a frame
// with its clock's time less its base time, and while its pipeline starts to play it has the
// clock a moment before the base time. A frame stamped then is hours ahead, and the sinks wait
// for it with everything queued behind it, so the client gets nothing. A frame left out before
// then costs a client its first frame's wait at most, as its stream plays from its preparation.
bool playing(GstElement* element) {
    GST_OBJECT_LOCK(element);
    const bool now = GST_STATE(element) == GST_STATE_PLAYING;
    GST_OBJECT_UNLOCK(element);
    return now;
}

// Connects a signal whose handler keeps the mount until the signal's object goes.
void connectHoldingMount(gpointer instance, const char* signal, GCallback handler,
                         const MountRef& mount) {
    auto held = std::make_unique<MountRef>(mount);
    g_signal_connect_data(
        instance, signal, handler, held.release(),
        [](gpointer data, GClosure* /*closure*/) {
            // Taken back from GLib, which held it for the connection.
            const std::unique_ptr<MountRef> owned(static_cast<MountRef*>(data));
        },
        GConnectFlags{});
}

const MountRef& heldMount(gpointer data) {
    return *static_cast<MountRef*>(data);
}

// The pipeline of a camera's media: frames as they come, stamped on arrival, the oldest dropped
// if the payloader falls behind rather than queued without end.
constexpr const char* kLaunch =
    "( appsrc name=src is-live=true format=time do-timestamp=true max-buffers=4 "
    "leaky-type=downstream caps=image/jpeg ! rtpjpegpay name=pay0 pt=26 )";

class GstreamerRtspServer final : public RtspServer {
public:
    explicit GstreamerRtspServer(const RtspSettings& settings) {
        for (const RtspMount& given : settings.mounts) {
            auto mount = std::make_shared<Mount>();
            mount->given = given;
            mounts_.push_back(std::move(mount));
        }
    }

    ~GstreamerRtspServer() override {
        if (thread_.joinable()) {
            // Every client is let go and every media ended on the loop's own thread.
            g_main_context_invoke(
                context_,
                [](gpointer self) -> gboolean {
                    static_cast<GstreamerRtspServer*>(self)->closeAll();
                    return G_SOURCE_REMOVE;
                },
                this);
            thread_.join();
        }
        for (const MountRef& mount : mounts_) {
            mount->close();
        }
        if (source_ != nullptr) {
            g_source_destroy(source_);
            g_source_unref(source_);
        }
        if (sessionWatch_ != nullptr) {
            g_source_destroy(sessionWatch_);
            g_source_unref(sessionWatch_);
        }
        server_.reset();
        if (loop_ != nullptr) {
            g_main_loop_unref(loop_);
        }
        if (context_ != nullptr) {
            g_main_context_unref(context_);
        }
    }

    GstreamerRtspServer(const GstreamerRtspServer&) = delete;
    GstreamerRtspServer& operator=(const GstreamerRtspServer&) = delete;
    GstreamerRtspServer(GstreamerRtspServer&&) = delete;
    GstreamerRtspServer& operator=(GstreamerRtspServer&&) = delete;

    // Listens; the failure, or empty.
    std::string start(const RtspSettings& settings) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        server_.reset(gst_rtsp_server_new());
        gst_rtsp_server_set_address(server_.get(), settings.address.c_str());
        const std::string service = std::to_string(settings.port);
        gst_rtsp_server_set_service(server_.get(), service.c_str());

        GPtr<GstRTSPAuth> auth;
        if (!settings.user.empty()) {
            auth.reset(gst_rtsp_auth_new());
            gst_rtsp_auth_set_supported_methods(auth.get(), GST_RTSP_AUTH_DIGEST);
            GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE,
                                                     G_TYPE_STRING, "viewer", nullptr);
            gst_rtsp_auth_add_digest(auth.get(), settings.user.c_str(), settings.password.c_str(),
                                     token);
            gst_rtsp_token_unref(token);
            gst_rtsp_server_set_auth(server_.get(), auth.get());
        }

        GPtr<GstRTSPMountPoints> points(gst_rtsp_server_get_mount_points(server_.get()));
        for (const auto& mount : mounts_) {
            GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
            gst_rtsp_media_factory_set_launch(factory, kLaunch);
            gst_rtsp_media_factory_set_shared(factory, FALSE);
            if (auth) {
                gst_rtsp_media_factory_add_role(
                    factory, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                    GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
            }
            connectHoldingMount(factory, "media-configure", G_CALLBACK(onMediaConfigure), mount);
            // The mount points take the factory.
            gst_rtsp_mount_points_add_factory(points.get(), mount->given.path.c_str(), factory);
        }

        GError* error = nullptr;
        source_ = gst_rtsp_server_create_source(server_.get(), nullptr, &error);
        if (source_ == nullptr) {
            std::string failure = error != nullptr ? error->message : "it cannot listen";
            g_clear_error(&error);
            return failure;
        }
        g_source_attach(source_, context_);
        // Sessions of clients that went without a word end when their time runs out.
        GPtr<GstRTSPSessionPool> pool(gst_rtsp_server_get_session_pool(server_.get()));
        sessionWatch_ = gst_rtsp_session_pool_create_watch(pool.get());
        // The watch calls back with the pool, as GLib's sources of this kind do.
        g_source_set_callback(sessionWatch_,
                              G_SOURCE_FUNC(+[](GstRTSPSessionPool* sessions, gpointer) {
                                  gst_rtsp_session_pool_cleanup(sessions);
                                  return gboolean{G_SOURCE_CONTINUE};
                              }),
                              nullptr, nullptr);
        g_source_attach(sessionWatch_, context_);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        return {};
    }

    void publish(std::size_t index, std::span<const std::uint8_t> jpeg, int width,
                 int height) override {
        if (index >= mounts_.size()) {
            return;
        }
        Mount& mount = *mounts_[index];
        // Each playing client's source, taken out of the lock with whether its caps must change.
        std::vector<std::pair<GstElement*, bool>> targets;
        {
            const std::lock_guard lock(mount.mutex);
            for (Source& source : mount.sources) {
                if (!playing(source.element)) {
                    continue;
                }
                const bool newSize = width != source.width || height != source.height;
                source.width = width;
                source.height = height;
                targets.emplace_back(GST_ELEMENT(gst_object_ref(source.element)), newSize);
            }
        }
        if (targets.empty()) {
            return;
        }
        // One copy of the frame, shared by every client's stream.
        GstBuffer* buffer = gst_buffer_new_memdup(jpeg.data(), jpeg.size());
        for (const auto& [element, newSize] : targets) {
            if (newSize) {
                GstCaps* caps = gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, width,
                                                    "height", G_TYPE_INT, height, "framerate",
                                                    GST_TYPE_FRACTION, 0, 1, nullptr);
                gst_app_src_set_caps(GST_APP_SRC(element), caps);
                gst_caps_unref(caps);
            }
            // The source takes a reference of its own.
            gst_app_src_push_buffer(GST_APP_SRC(element), gst_buffer_ref(buffer));
            gst_object_unref(element);
        }
        gst_buffer_unref(buffer);
    }

    void refuse(std::size_t index, const std::string& why) override {
        if (index >= mounts_.size()) {
            return;
        }
        Mount& mount = *mounts_[index];
        const std::lock_guard lock(mount.mutex);
        for (const Source& source : mount.sources) {
            if (source.prepared) {
                continue;  // a playing client waits for frames it can take again
            }
            // An error from the source fails the stream's preparation, and the client is told.
            GError* error =
                g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT, why.c_str());
            gst_element_post_message(
                source.element,
                gst_message_new_error(GST_OBJECT(source.element), error, why.c_str()));
            g_error_free(error);
        }
    }

private:
    // Each client has a stream of its own, from its first request to its last: clients that
    // come and go share nothing that one's leaving could take from another.
    static void onMediaConfigure(GstRTSPMediaFactory* /*factory*/, GstRTSPMedia* media,
                                 gpointer data) {
        const MountRef& mount = heldMount(data);
        GstElement* pipeline = gst_rtsp_media_get_element(media);
        GstElement* element = gst_bin_get_by_name_recurse_up(GST_BIN(pipeline), "src");
        gst_object_unref(pipeline);
        {
            const std::lock_guard lock(mount->mutex);
            if (mount->closed) {
                gst_object_unref(element);
                return;
            }
            mount->sources.push_back({media, element, 0, 0});  // the reference taken above
        }
        connectHoldingMount(media, "prepared", G_CALLBACK(onPrepared), mount);
        connectHoldingMount(media, "unprepared", G_CALLBACK(onUnprepared), mount);
        mount->tell(true);
    }

    static void onPrepared(GstRTSPMedia* media, gpointer data) {
        Mount& mount = *heldMount(data);
        const std::lock_guard lock(mount.mutex);
        for (Source& source : mount.sources) {
            source.prepared = source.prepared || source.media == media;
        }
    }

    static void onUnprepared(GstRTSPMedia* media, gpointer data) {
        Mount& mount = *heldMount(data);
        bool had = false;
        {
            const std::lock_guard lock(mount.mutex);
            std::erase_if(mount.sources, [media, &had](const Source& source) {
                if (source.media != media) {
                    return false;
                }
                gst_object_unref(source.element);
                had = true;
                return true;
            });
        }
        if (had) {
            mount.tell(false);
        }
    }

    void closeAll() {
        if (server_) {
            gst_rtsp_server_client_filter(
                server_.get(),
                [](GstRTSPServer*, GstRTSPClient*, gpointer) { return GST_RTSP_FILTER_REMOVE; },
                nullptr);
            GPtr<GstRTSPSessionPool> pool(gst_rtsp_server_get_session_pool(server_.get()));
            gst_rtsp_session_pool_filter(
                pool.get(),
                [](GstRTSPSessionPool*, GstRTSPSession*, gpointer) {
                    return GST_RTSP_FILTER_REMOVE;
                },
                nullptr);
        }
        g_main_loop_quit(loop_);
    }

    std::vector<MountRef> mounts_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GPtr<GstRTSPServer> server_;
    GSource* source_ = nullptr;
    GSource* sessionWatch_ = nullptr;
    std::thread thread_;
};

// The GStreamer elements a camera's media is made of, by the package that brings each.
std::string missingElement() {
    for (const auto& [element, package] : {std::pair{"appsrc", "gstreamer1.0-plugins-base"},
                                           std::pair{"rtpjpegpay", "gstreamer1.0-plugins-good"}}) {
        if (GstElementFactory* factory = gst_element_factory_find(element)) {
            gst_object_unref(factory);
            continue;
        }
        return std::string("RTSP needs GStreamer's ") + element + " element (package " + package +
               ").";
    }
    return {};
}

std::unique_ptr<RtspServer> start(const RtspSettings& settings, std::string& failure) {
    GError* error = nullptr;
    if (gst_init_check(nullptr, nullptr, &error) == FALSE) {
        failure = std::string("GStreamer cannot start: ") +
                  (error != nullptr ? error->message : "no reason given");
        g_clear_error(&error);
        return nullptr;
    }
    if (failure = missingElement(); !failure.empty()) {
        return nullptr;
    }
    auto server = std::make_unique<GstreamerRtspServer>(settings);
    failure = server->start(settings);
    if (!failure.empty()) {
        return nullptr;
    }
    return server;
}

constexpr RtspModule kModule{kRtspModuleVersion, start};

}  // namespace

}  // namespace kestrel::bridge

extern "C" KESTREL_RTSP_EXPORT const kestrel::bridge::RtspModule* kestrel_rtsp_module() {
    return &kestrel::bridge::kModule;
}
