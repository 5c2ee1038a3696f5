// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// What the window offers beside its specified controls, through offscreen Qt against the fake
// camera: steering with the keyboard on the picture (the same bytes and sequence numbers as the
// buttons, and no step after a key is released), the brightness keys, the picture's menu, the
// view modes and full screen, the stream info, and the names a screen reader speaks.

#include <QAccessible>
#include <QClipboard>
#include <QFileDialog>
#include <QKeyEvent>
#include <QTest>
#include <atomic>
#include <thread>

#include "app/application.h"
#include "protocol/wire.h"
#include "tools/camsim/sample_frames.h"
#include "window_fixture.h"

using namespace kestrel::testing;
using namespace std::chrono_literals;
namespace p = kestrel::protocol;
using kestrel::app::PaintBox;
using kestrel::camsim::framePackets;

namespace {

constexpr std::size_t kAfterLogon = p::kLogonSize;
constexpr std::size_t kAfterStart = p::kLogonSize + 11;

// Shows the window, makes it active, and clicks the picture so that it has the keyboard.
void focusPicture(TForm1& form) {
    form.show();
    form.activateWindow();
    // QVERIFY returns only from this helper, so a failure here is recorded but the calling test
    // goes on to its next line.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // The picture takes focus only by a click (its focus policy is Qt::ClickFocus, as
    // theTabOrderPassesThePictureBy checks), so (30, 30) just has to lie inside the box.
    QTest::mouseClick(form.PaintBox1, Qt::LeftButton, {}, QPoint(30, 30));
    QVERIFY(form.PaintBox1->hasFocus());
}

// Sends a key press with no modifiers and no text through sendEvent, so the widget's handler has
// finished when this returns; autoRepeat marks the press as one of the keyboard's own repeats.
void press(QWidget* target, int key, bool autoRepeat = false) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(target, &event);
}
// The matching release, also delivered at once; a release with autoRepeat set stands for the
// keyboard's repeat cycle, not a real key-up.
void release(QWidget* target, int key, bool autoRepeat = false) {
    QKeyEvent event(QEvent::KeyRelease, key, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(target, &event);
}

// Geometry relative to the parent; comparing these before and after full screen shows that no
// control moved or resized.
QRect geometryOf(const QWidget* widget) {
    return widget->geometry();
}

}  // namespace

// Each slot builds its own FakeCamera script and Window, and checks w.errors for the messages the
// window reported during that slot.
class TestViewer : public QObject {
    Q_OBJECT

private slots:
    // Eight rows: each arrow key, with and without a running stream, named like "Up while
    // streaming"; the direction travels as an int and is cast back to uint8 for the request.
    void arrowKeysSendWhatTheButtonsSend_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("direction");
        QTest::addColumn<bool>("streamRunning");
        const std::pair<int, p::MoveDirection> keys[] = {{Qt::Key_Up, p::MoveDirection::Up},
                                                         {Qt::Key_Down, p::MoveDirection::Down},
                                                         {Qt::Key_Left, p::MoveDirection::Left},
                                                         {Qt::Key_Right, p::MoveDirection::Right}};
        for (const auto& [key, direction] : keys) {
            for (const bool streaming : {false, true}) {
                QTest::addRow("%s%s", QKeySequence(key).toString().toUtf8().constData(),
                              streaming ? " while streaming" : "")
                    << key << static_cast<int>(direction) << streaming;
            }
        }
    }

    void arrowKeysSendWhatTheButtonsSend() {
        QFETCH(int, key);
        QFETCH(int, direction);
        QFETCH(bool, streamRunning);
        // Error 7 to the move: a reply that is read shows up, as for the button.
        const std::uint8_t seq = streamRunning ? 2 : 1;
        const Bytes request =
            bytesOf(p::buildMoveCamera(seq, static_cast<std::uint8_t>(direction)));
        // With a stream the script first expects the 11-byte Start request and acks it with
        // sequence 1; either way it then expects exactly one move request and answers it with
        // error 7.
        FakeCamera camera(streamRunning
                              ? afterLogon({Expect{11}, Send{commandReply(p::Ack, 1)},
                                            Expect{request.size()}, Send{commandReply(7, seq)}})
                              : afterLogon({Expect{request.size()}, Send{commandReply(7, seq)}}));
        Window w;
        w.connectTo(camera);
        if (streamRunning) {
            w.form.btnStreamStart->click();
        }
        focusPicture(w.form);
        press(w.form.PaintBox1, key);
        release(w.form.PaintBox1, key);
        // Offset in the camera's received bytes where the move request begins: after the logon,
        // plus the Start request if one was sent.
        const std::size_t before = streamRunning ? kAfterStart : kAfterLogon;
        const Bytes got = camera.waitForReceived(before + request.size());
        QCOMPARE(Bytes(got.begin() + static_cast<long>(before), got.end()), request);
        // seqNo holds the next number to use, so one move leaves it one past the move's own
        // number.
        QCOMPARE(Access::seqNo(w.form), static_cast<std::uint8_t>(seq + 1));
        // Only without a stream is the error-7 reply read and reported; while streaming, replies
        // are not read, so no error appears.
        QCOMPARE(w.errors, streamRunning ? QStringList()
                                         : QStringList{QStringLiteral("Command failed: Error 7")});
        // Nothing more once the key is up.
        (void)waitUntil([] { return false; }, 600ms);
        // After 600 ms of waiting nothing beyond the one request has arrived: the release left no
        // step pending.
        QCOMPARE(camera.received().size(), before + request.size());
    }

    void withoutAConnectionTheKeysDoNothing() {
        Window w;
        focusPicture(w.form);
        const int brightness = w.form.tbBrightness->value();
        // Plus and Minus are included to show that brightness is left alone without a connection,
        // as are the moves.
        for (const int key : {Qt::Key_Up, Qt::Key_Left, Qt::Key_Plus, Qt::Key_Minus}) {
            press(w.form.PaintBox1, key);
            release(w.form.PaintBox1, key);
        }
        // No command was numbered, so the sequence counter stays at 0, and the track bar keeps its
        // value.
        QCOMPARE(Access::seqNo(w.form), std::uint8_t{0});
        QCOMPARE(w.form.tbBrightness->value(), brightness);
        QVERIFY(w.errors.isEmpty());
    }

    void aHeldKeyRepeatsAndNoStepRunsAfterItsRelease() {
        // Each move waits for its reply, which comes 150 ms late.
        std::vector<Step> script;
        // Thirty moves, each acked 150 ms after it arrives with that move's sequence number, are
        // more than the window sends before the key is released.
        for (std::uint8_t seq = 1; seq <= 30; ++seq) {
            script.insert(script.end(), {Expect{p::kMoveCameraSize}, Pause{150ms},
                                         Send{commandReply(p::Ack, seq)}});
        }
        FakeCamera camera(afterLogon(script));
        Window w;
        w.connectTo(camera);
        focusPicture(w.form);
        press(w.form.PaintBox1, Qt::Key_Right);
        // Counts whole move requests past the logon; integer division drops a request that has
        // only partly arrived.
        const auto steps = [&] {
            return (camera.received().size() - kAfterLogon) / p::kMoveCameraSize;
        };
        // The window's own repeats, not the keyboard's, make the steps: these are passed over.
        for (int i = 0; i < 5; ++i) {
            press(w.form.PaintBox1, Qt::Key_Right, true);
        }
        // At least three steps show that the repeat is running on its own before the release is
        // tried.
        QVERIFY(waitUntil([&] { return steps() >= 3; }));
        // The key comes up while a step waits for its reply: the release waits in the queue behind
        // it, and the step after must not run.
        std::atomic<bool> posted{false};
        std::size_t inFlight = 0;
        // Waits in another thread for a new step to land, so the release is posted just while that
        // step waits for its late reply; postEvent queues it for the GUI thread and takes
        // ownership of the event.
        std::thread releaser([&] {
            const std::size_t now = steps();
            // Polls every millisecond for the count to change.
            while (steps() == now) {
                std::this_thread::sleep_for(1ms);
            }
            // The step that was in flight when the release was posted; no step may follow it.
            inFlight = steps();
            QCoreApplication::postEvent(
                w.form.PaintBox1,
                new QKeyEvent(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier));  // NOLINT
            posted = true;
        });
        // The main thread waits until the release has been posted before joining the worker.
        QVERIFY(waitUntil([&] { return posted.load(); }));
        releaser.join();
        (void)waitUntil([] { return false; }, 800ms);
        // The 800 ms wait is longer than several reply delays, yet no further request has come.
        QCOMPARE(steps(), inFlight);
        // One number was taken per step sent, so the counter is one past the last step.
        QCOMPARE(Access::seqNo(w.form), static_cast<std::uint8_t>(inFlight + 1));
        // Each step is the button's request with the next sequence number.
        const Bytes got = camera.received();
        // For example, i = 0 is read at kAfterLogon and must be the Right move with sequence 1.
        for (std::size_t i = 0; i < inFlight; ++i) {
            const auto seq = static_cast<std::uint8_t>(i + 1);
            const auto at = static_cast<long>(kAfterLogon + i * p::kMoveCameraSize);
            QCOMPARE(Bytes(got.begin() + at, got.begin() + at + p::kMoveCameraSize),
                     bytesOf(p::buildMoveCamera(
                         seq, static_cast<std::uint8_t>(p::MoveDirection::Right))));
        }
        QVERIFY(w.errors.isEmpty());
    }

    void plusAndMinusAreTheTrackBarsOwnKeys() {
        // The same keys, once on the picture and once on the track bar itself, from one end of
        // the range past the other and back: the bytes must be the same.
        const auto run = [](bool onPicture) {
            // The camera only acks Start; the brightness requests after it are merely collected.
            FakeCamera camera(afterLogon({Expect{11}, Send{commandReply(p::Ack, 1)}}));
            Window w;
            w.connectTo(camera);
            w.form.btnStreamStart->click();  // replies are then not read
            // Starting at 8, the four upward strokes run past the top and the twelve downward
            // strokes run past the bottom.
            w.form.tbBrightness->setValue(8);
            focusPicture(w.form);
            QWidget* target = w.form.PaintBox1;
            if (!onPicture) {
                // On the track bar, Right and Left are its own keys, standing for Plus and Minus
                // on the picture.
                w.form.tbBrightness->setFocus();
                target = w.form.tbBrightness;
            }
            const auto stroke = [&](int pictureKey, int trackBarKey) {
                const int key = onPicture ? pictureKey : trackBarKey;
                press(target, key);
                release(target, key);
            };
            for (int i = 0; i < 4; ++i) {
                stroke(Qt::Key_Plus, Qt::Key_Right);
            }
            const int top = w.form.tbBrightness->value();
            for (int i = 0; i < 12; ++i) {
                stroke(Qt::Key_Minus, Qt::Key_Left);
            }
            const int bottom = w.form.tbBrightness->value();
            // Sixteen strokes in all; the bytes awaited are those of 32 brightness requests after
            // the Start request.
            const std::size_t sent = kAfterStart + 32 * p::kSetBrightnessSize;
            const Bytes got = camera.waitForReceived(sent);
            // Returns the bytes sent after Start, with the value read after the upward and after
            // the downward strokes.
            return std::tuple(Bytes(got.begin() + kAfterStart, got.end()), top, bottom);
        };
        const auto [picture, pictureTop, pictureBottom] = run(true);
        const auto [trackBar, trackBarTop, trackBarBottom] = run(false);
        // Both paths stop at 10 at the top and at 0 at the bottom.
        QCOMPARE(pictureTop, 10);
        QCOMPARE(pictureBottom, 0);
        QCOMPARE(trackBarTop, 10);
        QCOMPARE(trackBarBottom, 0);
        QCOMPARE(picture.size(), 32 * p::kSetBrightnessSize);
        // The two byte sequences must match exactly, so both key routes send the same requests in
        // the same order.
        QVERIFY(picture == trackBar);
    }

    void theMenuAndItsEntries() {
        // The ack for Start and a 320 x 240 frame arrive together, so a picture is ready to work
        // the menu on.
        FakeCamera camera(afterLogon(
            {Expect{11}, Send{concat({commandReply(p::Ack, 1), framePackets(320, 240)})}}));
        Window w;
        w.form.resize(800, 600);
        QVERIFY(w.showPictureFrom(camera));
        QStringList texts;
        // Separators are recorded as "-" so that the menu's layout is compared along with its
        // texts.
        for (const QAction* action : w.form.PictureMenu->actions()) {
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        QCOMPARE(texts, (QStringList{"Actual size", "Fit to window", "Full screen", "-",
                                     "Copy picture", "Save snapshot...", "-", "Record to file...",
                                     "Stop recording", "-", "Show stream info"}));
        PaintBox* box = w.form.PaintBox1;
        // Actual size is the checked mode at first, with the picture drawn at its own size from
        // the top-left corner.
        QVERIFY(w.form.actActualSize->isChecked());
        QCOMPARE(box->pictureRect(), QRect(0, 0, 320, 240));

        w.form.actFitToWindow->trigger();
        QCOMPARE(box->viewMode(), PaintBox::ViewMode::FitToWindow);
        const QRect fitted = box->pictureRect();
        // Fitted means inside the box, touching either both sides or both ends of it, and centred
        // to within a pixel.
        QVERIFY(box->rect().contains(fitted));
        QVERIFY(fitted.width() == box->width() || fitted.height() == box->height());
        // 240w − 320h = 80(3w − 4h), so a fit of 800 x 599 gives 192000 − 191680 = 320, still
        // within the limit; a height two pixels short would not be.
        QVERIFY(std::abs(fitted.width() * 240 - fitted.height() * 320) <= 320);  // 4:3 kept
        QVERIFY(std::abs(fitted.center().x() - box->rect().center().x()) <= 1);
        QVERIFY(std::abs(fitted.center().y() - box->rect().center().y()) <= 1);
        w.form.actActualSize->trigger();
        QCOMPARE(box->pictureRect(), QRect(0, 0, 320, 240));

        w.form.actCopyPicture->trigger();
        const QImage copied = QGuiApplication::clipboard()->image();
        QCOMPARE(copied.size(), QSize(320, 240));
        // Both sides are converted to RGB32, so only the pixels are compared and not the storage
        // format.
        QCOMPARE(copied.convertToFormat(QImage::Format_RGB32),
                 box->picture().convertToFormat(QImage::Format_RGB32));

        QString title;
        // Registered before the trigger so that it can act on the dialog the trigger opens, record
        // its title and close it unsaved.
        whenOpen<QFileDialog>([&](QFileDialog* d) {
            title = d->windowTitle();
            d->reject();
        });
        w.form.actSaveSnapshot->trigger();
        QCOMPARE(title, QStringLiteral("Save Image"));  // the Snapshot button's own dialog

        // The entry toggles: the first trigger shows the info, with the frame size in it, and the
        // second clears it.
        w.form.actStreamInfo->trigger();
        QVERIFY(box->info().contains(QStringLiteral("320 x 240")));
        QVERIFY(!box->infoRect().isEmpty());
        w.form.actStreamInfo->trigger();
        QVERIFY(box->info().isEmpty());
        QVERIFY(w.errors.isEmpty());
    }

    void ctrlCCopiesThePictureWithTheFocusOnIt() {
        FakeCamera camera(afterLogon(
            {Expect{11}, Send{concat({commandReply(p::Ack, 1), framePackets(160, 120)})}}));
        Window w;
        QVERIFY(w.showPictureFrom(camera));
        // Emptied first so that an image left over from theMenuAndItsEntries cannot pass the
        // check.
        QGuiApplication::clipboard()->clear();
        focusPicture(w.form);
        QTest::keyClick(w.form.PaintBox1, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(160, 120));
    }

    void fullScreenAndBackLeavesTheWindowAsItWas() {
        FakeCamera camera(afterLogon(
            {Expect{11}, Send{concat({commandReply(p::Ack, 1), framePackets(320, 240)})}}));
        Window w;
        QVERIFY(w.showPictureFrom(camera));
        focusPicture(w.form);
        const QRect window = w.form.geometry();
        std::vector<QRect> controls;
        // findChildren searches recursively; the same list is walked again later, so each saved
        // geometry is compared with the widget it came from.
        const auto children = w.form.findChildren<QWidget*>();
        for (const QWidget* child : children) {
            controls.push_back(geometryOf(child));
        }
        struct Way {
            const char* name;
            std::function<void(QWidget*)> enter;
            std::function<void(QWidget*)> leave;
        };
        // Three ways in and out; each leave step is sent to the full-screen box, which holds the
        // keyboard while it is shown.
        const Way ways[] = {
            {"F11, Esc", [](QWidget* t) { QTest::keyClick(t, Qt::Key_F11); },
             [](QWidget* t) { QTest::keyClick(t, Qt::Key_Escape); }},
            {"double-click, F11", [](QWidget* t) { QTest::mouseDClick(t, Qt::LeftButton); },
             [](QWidget* t) { QTest::keyClick(t, Qt::Key_F11); }},
            {"menu, menu", [&](QWidget*) { w.form.actFullScreen->trigger(); },
             [&](QWidget*) { w.form.actFullScreen->trigger(); }},
        };
        for (const Way& way : ways) {
            way.enter(w.form.PaintBox1);
            QVERIFY2(w.form.isFullScreenView(), way.name);
            // Full screen shows a separate box that takes over the picture and the view mode,
            // while the form itself keeps its geometry.
            PaintBox* full = w.form.Picture->fullScreenBox();
            QVERIFY(full->isFullScreen());
            QCOMPARE(full->picture().size(), QSize(320, 240));
            QCOMPARE(full->viewMode(), w.form.PaintBox1->viewMode());
            way.leave(full);
            QVERIFY2(!w.form.isFullScreenView(), way.name);
            QCOMPARE(w.form.geometry(), window);
            std::size_t i = 0;
            for (const QWidget* child : children) {
                QCOMPARE(geometryOf(child), controls[i++]);
            }
            // Leaving full screen gives the keyboard back to the picture in the window.
            QVERIFY(w.form.PaintBox1->hasFocus());
        }
        QVERIFY(w.errors.isEmpty());
    }

    void withTheInfoOffThePictureIsPaintedAsBefore() {
        FakeCamera camera(afterLogon(
            {Expect{11}, Send{concat({commandReply(p::Ack, 1), framePackets(320, 240)})}}));
        Window w;
        w.form.show();
        QVERIFY(w.showPictureFrom(camera));
        PaintBox* box = w.form.PaintBox1;
        const QImage before = box->grab().toImage();
        // One pixel for one pixel at the top-left, cut off at the box's edge.
        const QRect shown = QRect(0, 0, 320, 240).intersected(box->rect());
        QCOMPARE(before.copy(shown).convertToFormat(QImage::Format_RGB32),
                 box->picture().copy(shown).convertToFormat(QImage::Format_RGB32));
        // Around it, the window's own background, as everywhere in the window.
        const QColor background = w.form.palette().color(QPalette::Window);
        // Points to the right of, below, and diagonally past the 320 x 240 picture.
        for (const QPoint at : {QPoint(340, 100), QPoint(100, 280), QPoint(355, 295)}) {
            QCOMPARE(before.pixelColor(at), background);
        }
        w.form.setStreamInfoShown(true);
        // With the info on, the painting changes; turned off again, it is the same pixel for pixel
        // as before.
        QVERIFY(box->grab().toImage() != before);
        w.form.setStreamInfoShown(false);
        QCOMPARE(box->grab().toImage(), before);
    }

    void aFrozenPictureIsSaidAndTheNoticeClears() {
        const Bytes frame = framePackets(160, 120);
        // The second frame follows 3.5 s after the first, long enough for the notice to appear and
        // then to clear once that frame arrives.
        FakeCamera camera(afterLogon({Expect{11}, Send{concat({commandReply(p::Ack, 1), frame})},
                                      Pause{3500ms}, Send{frame}}));
        Window w;
        w.connectTo(camera);
        w.form.setStreamInfoShown(true);
        w.form.btnStreamStart->click();
        const auto frozen = [&] {
            return w.form.PaintBox1->info().contains(QStringLiteral("No picture for"));
        };
        QVERIFY(waitUntil(frozen, 5s));
        // Either 2 or 3 s is accepted, so the exact moment at which the text is read does not
        // matter.
        QVERIFY(w.form.PaintBox1->info().contains(QRegularExpression(R"(No picture for [23] s)")));
        QVERIFY(waitUntil([&] { return !frozen(); }, 5s));
        QVERIFY(w.errors.isEmpty());
    }

    // A camera that accepts Start and then sends nothing: its silence counts from the click, not
    // from whenever the machine's clock began.
    void aSilentCameraIsCountedFromTheStart() {
        FakeCamera camera(afterLogon({Expect{11}, Send{commandReply(p::Ack, 1)}}));
        Window w;
        w.connectTo(camera);
        w.form.setStreamInfoShown(true);
        w.form.btnStreamStart->click();
        QVERIFY(waitUntil(
            [&] { return w.form.PaintBox1->info().contains(QStringLiteral("No picture for")); },
            5s));
        // The info text is printed if the check fails.
        QVERIFY2(w.form.PaintBox1->info().contains(QRegularExpression(R"(No picture for [23] s)")),
                 qPrintable(w.form.PaintBox1->info()));
        QVERIFY(w.errors.isEmpty());
    }

    void theTabOrderPassesThePictureBy() {
        Window w;
        focusPicture(w.form);
        // ClickFocus leaves the picture out of the Tab chain, which the 25 Tab presses from the
        // address field then confirm.
        QCOMPARE(w.form.PaintBox1->focusPolicy(), Qt::ClickFocus);
        w.form.txtAddress->setFocus();
        for (int i = 0; i < 25; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY(QApplication::focusWidget() != w.form.PaintBox1);
        }
    }

    void everyControlHasANameToSpeak() {
        FakeCamera camera(afterLogon(
            {Expect{11}, Send{concat({commandReply(p::Ack, 1), framePackets(320, 240)})}}));
        Window w;
        const std::pair<QWidget*, const char*> names[] = {
            {w.form.txtAddress, "IP address"},
            {w.form.txtPort, "Port"},
            {w.form.txtUser, "User"},
            {w.form.txtPass, "Password"},
            {w.form.cmdConnect, "Connect"},
            {w.form.cmdDisconnect, "Disconnect"},
            {w.form.btnMoveUp, "Move up"},
            {w.form.btnMoveLeft, "Move left"},
            {w.form.btnMoveRight, "Move right"},
            {w.form.btnMoveDown, "Move down"},
            {w.form.btnStatusOn, "Status light on"},
            {w.form.btnStatusOff, "Status light off"},
            {w.form.btnStreamSelect1, "Stream size 160 by 120"},
            {w.form.btnStreamSelect2, "Stream size 320 by 240"},
            {w.form.btnStreamSelect3, "Stream size 640 by 480"},
            {w.form.btnStreamStart, "Start stream"},
            {w.form.btnStreamStop, "Stop stream"},
            {w.form.btnReset, "Reset camera"},
            {w.form.Button1, "Save snapshot"},
            {w.form.tbBrightness, "Brightness"},
            {w.form.PaintBox1, "Live picture"},
        };
        // Both the widget's own accessibleName and the name that the accessibility interface
        // reports must match.
        for (const auto& [widget, name] : names) {
            QCOMPARE(widget->accessibleName(), QString::fromUtf8(name));
            QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(spoken != nullptr);
            QCOMPARE(spoken->text(QAccessible::Name), QString::fromUtf8(name));
        }
        // The captions stay as they are.
        QCOMPARE(w.form.btnMoveUp->text(), QStringLiteral("U"));
        // The description follows the picture: "No picture" before a frame, and the frame's size
        // once one is shown.
        QCOMPARE(w.form.PaintBox1->accessibleDescription(), QStringLiteral("No picture"));
        QVERIFY(w.showPictureFrom(camera));
        QCOMPARE(w.form.PaintBox1->accessibleDescription(),
                 QStringLiteral("Picture of 320 by 240 pixels"));
    }
};

// The application object exists before the test object, so widgets can be made; qExec runs each
// slot, feeding a slot the rows of its _data function.
int main(int argc, char* argv[]) {
    kestrel::app::KestrelApplication application(argc, argv);
    TestViewer test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_viewer.moc"
