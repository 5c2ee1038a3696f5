// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

namespace kestrel::app {

namespace {
constexpr int kLabelSpacing = 3;
// The mark's distance from the picture's corner, and its padding.
constexpr int kMarkMargin = 4;
constexpr int kMarkPadding = 3;
}  // namespace

LabeledEdit::LabeledEdit(const QString& caption, QWidget* parent, QRect geometry)
    : QLineEdit(parent), label_(new QLabel(caption, parent)) {
    label_->setBuddy(this);
    // Move events of a hidden widget wait until it is shown; place the label now as well.
    setGeometry(geometry);
    placeLabel();
}

void LabeledEdit::moveEvent(QMoveEvent* event) {
    QLineEdit::moveEvent(event);
    placeLabel();
}

void LabeledEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    placeLabel();
}

void LabeledEdit::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        placeLabel();
    }
}

void LabeledEdit::placeLabel() {
    const QFontMetrics metrics(label_->font());
    const int width = metrics.horizontalAdvance(label_->text());
    const int height = metrics.height();
    label_->setGeometry(x() - kLabelSpacing - width, y() + (this->height() - height) / 2, width,
                        height);
}

PaintBox::PaintBox(QWidget* parent) : QWidget(parent) {
    // The box paints every pixel it updates itself: the picture where it reaches, the window's
    // background colour elsewhere. Qt then does not repaint the window and the group box under
    // the picture for every frame, which cost as much as drawing the picture.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void PaintBox::showPicture(const QImage& picture) {
    const QRect before = drawn_;
    const QSize sizeBefore = picture_.size();
    picture_ = picture;
    if (mode_ == ViewMode::ActualSize && picture_.size() == sizeBefore) {
        update(drawn_.intersected(rect()));  // the common case: a new frame of the same size
        return;
    }
    layoutPicture();
    update(before.united(drawn_).intersected(rect()));
    if (picture_.size() != sizeBefore) {
        placeOverlays();
    }
}

void PaintBox::setViewMode(ViewMode mode) {
    if (mode == mode_) {
        return;
    }
    mode_ = mode;
    scaled_ = QImage();
    layoutPicture();
    placeOverlays();
    update();
}

void PaintBox::layoutPicture() {
    if (picture_.isNull()) {
        drawn_ = QRect();
        scaled_ = QImage();
        return;
    }
    if (mode_ == ViewMode::ActualSize) {
        drawn_ = QRect(QPoint(0, 0), picture_.size());
        return;
    }
    const QSize fitted = picture_.size().scaled(size(), Qt::KeepAspectRatio);
    drawn_ =
        QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    if (fitted == picture_.size() || fitted.isEmpty()) {
        scaled_ = picture_;
        return;
    }
    // Bilinear, by the raster engine's vectorised path, into a buffer kept from frame to frame:
    // several times cheaper than QImage::scaled's smooth scaler, and nothing allocated per frame.
    if (scaled_.size() != fitted || scaled_.format() != QImage::Format_RGB32 ||
        scaled_.constBits() == picture_.constBits()) {
        scaled_ = QImage(fitted, QImage::Format_RGB32);
    }
    QPainter painter(&scaled_);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRect(QPoint(0, 0), fitted), picture_);
}

void PaintBox::setMark(const QString& text) {
    if (text == mark_) {
        return;
    }
    mark_ = text;
    placeOverlays();
}

void PaintBox::setInfo(const QString& text) {
    if (text == info_) {
        return;
    }
    info_ = text;
    placeOverlays();
}

void PaintBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (mode_ == ViewMode::FitToWindow) {
        layoutPicture();
        update();
    }
    placeOverlays();
}

void PaintBox::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void PaintBox::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

QRect PaintBox::overlayArea() const {
    // The picture as far as it shows, or the box while there is none.
    return drawn_.isNull() ? rect() : drawn_.intersected(rect());
}

void PaintBox::placeOverlays() {
    update(markRect_);
    update(infoRect_);
    markRect_ = QRect();
    infoRect_ = QRect();
    markImage_ = QImage();
    infoImage_ = QImage();
    const QRect area = overlayArea();
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // Each overlay is drawn once, when its text changes, into a small picture of its own; a
    // frame then only copies it, without laying out text for every frame.
    const auto patch = [&](QSize size) {
        QImage image(size * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(devicePixelRatioF());
        image.fill(Qt::transparent);
        return image;
    };
    const auto begin = [&](QImage& image, QPainter& painter) {
        painter.begin(&image);
        painter.setFont(bold);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 160));  // a dark patch: readable on any picture
        painter.drawRoundedRect(QRect(QPoint(0, 0), image.deviceIndependentSize().toSize()), 3, 3);
    };
    if (!mark_.isEmpty()) {
        const int dot = metrics.height() / 2;
        const QSize size(dot + kMarkPadding * 3 + metrics.horizontalAdvance(mark_),
                         metrics.height() + kMarkPadding * 2);
        markRect_ = QRect(
            QPoint(area.right() - kMarkMargin - size.width() + 1, area.top() + kMarkMargin), size);
        markImage_ = patch(size);
        QPainter painter;
        begin(markImage_, painter);
        const QColor red(230, 30, 30);
        painter.setBrush(red);
        painter.drawEllipse(QRect(kMarkPadding, size.height() / 2 - dot / 2, dot, dot));
        painter.setPen(red);
        painter.drawText(
            QRect(QPoint(0, 0), size).adjusted(dot + kMarkPadding * 2, 0, -kMarkPadding, 0),
            Qt::AlignLeft | Qt::AlignVCenter, mark_);
        update(markRect_);
    }
    if (!info_.isEmpty()) {
        const QRect text = metrics.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft, info_);
        const QSize size = text.size() + QSize(kMarkPadding * 2, kMarkPadding * 2);
        infoRect_ = QRect(
            QPoint(area.left() + kMarkMargin, area.bottom() - kMarkMargin - size.height() + 1),
            size);
        infoImage_ = patch(size);
        QPainter painter;
        begin(infoImage_, painter);
        painter.setPen(Qt::white);
        painter.drawText(QRect(QPoint(0, 0), size)
                             .adjusted(kMarkPadding, kMarkPadding, -kMarkPadding, -kMarkPadding),
                         Qt::AlignLeft | Qt::AlignTop, info_);
        update(infoRect_);
    }
}

void PaintBox::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // A frame's update lies inside the picture: no region is worked out for it.
    if (!drawn_.contains(event->rect())) {
        for (const QRect& part : event->region().subtracted(drawn_)) {
            painter.fillRect(part, palette().window());
        }
    }
    if (!drawn_.isNull()) {
        const QRect target = event->rect().intersected(drawn_);
        if (mode_ == ViewMode::ActualSize) {
            painter.drawImage(target, picture_, target);
        } else {
            painter.drawImage(target, scaled_, target.translated(-drawn_.topLeft()));
        }
    }
    if (!markImage_.isNull() && event->rect().intersects(markRect_)) {
        painter.drawImage(markRect_.topLeft(), markImage_);
    }
    if (!infoImage_.isNull() && event->rect().intersects(infoRect_)) {
        painter.drawImage(infoRect_.topLeft(), infoImage_);
    }
    if (hasFocus()) {
        // Thin, in the style's highlight: the arrow keys now steer the camera.
        painter.setPen(palette().color(QPalette::Highlight));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

}  // namespace kestrel::app
