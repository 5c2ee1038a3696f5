// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// Saving the last frame through the window's Snapshot button and Qt's own save dialog.

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/application.h"
#include "protocol/wire.h"
#include "temp_dir.h"
#include "test_support.h"
#include "tools/camsim/sample_frames.h"
#include "window_fixture.h"

using namespace kestrel::testing;
using namespace std::chrono_literals;
namespace p = kestrel::protocol;
using kestrel::camsim::framePackets;

// Each slot clicks Button1 and handles the file dialog through whenOpen, because the dialog blocks
// the click until it closes. Access shows whether a snapshot is in progress.
class TestSnapshot : public QObject {
    Q_OBJECT

private slots:
    // init runs before every test function. folder is one temporary directory shared by all of
    // them, so each test uses its own file names inside it.
    void init() { QVERIFY(folder.isValid()); }

    void theDialogAsConfigured() {
        Window w;
        QString title;
        QStringList filters;
        QString selectedFilter;
        QString proposed;
        QString suffix;
        bool native = false;
        bool confirms = false;
        // The handler reads the dialog's settings while it is open, checks that saving counts as
        // busy, then cancels.
        whenOpen<QFileDialog>([&](QFileDialog* d) {
            title = d->windowTitle();
            filters = d->nameFilters();
            selectedFilter = d->selectedNameFilter();
            proposed = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            suffix = d->defaultSuffix();
            native = !d->testOption(QFileDialog::DontUseNativeDialog);
            confirms = !d->testOption(QFileDialog::DontConfirmOverwrite);
            QVERIFY(Access::snapshotBusy(w.form));
            QCOMPARE(d->parentWidget(), &w.form);
            d->reject();
        });
        w.form.Button1->click();
        QCOMPARE(title, QStringLiteral("Save Image"));
        QCOMPARE(filters, (QStringList{"JPEG Files (*.jpg)", "All Files (*.*)"}));
        QCOMPARE(selectedFilter, QStringLiteral("JPEG Files (*.jpg)"));
        QCOMPARE(proposed, QStringLiteral("Snapshot.jpg"));
        QCOMPARE(suffix, QStringLiteral("jpg"));
        // The system's own dialog is asked for; this test is given Qt's, which it can drive.
        QVERIFY(native);
        // The test application forces Qt's own dialog, which is why the dialog can be driven
        // through its child widgets.
        QVERIFY(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs));
        QVERIFY(confirms);
        QVERIFY(!Access::snapshotBusy(w.form));
        QVERIFY(w.errors.isEmpty());
    }

    // With no frame received yet, saving creates the file but writes nothing. The name "empty",
    // typed without a suffix, becomes "empty.jpg".
    void beforeAnyFrameTheFileIsEmpty() {
        Window w;
        const QString path = folder.filePath(QStringLiteral("empty"));
        whenOpen<QFileDialog>([&](QFileDialog* d) { saveAs(d, path); });
        w.form.Button1->click();
        QVERIFY(w.errors.isEmpty());
        // The default suffix completes a name typed without one.
        QVERIFY(QFile::exists(path + ".jpg"));
        QCOMPARE(QFile(path + ".jpg").size(), 0);
        QVERIFY(!Access::snapshotBusy(w.form));
    }

    // The snapshot must hold the frame published when saving began, byte for byte, even when a
    // second frame completes while the dialog is open.
    void theLastFrameByteForByteAndNoneThatCompletesMeanwhile() {
        const Bytes first = framePackets(160, 120);
        const Bytes second = framePackets(320, 240);
        const std::int32_t secondLength = assembledLength(second);
        // The pause keeps the second frame back until the first is published and saving begins.
        FakeCamera camera({Expect{132}, Send{logonReply(p::Ack)}, Expect{11},
                           Send{concat({commandReply(p::Ack, 1), first})}, Pause{800ms},
                           Send{second}});
        Window w;
        TForm1& f = w.form;
        w.streamFrom(camera);
        // This waits until the first frame has been published, so the expected bytes are copied
        // from it before the dialog opens.
        QVERIFY(waitUntil([&] { return Access::frames(f).imageLen > 0; }));
        const auto published = Access::frames(f).image();
        const Bytes expected(published.begin(), published.end());

        const QString path = folder.filePath(QStringLiteral("frame.jpg"));
        bool completedMeanwhile = false;
        whenOpen<QFileDialog>([&](QFileDialog* d) {
            // The second frame arrives whole while the dialog is open: assembled, not published.
            completedMeanwhile =
                waitUntil([&] { return Access::frames(f).frameLen == secondLength; });
            saveAs(d, path);
        });
        f.Button1->click();
        QVERIFY(completedMeanwhile);
        QVERIFY(w.errors.isEmpty());
        QCOMPARE(readBytes(path.toStdString()), expected);
        QCOMPARE(Access::frames(f).imageLen, static_cast<std::int32_t>(expected.size()));
        QCOMPARE(f.PaintBox1->picture().size(), QSize(160, 120));  // not shown either
        QVERIFY(!Access::snapshotBusy(f));
    }

    // An existing 5000-byte file is replaced after the overwrite question is answered Yes. No
    // frame has come, so it ends with 0 bytes.
    void anExistingFileIsReplacedOnceConfirmed() {
        const QString path = folder.filePath(QStringLiteral("old.jpg"));
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(5000, 'x'));
        }
        Window w;
        bool asked = false;
        whenOpen<QFileDialog>([&](QFileDialog* d) {
            // The message-box handler is set before saveAs, so it is ready when the dialog asks
            // about overwriting.
            whenOpen<QMessageBox>([&](QMessageBox* box) {
                asked = true;
                box->button(QMessageBox::Yes)->click();
            });
            saveAs(d, path);
        });
        w.form.Button1->click();
        QVERIFY(asked);
        QCOMPARE(QFile(path).size(), 0);  // the old bytes are gone entirely
        QVERIFY(!Access::snapshotBusy(w.form));
    }

    // Even with a name typed, cancelling must leave the directory empty and show no box.
    void cancelWritesNothing() {
        Window w;
        QTemporaryDir empty;
        whenOpen<QFileDialog>([&](QFileDialog* d) {
            d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                ->setText(empty.filePath(QStringLiteral("never.jpg")));
            d->reject();
        });
        w.form.Button1->click();
        QVERIFY(QDir(empty.path()).isEmpty());
        QVERIFY(w.errors.isEmpty());
        QVERIFY(!Access::snapshotBusy(w.form));
    }

    // Paths where the file cannot be created, each of which must produce the same error text.
    void aFileThatCannotBeCreated_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("folder missing")
            << folder.filePath(QStringLiteral("no such folder/kestrel-snapshot.jpg"));
#ifndef _WIN32
        // No file can be made in /proc, not even by root.
        QTest::newRow("in /proc") << QStringLiteral("/proc/kestrel-snapshot.jpg");
#endif
    }

    void aFileThatCannotBeCreated() {
        QFETCH(QString, path);
        Window w;
        bool busyWhileShown = false;
        // The hook records whether the snapshot was still marked busy while its error was shown;
        // it must be cleared only afterwards.
        w.form.errorBoxHook = [&](const QString& text) {
            w.errors << text;
            busyWhileShown = Access::snapshotBusy(w.form);
        };
        whenOpen<QFileDialog>([&](QFileDialog* d) { saveAs(d, path); });
        w.form.Button1->click();
        QCOMPARE(w.errors, QStringList{QStringLiteral("Failed to create the file for saving.")});
        QVERIFY(busyWhileShown);
        QVERIFY(!Access::snapshotBusy(w.form));
    }

private:
    QTemporaryDir folder;
};

// KestrelApplication is built instead of using QTEST_MAIN, so the snapshot tests run under the
// window's own application class.
int main(int argc, char* argv[]) {
    kestrel::app::KestrelApplication application(argc, argv);
    TestSnapshot test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_snapshot.moc"
