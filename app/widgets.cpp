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
    // The picture covers what it reaches; the rest shows the window's background.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void PaintBox::showPicture(const QImage& picture) {
    const QSize before = picture_.size();
    picture_ = picture;
    update(QRect(QPoint(0, 0), picture_.size()).intersected(rect()));
    if (!mark_.isEmpty() && picture_.size() != before) {
        placeMark();
    }
}

void PaintBox::setMark(const QString& text) {
    if (text == mark_) {
        return;
    }
    mark_ = text;
    placeMark();
}

QRect PaintBox::markRect() const {
    return markRect_;
}

void PaintBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!mark_.isEmpty()) {
        placeMark();
    }
}

void PaintBox::placeMark() {
    update(markRect_);
    markRect_ = QRect();
    if (mark_.isEmpty()) {
        return;
    }
    // In the corner of the picture as far as it shows, or of the box while there is none.
    const QRect shown =
        picture_.isNull() ? rect() : QRect(QPoint(0, 0), picture_.size()).intersected(rect());
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const int dot = metrics.height() / 2;
    const QSize size(dot + kMarkPadding * 3 + metrics.horizontalAdvance(mark_),
                     metrics.height() + kMarkPadding * 2);
    markRect_ = QRect(
        QPoint(shown.right() - kMarkMargin - size.width() + 1, shown.top() + kMarkMargin), size);
    update(markRect_);
}

void PaintBox::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (!picture_.isNull()) {
        const QRect target = event->rect().intersected(QRect(QPoint(0, 0), picture_.size()));
        painter.drawImage(target, picture_, target);
    }
    if (!markRect_.isNull() && event->rect().intersects(markRect_)) {
        // Red on a dark patch, readable on any picture.
        QFont bold = font();
        bold.setBold(true);
        painter.setFont(bold);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 160));
        painter.drawRoundedRect(markRect_, 3, 3);
        const int dot = QFontMetrics(bold).height() / 2;
        const QColor red(230, 30, 30);
        painter.setBrush(red);
        painter.drawEllipse(
            QRect(markRect_.left() + kMarkPadding, markRect_.center().y() - dot / 2, dot, dot));
        painter.setPen(red);
        painter.drawText(markRect_.adjusted(dot + kMarkPadding * 2, 0, -kMarkPadding, 0),
                         Qt::AlignLeft | Qt::AlignVCenter, mark_);
    }
}

}  // namespace kestrel::app
