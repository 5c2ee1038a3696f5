// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The live picture in the window: it decodes each frame the session publishes and shows it in
// PaintBox1 and, while there is one, in the full-screen box, with the overlays (the REC mark, the
// stream info) on both. Every change of the picture goes to all the boxes from here, so they
// never differ. A frame that does not decode leaves the picture as it was.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>

#include "app/widgets.h"
#include "camera/frame_sink.h"
#include "camera/session.h"
#include "video/jpeg_decoder.h"

class QMenu;

namespace kestrel::app {

class PictureView final : public QObject, public camera::FrameSink {
    Q_OBJECT
public:
    // `box` is the window's picture box; `window` owns the full-screen box and filters its keys.
    PictureView(PaintBox* box, QWidget* window, const camera::Session& session);
    ~PictureView() override;
    PictureView(const PictureView&) = delete;
    PictureView& operator=(const PictureView&) = delete;
    PictureView(PictureView&&) = delete;
    PictureView& operator=(PictureView&&) = delete;

    // The context menu the boxes pop up.
    void setMenu(QMenu* menu) { menu_ = menu; }

    // Decodes and shows the frame; a frame shown goes on to the sinks attached with
    // attachShown (a recording). Never fails: a frame that does not decode is counted.
    std::string frame(const camera::Frame& frame) override;
    void attachShown(camera::FrameSink& sink);

    // The last decoded picture (bmpView); null once the window has closed.
    [[nodiscard]] const video::Picture* shownPicture() const { return bmpView.get(); }
    [[nodiscard]] const QImage& picture() const { return box_->picture(); }
    // Lets go of the picture's pixels: the window has closed.
    void close();

    void setViewMode(PaintBox::ViewMode mode);
    void setFullScreen(bool on);
    [[nodiscard]] bool isFullScreen() const { return fullScreen_ != nullptr; }
    [[nodiscard]] PaintBox* fullScreenBox() const { return fullScreen_; }
    // Whether `object` is one of the boxes showing the picture.
    [[nodiscard]] bool isBox(const QObject* object) const;

    // The small red mark on the picture ("REC 0:12"); empty for none.
    void setMark(const QString& text);
    // The stream info in the picture's corner, refreshed twice a second while it shows.
    void setStreamInfoShown(bool on);
    // A new stream counts its silence from its start.
    void streamStarted();
    // The last decoded picture to the clipboard, as an image.
    void copyPicture() const;

private:
    void showImage(const QImage& shown);
    void setInfo(const QString& text);
    void updateStreamInfo();
    void updatePictureDescription();
    // Runs `act` on each box showing the picture: PaintBox1, and the full-screen box if shown.
    template <typename Act>
    void forEachBox(Act act) const {
        act(box_);
        if (fullScreen_ != nullptr) {
            act(fullScreen_);
        }
    }

    PaintBox* box_;
    QWidget* window_;
    const camera::Session& session_;
    QMenu* menu_ = nullptr;
    PaintBox* fullScreen_ = nullptr;           // the picture filling the screen, while it does
    QPointer<QWidget> focusBeforeFullScreen_;  // given the focus back, if it still exists
    QTimer* infoClock_;                        // refreshes the stream info while it shows
    // The last decoded picture, shown by the boxes; a frame decodes into decodeScratch first so
    // that a frame that fails to decode leaves the picture as it was.
    std::unique_ptr<video::Picture> bmpView = std::make_unique<video::Picture>();
    video::Picture decodeScratch;
    video::JpegDecoder decoder_;
    camera::SinkList shownSinks_;
    QSize describedSize_;  // of the picture the accessible description tells
    // What the stream info counts: frames shown and not decoded, and when the last was shown.
    std::uint64_t framesShown_ = 0;
    std::uint64_t decodeFailures_ = 0;
    std::chrono::steady_clock::time_point lastShown_{};
    std::chrono::steady_clock::time_point infoSampledAt_{};
    std::uint64_t infoFrames_ = 0;
    std::uint64_t infoBytes_ = 0;
};

}  // namespace kestrel::app
