// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// The camera commands through the window's controls: the bytes they send, whether they read a
// reply, and the messages they show.

#include <QTest>
#include <iterator>

#include "app/application.h"
#include "protocol/wire.h"
#include "window_fixture.h"

using namespace kestrel::testing;
using namespace std::chrono_literals;
namespace p = kestrel::protocol;

namespace {

// One control of the window: how it is operated, the request it must send with a given sequence
// number, and whether it reads the reply.
struct Control {
    const char* name;
    void (*operate)(TForm1&);
    Bytes (*request)(std::uint8_t seq);
    bool readsReply;
};

const Control kControls[] = {
    {"up", [](TForm1& f) { f.btnMoveUp->click(); },
     [](std::uint8_t seq) { return bytesOf(p::buildMoveCamera(seq, 0)); }, true},
    {"down", [](TForm1& f) { f.btnMoveDown->click(); },
     [](std::uint8_t seq) { return bytesOf(p::buildMoveCamera(seq, 2)); }, true},
    {"left", [](TForm1& f) { f.btnMoveLeft->click(); },
     [](std::uint8_t seq) { return bytesOf(p::buildMoveCamera(seq, 4)); }, true},
    {"right", [](TForm1& f) { f.btnMoveRight->click(); },
     [](std::uint8_t seq) { return bytesOf(p::buildMoveCamera(seq, 6)); }, true},
    {"light on", [](TForm1& f) { f.btnStatusOn->click(); },
     [](std::uint8_t seq) { return bytesOf(p::buildSetStatusLight(seq, 1)); }, false},
    {"light off", [](TForm1& f) { f.btnStatusOff->click(); },
     [](std::uint8_t seq) { return bytesOf(p::buildSetStatusLight(seq, 0)); }, false},
    {"160x120", [](TForm1& f) { f.btnStreamSelect1->click(); },
     [](std::uint8_t seq) { return bytesOf(p::buildSelectStream(seq, 0)); }, false},
    {"320x240", [](TForm1& f) { f.btnStreamSelect2->click(); },
     [](std::uint8_t seq) { return bytesOf(p::buildSelectStream(seq, 1)); }, false},
    {"640x480", [](TForm1& f) { f.btnStreamSelect3->click(); },
     [](std::uint8_t seq) { return bytesOf(p::buildSelectStream(seq, 2)); }, false},
    {"brightness",
     [](TForm1& f) { f.tbBrightness->triggerAction(QAbstractSlider::SliderSingleStepAdd); },
     [](std::uint8_t seq) { return bytesOf(p::buildSetBrightness(seq, 1)); }, true},
    {"reset", [](TForm1& f) { f.btnReset->click(); },
     [](std::uint8_t seq) { return bytesOf(p::buildResetCamera(seq)); }, true},
};

}  // namespace

class TestCommands : public QObject {
    Q_OBJECT

private slots:
    // Each of the eleven controls gets two rows, one on an idle window and one with the stream
    // started first, so the table holds 22 rows, each carrying the control's index into kControls.
    void eachControlSendsItsRequest_data() {
        QTest::addColumn<int>("control");
        QTest::addColumn<bool>("streamRunning");
        for (int c = 0; c < static_cast<int>(std::size(kControls)); ++c) {
            QTest::addRow("%s", kControls[c].name) << c << false;
            QTest::addRow("%s while streaming", kControls[c].name) << c << true;
        }
    }

    void eachControlSendsItsRequest() {
        QFETCH(int, control);
        QFETCH(bool, streamRunning);
        // The camera answers every command with error 7, so a reply that is read shows up.
        const std::uint8_t seq = streamRunning ? 2 : 1;
        const Control& row = kControls[control];
        const Bytes request = row.request(seq);
        std::vector<Step> script;
        if (streamRunning) {
            // While streaming, the camera first takes the 11-byte start request and acks it with
            // sequence 1, then takes the control's request and answers it with error 7 under the
            // command's own sequence number.
            script = afterLogon({Expect{11}, Send{commandReply(p::Ack, 1)}, Expect{request.size()},
                                 Send{commandReply(7, seq)}});
        } else {
            script = afterLogon({Expect{request.size()}, Send{commandReply(7, seq)}});
        }
        FakeCamera camera(script);
        Window w;
        w.connectTo(camera);
        if (streamRunning) {
            w.form.btnStreamStart->click();
            QVERIFY(w.form.Timer1->isActive());
        }
        row.operate(w.form);

        // The skipped prefix is what the window sent before the command: 132 bytes when idle, plus
        // the 11-byte start request when streaming, giving 143. Only the bytes after it are
        // compared with the control's request.
        const std::size_t before = streamRunning ? 143 : 132;
        const Bytes got = camera.waitForReceived(before + request.size());
        QCOMPARE(Bytes(got.begin() + static_cast<long>(before), got.end()), request);
        // Each request sent advances the window's sequence number by one, whether or not its reply
        // is read.
        QCOMPARE(Access::seqNo(w.form), static_cast<std::uint8_t>(seq + 1));
        // A message appears only for a control that reads its reply on an idle window; while the
        // stream runs, even reading controls show nothing here.
        const bool read = row.readsReply && !streamRunning;
        QCOMPARE(w.errors,
                 read ? QStringList{QStringLiteral("Command failed: Error 7")} : QStringList());
    }

    // Only the Ack result counts as success: error 0 is reported like any other error code.
    void repliesAndTheirMessages_data() {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ack") << int{p::Ack} << QString();
        QTest::newRow("error 7") << 7 << "Command failed: Error 7";
        QTest::newRow("error 0") << 0 << "Command failed: Error 0";
    }
    void repliesAndTheirMessages() {
        QFETCH(int, result);
        QFETCH(QString, expected);
        // The left move's request is expected as 5 bytes, and the reply carries the row's result
        // under sequence number 1.
        FakeCamera camera(
            afterLogon({Expect{5}, Send{commandReply(static_cast<std::uint8_t>(result), 1)}}));
        Window w;
        w.connectTo(camera);
        w.form.btnMoveLeft->click();
        QCOMPARE(w.errors, expected.isEmpty() ? QStringList() : QStringList{expected});
    }

    void aReplyInPiecesIsCompleted() {
        // Paced so that each byte is a receive of its own.
        FakeCamera camera(afterLogon({Expect{5}, SendSplit{commandReply(9, 1), 1, 100ms}}));
        Window w;
        w.connectTo(camera);
        w.form.btnMoveUp->click();
        QCOMPARE(w.errors, QStringList{QStringLiteral("Command failed: Error 9")});
    }

    void aLateReplyIsWhatTheNextReaderMeets() {
        // The camera answers only after the window has given up waiting.
        FakeCamera camera(afterLogon({Expect{5}, Pause{1500ms}, Send{commandReply(9, 1)}, Expect{4},
                                      Send{commandReply(p::Ack, 2)}}));
        Window w;
        w.connectTo(camera);
        w.form.btnMoveUp->click();
        QCOMPARE(w.errors, QStringList{QStringLiteral("Failed to receive response.")});
        // Waiting here makes sure the late reply has arrived before the reset reads, so the reset
        // reads that reply and not the one for its own request.
        QVERIFY(waitUntilBytesWaiting(w.form));  // the late reply is in
        w.form.btnReset->click();
        QCOMPARE(w.errors.size(), 2);
        QCOMPARE(w.errors.at(1), QStringLiteral("Command failed: Error 9"));
    }

    void theStatusLightReplyIsReadByTheNextReadingCommand() {
        FakeCamera camera(afterLogon(
            {Expect{5}, Send{commandReply(9, 1)}, Expect{5}, Send{commandReply(p::Ack, 2)}}));
        Window w;
        w.connectTo(camera);
        // Status On does not read its reply, so no message appears and the camera's error 9 stays
        // buffered until the down move reads it as its own.
        w.form.btnStatusOn->click();
        QCOMPARE(w.errors, QStringList());
        QVERIFY(waitUntilBytesWaiting(w.form));  // the light's reply, unread
        w.form.btnMoveDown->click();
        QCOMPARE(w.errors, QStringList{QStringLiteral("Command failed: Error 9")});
    }

    void aCameraThatClosedLeavesTheWindowConnected() {
        FakeCamera camera(afterLogon({Close{}}));
        Window w;
        w.connectTo(camera);
        // Waiting for the camera to finish ensures that it has closed before the reset is sent, so
        // the reset's read fails.
        QVERIFY(camera.waitFinished());
        w.form.btnReset->click();
        QCOMPARE(w.errors, QStringList{QStringLiteral("Failed to receive response.")});
        QVERIFY(Access::connected(w.form));
        QVERIFY(w.form.cmdDisconnect->isEnabled());
        // Later sends fail, and that is reported as such.
        for (int i = 0; i < 3; ++i) {
            w.form.btnMoveUp->click();
        }
        QCOMPARE(w.errors.last(), QStringLiteral("Failed to send request."));
    }

    void aKeyPressEndsWithTheLastPositionAgain() {
        std::vector<Step> answers;
        // Four exchanges of an 8-byte brightness request, each acked under its own sequence
        // number, cover two key presses of two requests each.
        for (std::uint8_t seq = 1; seq <= 4; ++seq) {  // two key presses
            answers.emplace_back(Expect{8});
            answers.emplace_back(Send{commandReply(p::Ack, seq)});
        }
        FakeCamera camera(afterLogon(answers));
        Window w;
        w.form.show();
        QSlider* tb = w.form.tbBrightness;
        w.connectTo(camera);
        QTest::keyClick(tb, Qt::Key_Right);   // a step, then the end of the key press
        QTest::keyClick(tb, Qt::Key_PageUp);  // a page step the same way
        Bytes expected;
        // The Right key sends position 1 for its step and 1 again at its end. Page Up then moves
        // from 1 to 3 and likewise sends 3 twice, using sequence numbers 1 to 4.
        const std::pair<std::uint8_t, std::int32_t> sent[] = {{1, 1}, {2, 1}, {3, 3}, {4, 3}};
        for (const auto& [seq, position] : sent) {
            const Bytes one = bytesOf(p::buildSetBrightness(seq, position));
            expected.insert(expected.end(), one.begin(), one.end());
        }
        const Bytes got = camera.waitForReceived(132 + expected.size());
        QCOMPARE(Bytes(got.begin() + 132, got.end()), expected);
        QCOMPARE(w.errors, QStringList());
    }

    void draggingSendsEachPositionAndTheLastAgain() {
        // The script answers nothing after logon, so every brightness request that waits for a
        // reply ends in a message.
        FakeCamera camera(afterLogon({}));
        Window w;
        w.connectTo(camera);
        QSlider* tb = w.form.tbBrightness;
        tb->setSliderDown(true);
        tb->setSliderPosition(3);
        tb->setSliderPosition(4);
        tb->setSliderPosition(6);
        tb->setSliderDown(false);  // the end of the drag
        std::vector<Bytes> expected;
        Bytes all;
        // The three positions set while the slider is held down are each sent, and releasing it
        // sends the last position, 6, once more.
        const std::int32_t positions[] = {3, 4, 6, 6};
        for (std::uint8_t i = 0; i < 4; ++i) {
            const Bytes one =
                bytesOf(p::buildSetBrightness(static_cast<std::uint8_t>(i + 1), positions[i]));
            all.insert(all.end(), one.begin(), one.end());
        }
        const Bytes got = camera.waitForReceived(132 + all.size());
        QCOMPARE(Bytes(got.begin() + 132, got.end()), all);
        // Nobody answered: each reading exchange reported it.
        QCOMPARE(w.errors.size(), 4);
    }

    // The track bar answers the left button alone: a right or middle click, on the groove or on
    // the thumb, neither moves it nor sends anything, nor uses a sequence number.
    void onlyTheLeftButtonActsOnTheTrackBar() {
        FakeCamera camera(afterLogon({}));
        Window w;
        w.form.show();
        // The window is shown and exposed so that the track bar has its real size before click
        // points are computed from its width and height.
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        w.connectTo(camera);
        QSlider* tb = w.form.tbBrightness;
        const std::uint8_t seqNo = Access::seqNo(w.form);
        for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
            // Two points lie at a quarter and three quarters of the width at mid-height; the third
            // is a fixed point near the widget's origin.
            for (const QPoint at : {QPoint(tb->width() * 3 / 4, tb->height() / 2),
                                    QPoint(tb->width() / 4, tb->height() / 2), QPoint(4, 8)}) {
                QTest::mouseClick(tb, button, Qt::NoModifier, at);
                QTest::mouseDClick(tb, button, Qt::NoModifier, at);
            }
        }
        QCOMPARE(tb->value(), 0);
        // An unchanged sequence number shows that no request was built for any of the twelve
        // clicks.
        QCOMPARE(Access::seqNo(w.form), seqNo);
        w.form.cmdDisconnect->click();
        // Disconnecting and waiting for the camera to finish means that everything the window sent
        // has arrived, so a count equal to the logon alone shows that no command followed it.
        QVERIFY(camera.waitFinished());
        QCOMPARE(camera.received().size(), p::kLogonSize);
        QCOMPARE(w.errors, QStringList());
    }
};

int main(int argc, char* argv[]) {
    // The application object is made before the test object, because the window the tests build
    // needs it.
    kestrel::app::KestrelApplication application(argc, argv);
    TestCommands test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_commands.moc"
