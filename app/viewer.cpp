// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// What the window offers beside its specified controls, put together: the picture's context menu
// (view modes, full screen, copy, snapshot, recording, stream info) over the window's parts, the
// keys on the picture, and the names a screen reader speaks. Everything the window shows and
// sends by default stays as it is; these run the specified handlers where they act.

#include <QDateTime>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMouseEvent>

#include "app/Unit1.h"

namespace kestrel::app {

namespace {

// The description is set only when one is given. Widgets named without one, such as the status
// light buttons and the picture, keep the description they already had.
void name(QWidget* widget, const QString& accessibleName, const QString& description = {}) {
    widget->setAccessibleName(accessibleName);
    if (!description.isEmpty()) {
        widget->setAccessibleDescription(description);
    }
}

}  // namespace

// The order matters. Picture has to exist, and be attached to the session, before the Recorder is
// built, because the Recorder's constructor attaches itself to Picture's shown frames. A frame
// therefore flows from the session to Picture, and only once shown on to the recording.
void TForm1::createViewerControls() {
    Picture = new PictureView(PaintBox1, this, session);
    session.attach(*Picture);
    Recording = new Recorder(
        *Picture, [this](std::string_view text) { ShowErrorBox(text); }, this);
    Steering = new KeySteering(*this);

    PictureMenu = new QMenu(this);
    Picture->setMenu(PictureMenu);
    ViewModes = new QActionGroup(this);
    actActualSize = PictureMenu->addAction(QStringLiteral("Actual size"));
    actFitToWindow = PictureMenu->addAction(QStringLiteral("Fit to window"));
    // The action group makes the two view modes exclusive, so checking one unchecks the other.
    for (QAction* mode : {actActualSize, actFitToWindow}) {
        mode->setCheckable(true);
        ViewModes->addAction(mode);
    }
    actActualSize->setChecked(true);
    actFullScreen = PictureMenu->addAction(QStringLiteral("Full screen"));
    actFullScreen->setCheckable(true);
    actFullScreen->setShortcut(QKeySequence(Qt::Key_F11));
    PictureMenu->addSeparator();
    actCopyPicture = PictureMenu->addAction(QStringLiteral("Copy picture"));
    actCopyPicture->setShortcut(QKeySequence::Copy);
    actSaveSnapshot = PictureMenu->addAction(QStringLiteral("Save snapshot..."));
    PictureMenu->addSeparator();
    actRecord = PictureMenu->addAction(QStringLiteral("Record to file..."));
    actStopRecording = PictureMenu->addAction(QStringLiteral("Stop recording"));
    PictureMenu->addSeparator();
    actStreamInfo = PictureMenu->addAction(QStringLiteral("Show stream info"));
    actStreamInfo->setCheckable(true);
    // The shortcuts are shown in the menu; the picture's key handling acts on them, only while it
    // has the focus.
    for (QAction* action : PictureMenu->actions()) {
        action->setShortcutContext(Qt::WidgetShortcut);
    }

    // The menu's state is worked out each time it opens rather than tracked. Copy needs a picture,
    // and recording can start only while Timer1 runs and no recording is running. Full screen can
    // change through F11, Escape or a double click without touching the action, so its check mark
    // is refreshed here.
    connect(PictureMenu, &QMenu::aboutToShow, this, [this] {
        const bool picture = !PaintBox1->picture().isNull();
        actCopyPicture->setEnabled(picture);
        actRecord->setEnabled(Timer1->isActive() && !isRecording());
        actStopRecording->setEnabled(isRecording());
        actFullScreen->setChecked(isFullScreenView());
    });
    connect(actActualSize, &QAction::triggered, this,
            [this] { setViewMode(PaintBox::ViewMode::ActualSize); });
    connect(actFitToWindow, &QAction::triggered, this,
            [this] { setViewMode(PaintBox::ViewMode::FitToWindow); });
    connect(actFullScreen, &QAction::triggered, this,
            [this] { setFullScreen(!isFullScreenView()); });
    connect(actCopyPicture, &QAction::triggered, this, [this] { Picture->copyPicture(); });
    // Goes through the Save snapshot button's own handler, so the menu and the button share one
    // path.
    connect(actSaveSnapshot, &QAction::triggered, this, [this] { Button1Click(Button1); });
    connect(actRecord, &QAction::triggered, this, [this] { actRecordClick(); });
    connect(actStopRecording, &QAction::triggered, this, [this] { actStopRecordingClick(); });
    // Listens to toggled rather than triggered. setStreamInfoShown sets the same checked state
    // again, and Qt emits toggled only on a change, so the call does not loop.
    connect(actStreamInfo, &QAction::toggled, this, [this](bool on) { setStreamInfoShown(on); });

    // A click gives the picture the keyboard; Tab never does, so the tab order stays as it is.
    PaintBox1->setFocusPolicy(Qt::ClickFocus);
    PaintBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    // The point arrives in the box's coordinates and popup wants screen coordinates.
    connect(PaintBox1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PictureMenu->popup(PaintBox1->mapToGlobal(at)); });
    // The form filters the box's events; the key, focus and mouse handling is in pictureEvent
    // below.
    PaintBox1->installEventFilter(this);

    // What a screen reader says; the captions stay as they are.
    name(txtAddress, QStringLiteral("IP address"), QStringLiteral("The camera's IPv4 address"));
    name(txtPort, QStringLiteral("Port"), QStringLiteral("The camera's TCP port"));
    name(txtUser, QStringLiteral("User"), QStringLiteral("The user name to log on with"));
    name(txtPass, QStringLiteral("Password"), QStringLiteral("The password to log on with"));
    name(cmdConnect, QStringLiteral("Connect"), QStringLiteral("Connect to the camera and log on"));
    name(cmdDisconnect, QStringLiteral("Disconnect"),
         QStringLiteral("Close the connection to the camera"));
    name(btnMoveUp, QStringLiteral("Move up"), QStringLiteral("Tilt the camera up one step"));
    name(btnMoveLeft, QStringLiteral("Move left"), QStringLiteral("Pan the camera left one step"));
    name(btnMoveRight, QStringLiteral("Move right"),
         QStringLiteral("Pan the camera right one step"));
    name(btnMoveDown, QStringLiteral("Move down"), QStringLiteral("Tilt the camera down one step"));
    name(btnStatusOn, QStringLiteral("Status light on"));
    name(btnStatusOff, QStringLiteral("Status light off"));
    for (QPushButton* size : {btnStreamSelect1, btnStreamSelect2, btnStreamSelect3}) {
        // A caption such as "320x240" splits into "320" and "240", giving "Stream size 320 by
        // 240". value() returns an empty string for a missing part rather than failing.
        const QStringList sides = size->text().split(u'x');
        name(size, QStringLiteral("Stream size %1 by %2").arg(sides.value(0), sides.value(1)),
             QStringLiteral("Ask the camera for pictures of this size"));
    }
    name(btnStreamStart, QStringLiteral("Start stream"), QStringLiteral("Show the live picture"));
    name(btnStreamStop, QStringLiteral("Stop stream"), QStringLiteral("End the live picture"));
    name(btnReset, QStringLiteral("Reset camera"), QStringLiteral("Restore the camera's defaults"));
    name(Button1, QStringLiteral("Save snapshot"),
         QStringLiteral("Save the latest frame as a JPEG file"));
    name(tbBrightness, QStringLiteral("Brightness"), QStringLiteral("The camera's brightness"));
    name(PaintBox1, QStringLiteral("Live picture"));
}

// ---- Keyboard and mouse on the picture

bool TForm1::pictureEvent(QObject* watched, QEvent* event) {
    // Only the boxes showing the picture are handled, which are PaintBox1 and the full-screen box
    // while it exists. Every other watched object passes through untouched.
    if (!Picture->isBox(watched)) {
        return false;
    }
    switch (event->type()) {
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Steering is asked first, so the arrow keys and + and - never reach the checks below.
            // Returning true keeps the key from the box.
            if (Steering->keyPress(*key)) {
                return true;
            }
            if (key->matches(QKeySequence::Copy)) {
                Picture->copyPicture();
                return true;
            }
            if (key->key() == Qt::Key_F11) {
                setFullScreen(!isFullScreenView());
                return true;
            }
            // Escape is taken only in full screen; otherwise it passes on to the box.
            if (key->key() == Qt::Key_Escape && isFullScreenView()) {
                setFullScreen(false);
                return true;
            }
            return false;
        }
        case QEvent::KeyRelease:
            return Steering->keyRelease(*static_cast<QKeyEvent*>(event));
        case QEvent::FocusOut:
            // The key's release would go to another widget, so a held move is stopped now.
            // Returning false lets the box still see the focus change and repaint without its
            // focus frame.
            Steering->focusLost();
            return false;
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                setFullScreen(!isFullScreenView());
                return true;
            }
            return false;
        default:
            return false;
    }
}

// ---- The menu's view settings

void TForm1::setViewMode(PaintBox::ViewMode mode) {
    // Checking the action here keeps the menu in step when the mode is set from elsewhere. The
    // exclusive group unchecks the other mode.
    Picture->setViewMode(mode);
    (mode == PaintBox::ViewMode::ActualSize ? actActualSize : actFitToWindow)->setChecked(true);
}

void TForm1::setFullScreen(bool on) {
    Picture->setFullScreen(on);
}

void TForm1::setStreamInfoShown(bool on) {
    // When this runs from the action's toggled signal, the state is already set and setChecked
    // does nothing.
    actStreamInfo->setChecked(on);
    Picture->setStreamInfoShown(on);
}

// ---- Recording

void TForm1::actRecordClick() {
    // The system's own dialog, as for the snapshot. The stream goes on while it is open.
    QFileDialog dialog(this, QStringLiteral("Record to File"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QString matroska = QStringLiteral("Matroska Video (*.mkv)");
    const QString avi = QStringLiteral("AVI Video (*.avi)");
    dialog.setNameFilters({matroska, avi});
    dialog.selectNameFilter(matroska);
    dialog.setDefaultSuffix(QStringLiteral("mkv"));
    // A name typed without an extension gets the suffix of the filter chosen last, so choosing AVI
    // yields an .avi file.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
        dialog.setDefaultSuffix(filter == avi ? QStringLiteral("avi") : QStringLiteral("mkv"));
    });
    // The quoted parts are literal text, and the suggested name ends in .mkv whichever filter is
    // chosen afterwards.
    dialog.selectFile(QDateTime::currentDateTime().toString(
        QStringLiteral("'Kestrel 'yyyy-MM-dd HH-mm-ss'.mkv'")));
    // Checked again after exec, since the dialog runs an event loop during which a recording may
    // have begun.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty() || isRecording()) {
        return;
    }
    // The result is not needed here, because start shows its own error box when the file cannot be
    // made, and ends any running recording first.
    Recording->start(dialog.selectedFiles().constFirst().toStdString());
}

void TForm1::actStopRecordingClick() {
    // If the recording failed at any point, end shows the error box before returning.
    Recording->end();
}

}  // namespace kestrel::app
