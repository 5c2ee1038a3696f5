// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: every control, their layout and states, and the event handlers that act on
// them through the camera session. All of it runs on the user-interface thread. Its parts beside
// the specified controls (the picture, recording, snapshot, keyboard steering) live in classes of
// their own.

#include <QAction>
#include <QActionGroup>
#include <QGroupBox>
#include <QMenu>
#include <QPushButton>
#include <QSizeGrip>
#include <QSlider>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "app/picture_view.h"
#include "app/recorder.h"
#include "app/snapshot_saver.h"
#include "app/steering.h"
#include "app/widgets.h"
#include "camera/commands.h"
#include "camera/session.h"

namespace kestrel::app {

struct TForm1TestAccess;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* owner = nullptr);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Controls, in declaration order. The window owns them through Qt's parent ownership.
    LabeledEdit* txtAddress = nullptr;
    QPushButton* cmdConnect = nullptr;
    QPushButton* cmdDisconnect = nullptr;
    LabeledEdit* txtPort = nullptr;
    LabeledEdit* txtUser = nullptr;
    LabeledEdit* txtPass = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QPushButton* btnMoveUp = nullptr;
    QPushButton* btnMoveLeft = nullptr;
    QPushButton* btnMoveRight = nullptr;
    QPushButton* btnMoveDown = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QPushButton* btnStatusOn = nullptr;
    QPushButton* btnStatusOff = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QPushButton* btnStreamSelect1 = nullptr;
    QPushButton* btnStreamSelect2 = nullptr;
    QPushButton* btnStreamSelect3 = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    QPushButton* btnStreamStart = nullptr;
    QPushButton* btnStreamStop = nullptr;
    QPushButton* btnReset = nullptr;
    QTimer* Timer1 = nullptr;
    QGroupBox* GroupBox5 = nullptr;
    PaintBox* PaintBox1 = nullptr;
    QPushButton* Button1 = nullptr;
    QGroupBox* GroupBox6 = nullptr;
    QSlider* tbBrightness = nullptr;
    QSizeGrip* sbGrippy = nullptr;

    // Event handlers; Sender is the control that raised the event.
    void cmdConnectClick(QObject* Sender);
    void cmdDisconnectClick(QObject* Sender);
    void btnMoveUpClick(QObject* Sender);
    void btnStatusOnClick(QObject* Sender);
    void btnStreamSelect1Click(QObject* Sender);
    void btnStreamStartClick(QObject* Sender);
    void btnStreamStopClick(QObject* Sender);
    void btnResetClick(QObject* Sender);
    void Timer1Timer(QObject* Sender);
    void Button1Click(QObject* Sender);
    void tbBrightnessChange(QObject* Sender);
    void FormClose();

    // Beside the specified controls: the picture's context menu (view modes, copy, snapshot,
    // recording, stream info), keyboard steering on the picture, and a full-screen view. None of
    // it takes part in the tab order or changes what the window shows until it is used.
    QMenu* PictureMenu = nullptr;
    QActionGroup* ViewModes = nullptr;
    QAction* actActualSize = nullptr;
    QAction* actFitToWindow = nullptr;
    QAction* actFullScreen = nullptr;
    QAction* actCopyPicture = nullptr;
    QAction* actSaveSnapshot = nullptr;
    QAction* actRecord = nullptr;
    QAction* actStopRecording = nullptr;
    QAction* actStreamInfo = nullptr;
    PictureView* Picture = nullptr;   // PaintBox1, the full-screen box and their overlays
    Recorder* Recording = nullptr;    // the frames shown, into a video file
    KeySteering* Steering = nullptr;  // arrow keys and +/- on the picture

    void actRecordClick();
    void actStopRecordingClick();
    // The menu's own: each keeps its action's check mark with the state it sets.
    void setViewMode(PaintBox::ViewMode mode);
    void setFullScreen(bool on);
    void setStreamInfoShown(bool on);
    // Shorthands for the parts' state, as the menu and the tests ask for it.
    bool startRecording(const std::filesystem::path& file) { return Recording->start(file); }
    [[nodiscard]] bool isRecording() const { return Recording->isRecording(); }
    [[nodiscard]] std::uint64_t recordedFrames() const { return Recording->frames(); }
    [[nodiscard]] bool isFullScreenView() const { return Picture->isFullScreen(); }
    [[nodiscard]] bool connected() const { return session.connected(); }

    // Every failure message goes through here: a modal box captioned "Error" with the warning
    // icon and one OK button. A hook, when set, receives the text instead (tests read it).
    void ShowErrorBox(std::string_view text);
    std::function<void(const QString&)> errorBoxHook;

    // The Tag of a control: the integer that tells controls sharing a handler apart.
    static int tagOf(const QObject* control);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend struct TForm1TestAccess;

    void createControls();
    void createViewerControls();
    bool pictureEvent(QObject* watched, QEvent* event);
    void setTabOrder();
    void setBrightnessMaximum(std::int32_t maximum);
    void runCommand(camera::CommandId command, std::int64_t value);
    void drainStopped();
    void LoadSettings();
    void SaveSettings();

    // The connection to the camera: the socket, recvBuf, seqNo, streamId and the stream's pump.
    camera::Session session;
    SnapshotSaver snapshots{session, [this](std::string_view text) { ShowErrorBox(text); }};
    bool closed_ = false;
};

}  // namespace kestrel::app
