// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Recording from the window: every frame the picture shows goes into a video file while a
// recording runs, and the picture carries a REC mark with the time. A write that fails ends the
// recording, keeps what was written in a playable file, and says so once the pump's tick is over.

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "app/picture_view.h"
#include "camera/frame_sink.h"
#include "video/recording.h"

namespace kestrel::app {

class Recorder final : public QObject, public camera::FrameSink {
    Q_OBJECT
public:
    // Failures go to `showError`, the window's error box.
    Recorder(PictureView& view, std::function<void(std::string_view)> showError, QObject* parent);

    // Starts recording into `file`; false, after an error box, when the file cannot be made.
    bool start(const std::filesystem::path& file);
    // Ends the recording, if one runs, with an error box when it failed at any point.
    void end();
    [[nodiscard]] bool isRecording() const { return recording != nullptr; }
    [[nodiscard]] std::uint64_t frames() const { return recording ? recording->frames() : 0; }
    [[nodiscard]] const video::Recording* current() const { return recording.get(); }

    // One frame the picture showed.
    std::string frame(const camera::Frame& frame) override;

private:
    // Ends the recording, if one runs; false when it failed at any point.
    bool finish();
    void updateMark();

    PictureView& view_;
    std::function<void(std::string_view)> showError_;
    std::unique_ptr<video::Recording> recording;
    std::chrono::steady_clock::time_point started_{};
    QTimer* clock_;   // keeps the REC mark's time current
    QTimer* failed_;  // the box for a failed write, once the tick is over
};

}  // namespace kestrel::app
