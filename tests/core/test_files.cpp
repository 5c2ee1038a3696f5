// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// The file layer: whole writes, bounded reads, and the replacement of a file that never leaves it
// cut short, against real files, links, a disk that fills up and one that cannot be written.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/file_io.h"
#include "files/pending_file.h"
#include "temp_dir.h"

namespace f = kestrel::files;
namespace fs = std::filesystem;
using kestrel::testing::namesIn;
using kestrel::testing::readBytes;
using kestrel::testing::TempDir;
using kestrel::testing::writeBytes;
using Bytes = std::vector<std::uint8_t>;

namespace {
const Bytes kOld(300, 'o');
const Bytes kNew(5000, 0xAB);
}  // namespace

#ifndef _WIN32
using kestrel::testing::ScratchDisk;

namespace {

mode_t modeOf(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Where a case writes and what it starts from; the folder is the case's to change.
struct Place {
    fs::path folder;
    fs::path target;  // what replaceFile is given
    fs::path real;    // the file that ends up holding the bytes
};

struct ReplaceCase {
    const char* name;
    // Prepares the place; false when this machine cannot stage the case.
    std::function<bool(Place&)> prepare;
    f::ReplaceOptions options;
    f::ReplaceResult expected;
    Bytes expectedContents;  // of place.real afterwards
    std::optional<mode_t> expectedMode;
    std::vector<std::string> expectedNames;  // the folder afterwards: nothing left behind
};

bool existing(Place& place, mode_t mode) {
    writeBytes(place.target, kOld);
    return ::chmod(place.target.c_str(), mode) == 0;
}

}  // namespace

TEST(ReplaceFile, ResultsContentsPermissionsAndNothingLeftBehind) {
    f::ReplaceOptions fixedMode;
    fixedMode.mode = 0600;
    f::ReplaceOptions setAside;
    setAside.setAsideSuffix = ".bad";
    const mode_t usual = f::newFileMode();

    const std::vector<ReplaceCase> cases{
        {"a new file gets the usual permissions",
         [](Place&) { return true; },
         {},
         f::ReplaceResult::Replaced,
         kNew,
         usual,
         {"file"}},
        {"an existing file keeps its permissions",
         [](Place& place) { return existing(place, 0640); },
         {},
         f::ReplaceResult::Replaced,
         kNew,
         0640,
         {"file"}},
        {"a fixed mode wins over the existing one",
         [](Place& place) { return existing(place, 0644); },
         fixedMode,
         f::ReplaceResult::Replaced,
         kNew,
         0600,
         {"file"}},
        {"the old file can be kept aside",
         [](Place& place) { return existing(place, 0644); },
         setAside,
         f::ReplaceResult::Replaced,
         kNew,
         0644,
         {"file", "file.bad"}},
        {"a link is followed and stays a link",
         [](Place& place) {
             place.real = place.folder / "real";
             writeBytes(place.real, kOld);
             fs::create_symlink(place.real, place.target);
             return true;
         },
         {},
         f::ReplaceResult::Replaced,
         kNew,
         std::nullopt,
         {"file", "real"}},
        {"a name as long as names go",
         [](Place& place) {
             place.target = place.real = place.folder / std::string(255, 'n');
             return true;
         },
         {},
         f::ReplaceResult::Replaced,
         kNew,
         usual,
         {std::string(255, 'n')}},
        {"a file its owner made read-only is refused, whoever asks",
         [](Place& place) { return existing(place, 0444); },
         {},
         f::ReplaceResult::CannotCreate,
         {},
         0444,
         {"file"}},
        {"a folder in the target's place is refused",
         [](Place& place) { return fs::create_directory(place.target); },
         {},
         f::ReplaceResult::CannotCreate,
         {},
         std::nullopt,
         {"file"}},
        {"a missing folder",
         [](Place& place) {
             place.target = place.real = place.folder / "missing" / "file";
             return true;
         },
         {},
         f::ReplaceResult::CannotCreate,
         {},
         std::nullopt,
         {}},
    };
    for (const ReplaceCase& test : cases) {
        SCOPED_TRACE(test.name);
        const TempDir folder;
        Place place{folder.path(), folder.path() / "file", folder.path() / "file"};
        ASSERT_TRUE(test.prepare(place));
        EXPECT_EQ(f::replaceFile(place.target, kNew, test.options), test.expected);
        if (test.expected == f::ReplaceResult::Replaced) {
            EXPECT_EQ(readBytes(place.real), test.expectedContents);
        } else if (fs::is_regular_file(place.real)) {
            EXPECT_EQ(readBytes(place.real), kOld);
        }
        if (test.expectedMode) {
            EXPECT_EQ(modeOf(place.real), *test.expectedMode);
        }
        if (test.expected == f::ReplaceResult::Replaced && test.options.setAsideSuffix.empty()) {
            EXPECT_TRUE(fs::is_regular_file(place.real));
        }
        EXPECT_EQ(namesIn(folder.path()), test.expectedNames);
        if (test.name == std::string("the old file can be kept aside")) {
            EXPECT_EQ(readBytes(folder.path() / "file.bad"), kOld);
        }
    }
}

// Disks that fill up or cannot be written are staged with a tmpfs, which only root may mount.
TEST(ReplaceFile, AFullOrReadOnlyDiskLeavesTheOldFileAsItWas) {
    {
        const ScratchDisk disk(64 * 1024, false);
        if (!disk.mounted()) {
            GTEST_SKIP() << "a small disk needs root to mount it";
        }
        const fs::path file = disk.path() / "file";
        writeBytes(file, kOld);
        const Bytes huge(200 * 1024, 0xCD);
        EXPECT_EQ(f::replaceFile(file, huge), f::ReplaceResult::CannotWrite);
        EXPECT_EQ(readBytes(file), kOld);
        EXPECT_EQ(namesIn(disk.path()), std::vector<std::string>{"file"});
    }
    {
        const ScratchDisk disk(64 * 1024, true);
        ASSERT_TRUE(disk.mounted());
        EXPECT_EQ(f::replaceFile(disk.path() / "file", kNew), f::ReplaceResult::CannotCreate);
        EXPECT_TRUE(namesIn(disk.path()).empty());
    }
}

// A folder that lets its file be written but takes no new file (here a disk with room for one
// file only): the replacement fails, unless writing in place is allowed, which a plain
// create-or-empty would do; a failed write in place is still reported.
TEST(ReplaceFile, InPlaceWhenNothingCanBeMadeBeside) {
    const ScratchDisk disk(64 * 1024, false, 2);
    if (!disk.mounted()) {
        GTEST_SKIP() << "a disk that takes one file needs root to mount it";
    }
    const fs::path file = disk.path() / "file";
    writeBytes(file, kOld);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    EXPECT_EQ(f::replaceFile(file, kNew), f::ReplaceResult::CannotCreate);
    EXPECT_EQ(readBytes(file), kOld);

    f::ReplaceOptions inPlace;
    inPlace.writeInPlaceAsLastResort = true;
    EXPECT_EQ(f::replaceFile(file, kNew, inPlace), f::ReplaceResult::Replaced);
    EXPECT_EQ(readBytes(file), kNew);
    EXPECT_EQ(modeOf(file), 0640U);
    EXPECT_EQ(f::replaceFile(file, Bytes(200 * 1024, 1), inPlace), f::ReplaceResult::CannotWrite);
    EXPECT_EQ(namesIn(disk.path()), std::vector<std::string>{"file"});
    // Nothing to write in place when the file is not there either.
    EXPECT_EQ(f::replaceFile(disk.path() / "other", kNew, inPlace), f::ReplaceResult::CannotCreate);
}

TEST(FileIo, WriteAllAndReadUpTo) {
    {
        const f::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(full.isOpen());
        EXPECT_FALSE(f::writeAll(full.get(), Bytes(10, 1)));
        EXPECT_TRUE(f::writeAll(full.get(), Bytes{}));
    }
    std::array<int, 2> ends{};
    ASSERT_EQ(::pipe(ends.data()), 0);
    f::UniqueFd reader(ends[0]);
    f::UniqueFd writer(ends[1]);
    // A read that stops at a byte makes no further read once it has come: with the pipe still
    // open and empty, another read would wait for ever.
    ASSERT_TRUE(f::writeAll(writer.get(), std::string_view("secret\n")));
    EXPECT_EQ(f::readUpTo(reader.get(), 100, '\n').bytes, "secret\n");
    ASSERT_TRUE(f::writeAll(writer.get(), std::string(50, 'x')));
    ASSERT_TRUE(writer.close());
    const f::ReadOutcome capped = f::readUpTo(reader.get(), 10);
    EXPECT_GT(capped.bytes.size(), 10U);
    EXPECT_EQ(capped.error, 0);
    EXPECT_EQ(f::readUpTo(-1, 10).error, EBADF);
}

TEST(FileIo, NewFilesFollowTheUmaskAndFoldersAreMadeWhole) {
    const mode_t previous = ::umask(027);
    EXPECT_EQ(f::newFileMode(), 0640U);
    ::umask(previous);
    const TempDir folder;
    const fs::path deep = folder.path() / "a" / "b" / "c";
    EXPECT_TRUE(f::makeDirectories(deep, 0700));
    EXPECT_EQ(modeOf(folder.path() / "a"), 0700U);
    EXPECT_EQ(modeOf(deep), 0700U);
    writeBytes(folder.path() / "plain", kOld);
    EXPECT_FALSE(f::makeDirectories(folder.path() / "plain" / "x", 0700));
}

#else  // _WIN32

// The same promises with Windows' own means: a read-only attribute refuses every writer, the new
// file replaces the old one in one step, and any name works, not only those of the code page.
TEST(ReplaceFile, WindowsReplacesWholeAndRefusesReadOnly) {
    const TempDir folder;
    const fs::path file = folder.path() / L"Schnappschu\u00df \u76f8\u673a.jpg";
    EXPECT_EQ(f::replaceFile(file, kOld), f::ReplaceResult::Replaced);
    EXPECT_EQ(f::replaceFile(file, kNew), f::ReplaceResult::Replaced);
    EXPECT_EQ(readBytes(file), kNew);

    f::ReplaceOptions setAside;
    setAside.setAsideSuffix = ".bad";
    EXPECT_EQ(f::replaceFile(file, kOld, setAside), f::ReplaceResult::Replaced);
    fs::path aside = file;
    aside += ".bad";
    EXPECT_EQ(readBytes(aside), kNew);
    EXPECT_EQ(readBytes(file), kOld);

    ASSERT_NE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY), 0);
    EXPECT_EQ(f::replaceFile(file, kNew), f::ReplaceResult::CannotCreate);
    EXPECT_EQ(readBytes(file), kOld);
    ASSERT_NE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL), 0);

    EXPECT_EQ(f::replaceFile(folder.path() / "missing" / "file", kNew),
              f::ReplaceResult::CannotCreate);
    fs::create_directory(folder.path() / "sub");
    EXPECT_EQ(f::replaceFile(folder.path() / "sub", kNew), f::ReplaceResult::CannotCreate);
    EXPECT_EQ(namesIn(folder.path()).size(), 3U) << "nothing left behind";

    const f::UniqueFd read = f::openForReading(file);
    ASSERT_TRUE(read.isOpen());
    EXPECT_EQ(f::readUpTo(read.get(), 10000).bytes, std::string(kOld.begin(), kOld.end()));
}

#endif

// ---- A file written over time, beside its final name

TEST(PendingFile, GrowsBesideItsNameAndTakesItOnlyWhenCommitted) {
    const TempDir folder;
    const fs::path target = folder.path() / "take.mkv";
    writeBytes(target, kOld);
    {
        f::PendingFile discarded(target, ".kestrel-test-");
        ASSERT_TRUE(discarded.isOpen());
        EXPECT_TRUE(discarded.write(kNew));
    }
    EXPECT_EQ(readBytes(target), kOld);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"take.mkv"});

    f::PendingFile file(target, ".kestrel-test-");
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.reserve(300 * 1024), f::PendingError::None);
    EXPECT_TRUE(file.write(kNew));
    EXPECT_TRUE(file.seek(10));
    const Bytes patch{1, 2, 3};
    EXPECT_TRUE(file.write(patch));
    EXPECT_EQ(file.position(), 13U);
    EXPECT_EQ(file.size(), kNew.size());
    EXPECT_EQ(readBytes(target), kOld);
    EXPECT_TRUE(file.commit());
    Bytes expected = kNew;
    std::copy(patch.begin(), patch.end(), expected.begin() + 10);
    EXPECT_EQ(readBytes(target), expected);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"take.mkv"});

    // A target that may not be written is refused before anything is made.
    fs::permissions(target, fs::perms::owner_read);
    const f::PendingFile refused(target, ".kestrel-test-");
    EXPECT_FALSE(refused.isOpen());
    EXPECT_EQ(refused.error(), f::PendingError::CannotCreate);
    const f::PendingFile nowhere(folder.path() / "missing" / "take.mkv", ".kestrel-test-");
    EXPECT_EQ(nowhere.error(), f::PendingError::CannotCreate);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"take.mkv"});
}

#ifndef _WIN32
// A whole file whose name cannot be given (here: a folder took the name meanwhile) is not thrown
// away.
TEST(PendingFile, AFailedRenameKeepsTheWholeFileBeside) {
    const TempDir folder;
    const fs::path target = folder.path() / "take.mkv";
    f::PendingFile file(target, ".kestrel-test-");
    ASSERT_TRUE(file.write(kNew));
    fs::create_directory(target);
    writeBytes(target / "inside", kOld);
    EXPECT_FALSE(file.commit());
    ASSERT_FALSE(file.keptAt().empty());
    EXPECT_EQ(readBytes(file.keptAt()), kNew);
    EXPECT_EQ(readBytes(target / "inside"), kOld);
}

// The space held aside is what lets a file that meets a full disk still be finished.
TEST(PendingFile, AFullDiskGivesBackTheReserveAndThenFails) {
    const ScratchDisk disk(1024 * 1024, false);
    if (!disk.mounted()) {
        GTEST_SKIP() << "a small disk needs root to mount it";
    }
    const fs::path target = disk.path() / "take.avi";
    f::PendingFile file(target, ".kestrel-test-");
    ASSERT_EQ(file.reserve(256 * 1024), f::PendingError::None);
    EXPECT_EQ(file.reserve(2 * 1024 * 1024), f::PendingError::DiskFull) << "more than it holds";
    const Bytes chunk(64 * 1024, 7);
    while (file.write(chunk) && !file.usedReserve()) {
    }
    ASSERT_TRUE(file.usedReserve()) << "the disk filled up and the reserve went on";
    EXPECT_EQ(file.error(), f::PendingError::None);
    EXPECT_EQ(file.reserve(1), f::PendingError::DiskFull)
        << "nothing more once the reserve is used";
    // Without a reserve the next failure is final.
    while (file.write(chunk)) {
    }
    EXPECT_EQ(file.error(), f::PendingError::DiskFull);
    EXPECT_FALSE(file.commit());
    EXPECT_TRUE(namesIn(disk.path()).empty());
}
#endif
