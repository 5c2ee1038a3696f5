// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store and the load and save of the four connection texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "settings/connection_settings.h"
#include "settings/registry_key.h"
#include "settings/settings_store.h"
#include "temp_dir.h"
#include "test_support.h"

namespace kestrel::settings {

// Defined in the library's own namespace so that gtest finds it by argument-dependent lookup. A
// failing comparison of ConnectionTexts then shows the four fields quoted, in the order address,
// user, password, port, which is also the order every brace initializer in this file uses.
void PrintTo(const ConnectionTexts& texts, std::ostream* out) {
    *out << "{" << ::testing::PrintToString(texts.address) << ", "
         << ::testing::PrintToString(texts.user) << ", " << ::testing::PrintToString(texts.password)
         << ", " << ::testing::PrintToString(texts.port) << "}";
}

void PrintTo(const StoredText& stored, std::ostream* out) {
    // Names are looked up by the kind's underlying value, so they stand in the order that value
    // counts from zero. An enumerator added to or moved in StoredText::Kind needs the same change
    // here, or the printout names the wrong kind.
    constexpr const char* kKinds[] = {"Absent", "Text", "Unusable"};
    *out << "{" << kKinds[static_cast<int>(stored.kind)] << ", "
         << ::testing::PrintToString(stored.text) << "}";
}

}  // namespace kestrel::settings

namespace {

using namespace std::string_literals;
using kestrel::settings::ConnectionTexts;
using kestrel::settings::IfUnreadable;
using kestrel::settings::RegistryKey;
using kestrel::settings::SettingsStore;
namespace fs = std::filesystem;

// What the window's edits hold before a load.
const ConnectionTexts kDefaults = kestrel::settings::defaultConnectionTexts();

// Header every file the store writes begins with: the REGEDIT4 line, a blank line, then the key.
// An empty key is this plus one more "\n" for the blank line that closes it, and values go between
// the two.
const std::string kHead = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Pellworth\\Kestrel]\n";

using kestrel::testing::namesIn;
using kestrel::testing::readText;
using kestrel::testing::ScopedEnv;
using kestrel::testing::TempDir;
using kestrel::testing::writeText;

// Masking with fs::perms::all keeps only the nine read, write and execute bits, so set-id and
// sticky bits never make a comparison below fail.
fs::perms permissionsOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::all;
}

// Mode 0600, which the store is expected to leave on its file after a save, whatever mode the file
// had before.
constexpr fs::perms kOwnerReadWrite = fs::perms::owner_read | fs::perms::owner_write;

// A settings file of its own in a fresh temporary folder.
struct Sandbox {
    // Declared before file, because file's initializer calls dir.path(). With the order swapped,
    // that call would run on a TempDir not yet constructed.
    TempDir dir;
    // Nothing is created here. The Pellworth folder exists only once a test or the store makes it,
    // which TheStoreReadsAndWritesNamedTexts relies on.
    fs::path file = dir.path() / "Pellworth" / "Kestrel.reg";

    // Each call opens a new store on the file, so a load sees only what is on disk, never state
    // kept from an earlier save. Texts start from the defaults, so a value the file lacks keeps
    // its default text, as the rows of LoadTakesStringValuesAndStopsAtOtherTypes show.
    [[nodiscard]] ConnectionTexts load(ConnectionTexts texts = kDefaults) const {
        SettingsStore store(file);
        loadSettings(texts, store);
        return texts;
    }
    // Returns saveSettings' answer; several tests ignore it and judge the save by the file
    // instead.
    bool save(const ConnectionTexts& texts) const {
        SettingsStore store(file);
        return saveSettings(texts, store);
    }
};

// XDG_CONFIG_HOME is pointed into the temporary folder, so the store built without a path lands
// under config/Pellworth/Kestrel.reg there. A load alone creates the folder as 0700 and the file
// as 0600, holding only the header and its blank line, with nothing else left beside it.
TEST(Settings, FirstStartCreatesTheFolderAndAnEmptyKey) {
    const TempDir dir;
    const ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
    SettingsStore store;
    ConnectionTexts texts = kDefaults;
    loadSettings(texts, store);

    EXPECT_EQ(texts, kDefaults);
    const fs::path folder = dir.path() / "config" / "Pellworth";
    EXPECT_EQ(readText(folder / "Kestrel.reg"), kHead + "\n");
    EXPECT_EQ(permissionsOf(folder), fs::perms::owner_all);
    EXPECT_EQ(permissionsOf(folder / "Kestrel.reg"), kOwnerReadWrite);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"Kestrel.reg"});
}

TEST(Settings, SaveWritesTheFourTextsAsStringValues) {
    const Sandbox box;
    // The four texts are written in the order Address, User, Password, Port, each as a quoted
    // string, and the key is closed by a blank line.
    EXPECT_TRUE(box.save({"127.0.0.1", "admin", "lanterns", "1600"}));
    EXPECT_EQ(readText(box.file), kHead +
                                      "\"Address\"=\"127.0.0.1\"\n"
                                      "\"User\"=\"admin\"\n"
                                      "\"Password\"=\"lanterns\"\n"
                                      "\"Port\"=\"1600\"\n"
                                      "\n");
    EXPECT_EQ(permissionsOf(box.file), kOwnerReadWrite);
}

// The save has to write through to the link's target rather than put a regular file in the link's
// place. The check on the link and the check on the target's text tell the two apart.
TEST(Settings, ASettingsFileThatIsALinkStaysOne) {
    const Sandbox box;
    const fs::path real = box.dir.path() / "dotfiles" / "Kestrel.reg";
    fs::create_directories(real.parent_path());
    fs::create_directories(box.file.parent_path());
    writeText(real, kHead + "\n");
    fs::create_symlink(real, box.file);
    const ConnectionTexts saved{"10.0.0.9", "op", "pw", "1601"};
    box.save(saved);
    EXPECT_TRUE(fs::is_symlink(box.file));
    EXPECT_EQ(box.load(), saved);
    EXPECT_NE(readText(real).find("\"Address\"=\"10.0.0.9\""), std::string::npos);
}

TEST(Settings, SavedTextsLoadBackExactly) {
    // Rows with quotes and backslashes that need escaping, non-ASCII UTF-8, all-empty texts, and
    // newline, carriage return and tab. Each comes back unchanged, so texts are never trimmed and
    // the port is never parsed as a number.
    const ConnectionTexts rows[] = {
        {" 192.168.0.10 ", "\"quoted\" \\back\\slash\\", "pässwörd ✓ 密码", "not a number"},
        {"camera.local", " ", "\\\"", "-1"},
        {"", "", "", ""},  // empty stays empty rather than falling back to the defaults
        {"two\nlines", "carriage\rreturn", "\ttab ", "1600\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row));
        const Sandbox box;
        box.save(row);
        EXPECT_EQ(box.load(), row);
    }
}

TEST(Settings, LoadTakesStringValuesAndStopsAtOtherTypes) {
    struct Row {
        const char* what;
        std::string file;
        ConnectionTexts expected;
    };
    // Values are read in the order Address, User, Password, Port. A value of a non-text type stops
    // the load there: the dword Address leaves all four at their defaults, though valid values
    // follow it. The binary User keeps the Address read before it and skips the Password after it.
    // Text data ends at its first NUL, so 61,62,00,63,64,00 gives "ab".
    const Row rows[] = {
        {"an expandable string is taken literally",
         kHead + "\"Address\"=hex(2):25,48,4f,53,54,25,00\n",
         {"%HOST%", "admin", "lanterns", "1600"}},
        {"data ends at its first NUL",
         kHead + "\"User\"=hex(1):61,62,00,63,64,00\n",
         {"", "ab", "lanterns", "1600"}},
        {"hex data continued over lines",
         kHead + "\"Password\"=hex(2):73,65,\\\n  63,72,\\\n  65,74,00\n",
         {"", "admin", "secret", "1600"}},
        {"a missing value keeps its text",
         kHead + "\"Port\"=\"8080\"\n",
         {"", "admin", "lanterns", "8080"}},
        {"a value of size 0 empties its text",
         kHead + "\"User\"=hex(2):\n",
         {"", "", "lanterns", "1600"}},
        {"escapes in quoted data",
         kHead + "\"User\"=\"a\\\"b\\\\\"\n",
         {"", "a\"b\\", "lanterns", "1600"}},
        {"a dword Address stops the load at once",
         kHead + "\"Address\"=dword:0000002a\n\"User\"=\"u\"\n\"Password\"=\"p\"\n\"Port\"=\"1\"\n",
         kDefaults},
        {"a multi-string Port keeps its text",
         kHead +
             "\"Address\"=\"a\"\n\"User\"=\"u\"\n\"Password\"=\"p\"\n\"Port\"=hex(7):31,00,00\n",
         {"a", "u", "p", "1600"}},
        {"binary data stops the load there",
         kHead + "\"Address\"=\"a\"\n\"User\"=hex:75,00\n\"Password\"=\"p\"\n",
         {"a", "admin", "lanterns", "1600"}},
        {"CRLF line ends; names in any case",
         "REGEDIT4\r\n\r\n[hkey_current_user\\software\\pellworth\\kestrel]\r\n"
         "\"ADDRESS\"=\"a\"\r\n\"password\"=hex(2):70,\\\r\n  00\r\n",
         {"a", "admin", "p", "1600"}},
        {"the same names in another key are not ours",
         kHead + "\n[HKEY_CURRENT_USER\\Software\\Pellworth\\Kestrel\\Old]\n\"Address\"=\"x\"\n",
         kDefaults},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Sandbox box;
        writeText(box.file, row.file);
        EXPECT_EQ(box.load(), row.expected);
        // Even a file with CRLF line ends or hex continuations is not rewritten: a load changes
        // only the texts.
        EXPECT_EQ(readText(box.file), row.file);  // a load writes nothing
    }
}

// The store beyond the four connection texts: no entries while there is no key to read, then one
// entry per name asked for, each value judged on its own; a write stops at a name it cannot store
// and keeps what came before it.
TEST(Settings, TheStoreReadsAndWritesNamedTexts) {
    using kestrel::settings::IfAbsent;
    using kestrel::settings::NamedText;
    using kestrel::settings::StoredText;
    using Kind = StoredText::Kind;
    const Sandbox box;
    SettingsStore store(box.file);
    const std::string_view names[] = {"Count", "Theme", "", "Missing", "Empty"};

    // Before any file exists, the read returns no entries and, unlike loadSettings on first start,
    // creates no folder.
    EXPECT_EQ(store.readTexts(names, IfAbsent::Fail), std::vector<StoredText>{});
    EXPECT_FALSE(fs::exists(box.file.parent_path()));

    writeText(box.file, kHead +
                            "\"Count\"=dword:00000001\n"
                            "\"Theme\"=hex(2):64,61,72,6b,00,78,00\n"
                            "@=\"d\"\n"
                            "\"Empty\"=hex:\n");
    // Entries follow the order of names. The dword is Unusable. The expandable string stops at its
    // first NUL, giving "dark". The empty name reads the @ default value. Missing is Absent. The
    // size-0 binary value still counts as Text "".
    const std::vector<StoredText> found{{Kind::Unusable, ""},
                                        {Kind::Text, "dark"},
                                        {Kind::Text, "d"},
                                        {Kind::Absent, ""},
                                        {Kind::Text, ""}};
    EXPECT_EQ(store.readTexts(names, IfAbsent::Fail), found);

    const NamedText written[] = {{"Theme", "light"}, {"two\nlines", "x"}, {"Late", "y"}};
    // The newline in the second name cannot be stored, so the write returns false. "Theme" written
    // before it stays, and "Late" after it is never written.
    EXPECT_FALSE(store.writeTexts(written));
    const std::string_view again[] = {"Theme", "Late"};
    EXPECT_EQ(store.readTexts(again),
              (std::vector<StoredText>{{Kind::Text, "light"}, {Kind::Absent, ""}}));
}

TEST(Settings, StoreReportsTypeAndExactDataOfEachForm) {
    struct Row {
        std::string line;
        std::string name;
        std::uint32_t type;
        std::vector<std::uint8_t> data;
    };
    // Quoted data is type 1 and gains a terminating NUL in its size. dword:0000002a becomes the
    // little-endian bytes 2a,00,00,00 as type 4. hex(n) takes n as a hex number, so hex(a) is type
    // 10. Hex data comes back exactly as listed, in either letter case, with no NUL added.
    const Row rows[] = {
        {"\"V\"=\"ab\"", "V", 1, {'a', 'b', 0}},
        {"\"V\"=\"\"", "V", 1, {0}},
        {"@=\"d\"", "", 1, {'d', 0}},
        {"\"a\\\"b\\\\c\"=\"x\"", "a\"b\\c", 1, {'x', 0}},
        {"\"V\"=dword:0000002a", "V", 4, {0x2a, 0, 0, 0}},
        {"\"V\"=hex:de,AD", "V", 3, {0xde, 0xad}},
        {"\"V\"=hex(7):61,00,00", "V", 7, {'a', 0, 0}},
        {"\"V\"=hex(a):01,\\\n  02", "V", 10, {1, 2}},
        {"\"V\"=hex(0):", "V", 0, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        const Sandbox box;
        writeText(box.file, kHead + row.line + "\n");
        RegistryKey key(box.file);
        ASSERT_TRUE(key.openKey("Software\\Pellworth\\Kestrel"));
        const auto info = key.queryValue(row.name);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->type, row.type);
        EXPECT_EQ(info->size, row.data.size());
        EXPECT_EQ(key.readValue(row.name, row.data.size()), row.data);
        // Asking for one byte more than queryValue reported gives nullopt, not a padded buffer.
        EXPECT_EQ(key.readValue(row.name, row.data.size() + 1), std::nullopt);
        EXPECT_EQ(key.queryValue("Other"), std::nullopt);
    }
}

TEST(Settings, WriteStringKeepsEveryByteOfTheText) {
    struct Row {
        std::string text;
        std::optional<std::string> line;  // as written in the file; none: too long to spell out
    };
    const Row rows[] = {
        {"plain", "\"V\"=\"plain\""},
        {"say \"hi\" \\o/", "\"V\"=\"say \\\"hi\\\" \\\\o/\""},
        {"", "\"V\"=\"\""},
        {"a\0b"s, "\"V\"=hex(1):61,00,62,00"},
        {"x\ny", "\"V\"=hex(1):78,0a,79,00"},
        {std::string(40, '\r'), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.text));
        const Sandbox box;
        {
            RegistryKey key(box.file);
            // A leading backslash is accepted and names the same key as the form without it used
            // when reading back.
            ASSERT_TRUE(key.openKey("\\Software\\Pellworth\\Kestrel"));
            ASSERT_TRUE(key.writeString("V", row.text));
            // The file is read only after closeKey succeeds, which is when the written value is
            // expected to be on disk.
            ASSERT_TRUE(key.closeKey());
        }
        const std::string file = readText(box.file);
        if (row.line) {
            EXPECT_EQ(file, kHead + *row.line + "\n\n");
        } else {
            EXPECT_NE(file.find(",\\\n  0d,"), std::string::npos) << file;  // hex goes on
        }
        // readValue is asked for the text's bytes plus the NUL the store appends, e.g. "a\0b"
        // gives 61,00,62,00, four bytes.
        std::vector<std::uint8_t> expected(row.text.begin(), row.text.end());
        expected.push_back(0);
        RegistryKey key(box.file);
        ASSERT_TRUE(key.openKey("Software\\Pellworth\\Kestrel"));
        EXPECT_EQ(key.readValue("V", expected.size()), expected);
    }
}

TEST(Settings, SaveKeepsOtherKeysAndValuesAsTheyWere) {
    const std::string before =
        "REGEDIT4\n"
        "\n"
        "; kept by hand\n"
        "[HKEY_CURRENT_USER\\Software\\Pellworth\\Other]\n"
        "\"Address\"=\"elsewhere\"\n"
        "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
        "    16,17\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Pellworth\\Kestrel]\n"
        "\"Theme\"=\"dark\"\n"
        "\"User\"   =   \"old\"\n"
        "@=dword:00000001\n"
        "\"Window\"=hex:01,02\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Pellworth]\n"
        "\"Id\"=hex(b):01,00,00,00,00,00,00,00\n";
    // Only the four connection values in the Kestrel key change. User is rewritten in place with
    // its spacing made plain. Theme, @ and Window keep their lines. The three values not there yet
    // are appended after the key's last value in the order Address, Password, Port, before its
    // blank line. Other keys, the comment and the four-space continuation stay byte for byte.
    const std::string after =
        "REGEDIT4\n"
        "\n"
        "; kept by hand\n"
        "[HKEY_CURRENT_USER\\Software\\Pellworth\\Other]\n"
        "\"Address\"=\"elsewhere\"\n"
        "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
        "    16,17\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Pellworth\\Kestrel]\n"
        "\"Theme\"=\"dark\"\n"
        "\"User\"=\"new\"\n"
        "@=dword:00000001\n"
        "\"Window\"=hex:01,02\n"
        "\"Address\"=\"10.0.0.2\"\n"
        "\"Password\"=\"pw\"\n"
        "\"Port\"=\"1601\"\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Pellworth]\n"
        "\"Id\"=hex(b):01,00,00,00,00,00,00,00\n";
    const Sandbox box;
    writeText(box.file, before);
    fs::permissions(box.file, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);

    box.save({"10.0.0.2", "new", "pw", "1601"});

    EXPECT_EQ(readText(box.file), after);
    // The 0644 file set above comes back as 0600, and no temporary or backup file is left in the
    // folder.
    EXPECT_EQ(permissionsOf(box.file), kOwnerReadWrite);
    EXPECT_EQ(namesIn(box.file.parent_path()), std::vector<std::string>{"Kestrel.reg"});
}

TEST(Settings, CorruptFileIsLeftByLoadAndSetAsideBySave) {
    struct Row {
        const char* what;
        std::string file;
    };
    const Row rows[] = {
        {"empty", ""},
        {"binary garbage", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s},
        {"another format", "[General]\nAddress=127.0.0.1\n"},
        {"no REGEDIT4 line", "[HKEY_CURRENT_USER\\Software\\Pellworth\\Kestrel]\n\"User\"=\"x\"\n"},
        {"a value outside any key", "REGEDIT4\n\n\"User\"=\"x\"\n"},
        {"unterminated quote", kHead + "\"User\"=\"x\n"},
        {"unknown escape", kHead + "\"User\"=\"a\\nb\"\n"},
        {"truncated mid-hex", kHead + "\"User\"=hex(2):61,6"},
        {"truncated after a continuation", kHead + "\"User\"=hex(2):61,\\\n"},
        {"bad hex", kHead + "\"Port\"=hex:zz,00\n"},
        {"bad dword", kHead + "\"Port\"=dword:123456789\n"},
    };
    const ConnectionTexts saved{"10.1.1.1", "root", "pw", "1600"};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Sandbox box;
        writeText(box.file, row.file);

        // A load of a corrupt file falls back to the defaults and leaves the file and its folder
        // exactly as they were.
        EXPECT_EQ(box.load(), kDefaults);
        EXPECT_EQ(readText(box.file), row.file);
        EXPECT_EQ(namesIn(box.file.parent_path()), std::vector<std::string>{"Kestrel.reg"});

        box.save(saved);
        EXPECT_EQ(box.load(), saved);
        // The save first sets the corrupt file aside under its full name plus ".bad", with its
        // bytes unchanged, then writes a fresh file that loads back.
        EXPECT_EQ(readText(box.file.string() + ".bad"), row.file);
        EXPECT_EQ(namesIn(box.file.parent_path()),
                  (std::vector<std::string>{"Kestrel.reg", "Kestrel.reg.bad"}));
    }
}

TEST(Settings, UnwritableLocationChangesNothing) {
    const TempDir dir;
    // A regular file where the config folder should be: creation fails even for root.
    const fs::path blocker = dir.path() / "config";
    writeText(blocker, "not a folder");
    const fs::path file = blocker / "Pellworth" / "Kestrel.reg";

    RegistryKey key(file);
    // Even with StartFresh the open fails, and a write on the key that did not open is refused.
    EXPECT_FALSE(key.openKey("\\Software\\Pellworth\\Kestrel", IfUnreadable::StartFresh));
    EXPECT_FALSE(key.writeString("User", "x"));

    SettingsStore store(file);
    ConnectionTexts texts = kDefaults;
    loadSettings(texts, store);
    EXPECT_EQ(texts, kDefaults);
    EXPECT_FALSE(saveSettings({"a", "b", "c", "d"}, store));

    EXPECT_EQ(readText(blocker), "not a folder");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"config"});
}

// Without the right to write, a save writes nothing. The owner's permission bits decide, not
// whether a write would fail: an administrator's never does.
TEST(Settings, AFileOrFolderItsOwnerMadeReadOnlyIsLeftAsItIs) {
    struct Row {
        const char* what;
        fs::perms file;
        fs::perms folder;
    };
    const Row rows[] = {
        {"read-only file", fs::perms::owner_read, fs::perms::owner_all},
        {"read-only for everyone",
         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
         fs::perms::owner_all},
        {"read-only folder", kOwnerReadWrite, fs::perms::owner_read | fs::perms::owner_exec},
    };
    const std::string stored = kHead + "\"Address\"=\"10.0.0.1\"\n\"User\"=\"keep\"\n\n";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Sandbox box;
        writeText(box.file, stored);
        fs::permissions(box.file, row.file);
        fs::permissions(box.file.parent_path(), row.folder);

        EXPECT_FALSE(box.save({"a", "b", "c", "d"}));
        // The read-only file or folder does not stop a load, which still returns the stored
        // "keep".
        EXPECT_EQ(box.load().user, "keep");  // loading still works

        // The folder gets its owner's full rights back before the checks. The file's own mode is
        // then compared to show that the failed save left it unchanged, e.g. 0444 stays 0444.
        fs::permissions(box.file.parent_path(), fs::perms::owner_all);
        EXPECT_EQ(readText(box.file), stored);
        EXPECT_EQ(permissionsOf(box.file), row.file);
        EXPECT_EQ(namesIn(box.file.parent_path()), std::vector<std::string>{"Kestrel.reg"});
    }
}

namespace {

// Text as Windows' registry editor exports it: UTF-16LE behind a byte-order mark, CRLF lines.
std::string utf16Export(std::u16string_view text) {
    // Byte-order mark FF FE, then each UTF-16 code unit as low byte then high byte. Units are
    // copied without any check, so a lone surrogate reaches the file as it is, which the broken
    // case below needs.
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

}  // namespace

TEST(Settings, AnExportOfWindowsRegistryEditorLoads) {
    // "Password" is an expandable string in hex, "päss" in UTF-16LE; the other key holds a
    // multi-string the same way.
    const std::string exported = utf16Export(
        u"Windows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Pellworth\\Kestrel]\r\n"
        u"\"Address\"=\"192.168.0.90\"\r\n"
        u"\"User\"=\"J\u00fcrgen \u76f8\u673a\"\r\n"
        u"\"Password\"=hex(2):70,00,e4,00,73,00,73,00,00,00\r\n"
        u"\"Port\"=\"1601\"\r\n\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Other]\r\n"
        u"\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n\r\n");
    const ConnectionTexts expected{"192.168.0.90", "J\u00fcrgen \u76f8\u673a", "p\u00e4ss", "1601"};
    const Sandbox box;
    writeText(box.file, exported);
    EXPECT_EQ(box.load(), expected);

    // A save writes the store's own format, the other key kept with its text converted.
    EXPECT_TRUE(box.save(expected));
    const std::string saved = readText(box.file);
    EXPECT_TRUE(saved.starts_with("REGEDIT4\n")) << saved;
    // The multi-string's ten UTF-16 bytes become five bytes, 61,00,62,00,00: each code unit, the
    // separators and the end mark shrink to one byte.
    EXPECT_NE(saved.find("[HKEY_CURRENT_USER\\Software\\Other]\n\"List\"=hex(7):61,00,62,00,00\n"),
              std::string::npos)
        << saved;
    EXPECT_EQ(box.load(), expected);

    // Text that does not pair up as UTF-16 is no export: unreadable, as any broken file.
    const Sandbox broken;
    // A high surrogate followed by 'b' does not pair, so the whole file counts as unreadable and
    // the load gives the defaults.
    writeText(broken.file, utf16Export(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                       u"[HKEY_CURRENT_USER\\Software\\Pellworth\\Kestrel]\r\n"
                                       u"\"User\"=\"a\xD800"
                                       u"b\"\r\n"));
    EXPECT_EQ(broken.load(), kDefaults);
    // Hex data of a text type that is no UTF-16 (an odd count) is kept as it came; the rest
    // of the file still loads.
    const Sandbox odd;
    // Three bytes of hex(1) are an odd count, so that value is kept as it came, and the User in
    // the Kestrel key still loads.
    writeText(odd.file, utf16Export(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                    u"[HKEY_CURRENT_USER\\Software\\Other]\r\n"
                                    u"\"Odd\"=hex(1):61,00,62\r\n\r\n"
                                    u"[HKEY_CURRENT_USER\\Software\\Pellworth\\Kestrel]\r\n"
                                    u"\"User\"=\"u\"\r\n"));
    EXPECT_EQ(odd.load().user, "u");
}

TEST(Settings, FailuresAreReportedAsValues) {
    const Sandbox box;
    RegistryKey key(box.file);
    // Before any openKey, queries and reads give nullopt and writes fail, while closeKey with
    // nothing open still reports success.
    EXPECT_EQ(key.queryValue("User"), std::nullopt);
    EXPECT_EQ(key.readValue("User", 1), std::nullopt);
    EXPECT_FALSE(key.writeString("User", "x"));
    EXPECT_TRUE(key.closeKey());

    // Paths refused: empty, a lone backslash, an empty part between two backslashes, a trailing
    // backslash, and a ']'. None of them creates the file.
    for (const std::string_view bad : {"", "\\", "Software\\\\Pellworth", "Software\\", "a]b"}) {
        EXPECT_FALSE(key.openKey(bad)) << bad;
    }
    EXPECT_FALSE(fs::exists(box.file));

    ASSERT_TRUE(key.openKey("Software\\Pellworth\\Kestrel"));
    // A value name with a newline is refused, while the next write on the same open key still
    // succeeds.
    EXPECT_FALSE(key.writeString("two\nlines", "x"));
    EXPECT_TRUE(key.writeString("User", "x"));
    // The file's place taken by a folder: the rename fails and no temporary file stays behind.
    fs::remove(box.file);
    fs::create_directories(box.file / "inside");
    // The write is still pending here, so it happens at closeKey. With a folder in the file's
    // place the rename fails and closeKey returns false.
    EXPECT_FALSE(key.closeKey());
    EXPECT_EQ(namesIn(box.file.parent_path()), std::vector<std::string>{"Kestrel.reg"});
}

}  // namespace
