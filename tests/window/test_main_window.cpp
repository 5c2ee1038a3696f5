// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// The main window through its real controls, against a scripted camera on loopback.

#include <QFontInfo>
#include <QGroupBox>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "app/application.h"
#include "protocol/wire.h"

#include "window_fixture.h"

using namespace kestrel::testing;
namespace p = kestrel::protocol;

namespace {

// Pairs a control with the rectangle it must occupy, in its parent's coordinates. The name is the
// message QVERIFY2 prints on failure, so a failing row names its control.
struct Geometry {
    const char* name;
    QWidget* widget;
    QRect rect;
};

}  // namespace

// Each private slot is one test and builds its own Window fixture, with a FakeCamera where one is
// needed. The slots check the form through its real buttons, edits and track bar rather than by
// calling handlers directly.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    // Checks the state the form is built in before anything is touched: title, size, title-bar
    // buttons, fonts, every control's rectangle and enabled state, captions, group titles, tags
    // and the brightness track bar's starting range.
    void windowAsDesigned() {
        Window w;
        TForm1& f = w.form;
        QCOMPARE(f.windowTitle(), QStringLiteral("Kestrel by Pellworth"));
        // The geometry table below is laid out for 498 by 424. The resizing test measures its
        // deltas from this size: 600 by 500 is 102 wider and 76 taller.
        QCOMPARE(f.size(), QSize(498, 424));
        // The window offers minimising but not maximising.
        QVERIFY(!(f.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(f.windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(f.font().pixelSize(), 11);
        QVERIFY(f.btnStreamStart->font().bold());
        QVERIFY(!f.btnStreamStop->font().bold());
        QCOMPARE(QApplication::applicationName(), QStringLiteral("Kestrel"));
        // An empty display name is accepted as well as the application name; only some other
        // display name fails.
        QVERIFY(QGuiApplication::applicationDisplayName() == QStringLiteral("Kestrel") ||
                QGuiApplication::applicationDisplayName().isEmpty());

        // QWidget::geometry is relative to the parent. So btnMoveUp at 39,21 is measured from
        // GroupBox1's corner, and PaintBox1 from GroupBox5's.
        const std::vector<Geometry> controls{
            {"txtAddress", f.txtAddress, {80, 8, 89, 21}},
            {"cmdConnect", f.cmdConnect, {175, 35, 74, 22}},
            {"cmdDisconnect", f.cmdDisconnect, {175, 62, 74, 21}},
            {"txtPort", f.txtPort, {207, 8, 42, 21}},
            {"txtUser", f.txtUser, {80, 35, 89, 21}},
            {"txtPass", f.txtPass, {80, 62, 89, 21}},
            {"GroupBox1", f.GroupBox1, {273, 7, 102, 76}},
            {"btnMoveUp", f.btnMoveUp, {39, 21, 25, 23}},
            {"btnMoveLeft", f.btnMoveLeft, {13, 33, 25, 23}},
            {"btnMoveRight", f.btnMoveRight, {65, 33, 25, 23}},
            {"btnMoveDown", f.btnMoveDown, {39, 44, 25, 23}},
            {"GroupBox2", f.GroupBox2, {381, 7, 100, 76}},
            {"btnStatusOn", f.btnStatusOn, {15, 21, 33, 23}},
            {"btnStatusOff", f.btnStatusOff, {54, 21, 33, 23}},
            {"GroupBox3", f.GroupBox3, {8, 89, 102, 112}},
            {"btnStreamSelect1", f.btnStreamSelect1, {12, 20, 78, 23}},
            {"btnStreamSelect2", f.btnStreamSelect2, {12, 49, 78, 23}},
            {"btnStreamSelect3", f.btnStreamSelect3, {12, 78, 78, 23}},
            {"GroupBox4", f.GroupBox4, {8, 255, 97, 82}},
            {"btnStreamStart", f.btnStreamStart, {9, 20, 78, 23}},
            {"btnStreamStop", f.btnStreamStop, {9, 49, 78, 23}},
            {"btnReset", f.btnReset, {8, 393, 65, 23}},
            {"GroupBox5", f.GroupBox5, {116, 89, 374, 327}},
            {"PaintBox1", f.PaintBox1, {7, 18, 360, 302}},
            {"Button1", f.Button1, {8, 343, 102, 23}},
            {"GroupBox6", f.GroupBox6, {8, 207, 102, 42}},
            {"tbBrightness", f.tbBrightness, {3, 16, 96, 21}},
            {"sbGrippy", f.sbGrippy, {482, 408, 16, 16}},
        };
        for (const Geometry& g : controls) {
            QVERIFY2(g.widget->geometry() == g.rect, g.name);
            // Only Disconnect and Stop may start disabled; every other control listed must be
            // enabled. A new control that starts disabled has to be added to this condition.
            const bool startsDisabled = g.widget == f.cmdDisconnect || g.widget == f.btnStreamStop;
            QVERIFY2(g.widget->isEnabled() == !startsDisabled, g.name);
        }
        // These parent checks make sure the nested rectangles above are measured from the intended
        // group boxes.
        QCOMPARE(f.PaintBox1->parentWidget(), f.GroupBox5);
        QCOMPARE(f.btnStreamStop->parentWidget(), f.GroupBox4);
        // Timer1 exists but is idle until streaming starts, with a 1 ms interval.
        QVERIFY(!f.Timer1->isActive());
        QCOMPARE(f.Timer1->interval(), 1);

        // An ampersand marks a mnemonic: "&Connect" underlines C, so Alt+C clicks it.
        // mnemonicsClickTheirButtons relies on that.
        const std::vector<std::pair<QPushButton*, QString>> captions{
            {f.cmdConnect, "&Connect"},
            {f.cmdDisconnect, "&Disconnect"},
            {f.btnMoveUp, "U"},
            {f.btnMoveDown, "D"},
            {f.btnMoveLeft, "L"},
            {f.btnMoveRight, "R"},
            {f.btnStatusOn, "On"},
            {f.btnStatusOff, "Off"},
            {f.btnStreamSelect1, "160x120"},
            {f.btnStreamSelect2, "320x240"},
            {f.btnStreamSelect3, "640x480"},
            {f.btnStreamStart, "Start"},
            {f.btnStreamStop, "Stop"},
            {f.btnReset, "Reset"},
            {f.Button1, "Snapshot..."},
        };
        // The text includes the ampersand, so the comparison checks the mnemonic letter as well as
        // the words.
        for (const auto& [button, caption] : captions) {
            QCOMPARE(button->text(), caption);
        }
        const std::vector<std::pair<QGroupBox*, QString>> groups{
            {f.GroupBox1, "Move Camera"},   {f.GroupBox2, "Status Light"},
            {f.GroupBox3, "Stream Select"}, {f.GroupBox4, "Stream Control"},
            {f.GroupBox5, "Image Stream"},  {f.GroupBox6, "Brightness"},
        };
        for (const auto& [group, caption] : groups) {
            QCOMPARE(group->title(), caption);
        }
        // The tags are read back through tagOf. The movement buttons carry 0, 2, 4 and 6, while
        // the status and stream-select numbering each starts again at 0.
        const std::vector<std::pair<QPushButton*, int>> tags{
            {f.btnMoveUp, 0},        {f.btnMoveDown, 2},      {f.btnMoveLeft, 4},
            {f.btnMoveRight, 6},     {f.btnStatusOn, 1},      {f.btnStatusOff, 0},
            {f.btnStreamSelect1, 0}, {f.btnStreamSelect2, 1}, {f.btnStreamSelect3, 2},
        };
        for (const auto& [button, tag] : tags) {
            QCOMPARE(TForm1::tagOf(button), tag);
        }

        // Before any logon the track bar runs from 0 to 10 with a page step of 2.
        // negativeMaximumKeepsTheRange expects exactly this range to survive a maximum that does
        // not fit.
        QCOMPARE(f.tbBrightness->minimum(), 0);
        QCOMPARE(f.tbBrightness->maximum(), 10);
        QCOMPARE(f.tbBrightness->value(), 0);
        QCOMPARE(f.tbBrightness->tickPosition(), QSlider::TicksBelow);
        QCOMPARE(f.tbBrightness->singleStep(), 1);
        QCOMPARE(f.tbBrightness->pageStep(), 2);
    }

    // Every caption fits its control in the font the window gets: Tahoma where the system has
    // it, as Windows always does. Buttons keep the style's margins around their captions, group
    // titles stay inside their boxes, the edits' texts inside their frames.
    void captionsFitTheirControls() {
        // A fresh form with its default texts. The checks below measure every push button, every
        // group box and the four labelled edits.
        Window w;
        TForm1& f = w.form;
#ifdef _WIN32
        // On Windows the family is also pinned, so the widths below are measured in the font the
        // window really gets there.
        QCOMPARE(QFontInfo(f.font()).family(), QStringLiteral("Tahoma"));
#endif
        // The '&' is removed because a mnemonic marker is not drawn, only its letter underlined.
        // The text is taken by value, so the removal never touches the control's caption.
        const auto widthOf = [](const QWidget* widget, QString text) {
            return widget->fontMetrics().horizontalAdvance(text.remove(QLatin1Char('&')));
        };
        for (const QPushButton* button : f.findChildren<QPushButton*>()) {
            // PM_ButtonMargin is the style's padding around a button's label. The caption plus
            // that margin must fit the width, and the line height must leave 4 pixels of the
            // button's height.
            const int margin =
                button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
            QVERIFY2(widthOf(button, button->text()) + margin <= button->width(),
                     qPrintable(button->text()));
            QVERIFY2(button->fontMetrics().height() <= button->height() - 4,
                     qPrintable(button->text()));
        }
        for (const QGroupBox* box : f.findChildren<QGroupBox*>()) {
            // Where the style puts the title, sized for its text.
            QStyleOptionGroupBox option;
            option.initFrom(box);
            option.text = box->title();
            option.textAlignment = box->alignment();
            option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
            option.lineWidth = 1;
            const QRect title = box->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                             QStyle::SC_GroupBoxLabel, box);
            // The title rectangle must be wide enough for its text and lie wholly inside the box,
            // or the title would be clipped.
            QVERIFY2(title.width() >= widthOf(box, box->title()), qPrintable(box->title()));
            QVERIFY2(box->rect().contains(title), qPrintable(box->title()));
        }
        for (const kestrel::app::LabeledEdit* edit :
             {f.txtAddress, f.txtPort, f.txtUser, f.txtPass}) {
            const int frame =
                edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
            // A password edit shows one '*' per character, so the width of the stars is measured,
            // not the hidden text. The default "lanterns" gives eight stars.
            const QString shown = edit->echoMode() == QLineEdit::Password
                                      ? QString(edit->text().size(), QLatin1Char('*'))
                                      : edit->text();
            // The text plus a frame on each side plus 4 pixels of inner spacing must fit. The
            // label's text is the failure message, since the edit's own text may be empty.
            QVERIFY2(widthOf(edit, shown) + 2 * frame + 4 <= edit->width(),
                     qPrintable(edit->EditLabel()->text()));
            QVERIFY2(edit->fontMetrics().height() + 2 * frame <= edit->height(),
                     qPrintable(edit->EditLabel()->text()));
            // A label pushed past its parent's left edge would be cut off; this guards that for
            // long label texts.
            QVERIFY(edit->EditLabel()->x() >= 0);
        }
    }

    // Checks the edits' default texts, the password masking and each label's placement beside its
    // edit.
    void editsAndLabels() {
        Window w;
        TForm1& f = w.form;
        // The address starts empty, which is why clicking Connect without typing reports an
        // invalid address in the mnemonic test.
        QCOMPARE(f.txtAddress->text(), QString());
        QCOMPARE(f.txtPort->text(), QStringLiteral("1600"));
        QCOMPARE(f.txtUser->text(), QStringLiteral("admin"));
        QCOMPARE(f.txtPass->text(), QStringLiteral("lanterns"));
        QCOMPARE(f.txtPass->echoMode(), QLineEdit::Password);
        QCOMPARE(f.txtPass->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                               f.txtPass),
                 int('*'));
        QCOMPARE(f.txtAddress->maxLength(), 32767);  // Qt's own ceiling, no limit of ours

        const std::vector<std::pair<kestrel::app::LabeledEdit*, QString>> labels{
            {f.txtAddress, "IP Address:"},
            {f.txtPort, "Port:"},
            {f.txtUser, "User:"},
            {f.txtPass, "Password:"},
        };
        for (const auto& [edit, caption] : labels) {
            const QLabel* label = edit->EditLabel();
            QCOMPARE(label->text(), caption);
            // QRect::right() is the last column inside the label, so right() + 1 is the first
            // column past it.
            QCOMPARE(label->geometry().right() + 1 + 3, edit->x());  // ends 3 pixels before it
            // The centres are compared doubled to avoid halves: 2·y + height. An edit at y 8,
            // height 21 gives 37; a label at y 12, height 14 gives 38. The difference of 1, half a
            // pixel, is accepted.
            const int labelCentre2 = 2 * label->y() + label->height();
            const int editCentre2 = 2 * edit->y() + edit->height();
            QVERIFY(std::abs(labelCentre2 - editCentre2) <= 1);
            QVERIFY(label->x() >= 0);
        }
    }

    // Checks the order in which Tab moves through the controls.
    void tabOrder() {
        Window w;
        TForm1& f = w.form;
        // show() is needed because isVisible is false for every widget of a hidden window, which
        // would leave the walk empty.
        f.show();
        const QList<QWidget*> expected{f.txtAddress,       f.cmdConnect,       f.txtPort,
                                       f.txtUser,          f.txtPass,          f.btnMoveUp,
                                       f.btnMoveLeft,      f.btnMoveRight,     f.btnMoveDown,
                                       f.btnStatusOn,      f.btnStatusOff,     f.btnStreamSelect1,
                                       f.btnStreamSelect2, f.btnStreamSelect3, f.btnStreamStart,
                                       f.btnReset,         f.Button1,          f.tbBrightness};
        // Walk the focus chain as Tab does: enabled, visible controls that take Tab focus.
        QList<QWidget*> visited;
        // The walk starts and stops at txtAddress, so each widget in the chain is visited once.
        // The form itself is skipped. Disconnect and Stop are disabled at start, which is why they
        // are missing from the expected list.
        QWidget* at = f.txtAddress;
        do {
            if (at->isEnabled() && at->isVisible() && (at->focusPolicy() & Qt::TabFocus) &&
                at != &f) {
                visited << at;
            }
            at = at->nextInFocusChain();
        } while (at != f.txtAddress);
        QCOMPARE(visited, expected);
        // The size grip is left out of the chain because it never takes focus.
        QCOMPARE(f.sbGrippy->focusPolicy(), Qt::NoFocus);
    }

    // Checks that Alt plus a caption's underlined letter clicks only an enabled button.
    void mnemonicsClickTheirButtons() {
        Window w;
        TForm1& f = w.form;
        f.show();
        f.activateWindow();
        // Shortcuts are matched against the active window, so the keys are sent only once the form
        // has become active.
        QVERIFY(QTest::qWaitForWindowActive(&f));
        // The spy counts any click of Disconnect. It must stay empty, because the button is
        // disabled until a logon succeeds.
        const QSignalSpy disconnectClicks(f.cmdDisconnect, &QPushButton::clicked);
        // Through the window, as the platform delivers keys, so that shortcuts are looked up.
        QTest::keyClick(f.windowHandle(), Qt::Key_D, Qt::AltModifier);  // disabled: nothing
        // Connect's handler runs with the address edit still empty, so the only error is the
        // invalid-address text and no connection is tried.
        QTest::keyClick(f.windowHandle(), Qt::Key_C, Qt::AltModifier);  // with no address typed
        // A mnemonic presses the button visibly, so its click comes a moment later; a click of
        // Disconnect, had Alt+D pressed it, would have come before this one.
        QTRY_COMPARE(w.errors, QStringList{QStringLiteral("Invalid IP address.")});
        QVERIFY(disconnectClicks.isEmpty());
    }

    // Checks which controls follow the window's edges when it is resized.
    void resizingMovesOnlyTheAnchoredControls() {
        Window w;
        TForm1& f = w.form;
        f.show();
        const QRect connectBefore = f.cmdConnect->geometry();
        const QRect groupBefore = f.GroupBox1->geometry();
        // Growing by 102 by 76 must grow GroupBox5 and PaintBox1 by exactly that, and shift the
        // grip by it. The top-left controls keep their rectangles.
        f.resize(600, 500);
        // processEvents lets the resize be handled before the geometries are read.
        QCoreApplication::processEvents();
        QCOMPARE(f.GroupBox5->geometry(), QRect(116, 89, 374 + 102, 327 + 76));
        QCOMPARE(f.PaintBox1->geometry(), QRect(7, 18, 360 + 102, 302 + 76));
        QCOMPARE(f.sbGrippy->geometry(), QRect(482 + 102, 408 + 76, 16, 16));
        QCOMPARE(f.cmdConnect->geometry(), connectBefore);
        QCOMPARE(f.GroupBox1->geometry(), groupBefore);
        // Shrinking to 400 by 300 is 98 narrower and 124 shorter than designed. GroupBox5 becomes
        // 276 by 203, and the grip moves to 384,284.
        f.resize(400, 300);
        QCoreApplication::processEvents();
        QCOMPARE(f.GroupBox5->geometry(), QRect(116, 89, 374 - 98, 327 - 124));
        QCOMPARE(f.sbGrippy->geometry(), QRect(482 - 98, 408 - 124, 16, 16));
    }

    // Checks the button states after a successful logon and after Disconnect.
    void connectAndDisconnectStates() {
        // The reply's 0x2A is the value later read back as stream id 42, and 255 becomes the track
        // bar's maximum.
        FakeCamera camera({Expect{132}, Send{logonReply(p::Ack, 0x2A, 255)}});
        Window w;
        TForm1& f = w.form;
        w.connectTo(camera);
        QCOMPARE(w.errors, QStringList());
        QVERIFY(Access::connected(f));
        QCOMPARE(Access::streamId(f), 42U);
        QCOMPARE(f.tbBrightness->maximum(), 255);
        QVERIFY(!f.cmdConnect->isEnabled());
        QVERIFY(f.cmdDisconnect->isEnabled());
        QVERIFY(f.btnStreamStart->isEnabled());
        QVERIFY(!f.btnStreamStop->isEnabled());
        QVERIFY(!f.Timer1->isActive());

        // Disconnect is clicked as a user would, through the button rather than a handler.
        f.cmdDisconnect->click();
        QVERIFY(!Access::connected(f));
        QVERIFY(f.cmdConnect->isEnabled());
        QVERIFY(!f.cmdDisconnect->isEnabled());
        QVERIFY(f.btnStreamStart->isEnabled());
        // Start remains enabled while disconnected, as it was before connecting.
        QCOMPARE(Access::streamId(f), 42U);        // kept until the next logon
        QCOMPARE(f.tbBrightness->maximum(), 255);  // so is the range
        // Only the logon went out: a maximum above the position sends nothing.
        QVERIFY(camera.waitFinished());
        QCOMPARE(camera.received().size(), p::kLogonSize);
    }

    // Each row pairs an address and a camera behaviour with the single error text expected.
    void connectFailuresShowTheirTextAndCloseTheSocket_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("replyResult");  // -1: the camera closes; -2: no camera
        QTest::addColumn<QString>("expected");
        QTest::newRow("refused logon") << "127.0.0.1" << 2 << "Logon failed: Error 2";
        QTest::newRow("error number 0") << "127.0.0.1" << 0 << "Logon failed: Error 0";
        QTest::newRow("camera closes") << "127.0.0.1" << -1 << "Failed to receive logon response.";
        // The broadcast address and the host name are rejected before any connection is tried. The
        // multicast address passes that check, and the connect itself fails.
        QTest::newRow("broadcast") << "255.255.255.255" << -2 << "Invalid IP address.";
        QTest::newRow("host name") << "camera" << -2 << "Invalid IP address.";
        QTest::newRow("multicast") << "224.0.0.1" << -2 << "Failed to connect to IP address.";
    }

    void connectFailuresShowTheirTextAndCloseTheSocket() {
        QFETCH(QString, address);
        QFETCH(int, replyResult);
        QFETCH(QString, expected);
        // A negative result makes the camera close without replying. For the -2 rows the address
        // never leads to it, so the script goes unused.
        std::vector<Step> script{Expect{132}};
        if (replyResult >= 0) {
            script.emplace_back(Send{logonReply(static_cast<std::uint8_t>(replyResult))});
        } else {
            script.emplace_back(Close{});
        }
        FakeCamera camera(script);
        Window w;
        TForm1& f = w.form;
        bool openWhileShown = false;
        // The hook stands in for the modal box. It records the text and whether the socket was
        // still open while the box showed.
        f.errorBoxHook = [&](const QString& text) {
            w.errors << text;
            openWhileShown = Access::connected(f);
        };
        f.txtAddress->setText(address);
        // The camera's port text is used as given, so each row reaches the same camera only
        // through its address.
        f.txtPort->setText(QString::fromStdString(camera.portText()));
        f.cmdConnect->click();
        QCOMPARE(w.errors, QStringList{expected});
        QVERIFY(openWhileShown);  // the box comes before the socket is closed
        QVERIFY(!Access::connected(f));
        QVERIFY(f.cmdConnect->isEnabled());
        QVERIFY(!f.cmdDisconnect->isEnabled());
        QVERIFY(f.btnStreamStart->isEnabled());
        QVERIFY(!f.btnStreamStop->isEnabled());
    }

    // With the position at 8 and a maximum of 5, connecting must lower the value to 5 and send it.
    // Logon uses sequence 0 and brightness uses 1, so the counter ends at 2. The camera receives
    // 132 + 8 = 140 bytes, the last 8 being SetBrightness(1, 5).
    void maximumBelowThePositionSendsBrightnessInsideConnect() {
        FakeCamera camera({Expect{132}, Send{logonReply(p::Ack, 1, 5)}, Expect{8},
                           Send{commandReply(p::Ack, 1)}});
        Window w;
        TForm1& f = w.form;
        f.tbBrightness->setValue(8);
        bool disconnectEnabledWhenLowered = true;
        // The lambda samples Disconnect's enabled state at the moment the value changes, to show
        // that the lowering happens before the buttons switch.
        QObject::connect(f.tbBrightness, &QSlider::valueChanged,
                         [&] { disconnectEnabledWhenLowered = f.cmdDisconnect->isEnabled(); });
        w.connectTo(camera);
        QCOMPARE(w.errors, QStringList());
        QVERIFY(!disconnectEnabledWhenLowered);  // lowered before the buttons change
        QCOMPARE(f.tbBrightness->maximum(), 5);
        QCOMPARE(f.tbBrightness->value(), 5);
        const Bytes got = camera.waitForReceived(140);
        QCOMPARE(Bytes(got.begin() + 132, got.end()), bytesOf(p::buildSetBrightness(1, 5)));
        QCOMPARE(Access::seqNo(f), std::uint8_t{2});
        QVERIFY(f.cmdDisconnect->isEnabled());
    }

    void brightnessFailureInsideConnectHasItsOwnBoxAndConnectGoesOn() {
        // The brightness reply carries error 7. The test expects its own box with that number, and
        // the logon still completes and leaves the window connected.
        FakeCamera camera(
            {Expect{132}, Send{logonReply(p::Ack, 1, 5)}, Expect{8}, Send{commandReply(7, 1)}});
        Window w;
        w.form.tbBrightness->setValue(8);
        w.connectTo(camera);
        QCOMPARE(w.errors, QStringList{QStringLiteral("Command failed: Error 7")});
        QVERIFY(w.form.cmdDisconnect->isEnabled());
        QVERIFY(Access::connected(w.form));
    }

    // 0x80000000 is 2147483648, above the largest int, and negative if read as a signed 32-bit
    // value. The track bar must keep 0 to 10 and the position 8.
    void negativeMaximumKeepsTheRange() {
        FakeCamera camera({Expect{132}, Send{logonReply(p::Ack, 1, 0x80000000U)}});
        Window w;
        w.form.tbBrightness->setValue(8);
        w.connectTo(camera);
        QCOMPARE(w.errors, QStringList());
        QCOMPARE(w.form.tbBrightness->minimum(), 0);
        QCOMPARE(w.form.tbBrightness->maximum(), 10);
        QCOMPARE(w.form.tbBrightness->value(), 8);
        // Nothing but the logon went out, as the camera sees once the window hangs up.
        w.form.cmdDisconnect->click();
        QVERIFY(camera.waitFinished());
        QCOMPARE(camera.received().size(), p::kLogonSize);
    }

    // A leftover counter of 200 must not reach the wire. The logon byte at index 3, the sequence
    // number, is 0, and the counter is 1 afterwards.
    void newConnectStartsAgainAtSequenceZero() {
        FakeCamera camera({Expect{132}, Send{logonReply(p::Ack)}});
        Window w;
        Access::setSeqNo(w.form, 200);
        w.connectTo(camera);
        const Bytes got = camera.waitForReceived(132);
        QCOMPARE(got.at(3), std::uint8_t{0});
        QCOMPARE(Access::seqNo(w.form), std::uint8_t{1});
    }

    // Blanks before the port digits and letters after them still reach the camera, and no error
    // box is shown.
    void portTextIsUsedAsTyped() {
        // The camera listens on its port; a text with blanks and letters around it still finds it.
        FakeCamera camera({Expect{132}, Send{logonReply(p::Ack)}});
        Window w;
        w.form.txtAddress->setText(QStringLiteral("127.0.0.1"));
        w.form.txtPort->setText(QStringLiteral("  ") + QString::fromStdString(camera.portText()) +
                                QStringLiteral("abc"));
        w.form.cmdConnect->click();
        QCOMPARE(w.errors, QStringList());
        QVERIFY(Access::connected(w.form));
    }

    // Without a connection, the command buttons and a brightness step must leave the counter at 9
    // and show no box. Start is among them and still does nothing.
    void commandsDoNothingWithoutAConnection() {
        Window w;
        TForm1& f = w.form;
        Access::setSeqNo(f, 9);
        for (QPushButton* button :
             {f.btnMoveUp, f.btnStatusOn, f.btnStreamSelect3, f.btnReset, f.btnStreamStart}) {
            button->click();
        }
        f.tbBrightness->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(Access::seqNo(f), std::uint8_t{9});
        QCOMPARE(w.errors, QStringList());
    }

    // Checks that the edit texts are stored when the window closes and restored by the next form.
    // IsolatedSettings keeps this away from the user's real settings.
    void settingsSurviveBetweenRuns() {
        IsolatedSettings settings;
        QVERIFY(settings.isolated());
        FakeCamera camera({Expect{132}, Send{logonReply(p::Ack)}});
        {
            // The first form is destroyed at the end of this block, before the second is built, so
            // the second reads only what the first stored.
            TForm1 first;
            // First start: the key is created, the edits keep their own texts.
            QVERIFY(settings.stored());
            QCOMPARE(first.txtAddress->text(), QString());
            QCOMPARE(first.txtUser->text(), QStringLiteral("admin"));
            QCOMPARE(first.txtPass->text(), QStringLiteral("lanterns"));
            QCOMPARE(first.txtPort->text(), QStringLiteral("1600"));
            // Any error box in the first run fails the test at once.
            first.errorBoxHook = [](const QString& text) { QFAIL(qPrintable(text)); };
            first.txtAddress->setText(QStringLiteral("127.0.0.1"));
            first.txtPort->setText(QString::fromStdString(camera.portText()) + "  ");
            // Leading and trailing blanks, a backslash, quotes and non-ASCII letters must come
            // back byte for byte.
            first.txtUser->setText(QStringLiteral(" Ünïcode \\ \"user\" "));
            // An empty password must be stored as empty. Second-run defaults apply only when
            // nothing was stored.
            first.txtPass->setText(QString());
            first.cmdConnect->click();
            QVERIFY(Access::connected(first));
            // Closing while connected closes the connection (nothing sent), then stores.
            first.close();
            QVERIFY(!Access::connected(first));
            QVERIFY(camera.waitFinished());
            QCOMPARE(camera.received().size(), 132U);
        }
        TForm1 second;
        QCOMPARE(second.txtAddress->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(second.txtPort->text(), QString::fromStdString(camera.portText()) + "  ");
        QCOMPARE(second.txtUser->text(), QStringLiteral(" Ünïcode \\ \"user\" "));
        QCOMPARE(second.txtPass->text(), QString());  // stays empty, not the default
#ifndef _WIN32
        // Outside Windows, the stored file must carry no group or world read bit.
        QCOMPARE(QFile(settings.file()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
#endif
    }

    // Shows the real box once, rather than the hook, to check its title, icon, text and single OK
    // button.
    void errorBoxIsAModalWarningWithOneOkButton() {
        Window w;
        TForm1& form = w.form;
        // Clearing the hook makes ShowErrorBox open a real QMessageBox.
        form.errorBoxHook = nullptr;
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        // ShowErrorBox blocks until the box closes. This zero-delay timer therefore runs inside
        // the box's own modal loop; accept() ends that loop, and without it the test would hang.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            box->accept();
        });
        form.ShowErrorBox("Invalid IP address.");
        QCOMPARE(title, QStringLiteral("Error"));
        QCOMPARE(text, QStringLiteral("Invalid IP address."));
        QCOMPARE(icon, QMessageBox::Warning);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    // An exception thrown from a slot must be reported through the hook and must not stop the
    // event loop.
    void exceptionFromAHandlerIsReportedAndTheLoopGoesOn() {
        QStringList reports;
        // The hook is static, so it is cleared again at the end, or later tests would report into
        // this test's list.
        kestrel::app::KestrelApplication::exceptionReportHook() = [&](const QString& message) {
            reports << message;
        };
        QTimer thrower;
        QObject::connect(&thrower, &QTimer::timeout, [&] {
            // The timer is stopped before throwing, so it fires exactly once and exactly one
            // report arrives.
            thrower.stop();
            throw std::runtime_error("out of frames");
        });
        thrower.start(0);
        QTRY_COMPARE(reports, QStringList{QStringLiteral("out of frames")});
        bool later = false;
        // A later queued call still runs, which shows the loop kept dispatching after the
        // exception.
        QTimer::singleShot(0, [&] { later = true; });
        QTRY_VERIFY(later);
        kestrel::app::KestrelApplication::exceptionReportHook() = nullptr;
    }
};

int main(int argc, char* argv[]) {
    // KestrelApplication is built instead of using QTEST_MAIN, so the tests run under the
    // application whose name and exception hook they check.
    kestrel::app::KestrelApplication application(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_main_window.moc"
