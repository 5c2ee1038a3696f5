// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small controls the window needs that Qt does not have as such.

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace kestrel::app {

// A line edit that carries its label on its left: the label ends 3 pixels before the edit and is
// centred vertically on it, sized to its caption.
class LabeledEdit : public QLineEdit {
    Q_OBJECT
public:
    LabeledEdit(const QString& caption, QWidget* parent, QRect geometry);
    [[nodiscard]] QLabel* EditLabel() const { return label_; }

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void placeLabel();
    QLabel* label_;
};

// The area the live picture is drawn into. It shows the last picture handed to it and keeps showing
// it when repainted: by default unscaled at its top-left corner and clipped to its own area; fitted
// to the area (whole, aspect ratio kept, centred, smoothly scaled) when asked. Small marks can be
// laid over the picture's corners, and a thin frame shows while it has the keyboard focus.
class PaintBox : public QWidget {
    Q_OBJECT
public:
    enum class ViewMode { ActualSize, FitToWindow };

    explicit PaintBox(QWidget* parent);
    void showPicture(const QImage& picture);
    [[nodiscard]] const QImage& picture() const { return picture_; }

    void setViewMode(ViewMode mode);
    [[nodiscard]] ViewMode viewMode() const { return mode_; }
    // Where the picture is drawn, in the box's coordinates; empty without a picture.
    [[nodiscard]] QRect pictureRect() const { return drawn_; }

    // A small red mark in the top-right corner of the picture ("REC 0:12"); empty for none.
    void setMark(const QString& text);
    [[nodiscard]] const QString& mark() const { return mark_; }
    // Where the mark is drawn; empty when there is none.
    [[nodiscard]] QRect markRect() const { return markRect_; }

    // A few lines of text in the bottom-left corner of the picture; empty for none.
    void setInfo(const QString& text);
    [[nodiscard]] const QString& info() const { return info_; }
    [[nodiscard]] QRect infoRect() const { return infoRect_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Where the picture goes, and in fit mode the picture scaled to it: done once per picture or
    // size, never per paint.
    void layoutPicture();
    void placeOverlays();
    [[nodiscard]] QRect overlayArea() const;

    QImage picture_;
    QImage scaled_;
    QRect drawn_;
    ViewMode mode_ = ViewMode::ActualSize;
    QString mark_;
    QRect markRect_;
    QImage markImage_;
    QString info_;
    QRect infoRect_;
    QImage infoImage_;
};

}  // namespace kestrel::app
