// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/picture_view.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QScreen>

namespace kestrel::app {

namespace {

using Clock = std::chrono::steady_clock;

// The stream info's refresh, and how long without a picture before it says so.
constexpr std::chrono::milliseconds kInfoInterval{500};
// Silence longer than this while streaming adds a note to the stream info. The duration is cut to
// whole seconds first, so the note appears from 3 s on, not at 2.5 s.
constexpr std::chrono::seconds kFrozenAfter{2};

}  // namespace

// The window owns this object as its QObject parent, and the info clock is a child of it. The
// accessible description starts out matching whatever the box shows at construction.
PictureView::PictureView(PaintBox* box, QWidget* window, const camera::Session& session)
    : QObject(window), box_(box), window_(window), session_(session), infoClock_(new QTimer(this)) {
    infoClock_->setInterval(kInfoInterval);
    connect(infoClock_, &QTimer::timeout, this, [this] { updateStreamInfo(); });
    updatePictureDescription();
}

PictureView::~PictureView() = default;

bool PictureView::isBox(const QObject* object) const {
    return object == box_ || (fullScreen_ != nullptr && object == fullScreen_);
}

// Each frame is decoded into decodeScratch and then swapped with *bmpView. bmpView then holds the
// newest pixels, and the previous buffer becomes the scratch space for the next decode. The result
// is always an empty string.
std::string PictureView::frame(const camera::Frame& frame) {
    if (!bmpView) {
        return {};  // the window has closed; the timer may still tick until the application ends
    }
    // A frame that cannot be decoded leaves the picture as it was; nothing is shown.
    try {
        decoder_.decode(frame.jpeg, decodeScratch);
    } catch (...) {
        // Counted so the stream info can show how many frames failed to decode.
        ++decodeFailures_;
        return {};
    }
    std::swap(decodeScratch, *bmpView);
    // The QImage wraps bmpView's pixels without copying them. The boxes therefore show memory that
    // a later swap and decode will overwrite.
    showImage(QImage(bmpView->pixels.data(), bmpView->width, bmpView->height,
                     bmpView->bytesPerLine(), QImage::Format_RGB32));
    (void)shownSinks_.deliver(frame);  // a recording reports its own failures
    return {};
}

void PictureView::showImage(const QImage& shown) {
    forEachBox([&](PaintBox* box) { box->showPicture(shown); });
    ++framesShown_;
    lastShown_ = Clock::now();
    // The description is rebuilt only when the size changes, for example from 640 x 480 to 320 x
    // 240, not on every frame.
    if (shown.size() != describedSize_) {
        updatePictureDescription();
    }
}

void PictureView::attachShown(camera::FrameSink& sink) {
    shownSinks_.attach(sink);
}

// The boxes are cleared before bmpView goes, because their images point into its pixels. After the
// reset, frame() returns at once.
void PictureView::close() {
    // They show bmpView's pixels, which go now.
    forEachBox([](PaintBox* box) { box->showPicture(QImage()); });
    bmpView.reset();
}

// ---- View modes and full screen

void PictureView::setViewMode(PaintBox::ViewMode mode) {
    forEachBox([&](PaintBox* box) { box->setViewMode(mode); });
}

void PictureView::setFullScreen(bool on) {
    // Asking for the current state does nothing, so a repeated call neither creates a second box
    // nor deletes a missing one.
    if (on == isFullScreen()) {
        return;
    }
    if (!on) {
        // The window itself was never touched: it is as it was.
        fullScreen_->removeEventFilter(window_);
        fullScreen_->hide();
        fullScreen_->deleteLater();
        fullScreen_ = nullptr;
        window_->activateWindow();
        if (focusBeforeFullScreen_ != nullptr) {
            focusBeforeFullScreen_->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    // The focused widget is kept so that leaving full screen can give focus back to it.
    focusBeforeFullScreen_ = QApplication::focusWidget();
    fullScreen_ = new PaintBox(window_);
    fullScreen_->setWindowFlag(Qt::Window);
    fullScreen_->setWindowTitle(window_->windowTitle());
    fullScreen_->setAutoFillBackground(true);
    QPalette dark = fullScreen_->palette();
    dark.setColor(QPalette::Window, Qt::black);
    fullScreen_->setPalette(dark);
    fullScreen_->setFocusPolicy(Qt::StrongFocus);
    fullScreen_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(fullScreen_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (fullScreen_ != nullptr && menu_ != nullptr) {
            menu_->popup(fullScreen_->mapToGlobal(at));
        }
    });
    // The new box starts with the view mode, picture, mark and info that PaintBox1 shows.
    fullScreen_->setViewMode(box_->viewMode());
    fullScreen_->showPicture(box_->picture());
    fullScreen_->setMark(box_->mark());
    fullScreen_->setInfo(box_->info());
    fullScreen_->installEventFilter(window_);
    // On the screen the window is on.
    if (const QScreen* screen = window_->screen()) {
        fullScreen_->setGeometry(screen->geometry());
    }
    fullScreen_->showFullScreen();
    fullScreen_->activateWindow();
    fullScreen_->setFocus(Qt::OtherFocusReason);
}

// ---- Overlays

void PictureView::setMark(const QString& text) {
    forEachBox([&](PaintBox* box) { box->setMark(text); });
}

void PictureView::setInfo(const QString& text) {
    forEachBox([&](PaintBox* box) { box->setInfo(text); });
}

void PictureView::copyPicture() const {
    const QImage& shown = box_->picture();
    // Nothing is put on the clipboard while there is no picture.
    if (!shown.isNull()) {
        // A copy of its own: the picture shown lives in a buffer the next frame reuses.
        QGuiApplication::clipboard()->setImage(shown.copy());
    }
}

void PictureView::updatePictureDescription() {
    const QImage& shown = box_->picture();
    describedSize_ = shown.size();
    box_->setAccessibleDescription(
        shown.isNull()
            ? QStringLiteral("No picture")
            : QStringLiteral("Picture of %1 by %2 pixels").arg(shown.width()).arg(shown.height()));
}

// ---- Stream info

void PictureView::streamStarted() {
    lastShown_ = Clock::now();
}

void PictureView::setStreamInfoShown(bool on) {
    if (!on) {
        infoClock_->stop();
        setInfo(QString());
        return;
    }
    // The baseline is reset, so the first figures cover only the time since the info was switched
    // on. The immediate update shows the text at once.
    infoSampledAt_ = Clock::now();
    infoFrames_ = framesShown_;
    infoBytes_ = session_.bytesReceived();
    infoClock_->start();
    updateStreamInfo();
}

void PictureView::updateStreamInfo() {
    const auto now = Clock::now();
    // Rates cover the span since the last sample. For example, 12 frames and 62500 bytes in 0.5 s
    // give 24.0 fps and 62500 * 8 / 1000 / 0.5 = 1000 kbit/s.
    const double seconds = std::chrono::duration<double>(now - infoSampledAt_).count();
    const std::uint64_t bytes = session_.bytesReceived();
    QString text;
    if (seconds > 0.0) {
        const double fps = static_cast<double>(framesShown_ - infoFrames_) / seconds;
        const double kbits = static_cast<double>(bytes - infoBytes_) * 8.0 / 1000.0 / seconds;
        text = QStringLiteral("%1 fps, %2 kbit/s").arg(fps, 0, 'f', 1).arg(kbits, 0, 'f', 0);
    }
    const QImage& shown = box_->picture();
    text += shown.isNull() ? QStringLiteral("\nno picture")
                           : QStringLiteral("\n%1 x %2").arg(shown.width()).arg(shown.height());
    text += QStringLiteral(", %1 not decoded").arg(decodeFailures_);
    // After Stop, the drain still receives data but shows no pictures, so the frozen note is left
    // out then.
    const bool streaming = session_.streaming() && !session_.stopRequested();
    const auto silent = std::chrono::duration_cast<std::chrono::seconds>(now - lastShown_);
    if (streaming && silent > kFrozenAfter) {
        text += QStringLiteral("\nNo picture for %1 s").arg(silent.count());
    }
    // Each update becomes the baseline for the next, so every refresh reports only its own half
    // second.
    infoSampledAt_ = now;
    infoFrames_ = framesShown_;
    infoBytes_ = bytes;
    setInfo(text);
}

}  // namespace kestrel::app
