// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Steering with the keyboard while the picture has the focus: the arrow keys click the move
// buttons, a held one repeating on our own clock (never by queued presses), and + and - step the
// brightness track bar as its own keys do. Nothing happens without a connection, as with the
// buttons.

#include <QObject>
#include <QTimer>

class QKeyEvent;
class QPushButton;

namespace kestrel::app {

class TForm1;

class KeySteering final : public QObject {
    Q_OBJECT
public:
    explicit KeySteering(TForm1& form);

    // Whether the key was steering's; the picture then does nothing more with it.
    bool keyPress(const QKeyEvent& key);
    bool keyRelease(const QKeyEvent& key);
    // A release the picture will never see.
    void focusLost() { stopMoving(); }

private:
    [[nodiscard]] QPushButton* moveButtonFor(int key) const;
    void startMoving(QPushButton* button);
    void stopMoving();

    TForm1& form_;
    QPushButton* heldMove = nullptr;  // the move button whose arrow key is held down
    QTimer* moveRepeat_;              // the next step of a held arrow key
};

}  // namespace kestrel::app
