// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/steering.h"

#include <QKeyEvent>
#include <chrono>

#include "app/Unit1.h"

namespace kestrel::app {

namespace {

bool isBrightnessKey(int key) {
    return key == Qt::Key_Plus || key == Qt::Key_Equal || key == Qt::Key_Minus;
}

}  // namespace

KeySteering::KeySteering(TForm1& form)
    : QObject(&form), form_(form), moveRepeat_(new QTimer(this)) {
    moveRepeat_->setSingleShot(true);
    connect(moveRepeat_, &QTimer::timeout, this, [this] {
        // A release that came while the last step waited for its reply has been handled by now:
        // the event loop ran in between.
        if (heldMove != nullptr && form_.connected()) {
            form_.btnMoveUpClick(heldMove);
        }
        if (heldMove != nullptr && form_.connected()) {
            moveRepeat_->start(camera::kHeldMoveRepeat);
        }
    });
}

QPushButton* KeySteering::moveButtonFor(int key) const {
    switch (key) {
        case Qt::Key_Up:
            return form_.btnMoveUp;
        case Qt::Key_Down:
            return form_.btnMoveDown;
        case Qt::Key_Left:
            return form_.btnMoveLeft;
        case Qt::Key_Right:
            return form_.btnMoveRight;
        default:
            return nullptr;
    }
}

bool KeySteering::keyPress(const QKeyEvent& key) {
    if (QPushButton* move = moveButtonFor(key.key())) {
        if (!key.isAutoRepeat()) {
            startMoving(move);
        }
        return true;
    }
    if (isBrightnessKey(key.key())) {
        // As the track bar's own keys: one step by action, the change handler runs.
        if (form_.connected()) {
            form_.tbBrightness->triggerAction(key.key() == Qt::Key_Minus
                                                  ? QAbstractSlider::SliderSingleStepSub
                                                  : QAbstractSlider::SliderSingleStepAdd);
        }
        return true;
    }
    return false;
}

bool KeySteering::keyRelease(const QKeyEvent& key) {
    if (key.isAutoRepeat()) {
        return moveButtonFor(key.key()) != nullptr;
    }
    if (QPushButton* move = moveButtonFor(key.key())) {
        if (move == heldMove) {
            stopMoving();
        }
        return true;
    }
    if (isBrightnessKey(key.key()) && form_.connected()) {
        form_.tbBrightnessChange(
            form_.tbBrightness);  // the end of a key press, as on the track bar
        return true;
    }
    return false;
}

void KeySteering::startMoving(QPushButton* button) {
    if (!form_.connected()) {
        return;  // like the buttons: nothing without a connection
    }
    heldMove = button;
    moveRepeat_->stop();
    form_.btnMoveUpClick(button);
    // The step may have shown an error box, during which the key could be released.
    if (heldMove == button && form_.connected()) {
        moveRepeat_->start(camera::kHeldMoveFirstRepeat);
    }
}

void KeySteering::stopMoving() {
    heldMove = nullptr;
    moveRepeat_->stop();
}

}  // namespace kestrel::app
