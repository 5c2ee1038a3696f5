// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFont>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QResizeEvent>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "app/scope_exit.h"
#include "connection/logon.h"
#include "connection/messages.h"
#include "protocol/wire.h"
#include "settings/connection_settings.h"

namespace kestrel::app {

namespace p = kestrel::protocol;
namespace c = kestrel::connection;

namespace {

// The window's design size; the anchored controls follow the difference to it.
constexpr QSize kDesignClientSize(498, 424);
constexpr QRect kGroupBox5Design(116, 89, 374, 327);
constexpr QRect kPaintBox1Design(7, 18, 360, 302);
constexpr QPoint kGrippyDesign(482, 408);

QPushButton* makeButton(const QString& caption, QWidget* parent, QRect geometry, int tag) {
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(geometry);
    button->setProperty("Tag", tag);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAutoDefault(false);
    return button;
}

QGroupBox* makeGroup(const QString& caption, QWidget* parent, QRect geometry) {
    auto* group = new QGroupBox(caption, parent);
    group->setGeometry(geometry);
    return group;
}

LabeledEdit* makeEdit(const QString& label, QWidget* parent, QRect geometry) {
    return new LabeledEdit(label, parent, geometry);
}

QString qText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The track bar's ticks are at least this far apart; one per unit while the range allows it.
constexpr int kMinTickSpacing = 3;
// What the ticks are spread over: the track bar's width less its thumb.
constexpr int kTickSpan = 96 - 14;

// The tick interval for a range: 1, 2, 5, 10, 20, 50 … units, the smallest that keeps the ticks
// apart.
int tickIntervalFor(std::int64_t range) {
    const std::int64_t maxTicks = kTickSpan / kMinTickSpacing;
    std::int64_t interval = 1;
    for (std::int64_t decade = 1; range > maxTicks * interval; decade *= 10) {
        for (const std::int64_t step : {1, 2, 5}) {
            interval = step * decade;
            if (range <= maxTicks * interval) {
                break;
            }
        }
    }
    return static_cast<int>(std::min<std::int64_t>(interval, std::numeric_limits<int>::max()));
}

int tag(p::MoveDirection direction) {
    return static_cast<int>(direction);
}

int tag(p::StatusLight light) {
    return static_cast<int>(light);
}

std::string utf8(const LabeledEdit* edit) {
    return edit->text().toStdString();
}

}  // namespace

TForm1::TForm1(QWidget* owner) : QWidget(owner) {
    createControls();
    c::SocketsStartup();
    // sbGrippy is a size grip already (QSizeGrip); nothing to restyle.
    LoadSettings();
}

TForm1::~TForm1() = default;

void TForm1::createControls() {
    setWindowTitle(QStringLiteral("Kestrel by Pellworth"));
    // Sizeable, with system menu and minimise but no maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);  // 8 point at 96 pixels per inch
    setFont(font);
    resize(kDesignClientSize);

    // The edits get their texts, the defaults or what was stored, once from LoadSettings.
    txtAddress = makeEdit(QStringLiteral("IP Address:"), this, {80, 8, 89, 21});
    cmdConnect = makeButton(QStringLiteral("&Connect"), this, {175, 35, 74, 22}, 0);
    cmdDisconnect = makeButton(QStringLiteral("&Disconnect"), this, {175, 62, 74, 21}, 0);
    cmdDisconnect->setEnabled(false);
    txtPort = makeEdit(QStringLiteral("Port:"), this, {207, 8, 42, 21});
    txtUser = makeEdit(QStringLiteral("User:"), this, {80, 35, 89, 21});
    txtPass = makeEdit(QStringLiteral("Password:"), this, {80, 62, 89, 21});
    txtPass->setEchoMode(QLineEdit::Password);
    // Every character shows as "*", whatever the style's own mask character is.
    txtPass->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));

    GroupBox1 = makeGroup(QStringLiteral("Move Camera"), this, {273, 7, 102, 76});
    btnMoveUp =
        makeButton(QStringLiteral("U"), GroupBox1, {39, 21, 25, 23}, tag(p::MoveDirection::Up));
    btnMoveLeft =
        makeButton(QStringLiteral("L"), GroupBox1, {13, 33, 25, 23}, tag(p::MoveDirection::Left));
    btnMoveRight =
        makeButton(QStringLiteral("R"), GroupBox1, {65, 33, 25, 23}, tag(p::MoveDirection::Right));
    btnMoveDown =
        makeButton(QStringLiteral("D"), GroupBox1, {39, 44, 25, 23}, tag(p::MoveDirection::Down));

    GroupBox2 = makeGroup(QStringLiteral("Status Light"), this, {381, 7, 100, 76});
    btnStatusOn =
        makeButton(QStringLiteral("On"), GroupBox2, {15, 21, 33, 23}, tag(p::StatusLight::On));
    btnStatusOff =
        makeButton(QStringLiteral("Off"), GroupBox2, {54, 21, 33, 23}, tag(p::StatusLight::Off));

    GroupBox3 = makeGroup(QStringLiteral("Stream Select"), this, {8, 89, 102, 112});
    // One button per stream size, captioned with its name; its Tag is the size code.
    const auto sizeButton = [&](const p::StreamSize& size, int top) {
        return makeButton(qText(size.name), GroupBox3, {12, top, 78, 23}, size.code);
    };
    btnStreamSelect1 = sizeButton(p::kStreamSizes[0], 20);
    btnStreamSelect2 = sizeButton(p::kStreamSizes[1], 49);
    btnStreamSelect3 = sizeButton(p::kStreamSizes[2], 78);

    GroupBox4 = makeGroup(QStringLiteral("Stream Control"), this, {8, 255, 97, 82});
    btnStreamStart = makeButton(QStringLiteral("Start"), GroupBox4, {9, 20, 78, 23}, 0);
    QFont bold = btnStreamStart->font();
    bold.setBold(true);
    btnStreamStart->setFont(bold);
    btnStreamStop = makeButton(QStringLiteral("Stop"), GroupBox4, {9, 49, 78, 23}, 0);
    btnStreamStop->setEnabled(false);

    btnReset = makeButton(QStringLiteral("Reset"), this, {8, 393, 65, 23}, 0);

    Timer1 = new QTimer(this);
    Timer1->setInterval(1);
    Timer1->setTimerType(Qt::PreciseTimer);

    GroupBox5 = makeGroup(QStringLiteral("Image Stream"), this, kGroupBox5Design);
    PaintBox1 = new PaintBox(GroupBox5);
    PaintBox1->setGeometry(kPaintBox1Design);

    Button1 = makeButton(QStringLiteral("Snapshot..."), this, {8, 343, 102, 23}, 0);

    GroupBox6 = makeGroup(QStringLiteral("Brightness"), this, {8, 207, 102, 42});
    tbBrightness = new QSlider(Qt::Horizontal, GroupBox6);
    tbBrightness->setGeometry(3, 16, 96, 21);
    tbBrightness->setRange(0, c::kDesignBrightnessMaximum);
    tbBrightness->setValue(0);
    tbBrightness->setTickPosition(QSlider::TicksBelow);
    tbBrightness->setTickInterval(1);
    tbBrightness->setSingleStep(1);
    tbBrightness->setPageStep(2);
    tbBrightness->setFocusPolicy(Qt::StrongFocus);

    sbGrippy = new QSizeGrip(this);
    sbGrippy->setGeometry(QRect(kGrippyDesign, QSize(16, 16)));
    sbGrippy->setFocusPolicy(Qt::NoFocus);

    setTabOrder();

    createViewerControls();

    const auto onClick = [this](QPushButton* button, void (TForm1::*handler)(QObject*)) {
        connect(button, &QPushButton::clicked, this,
                [this, button, handler] { (this->*handler)(button); });
    };
    onClick(cmdConnect, &TForm1::cmdConnectClick);
    onClick(cmdDisconnect, &TForm1::cmdDisconnectClick);
    for (QPushButton* move : {btnMoveUp, btnMoveLeft, btnMoveRight, btnMoveDown}) {
        onClick(move, &TForm1::btnMoveUpClick);
    }
    onClick(btnStatusOn, &TForm1::btnStatusOnClick);
    onClick(btnStatusOff, &TForm1::btnStatusOnClick);
    for (QPushButton* size : {btnStreamSelect1, btnStreamSelect2, btnStreamSelect3}) {
        onClick(size, &TForm1::btnStreamSelect1Click);
    }
    onClick(btnStreamStart, &TForm1::btnStreamStartClick);
    onClick(btnStreamStop, &TForm1::btnStreamStopClick);
    onClick(btnReset, &TForm1::btnResetClick);
    onClick(Button1, &TForm1::Button1Click);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(Timer1); });
    // Every scroll notification of the track bar counts as a change: each step by key, wheel or
    // click (also at either end of the range, where the position stays), each move of the dragged
    // thumb, and the end of a drag, a key press or a click, which report the last position again.
    connect(tbBrightness, &QSlider::actionTriggered, this,
            [this] { tbBrightnessChange(tbBrightness); });
    connect(tbBrightness, &QSlider::sliderReleased, this,
            [this] { tbBrightnessChange(tbBrightness); });
    tbBrightness->installEventFilter(this);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (pictureEvent(watched, event)) {
        return true;
    }
    if (watched == tbBrightness) {
        // The track bar answers the left button only: another button neither moves the thumb
        // nor notifies (Qt's slider would jump to a middle click, and count a right click's end).
        const auto type = event->type();
        if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
             type == QEvent::MouseButtonDblClick) &&
            static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) {
            return true;
        }
        const auto isNavigationKey = [](int key) {
            return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up ||
                   key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown ||
                   key == Qt::Key_Home || key == Qt::Key_End;
        };
        if (event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (!key->isAutoRepeat() && isNavigationKey(key->key())) {
                tbBrightnessChange(tbBrightness);  // the end of a key press
            }
        } else if (event->type() == QEvent::MouseButtonRelease && !tbBrightness->isSliderDown()) {
            tbBrightnessChange(tbBrightness);  // the end of a click beside the thumb
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::setTabOrder() {
    // Group boxes take no focus themselves; their children follow in the groups' order.
    const std::array<QWidget*, 20> order{
        txtAddress,     cmdConnect,    cmdDisconnect,    txtPort,          txtUser,
        txtPass,        btnMoveUp,     btnMoveLeft,      btnMoveRight,     btnMoveDown,
        btnStatusOn,    btnStatusOff,  btnStreamSelect1, btnStreamSelect2, btnStreamSelect3,
        btnStreamStart, btnStreamStop, btnReset,         Button1,          tbBrightness};
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        QWidget::setTabOrder(order[i], order[i + 1]);
    }
}

int TForm1::tagOf(const QObject* control) {
    return control->property("Tag").toInt();
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // GroupBox5 and PaintBox1 follow all four edges, sbGrippy the bottom-right corner.
    const QSize delta = event->size() - kDesignClientSize;
    const auto grown = [&](QRect design) {
        return QRect(design.topLeft(), QSize(std::max(0, design.width() + delta.width()),
                                             std::max(0, design.height() + delta.height())));
    };
    GroupBox5->setGeometry(grown(kGroupBox5Design));
    PaintBox1->setGeometry(grown(kPaintBox1Design));
    sbGrippy->move(kGrippyDesign + QPoint(delta.width(), delta.height()));
}

void TForm1::ShowErrorBox(std::string_view text) {
    const QString message = qText(text);
    if (errorBoxHook) {
        errorBoxHook(message);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"), message, QMessageBox::Ok, this);
    box.exec();
}

// ---- Connection and logon

void TForm1::cmdConnectClick(QObject* /*Sender*/) {
    const std::string address = utf8(txtAddress);
    const std::string port = utf8(txtPort);
    const std::string user = utf8(txtUser);
    const std::string password = utf8(txtPass);
    if (const std::string failure = session.logOn({address, port, user, password});
        !failure.empty()) {
        // The message is shown while the socket is still open, then the socket is closed.
        ShowErrorBox(failure);
        session.close();
        return;
    }
    if (const auto maximum = c::brightnessRangeMaximum(session.cameraMaxBrightness())) {
        setBrightnessMaximum(*maximum);
    }
    btnStreamStart->setEnabled(true);
    btnStreamStop->setEnabled(false);
    cmdConnect->setEnabled(false);
    cmdDisconnect->setEnabled(true);
}

void TForm1::setBrightnessMaximum(std::int32_t maximum) {
    const bool positionDrops = maximum < tbBrightness->value();
    // Ticks are drawn one by one: one per unit while they stay apart, fewer where they would
    // crowd, so that drawing never costs in proportion to what the camera announced.
    tbBrightness->setTickInterval(tickIntervalFor(maximum - tbBrightness->minimum()));
    tbBrightness->setMaximum(maximum);
    if (positionDrops) {
        tbBrightnessChange(tbBrightness);
    }
}

void TForm1::cmdDisconnectClick(QObject* /*Sender*/) {
    Recording->end();
    session.disconnect();
    cmdConnect->setEnabled(true);
    cmdDisconnect->setEnabled(false);
}

// ---- Camera commands

void TForm1::runCommand(camera::CommandId command, std::int64_t value) {
    // The session reads the reply only where the command does and no stream is pumping.
    const std::string failure = session.run({&camera::command(command), value});
    if (!failure.empty()) {
        ShowErrorBox(failure);
    }
}

void TForm1::btnMoveUpClick(QObject* Sender) {
    if (!session.connected()) {
        return;
    }
    runCommand(camera::CommandId::Move, tagOf(Sender));
}

void TForm1::btnStatusOnClick(QObject* Sender) {
    if (!session.connected()) {
        return;
    }
    runCommand(camera::CommandId::Light, tagOf(Sender));
}

void TForm1::btnStreamSelect1Click(QObject* Sender) {
    if (!session.connected()) {
        return;
    }
    runCommand(camera::CommandId::Size, tagOf(Sender));
}

void TForm1::tbBrightnessChange(QObject* /*Sender*/) {
    if (!session.connected()) {
        return;
    }
    // The position of this moment, already moved by the action being notified.
    runCommand(camera::CommandId::Brightness, tbBrightness->sliderPosition());
}

void TForm1::btnResetClick(QObject* /*Sender*/) {
    if (!session.connected()) {
        return;
    }
    runCommand(camera::CommandId::Reset, 0);
}

// ---- Stream control and packet pump

void TForm1::btnStreamStartClick(QObject* /*Sender*/) {
    if (!session.connected() || Timer1->isActive()) {
        return;
    }
    if (const std::string failure = session.startStream(); !failure.empty()) {
        ShowErrorBox(failure);
        return;
    }
    Timer1->start();
    // A new stream counts its silence from its start, not from the last picture of any before.
    Picture->streamStarted();
    btnStreamStart->setEnabled(false);
    btnStreamStop->setEnabled(true);
}

void TForm1::btnStreamStopClick(QObject* /*Sender*/) {
    Recording->end();
    if (!session.connected()) {
        return;
    }
    if (const std::string failure = session.requestStop(); !failure.empty()) {
        ShowErrorBox(failure);
    }
}

void TForm1::Timer1Timer(QObject* /*Sender*/) {
    Timer1->stop();
    // However the tick ends, exceptions included, the pump goes on unless a stop was requested.
    const ScopeExit reArm([this] {
        if (!session.stopRequested()) {
            Timer1->start();
        }
    });

    if (session.stopRequested()) {
        drainStopped();
        return;
    }
    // One packet at the most; a connection that is closed or silent ends the tick as it is. A
    // completed frame goes to the picture, and from there to a recording; while the snapshot
    // runs, none is published.
    (void)session.pumpOne(snapshots.busy());
}

void TForm1::drainStopped() {
    // Everything the camera still sends is dropped until it falls silent for a second or closes,
    // but never for longer than a few seconds in all, so a camera that keeps sending cannot
    // freeze the window.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const ScopeExit restoreCursor([] { QApplication::restoreOverrideCursor(); });
    (void)session.drain();
    btnStreamStart->setEnabled(true);
    btnStreamStop->setEnabled(false);
}

// ---- Snapshot

void TForm1::Button1Click(QObject* /*Sender*/) {
    snapshots.saveWithDialog(this);
}

// ---- Start-up and shutdown

void TForm1::closeEvent(QCloseEvent* event) {
    setFullScreen(false);
    if (!closed_) {
        closed_ = true;
        FormClose();
    }
    QWidget::closeEvent(event);
}

void TForm1::FormClose() {
    Recording->end();
    session.disconnect();
    c::SocketsCleanup();
    Picture->close();
    SaveSettings();
}

void TForm1::LoadSettings() {
    // The defaults, with what the store holds in their place.
    settings::SettingsStore store;
    const settings::ConnectionTexts texts = settings::loadConnectionTexts(store);
    txtAddress->setText(QString::fromStdString(texts.address));
    txtUser->setText(QString::fromStdString(texts.user));
    txtPass->setText(QString::fromStdString(texts.password));
    txtPort->setText(QString::fromStdString(texts.port));
}

void TForm1::SaveSettings() {
    settings::SettingsStore store;
    settings::saveSettings({utf8(txtAddress), utf8(txtUser), utf8(txtPass), utf8(txtPort)}, store);
}

}  // namespace kestrel::app
