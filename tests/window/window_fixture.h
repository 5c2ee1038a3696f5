// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window as the GUI tests use it: its error boxes collected instead of shown, and read
// access to its private state.

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "app/Unit1.h"
#include "connection/socket.h"
#include "fake_camera.h"
#include "test_support.h"

namespace kestrel::camera {
struct SessionTestAccess {
    static void setSeqNo(Session& session, std::uint8_t value) { session.seqNo = value; }
};
}  // namespace kestrel::camera

namespace kestrel::app {
struct TForm1TestAccess {
    static bool connected(const TForm1& form) { return form.session.connected(); }
    static std::uint8_t seqNo(const TForm1& form) { return form.session.sequenceNumber(); }
    static void setSeqNo(TForm1& form, std::uint8_t value) {
        camera::SessionTestAccess::setSeqNo(form.session, value);
    }
    static std::uint32_t streamId(const TForm1& form) { return form.session.cameraStreamId(); }
    static bool stopRequested(const TForm1& form) { return form.session.stopRequested(); }
    static bool snapshotBusy(const TForm1& form) { return form.snapshots.busy(); }
    static const video::FrameBuffers& frames(const TForm1& form) { return form.session.frames(); }
    static const video::Picture* picture(const TForm1& form) {
        return form.Picture->shownPicture();
    }
    static const connection::Socket& socket(const TForm1& form) { return form.session.socket(); }
    static const video::Recording* recording(const TForm1& form) {
        return form.Recording->current();
    }
};
}  // namespace kestrel::app

namespace kestrel::testing {

using kestrel::app::TForm1;
using Access = kestrel::app::TForm1TestAccess;

// Runs the event loop until `done` holds or `timeout` of real time has passed. Unlike QTRY_*, it
// counts real time: a pump tick may block for a second while the camera is silent.
template <typename Condition>
bool waitUntil(Condition done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Waits until bytes from the camera lie unread on the window's connection: a reply that came
// after its reader gave up, or one nobody reads.
inline bool waitUntilBytesWaiting(const TForm1& form) {
    return waitUntil([&] {
        return connection::WaitReadable(Access::socket(form), std::chrono::milliseconds(0)) > 0;
    });
}

// Gives the settings a place of its own for as long as it lives, so that no test reads or writes
// the user's settings or another test's: a folder on Linux; on Windows a key of its own that
// stands in for HKEY_CURRENT_USER in this process.
class IsolatedSettings {
public:
#ifdef _WIN32
    IsolatedSettings() {
        static int count = 0;
        base_ = "Software\\KestrelTests\\" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(++count);
        // Not volatile: the window's key below it is not. Left open while it stands in.
        if (::RegCreateKeyExA(HKEY_CURRENT_USER, base_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key_, nullptr) == ERROR_SUCCESS) {
            overridden_ = ::RegOverridePredefKey(HKEY_CURRENT_USER, key_) == ERROR_SUCCESS;
        }
    }
    ~IsolatedSettings() {
        ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        if (key_ != nullptr) {
            ::RegCloseKey(key_);
        }
        ::RegDeleteTreeA(HKEY_CURRENT_USER, base_.c_str());
        ::RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\KestrelTests");  // once no test uses it
    }
    [[nodiscard]] bool isolated() const {
        return overridden_;
    }
    // Whether the window has created its settings key.
    [[nodiscard]] bool stored() const {
        HKEY key = nullptr;
        if (::RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Pellworth\\Kestrel", 0, KEY_READ, &key) !=
            ERROR_SUCCESS) {
            return false;
        }
        ::RegCloseKey(key);
        return true;
    }
#else
    IsolatedSettings() = default;
    [[nodiscard]] bool isolated() const {
        return folder_.isValid();
    }
    [[nodiscard]] QString path() const {
        return folder_.path();
    }
    [[nodiscard]] QString file() const {
        return path() + "/Pellworth/Kestrel.reg";
    }
    [[nodiscard]] bool stored() const {
        return QFile::exists(file());
    }
#endif
    IsolatedSettings(const IsolatedSettings&) = delete;
    IsolatedSettings& operator=(const IsolatedSettings&) = delete;

private:
#ifdef _WIN32
    std::string base_;
    HKEY key_ = nullptr;
    bool overridden_ = false;
#else
    QTemporaryDir folder_;
    ScopedEnv config_{"XDG_CONFIG_HOME", folder_.path().toStdString()};
#endif
};

// Runs `act` on the modal widget of type T once it is open.
template <typename T>
void whenOpen(std::function<void(T*)> act) {
    auto* poll = new QTimer;  // deleted by itself once it has acted
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto* widget = qobject_cast<T*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(widget);
        }
    });
    poll->start(10);
}

// Types a path into the dialog's own file name field and accepts, as a user would. (selectFile()
// does nothing while the field has the focus.)
inline void saveAs(QFileDialog* dialog, const QString& path) {
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
    QMetaObject::invokeMethod(dialog, "accept");
}

// Types the camera's address and port and clicks Connect.
inline void connectTo(TForm1& form, const FakeCamera& camera) {
    form.txtAddress->setText(QStringLiteral("127.0.0.1"));
    form.txtPort->setText(QString::fromStdString(camera.portText()));
    form.cmdConnect->click();
}

// The stream's controls as they stand while it runs, and once it has stopped.
inline bool streaming(const TForm1& f) {
    return f.Timer1->isActive() && !f.btnStreamStart->isEnabled() && f.btnStreamStop->isEnabled();
}
inline bool idle(const TForm1& f) {
    return !f.Timer1->isActive() && f.btnStreamStart->isEnabled() && !f.btnStreamStop->isEnabled();
}

struct Window {
    // The program asks for the system's own file dialogs; the tests drive Qt's, which they can
    // reach, on every system. Set before the window exists.
    bool widgetDialogs = [] {
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        return true;
    }();
    IsolatedSettings settings;
    TForm1 form;
    QStringList errors;
    Window() {
        form.errorBoxHook = [this](const QString& text) { errors << text; };
    }
    void connectTo(const FakeCamera& camera) { kestrel::testing::connectTo(form, camera); }
    // Connects and clicks Start.
    void streamFrom(const FakeCamera& camera) {
        connectTo(camera);
        form.btnStreamStart->click();
    }
    // Connects, clicks Start and waits until the picture shows a frame; false if none came.
    [[nodiscard]] bool showPictureFrom(const FakeCamera& camera) {
        streamFrom(camera);
        return waitUntil([this] { return !form.PaintBox1->picture().isNull(); });
    }
};

}  // namespace kestrel::testing
