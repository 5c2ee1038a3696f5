#pragma once
// The main window: every control, the state of the connection and the stream, and the event
// handlers that act on them. All of it runs on the user-interface thread.

#include <QAction>
#include <QActionGroup>
#include <QGroupBox>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSizeGrip>
#include <QSlider>
#include <QTimer>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "app/widgets.h"
#include "connection/socket.h"
#include "settings/connection_settings.h"
#include "video/frame_receiver.h"
#include "video/jpeg_decoder.h"
#include "video/recording.h"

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
    QTimer* RecordingClock = nullptr;   // keeps the REC mark's time current
    QTimer* RecordingFailed = nullptr;  // the box for a failed write, once the tick is over
    QTimer* MoveRepeat = nullptr;       // the next step of a held arrow key
    QTimer* InfoClock = nullptr;        // refreshes the stream info while it shows
    PaintBox* FullScreenBox = nullptr;  // the picture filling the screen, while it does

    void actRecordClick();
    void actStopRecordingClick();
    // Starts recording every frame the window shows into `file`; false, after an error box, when
    // the file cannot be made.
    bool startRecording(const std::filesystem::path& file);
    [[nodiscard]] bool isRecording() const { return recording != nullptr; }
    [[nodiscard]] std::uint64_t recordedFrames() const {
        return recording ? recording->frames() : 0;
    }
    void setViewMode(PaintBox::ViewMode mode);
    void setFullScreen(bool on);
    [[nodiscard]] bool isFullScreenView() const { return FullScreenBox != nullptr; }
    // The last decoded picture to the clipboard, as an image.
    void copyPicture();
    void setStreamInfoShown(bool on);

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
    void startMoving(QPushButton* button);
    void stopMoving();
    void pictureShown(const QImage& picture);
    void updateStreamInfo();
    void updatePictureDescription();
    void markPicture(const QString& text);
    void setTabOrder();
    void setBrightnessMaximum(std::int32_t maximum);
    void runCommand(std::span<const std::uint8_t> request, bool readsReply);
    void drainStopped();
    void ShowImage();
    void recordFrame();
    void endRecording();
    // Ends the recording, if one runs; false when it failed at any point.
    bool finishRecording();
    void updateRecordingMark();
    settings::ConnectionTexts connectionTexts() const;
    void LoadSettings();
    void SaveSettings();

    connection::Socket sock;
    std::array<std::uint8_t, 4096> recvBuf{};
    // Takes the stream's packets into recvBuf, one per tick, and assembles them: it holds
    // frameBuf/frameLen, the frame in assembly, and imageBuf/imageLen, the last published frame.
    video::FrameReceiver receiver{recvBuf};
    // The last decoded picture, shown by PaintBox1; a frame decodes into decodeScratch first so
    // that a frame that fails to decode leaves the picture as it was.
    std::unique_ptr<video::Picture> bmpView;
    video::Picture decodeScratch;
    std::unique_ptr<video::Recording> recording;
    QPushButton* heldMove = nullptr;          // the move button whose arrow key is held down
    QPointer<QWidget> focusBeforeFullScreen;  // given the focus back, if it still exists
    QSize describedSize;                      // of the picture the accessible description tells
    // What the stream info counts: frames shown and not decoded, and when the last was shown.
    std::uint64_t framesShown = 0;
    std::uint64_t decodeFailures = 0;
    std::chrono::steady_clock::time_point lastShown{};
    std::chrono::steady_clock::time_point infoSampledAt{};
    std::uint64_t infoFrames = 0;
    std::uint64_t infoBytes = 0;
    std::chrono::steady_clock::time_point recordingStarted{};
    std::uint32_t streamId = 0;
    std::uint8_t seqNo = 0;
    bool stopRequested = false;
    bool snapshotBusy = false;
    bool closed_ = false;
};

}  // namespace kestrel::app
