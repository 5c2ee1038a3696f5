// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// Recording from the window: the picture's context menu, Qt's save dialog, the REC mark, and every
// way a recording ends (its menu entry, Stop, Disconnect, closing the window, a failed write).
// The files are checked with Debian's ffprobe and ffmpeg.

#include <QContextMenuEvent>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "media_tools.h"
#include "protocol/wire.h"
#include "temp_dir.h"
#include "test_support.h"
#include "tools/camsim/sample_frames.h"
#include "window_fixture.h"

using namespace kestrel::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kestrel::camsim::encodedFrame;

namespace {

// A camera that sends, again and again, a good picture and one that does not decode (height 0).
struct LoopingCamera {
    // After logon the camera waits for 11 bytes, answers with an Ack, then repeats a pair of
    // frames every 20 ms for as long as the test lasts. Both frames carry the same encoded data
    // and width; only the second has height 0. Note that imageOf and framePacketsOf take the
    // height before the width, unlike this constructor.
    explicit LoopingCamera(int width = 320, int height = 240)
        : data(encodedFrame(width, height)),
          image(imageOf(height, width, data)),
          camera(afterLogon({Expect{11}, Send{commandReply(kestrel::protocol::Ack, 1)},
                             SendForever{concat({framePacketsOf(data, height, width),
                                                 framePacketsOf(data, 0, width)}),
                                         20ms}})) {}
    // Must stay declared before image and camera, whose initialisers read it: members are built in
    // declaration order, not in the order of the initialiser list.
    Bytes data;
    // Every packet read back from a recorded file is compared with these bytes.
    Bytes image;  // the only frame the window shows
    FakeCamera camera;
};

// Whether the picture shows red inside the mark's corner.
bool showsRedMark(TForm1& form) {
    // Only the mark's rectangle is grabbed, so red elsewhere in the picture cannot count.
    const QRect mark = form.PaintBox1->markRect();
    // The grabbed image starts at 0,0 whatever the mark's position in the widget.
    const QImage shot = form.PaintBox1->grab(mark).toImage();
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // A pixel counts only if clearly red: (200, 40, 40) passes, (200, 120, 40) does not.
            if (c.red() > 180 && c.green() < 80 && c.blue() < 80) {
                return true;
            }
        }
    }
    // An empty mark rectangle gives an empty image, and so false.
    return false;
}

// Whether the process has FFmpeg's container library mapped.
bool ffmpegLoaded() {
    // Linux lists every file mapped into the process here, shared libraries included.
    std::ifstream maps("/proc/self/maps");
    // The extra parentheses around the first argument keep this from parsing as a function
    // declaration.
    const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    // A substring match, so the library counts whatever its file name's version suffix.
    return all.find("libavformat") != std::string::npos;
}

}  // namespace

// QTest runs the private slots in the order they are declared, so the first test still sees a
// process in which nothing has recorded.
class TestWindowRecording : public QObject {
    Q_OBJECT

private slots:
    // First of all, while nothing has recorded in this process yet.
    void viewingLoadsNoFfmpegUntilARecordingStarts() {
        LoopingCamera looping;
        Window w;
        QVERIFY(w.showPictureFrom(looping.camera));
        (void)waitUntil([] { return false; }, 300ms);
        // After 300 ms of shown frames, merely viewing would have mapped the library by now if it
        // did so.
        QVERIFY(!ffmpegLoaded());
        const TempDir dir;
        QVERIFY(w.form.startRecording(dir.path() / "a.mkv"));
        QVERIFY(ffmpegLoaded());
        QVERIFY(waitUntil([&] { return w.form.recordedFrames() >= 2; }));
        // The count is read before stopping, and cast to long to match the frame count that
        // probeVideo reports.
        const auto frames = static_cast<long>(w.form.recordedFrames());
        // The file is probed only after stopping; while recording, nothing exists at its path.
        w.form.actStopRecording->trigger();
        QCOMPARE(probeVideo(dir.path() / "a.mkv").frames, frames);
        QVERIFY(w.errors.isEmpty());
    }

    // Without the recording module, recording says what is missing; viewing goes on.
    void aMissingModuleIsNamedAndViewingGoesOn() {
        LoopingCamera looping;
        Window w;
        QVERIFY(w.showPictureFrom(looping.camera));
        const TempDir dir;
        // The folder is never created, so no module can be found there.
        const fs::path module = dir.path() / "moved-away" / "kestrel-recording.so";
        qputenv("KESTREL_RECORDING_MODULE", QByteArray::fromStdString(module.string()));
        const bool started = w.form.startRecording(dir.path() / "a.mkv");
        // Unset at once, so that the second start below finds the module again.
        qunsetenv("KESTREL_RECORDING_MODULE");
        QVERIFY(!started);
        QCOMPARE(w.errors, QStringList{QString::fromStdString(
                               "Recording needs Kestrel's recording module " + module.string() +
                               ", which is missing: install Kestrel again.")});
        QVERIFY(!w.form.isRecording());
        // The failed start left nothing behind in the folder, not even an empty file.
        QVERIFY(namesIn(dir.path()).empty());
        (void)waitUntil([] { return false; }, 300ms);
        QVERIFY(streaming(w.form));
        // Once it is back, recording works without starting the window again.
        QVERIFY(w.form.startRecording(dir.path() / "a.mkv"));
        w.form.actStopRecording->trigger();
    }

    // A size change in the middle: the first file is finished with its own size, the recording
    // goes on in the next one, and the REC mark names it.
    void aSizeChangeGoesOnInTheNextFileAndTheMarkSaysSo() {
        const Bytes small = encodedFrame(320, 240);
        const Bytes large = encodedFrame(640, 480);
        Bytes smallFrames;
        // Five small frames, sent together in 4096-byte pieces 20 ms apart before the camera
        // switches to large frames.
        for (int i = 0; i < 5; ++i) {
            smallFrames = concat({smallFrames, framePacketsOf(small, 240, 320)});
        }
        FakeCamera camera(
            afterLogon({Expect{11}, Send{commandReply(kestrel::protocol::Ack, 1)}, Pause{500ms},
                        SendSplit{smallFrames, 4096, 20ms}, Pause{200ms},
                        SendForever{framePacketsOf(large, 480, 640), 20ms}}));
        Window w;
        w.streamFrom(camera);
        const TempDir dir;
        QVERIFY(w.form.startRecording(dir.path() / "garden.mkv"));
        // Ten frames means the 5 small ones plus at least 5 large ones, so the second file has
        // been started.
        QVERIFY(waitUntil([&] { return w.form.recordedFrames() >= 10; }, 10s));
        // section(' ', 2) takes the third space-separated field: if the mark reads "REC 0:03
        // garden-2.mkv", fields 0, 1 and 2 are REC, 0:03 and the file name.
        QCOMPARE(w.form.PaintBox1->mark().section(QLatin1Char(' '), 2),
                 QStringLiteral("garden-2.mkv"));
        const auto frames = static_cast<long>(w.form.recordedFrames());
        w.form.actStopRecording->trigger();
        QVERIFY(w.errors.isEmpty());
        QCOMPARE(namesIn(dir.path()), (std::vector<std::string>{"garden-2.mkv", "garden.mkv"}));
        const ProbedVideo first = probeVideo(dir.path() / "garden.mkv");
        const ProbedVideo second = probeVideo(dir.path() / "garden-2.mkv");
        QCOMPARE(first.width, 320);
        QCOMPARE(first.height, 240);
        // All five small frames went into the first file, none into the second.
        QCOMPARE(first.frames, 5L);
        QCOMPARE(second.width, 640);
        QCOMPARE(second.height, 480);
        // Together the two files hold every recorded frame: none was lost at the switch.
        QCOMPARE(first.frames + second.frames, frames);
        // An empty string means decoding the whole file reported nothing.
        QCOMPARE(QString::fromStdString(playErrors(dir.path() / "garden-2.mkv")), QString());
    }

    void theMenuOffersWhatCanBeDoneNow() {
        LoopingCamera looping;
        Window w;
        QMenu* menu = w.form.PictureMenu;
        QVERIFY(menu->actions().contains(w.form.actRecord));
        QVERIFY(menu->actions().contains(w.form.actStopRecording));
        QCOMPARE(w.form.actRecord->text(), QStringLiteral("Record to file..."));
        QCOMPARE(w.form.actStopRecording->text(), QStringLiteral("Stop recording"));
        // A right click on the picture opens it.
        w.form.show();
        // The click is at widget point 20,20, with its global position mapped to match.
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(20, 20),
                                w.form.PaintBox1->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(w.form.PaintBox1, &click);
        QVERIFY(menu->isVisible());
        // Hidden, so the open menu does not carry over into the checks that follow.
        menu->hide();
        QVERIFY(!w.form.actRecord->isEnabled());  // no stream
        QVERIFY(!w.form.actStopRecording->isEnabled());

        w.streamFrom(looping.camera);
        QVERIFY(streaming(w.form));
        // The entries are checked after aboutToShow, the signal they are refreshed on, so the menu
        // need not be opened again.
        emit menu->aboutToShow();
        QVERIFY(w.form.actRecord->isEnabled());
        QVERIFY(!w.form.actStopRecording->isEnabled());
        const TempDir dir;
        QVERIFY(w.form.startRecording(dir.path() / "a.mkv"));
        emit menu->aboutToShow();
        QVERIFY(!w.form.actRecord->isEnabled());
        QVERIFY(w.form.actStopRecording->isEnabled());
        QVERIFY(w.errors.isEmpty());
    }

    void theDialogProposesATimeStampedMatroskaFile() {
        LoopingCamera looping;
        Window w;
        w.streamFrom(looping.camera);
        const TempDir dir;
        QString title;
        QStringList filters;
        QString proposed;
        QString suffix;
        bool native = false;
        // Registered before trigger(): the dialog runs modally inside trigger(), and this callback
        // fires from the dialog's own event loop.
        whenOpen<QFileDialog>([&](QFileDialog* d) {
            title = d->windowTitle();
            filters = d->nameFilters();
            proposed = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            // Read before the AVI filter is chosen, so it is the suffix the dialog opens with.
            suffix = d->defaultSuffix();
            // Records what the program asked for, even though the attribute set by Window makes Qt
            // show its own dialog.
            native = !d->testOption(QFileDialog::DontUseNativeDialog);
            // selectNameFilter() does not emit filterSelected as a user's choice would, so the
            // signal is emitted by hand.
            d->selectNameFilter(filters.value(1));
            emit d->filterSelected(filters.value(1));
            saveAs(d, QString::fromStdString((dir.path() / "typed").string()));
        });
        w.form.actRecord->trigger();
        QCOMPARE(title, QStringLiteral("Record to File"));
        QCOMPARE(filters, (QStringList{"Matroska Video (*.mkv)", "AVI Video (*.avi)"}));
        // A name such as "Kestrel YYYY-MM-DD HH-MM-SS.mkv", with hyphens in the time as well as in
        // the date.
        QVERIFY(
            QRegularExpression(QStringLiteral(R"(^Kestrel \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.mkv$)"))
                .match(proposed)
                .hasMatch());
        QCOMPARE(suffix, QStringLiteral("mkv"));
        // The system's own dialog is asked for; this test is given Qt's, which it can drive.
        QVERIFY(native);
        QVERIFY(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs));
        // The AVI filter chosen, a name typed without a suffix gets .avi.
        QVERIFY(w.form.isRecording());
        // "typed" had no suffix; the chosen AVI filter gave it .avi.
        QCOMPARE(Access::recording(w.form)->file(), dir.path() / "typed.avi");
        QVERIFY(w.errors.isEmpty());
    }

    void everyWayOfEndingKeepsEveryShownFrame() {
        struct Row {
            const char* how;
            const char* name;
        };
        // The Stop row records to AVI, so the AVI container is also checked to end cleanly.
        const Row rows[] = {{"menu", "menu.mkv"},
                            {"Stop", "stop.avi"},
                            {"Disconnect", "disconnect.mkv"},
                            {"close", "close.mkv"}};
        // Each row gets a fresh camera, window and folder, all destroyed at the end of the
        // iteration.
        for (const Row& row : rows) {
            LoopingCamera looping;
            Window w;
            // Shown so that close() has a window to close and the mark is painted for grabbing.
            w.form.show();
            w.streamFrom(looping.camera);
            const TempDir dir;
            const fs::path file = dir.path() / row.name;
            QVERIFY(w.form.startRecording(file));
            QVERIFY(waitUntil([&] { return w.form.recordedFrames() >= 5; }));
            QVERIFY(w.form.PaintBox1->mark().startsWith(QStringLiteral("REC 0:0")));
            QVERIFY(showsRedMark(w.form));
            // Nothing exists at the chosen path before the recording ends.
            QVERIFY(!fs::exists(file));
            // Read before ending, so the checks below show that ending neither drops nor adds a
            // frame.
            const std::uint64_t frames = w.form.recordedFrames();
            const std::string how = row.how;
            if (how == "menu") {
                w.form.actStopRecording->trigger();
            } else if (how == "Stop") {
                w.form.btnStreamStop->click();
            } else if (how == "Disconnect") {
                w.form.cmdDisconnect->click();
            } else {
                w.form.close();
            }
            // The row's way of ending is named in the failure message.
            QVERIFY2(!w.form.isRecording(), row.how);
            QVERIFY(w.form.PaintBox1->mark().isEmpty());
            QVERIFY(w.errors.isEmpty());
            QCOMPARE(probeVideo(file).frames, static_cast<long>(frames));
            const auto packets = packetsIn(file);
            // One packet per counted frame: the frames with height 0 were never written.
            QCOMPARE(packets.size(), static_cast<std::size_t>(frames));
            for (const auto& packet : packets) {
                QVERIFY(packet == looping.image);  // the frame that fails to decode is left out
            }
            QCOMPARE(QString::fromStdString(playErrors(file)), QString());
        }
    }

    void aFailedWriteShowsOneBoxAndKeepsAPlayableFile() {
        // Big enough for a few 640x480 frames, then full; mounting it needs root.
        const ScratchDisk disk(std::size_t{2} * 1024 * 1024, false);
        if (!disk.mounted()) {
            QSKIP("needs root to mount a small disk");
        }
        LoopingCamera looping(640, 480);
        Window w;
        w.streamFrom(looping.camera);
        const fs::path file = disk.path() / "full.mkv";
        QVERIFY(w.form.startRecording(file));
        // The write fails once the disk is full; up to 30 s are allowed for that.
        QVERIFY(waitUntil([&] { return !w.errors.isEmpty(); }, 30s));
        QVERIFY(!w.form.isRecording());
        QVERIFY(w.form.PaintBox1->mark().isEmpty());
        // The stream goes on, and no further box comes.
        (void)waitUntil([] { return false; }, 300ms);
        QVERIFY(streaming(w.form));
        QCOMPARE(w.errors, QStringList{QStringLiteral("Failed to write the recording.")});
        const ProbedVideo video = probeVideo(file);
        // Frames written before the failure are kept in a file that still plays.
        QVERIFY(video.frames > 3);
        QCOMPARE(QString::fromStdString(playErrors(file)), QString());
        // No leftover file is on the disk, only the recording.
        QCOMPARE(namesIn(disk.path()), std::vector<std::string>{"full.mkv"});
    }

    void aFileThatCannotBeMadeIsSaidAtOnce() {
        LoopingCamera looping;
        Window w;
        w.streamFrom(looping.camera);
        const TempDir dir;
        // A missing parent folder is reported at start, not at the first write.
        QVERIFY(!w.form.startRecording(dir.path() / "missing" / "a.mkv"));
        // Only .mkv and .avi are accepted.
        QVERIFY(!w.form.startRecording(dir.path() / "a.mp4"));
        QCOMPARE(w.errors,
                 (QStringList{QStringLiteral("Failed to create the file for the recording."),
                              QStringLiteral("A recording is saved as a .mkv or an .avi file.")}));
        QVERIFY(!w.form.isRecording());
        QVERIFY(w.form.PaintBox1->mark().isEmpty());
    }
};

// The moc include below is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestWindowRecording)
#include "test_window_recording.moc"
