// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// Recordings into video files, checked with Debian's ffprobe and ffmpeg as a player would see
// them: every frame byte for byte at its arrival time, the file under its name only when it is
// complete, and a full disk that still leaves a playable file.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "media_tools.h"
#include "running_simulator.h"
#include "temp_dir.h"
#include "test_support.h"
#include "tools/camsim/sample_frames.h"
#include "video/recording.h"
#include "video/recording_module.h"

namespace {

namespace fs = std::filesystem;
namespace v = kestrel::video;
using namespace kestrel::testing;
using namespace std::chrono_literals;
using Clock = v::Recording::Clock;
using Image = std::vector<std::uint8_t>;

// Frames as the window publishes them: whole JPEG images of the simulated scene, each different.
std::vector<Image> sceneImages(std::size_t count, int width = 320, int height = 240) {
    std::vector<Image> images;
    for (std::size_t i = 0; i < count; ++i) {
        kestrel::camsim::ViewState view;
        view.seconds = 0.3 * static_cast<double>(i);
        view.frameNumber = static_cast<std::uint32_t>(i);
        images.push_back(
            imageOf(height, width, kestrel::camsim::encodedFrame(width, height, view)));
    }
    return images;
}

// Arrival times of a camera whose rate wanders: bursts, a stall, then steady frames.
const std::vector<std::chrono::milliseconds> kArrivals{0ms,   33ms,  40ms,  67ms,   200ms,  210ms,
                                                       900ms, 933ms, 967ms, 1000ms, 1500ms, 2511ms};

struct FormatRow {
    const char* name;
    // How far a stamp may be from its arrival: Matroska keeps milliseconds, AVI puts frames on a
    // grid of hundredths of a second.
    double slack;
};
const FormatRow kFormats[] = {{"take.mkv", 0.0015}, {"take.avi", 0.0055}};

TEST(Recording, EveryFrameGoesInByteForByteAtItsArrivalTime) {
    const std::vector<Image> images = sceneImages(kArrivals.size());
    for (const FormatRow& row : kFormats) {
        SCOPED_TRACE(row.name);
        const TempDir dir;
        const fs::path file = dir.path() / row.name;
        const auto start = Clock::now();
        {
            v::Recording recording(file);
            ASSERT_EQ(recording.error(), v::RecordingError::None);
            for (std::size_t i = 0; i < images.size(); ++i) {
                ASSERT_EQ(recording.add(images[i], start + kArrivals[i]), v::RecordingError::None);
                // Nothing under the name until the recording ends.
                EXPECT_FALSE(fs::exists(file));
            }
            EXPECT_EQ(recording.finish(), v::RecordingError::None);
            EXPECT_TRUE(recording.kept());
            EXPECT_EQ(recording.frames(), images.size());
            EXPECT_EQ(recording.elapsed(), kArrivals.back());
        }
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{row.name});

        const ProbedVideo video = probeVideo(file);
        EXPECT_EQ(video.codec, "mjpeg");
        EXPECT_EQ(video.width, 320);
        EXPECT_EQ(video.height, 240);
        EXPECT_EQ(video.frames, static_cast<long>(images.size()));
        ASSERT_EQ(video.stamps.size(), kArrivals.size());
        for (std::size_t i = 0; i < kArrivals.size(); ++i) {
            const double arrival = std::chrono::duration<double>(kArrivals[i]).count();
            EXPECT_NEAR(video.stamps[i], arrival, std::max(row.slack, 0.05 * arrival)) << i;
            if (i > 0) {
                EXPECT_GT(video.stamps[i], video.stamps[i - 1]) << i;
            }
        }
        EXPECT_EQ(packetsIn(file), images);
        EXPECT_EQ(playErrors(file), "");
    }
}

TEST(Recording, FramesWithinOneStepStillFollowEachOther) {
    // A burst faster than the file's clock: each frame still gets a later stamp than the last.
    const std::vector<Image> images = sceneImages(5);
    for (const FormatRow& row : kFormats) {
        SCOPED_TRACE(row.name);
        const TempDir dir;
        const auto start = Clock::now();
        v::Recording recording(dir.path() / row.name);
        for (const Image& image : images) {
            ASSERT_EQ(recording.add(image, start), v::RecordingError::None);
        }
        ASSERT_EQ(recording.finish(), v::RecordingError::None);
        const ProbedVideo video = probeVideo(dir.path() / row.name);
        ASSERT_EQ(video.stamps.size(), images.size());
        for (std::size_t i = 1; i < video.stamps.size(); ++i) {
            EXPECT_GT(video.stamps[i], video.stamps[i - 1]);
        }
        EXPECT_EQ(packetsIn(dir.path() / row.name), images);
    }
}

// A size change finishes the file in progress and goes on in the next: each file holds pictures of
// one size, its header says which, and every frame is in one of them, in order. A name already
// taken is passed over, not replaced.
TEST(Recording, ASizeChangeGoesOnInTheNextFileEachWithATrueHeader) {
    const std::vector<Image> small = sceneImages(4);
    const std::vector<Image> large = sceneImages(3, 640, 480);
    const std::vector<Image> again = sceneImages(2);
    struct Row {
        const char* first;
        const char* taken;  // a file there before, not to be touched
        std::vector<std::string> parts;
    };
    const Row rows[] = {{"take.mkv", nullptr, {"take.mkv", "take-2.mkv", "take-3.mkv"}},
                        {"take.avi", "take-2.avi", {"take.avi", "take-3.avi", "take-4.avi"}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.first);
        const TempDir dir;
        if (row.taken != nullptr) {
            writeText(dir.path() / row.taken, "someone else's");
        }
        const auto start = Clock::now();
        v::Recording recording(dir.path() / row.first);
        auto at = start;
        for (const auto* images : {&small, &large, &again}) {
            for (const Image& image : *images) {
                at += 40ms;
                ASSERT_EQ(recording.add(image, at), v::RecordingError::None);
            }
        }
        ASSERT_EQ(recording.finish(), v::RecordingError::None);
        EXPECT_EQ(recording.frames(), 9U);
        EXPECT_EQ(recording.framesInFile(), 2U);
        ASSERT_EQ(recording.files().size(), 3U);
        const std::vector<const std::vector<Image>*> expected{&small, &large, &again};
        for (std::size_t part = 0; part < 3; ++part) {
            const fs::path file = dir.path() / row.parts[part];
            SCOPED_TRACE(file.string());
            EXPECT_EQ(recording.files()[part], file);
            const ProbedVideo video = probeVideo(file);
            EXPECT_EQ(video.width, part == 1 ? 640 : 320);
            EXPECT_EQ(video.height, part == 1 ? 480 : 240);
            EXPECT_EQ(video.frames, static_cast<long>(expected[part]->size()));
            EXPECT_EQ(packetsIn(file), *expected[part]);
            EXPECT_EQ(playErrors(file), "");
        }
        if (row.taken != nullptr) {
            EXPECT_EQ(readText(dir.path() / row.taken), "someone else's");
        }
    }
}

TEST(Recording, TheNameChoosesTheFormatAndBadTargetsAreRefused) {
    const TempDir dir;
    writeText(dir.path() / "kept.mkv", "not to be touched");
    fs::permissions(dir.path() / "kept.mkv", fs::perms::owner_read);
    fs::create_directory(dir.path() / "folder.avi");
    struct Row {
        fs::path file;
        v::RecordingError error;
    };
    const Row rows[] = {
        {dir.path() / "upper.MKV", v::RecordingError::None},
        {dir.path() / "upper.Avi", v::RecordingError::None},
        {dir.path() / "clip.mp4", v::RecordingError::UnknownFormat},
        {dir.path() / "clip", v::RecordingError::UnknownFormat},
        {dir.path() / "kept.mkv", v::RecordingError::CannotCreate},
        {dir.path() / "folder.avi", v::RecordingError::CannotCreate},
        {dir.path() / "missing" / "clip.mkv", v::RecordingError::CannotCreate},
    };
    const Image image = sceneImages(1).front();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file.string());
        v::Recording recording(row.file);
        EXPECT_EQ(recording.error(), row.error);
        if (row.error == v::RecordingError::None) {
            EXPECT_EQ(recording.add(image, Clock::now()), v::RecordingError::None);
        }
        recording.finish();
        EXPECT_EQ(recording.kept(), row.error == v::RecordingError::None);
    }
    EXPECT_EQ(readText(dir.path() / "kept.mkv"), "not to be touched");
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"folder.avi", "kept.mkv", "upper.Avi", "upper.MKV"}));
    EXPECT_EQ(v::recordingMessage(v::RecordingError::DiskFull), "Failed to write the recording.");
}

TEST(Recording, WithoutAFrameNothingIsLeftAndAnUnfinishedOneIsFinishedOnItsWay) {
    const TempDir dir;
    { v::Recording nothing(dir.path() / "empty.mkv"); }
    EXPECT_TRUE(namesIn(dir.path()).empty());
    const std::vector<Image> images = sceneImages(3);
    {
        v::Recording recording(dir.path() / "dropped.avi");
        const auto start = Clock::now();
        for (std::size_t i = 0; i < images.size(); ++i) {
            recording.add(images[i], start + i * 40ms);
        }
    }
    EXPECT_EQ(packetsIn(dir.path() / "dropped.avi"), images);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"dropped.avi"});
}

TEST(Recording, AFullDiskEndsTheRecordingAndKeepsWhatFitInAPlayableFile) {
    const std::vector<Image> images = sceneImages(8, 640, 480);
    for (const FormatRow& row : kFormats) {
        SCOPED_TRACE(row.name);
        const ScratchDisk disk(std::size_t{3} * 1024 * 1024, false);
        if (!disk.mounted()) {
            GTEST_SKIP() << "needs root to mount a small disk";
        }
        const fs::path file = disk.path() / row.name;
        v::Recording recording(file);
        const auto start = Clock::now();
        v::RecordingError error = v::RecordingError::None;
        std::size_t added = 0;
        while (error == v::RecordingError::None && added < 10000) {
            error = recording.add(images[added % images.size()], start + added * 33ms);
            ++added;
        }
        EXPECT_EQ(error, v::RecordingError::DiskFull);
        EXPECT_EQ(recording.finish(), v::RecordingError::DiskFull);
        ASSERT_TRUE(recording.kept());
        EXPECT_EQ(namesIn(disk.path()), std::vector<std::string>{row.name});
        const ProbedVideo video = probeVideo(file);
        EXPECT_GT(video.frames, 10);
        EXPECT_EQ(video.frames, static_cast<long>(recording.frames()));
        EXPECT_EQ(playErrors(file), "");
    }
}

// ---- kestrel-cli ended from outside, as a user or the system ends it

TEST(RecordingRun, AnInterruptedRunLeavesAPlayableFileAndAKilledOneNothingUnderTheName) {
    const RunningSimulator camera;
    struct Row {
        const char* signal;
        const char* name;
        int status;  // of kestrel-cli
        bool kept;
    };
    const Row rows[] = {{"INT", "stopped.mkv", 130, true},
                        {"TERM", "stopped.avi", 130, true},
                        {"KILL", "killed.mkv", 128 + 9, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.signal);
        const TempDir dir;
        const fs::path file = dir.path() / row.name;
        const Ran ran = run(
            "cd " + quoted(dir.path()) + " && XDG_CONFIG_HOME=" + quoted(dir.path() / "config") +
            " " + KESTREL_CLI + " --address 127.0.0.1 --port " + camera.port() + " record " +
            quoted(file) + " --seconds 60 2>/dev/null & pid=$!; sleep 1.5; kill -" + row.signal +
            " $pid; wait $pid; echo $?");
        EXPECT_EQ(ran.out, std::to_string(row.status) + "\n");
        EXPECT_EQ(fs::exists(file), row.kept);
        if (row.kept) {
            const ProbedVideo video = probeVideo(file);
            EXPECT_GT(video.frames, 10);  // the simulator sends 50 a second
            EXPECT_EQ(playErrors(file), "");
            EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{row.name});
        } else {
            // What was written lies beside, under a name no player or user takes for the file.
            for (const std::string& name : namesIn(dir.path())) {
                EXPECT_TRUE(name.starts_with(".kestrel-recording-")) << name;
            }
        }
    }
}

// What the user is told when the module or a library it needs cannot be loaded.
TEST(RecordingModule, WhatIsMissingIsNamed) {
    const TempDir dir;
    const fs::path present = dir.path() / "kestrel-recording.so";
    writeText(present, "not a module");
    const fs::path absent = dir.path() / "gone" / "kestrel-recording.so";
    struct Row {
        std::string loaderError;
        fs::path module;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"libavformat.so.59: cannot open shared object file: No such file or directory", present,
         "Recording needs FFmpeg's libavformat (package libavformat59)."},
        {"libavcodec.so.59: cannot open shared object file: No such file or directory", present,
         "Recording needs FFmpeg's libavcodec (package libavcodec59)."},
        {"libx264.so.164: cannot open shared object file: No such file or directory", present,
         "Recording needs the library libx264.so.164, which is not installed."},
        {absent.string() + ": cannot open shared object file: No such file or directory", absent,
         "Recording needs Kestrel's recording module " + absent.string() +
             ", which is missing: install Kestrel again."},
        {present.string() + ": invalid ELF header", present,
         "Recording needs Kestrel's recording module " + present.string() +
             ", which cannot be loaded: " + present.string() + ": invalid ELF header"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(v::moduleFailureMessage(row.loaderError, row.module), row.message);
    }
}

// kestrel-cli against the simulator while another client switches the size: two files, and the
// run says where the recording went on. Without the module, recording says what is missing and a
// snapshot still works.
TEST(RecordingRun, ASizeChangeFromAnotherClientSplitsTheRecording) {
    const RunningSimulator camera;  // 320x240 to begin with
    const TempDir dir;
    const std::string cli = "XDG_CONFIG_HOME=" + quoted(dir.path() / "config") + " " + KESTREL_CLI +
                            " --address 127.0.0.1 --port " + camera.port() + " ";
    // The size is switched once the first frame is in the file (it is empty until then), so each
    // file gets frames however fast the machine is; the count is what ends the recording.
    const Ran ran = run(cli + "record " + quoted(dir.path() / "garden.mkv") +
                        " --frames 60 2>&1 & until find " + quoted(dir.path()) +
                        " -name '.kestrel-recording-*' -size +0 | grep -q .; do sleep 0.05; "
                        "done; " +
                        cli + "size 640x480; wait");
    EXPECT_NE(ran.out.find("kestrel-cli: record: the picture changed from 320x240 to 640x480: " +
                           (dir.path() / "garden.mkv").string() + " is finished with "),
              std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find(" frames, the recording goes on in " +
                           (dir.path() / "garden-2.mkv").string() + "\n"),
              std::string::npos)
        << ran.out;
    const ProbedVideo first = probeVideo(dir.path() / "garden.mkv");
    const ProbedVideo second = probeVideo(dir.path() / "garden-2.mkv");
    EXPECT_EQ(first.width, 320);
    EXPECT_EQ(second.width, 640);
    EXPECT_GT(first.frames, 0);
    EXPECT_GT(second.frames, 0);
    EXPECT_EQ(first.frames + second.frames, 60);
    // Nothing else: the settings are only read.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"garden-2.mkv", "garden.mkv"}));

    const fs::path module = dir.path() / "moved-away" / "kestrel-recording.so";
    const std::string without = "KESTREL_RECORDING_MODULE=" + quoted(module) + " " + cli;
    const Ran refused =
        run(without + "record " + quoted(dir.path() / "b.mkv") + " --frames 2 2>&1; echo $?");
    EXPECT_EQ(refused.out, "kestrel-cli: Recording needs Kestrel's recording module " +
                               module.string() + ", which is missing: install Kestrel again.\n1\n");
    const Ran shot =
        run(without + "snapshot " + quoted(dir.path() / "shot.jpg") + " 2>&1; echo $?");
    EXPECT_EQ(shot.out, "0\n");
}

}  // namespace
