// What the window offers beside its specified controls: the picture's context menu (view modes,
// full screen, copy, snapshot, recording, stream info), steering with the keyboard while the
// picture has the focus, and the names a screen reader speaks. Everything the window shows and
// sends by default stays as it is; these run the specified handlers where they act.

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <utility>

#include "app/Unit1.h"

namespace kestrel::app {

namespace {

using Clock = std::chrono::steady_clock;

// How often the REC mark's time is brought up to date.
constexpr std::chrono::milliseconds kRecordingClockInterval{250};
// A held arrow key: the first repeat after a pause, as keyboards repeat, then steadily.
constexpr std::chrono::milliseconds kFirstMoveRepeat{400};
constexpr std::chrono::milliseconds kMoveRepeat{100};
// The stream info's refresh, and how long without a picture before it says so.
constexpr std::chrono::milliseconds kInfoInterval{500};
constexpr std::chrono::seconds kFrozenAfter{2};

// Elapsed time as the REC mark shows it: 0:07, 12:34, 1:02:03.
QString elapsedText(Clock::duration elapsed) {
    const auto total = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    const auto hours = total / 3600;
    const auto minutes = total / 60 % 60;
    const auto seconds = total % 60;
    const QChar zero(u'0');
    const QString minutesAndSeconds =
        QStringLiteral("%1:%2").arg(minutes, hours > 0 ? 2 : 1, 10, zero).arg(seconds, 2, 10, zero);
    return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(minutesAndSeconds)
                     : minutesAndSeconds;
}

void name(QWidget* widget, const QString& accessibleName, const QString& description = {}) {
    widget->setAccessibleName(accessibleName);
    if (!description.isEmpty()) {
        widget->setAccessibleDescription(description);
    }
}

}  // namespace

void TForm1::createViewerControls() {
    PictureMenu = new QMenu(this);
    ViewModes = new QActionGroup(this);
    actActualSize = PictureMenu->addAction(QStringLiteral("Actual size"));
    actFitToWindow = PictureMenu->addAction(QStringLiteral("Fit to window"));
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
    connect(actCopyPicture, &QAction::triggered, this, [this] { copyPicture(); });
    connect(actSaveSnapshot, &QAction::triggered, this, [this] { Button1Click(Button1); });
    connect(actRecord, &QAction::triggered, this, [this] { actRecordClick(); });
    connect(actStopRecording, &QAction::triggered, this, [this] { actStopRecordingClick(); });
    connect(actStreamInfo, &QAction::toggled, this, [this](bool on) { setStreamInfoShown(on); });
    // A new stream counts its silence from its start (this runs after the click's handler).
    connect(btnStreamStart, &QPushButton::clicked, this, [this] {
        if (Timer1->isActive()) {
            lastShown = Clock::now();
        }
    });

    // A click gives the picture the keyboard; Tab never does, so the tab order stays as it is.
    PaintBox1->setFocusPolicy(Qt::ClickFocus);
    PaintBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(PaintBox1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PictureMenu->popup(PaintBox1->mapToGlobal(at)); });
    PaintBox1->installEventFilter(this);

    RecordingClock = new QTimer(this);
    RecordingClock->setInterval(kRecordingClockInterval);
    connect(RecordingClock, &QTimer::timeout, this, [this] { updateRecordingMark(); });
    RecordingFailed = new QTimer(this);
    RecordingFailed->setSingleShot(true);
    RecordingFailed->setInterval(0);
    connect(RecordingFailed, &QTimer::timeout, this,
            [this] { ShowErrorBox(video::kFailedToWriteRecording); });
    MoveRepeat = new QTimer(this);
    MoveRepeat->setSingleShot(true);
    connect(MoveRepeat, &QTimer::timeout, this, [this] {
        // A release that came while the last step waited for its reply has been handled by now:
        // the event loop ran in between.
        if (heldMove != nullptr && sock.isOpen()) {
            btnMoveUpClick(heldMove);
        }
        if (heldMove != nullptr && sock.isOpen()) {
            MoveRepeat->start(kMoveRepeat);
        }
    });
    InfoClock = new QTimer(this);
    InfoClock->setInterval(kInfoInterval);
    connect(InfoClock, &QTimer::timeout, this, [this] { updateStreamInfo(); });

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
    updatePictureDescription();
}

// ---- Keyboard and mouse on the picture

bool TForm1::pictureEvent(QObject* watched, QEvent* event) {
    if (watched != PaintBox1 && (FullScreenBox == nullptr || watched != FullScreenBox)) {
        return false;
    }
    const auto moveButtonFor = [this](int key) -> QPushButton* {
        switch (key) {
            case Qt::Key_Up:
                return btnMoveUp;
            case Qt::Key_Down:
                return btnMoveDown;
            case Qt::Key_Left:
                return btnMoveLeft;
            case Qt::Key_Right:
                return btnMoveRight;
            default:
                return nullptr;
        }
    };
    switch (event->type()) {
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (QPushButton* move = moveButtonFor(key->key())) {
                // A held key repeats on our own clock, never by queued presses.
                if (!key->isAutoRepeat()) {
                    startMoving(move);
                }
                return true;
            }
            if (key->key() == Qt::Key_Plus || key->key() == Qt::Key_Equal ||
                key->key() == Qt::Key_Minus) {
                // As the track bar's own keys: one step by action, the change handler runs.
                if (sock.isOpen()) {
                    tbBrightness->triggerAction(key->key() == Qt::Key_Minus
                                                    ? QAbstractSlider::SliderSingleStepSub
                                                    : QAbstractSlider::SliderSingleStepAdd);
                }
                return true;
            }
            if (key->matches(QKeySequence::Copy)) {
                copyPicture();
                return true;
            }
            if (key->key() == Qt::Key_F11) {
                setFullScreen(!isFullScreenView());
                return true;
            }
            if (key->key() == Qt::Key_Escape && isFullScreenView()) {
                setFullScreen(false);
                return true;
            }
            return false;
        }
        case QEvent::KeyRelease: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->isAutoRepeat()) {
                return moveButtonFor(key->key()) != nullptr;
            }
            if (QPushButton* move = moveButtonFor(key->key())) {
                if (move == heldMove) {
                    stopMoving();
                }
                return true;
            }
            if ((key->key() == Qt::Key_Plus || key->key() == Qt::Key_Equal ||
                 key->key() == Qt::Key_Minus) &&
                sock.isOpen()) {
                tbBrightnessChange(tbBrightness);  // the end of a key press, as on the track bar
                return true;
            }
            return false;
        }
        case QEvent::FocusOut:
            stopMoving();  // a release the picture will never see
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

void TForm1::startMoving(QPushButton* button) {
    if (!sock.isOpen()) {
        return;  // like the buttons: nothing without a connection
    }
    heldMove = button;
    MoveRepeat->stop();
    btnMoveUpClick(button);
    // The step may have shown an error box, during which the key could be released.
    if (heldMove == button && sock.isOpen()) {
        MoveRepeat->start(kFirstMoveRepeat);
    }
}

void TForm1::stopMoving() {
    heldMove = nullptr;
    MoveRepeat->stop();
}

// ---- View modes and full screen

void TForm1::setViewMode(PaintBox::ViewMode mode) {
    PaintBox1->setViewMode(mode);
    if (FullScreenBox != nullptr) {
        FullScreenBox->setViewMode(mode);
    }
    (mode == PaintBox::ViewMode::ActualSize ? actActualSize : actFitToWindow)->setChecked(true);
}

void TForm1::setFullScreen(bool on) {
    if (on == isFullScreenView()) {
        return;
    }
    if (!on) {
        // The window itself was never touched: it is as it was.
        FullScreenBox->removeEventFilter(this);
        FullScreenBox->hide();
        FullScreenBox->deleteLater();
        FullScreenBox = nullptr;
        activateWindow();
        if (focusBeforeFullScreen != nullptr) {
            focusBeforeFullScreen->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    focusBeforeFullScreen = QApplication::focusWidget();
    FullScreenBox = new PaintBox(this);
    FullScreenBox->setWindowFlag(Qt::Window);
    FullScreenBox->setWindowTitle(windowTitle());
    FullScreenBox->setAutoFillBackground(true);
    QPalette dark = FullScreenBox->palette();
    dark.setColor(QPalette::Window, Qt::black);
    FullScreenBox->setPalette(dark);
    FullScreenBox->setFocusPolicy(Qt::StrongFocus);
    FullScreenBox->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FullScreenBox, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (FullScreenBox != nullptr) {
            PictureMenu->popup(FullScreenBox->mapToGlobal(at));
        }
    });
    FullScreenBox->setViewMode(PaintBox1->viewMode());
    FullScreenBox->showPicture(PaintBox1->picture());
    FullScreenBox->setMark(PaintBox1->mark());
    FullScreenBox->setInfo(PaintBox1->info());
    FullScreenBox->installEventFilter(this);
    // On the screen the window is on.
    if (const QScreen* screen = this->screen()) {
        FullScreenBox->setGeometry(screen->geometry());
    }
    FullScreenBox->showFullScreen();
    FullScreenBox->activateWindow();
    FullScreenBox->setFocus(Qt::OtherFocusReason);
}

void TForm1::markPicture(const QString& text) {
    PaintBox1->setMark(text);
    if (FullScreenBox != nullptr) {
        FullScreenBox->setMark(text);
    }
}

// ---- Picture actions

void TForm1::copyPicture() {
    const QImage& picture = PaintBox1->picture();
    if (!picture.isNull()) {
        // A copy of its own: the picture shown lives in a buffer the next frame reuses.
        QGuiApplication::clipboard()->setImage(picture.copy());
    }
}

void TForm1::pictureShown(const QImage& picture) {
    ++framesShown;
    lastShown = Clock::now();
    if (FullScreenBox != nullptr) {
        FullScreenBox->showPicture(picture);
    }
    if (picture.size() != describedSize) {
        updatePictureDescription();
    }
    if (recording) {
        recordFrame();
    }
}

void TForm1::updatePictureDescription() {
    const QImage& picture = PaintBox1->picture();
    describedSize = picture.size();
    PaintBox1->setAccessibleDescription(picture.isNull()
                                            ? QStringLiteral("No picture")
                                            : QStringLiteral("Picture of %1 by %2 pixels")
                                                  .arg(picture.width())
                                                  .arg(picture.height()));
}

// ---- Stream info

void TForm1::setStreamInfoShown(bool on) {
    actStreamInfo->setChecked(on);
    if (!on) {
        InfoClock->stop();
        PaintBox1->setInfo(QString());
        if (FullScreenBox != nullptr) {
            FullScreenBox->setInfo(QString());
        }
        return;
    }
    infoSampledAt = Clock::now();
    infoFrames = framesShown;
    infoBytes = receiver.bytesReceived();
    InfoClock->start();
    updateStreamInfo();
}

void TForm1::updateStreamInfo() {
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - infoSampledAt).count();
    const std::uint64_t bytes = receiver.bytesReceived();
    QString text;
    if (seconds > 0.0) {
        const double fps = static_cast<double>(framesShown - infoFrames) / seconds;
        const double kbits = static_cast<double>(bytes - infoBytes) * 8.0 / 1000.0 / seconds;
        text = QStringLiteral("%1 fps, %2 kbit/s").arg(fps, 0, 'f', 1).arg(kbits, 0, 'f', 0);
    }
    const QImage& picture = PaintBox1->picture();
    text += picture.isNull()
                ? QStringLiteral("\nno picture")
                : QStringLiteral("\n%1 x %2").arg(picture.width()).arg(picture.height());
    text += QStringLiteral(", %1 not decoded").arg(decodeFailures);
    const bool streaming = Timer1->isActive() && !stopRequested;
    const auto silent = std::chrono::duration_cast<std::chrono::seconds>(now - lastShown);
    if (streaming && silent > kFrozenAfter) {
        text += QStringLiteral("\nNo picture for %1 s").arg(silent.count());
    }
    infoSampledAt = now;
    infoFrames = framesShown;
    infoBytes = bytes;
    PaintBox1->setInfo(text);
    if (FullScreenBox != nullptr) {
        FullScreenBox->setInfo(text);
    }
}

// ---- Recording

void TForm1::actRecordClick() {
    // Qt's own dialog, as for the snapshot. The stream goes on while it is open.
    QFileDialog dialog(this, QStringLiteral("Record to File"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QString matroska = QStringLiteral("Matroska Video (*.mkv)");
    const QString avi = QStringLiteral("AVI Video (*.avi)");
    dialog.setNameFilters({matroska, avi});
    dialog.selectNameFilter(matroska);
    dialog.setDefaultSuffix(QStringLiteral("mkv"));
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
        dialog.setDefaultSuffix(filter == avi ? QStringLiteral("avi") : QStringLiteral("mkv"));
    });
    dialog.selectFile(QDateTime::currentDateTime().toString(
        QStringLiteral("'Kestrel 'yyyy-MM-dd HH-mm-ss'.mkv'")));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty() || isRecording()) {
        return;
    }
    startRecording(dialog.selectedFiles().constFirst().toStdString());
}

void TForm1::actStopRecordingClick() {
    endRecording();
}

bool TForm1::startRecording(const std::filesystem::path& file) {
    endRecording();
    auto started = std::make_unique<video::Recording>(file);
    if (started->error() != video::RecordingError::None) {
        ShowErrorBox(video::recordingMessage(started->error()));
        return false;
    }
    recording = std::move(started);
    recordingStarted = std::chrono::steady_clock::now();
    RecordingClock->start();
    updateRecordingMark();
    return true;
}

void TForm1::recordFrame() {
    if (recording->add(receiver.image(), std::chrono::steady_clock::now()) ==
        video::RecordingError::None) {
        return;
    }
    // What was written is kept in a playable file. This runs in the pump's tick, which re-arms
    // only when it returns: the box that says the recording has ended waits until then, so the
    // stream goes on while it shows.
    (void)finishRecording();
    RecordingFailed->start();
}

bool TForm1::finishRecording() {
    if (!recording) {
        return true;
    }
    // Taken out first: an error box lets the pump run, and it must find no recording.
    const std::unique_ptr<video::Recording> ended = std::move(recording);
    RecordingClock->stop();
    markPicture(QString());
    return ended->finish() == video::RecordingError::None;
}

void TForm1::endRecording() {
    if (!finishRecording()) {
        ShowErrorBox(video::kFailedToWriteRecording);
    }
}

void TForm1::updateRecordingMark() {
    if (recording) {
        markPicture(QStringLiteral("REC ") +
                    elapsedText(std::chrono::steady_clock::now() - recordingStarted));
    }
}

}  // namespace kestrel::app
