// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// The four settings against the store this system keeps them in: on Windows the registry itself,
// elsewhere the regedit-format file. The same table of stored values (types, sizes, NULs inside
// the data, the stop rules) must load the same texts from both, and a save must read back.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/connection_settings.h"
#include "settings/settings_store.h"
#include "temp_dir.h"

#ifndef _WIN32
#include "settings/registry_file.h"
#endif

namespace s = kestrel::settings;

namespace {

// Value type codes as the Windows registry numbers them (REG_SZ, REG_EXPAND_SZ, REG_BINARY,
// REG_DWORD, REG_MULTI_SZ); on other systems the same numbers go into the regedit-format document
// as the value's type.
constexpr std::uint32_t kString = 1;
constexpr std::uint32_t kExpandString = 2;
constexpr std::uint32_t kBinary = 3;
constexpr std::uint32_t kDword = 4;
constexpr std::uint32_t kMultiString = 7;

// One value exactly as it is stored: name, type code and raw bytes with any NULs. A row can
// therefore hold sizes, terminators and types that a normal save would never write.
struct Stored {
    std::string name;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
};

// Bytes of a string value with its terminating NUL, as a string is stored: sz("op") gives 'o',
// 'p', 0, three bytes.
std::vector<std::uint8_t> sz(std::string_view text) {
    std::vector<std::uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    return data;
}

// A place of its own for the settings key, holding the given values, and a store that reads it.
class Place {
public:
    // On Windows each Place gets its own subkey of HKEY_CURRENT_USER\Software\KestrelTests, named
    // by process id and a running count, and the settings key sits below it. Elsewhere a document
    // holding the one key is serialized into a file inside a fresh temporary folder.
    explicit Place(const std::vector<Stored>& values) {
#ifdef _WIN32
        // Counts the Places made in this process; together with the process id it makes each base_
        // different.
        static int count = 0;
        base_ = "Software\\KestrelTests\\" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(++count);
        HKEY key = nullptr;
        const std::string path = base_ + "\\Software\\Pellworth\\Kestrel";
        EXPECT_EQ(
            ::RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        // Empty data is passed as a null pointer with size 0, which stores a value of size 0
        // rather than pointing into an empty vector.
        for (const Stored& value : values) {
            EXPECT_EQ(::RegSetValueExA(key, value.name.c_str(), 0, value.type,
                                       value.data.empty() ? nullptr : value.data.data(),
                                       static_cast<DWORD>(value.data.size())),
                      ERROR_SUCCESS);
        }
        ::RegCloseKey(key);
#else
        s::RegDocument document;
        const std::string key = "HKEY_CURRENT_USER\\Software\\Pellworth\\Kestrel";
        document.addKey(key);
        for (const Stored& value : values) {
            // setValue's result is checked, so a value the document refuses fails the test here
            // and not later in a load.
            EXPECT_TRUE(document.setValue(key, value.name, {value.type, value.data}));
        }
        kestrel::testing::writeText(file_, document.serialize());
#endif
    }
    // Deleting the tree removes this Place's subkey together with every key and value under it.
    ~Place() {
#ifdef _WIN32
        ::RegDeleteTreeA(HKEY_CURRENT_USER, base_.c_str());
#endif
    }
    // Not copyable, because two copies would each delete the same registry tree.
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // Each call makes a new store over the same place. The save test relies on this to read back
    // through a second store.
    [[nodiscard]] s::SettingsStore store() const {
#ifdef _WIN32
        return s::SettingsStore(base_);
#else
        return s::SettingsStore(file_);
#endif
    }

    // The value as this system holds it, read past the store.
    [[nodiscard]] std::optional<Stored> stored(const std::string& name) const {
#ifdef _WIN32
        // Reads the registry directly, past the store, so a test can check the type and size that
        // were actually written.
        const std::string path = base_ + "\\Software\\Pellworth\\Kestrel";
        HKEY key = nullptr;
        if (::RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        DWORD type = 0;
        DWORD size = 0;
        std::vector<std::uint8_t> data;
        // The first query passes no buffer and only asks for the size. The second reads into a
        // buffer of that size, and the last resize trims to the size actually returned.
        bool found =
            ::RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
        if (found) {
            data.resize(size);
            found =
                ::RegQueryValueExA(key, name.c_str(), nullptr, &type,
                                   data.empty() ? nullptr : data.data(), &size) == ERROR_SUCCESS;
            data.resize(size);
        }
        ::RegCloseKey(key);
        // A missing key, a missing value or a failed read all give nullopt.
        if (!found) {
            return std::nullopt;
        }
        return Stored{name, static_cast<std::uint32_t>(type), data};
#else
        const auto document = s::RegDocument::parse(kestrel::testing::readText(file_));
        // A file that does not parse, or a document without this key or value, gives a null value
        // and so nullopt.
        const s::RegValue* value =
            document ? document->findValue(R"(HKEY_CURRENT_USER\Software\Pellworth\Kestrel)", name)
                     : nullptr;
        if (value == nullptr) {
            return std::nullopt;
        }
        return Stored{name, value->type, value->data};
#endif
    }

private:
#ifdef _WIN32
    std::string base_;
#else
    kestrel::testing::TempDir folder_;
    // Declared after folder_, so folder_ is built first and its path is ready when file_ is
    // initialised.
    std::filesystem::path file_ = folder_.path() / "Pellworth" / "Kestrel.reg";
#endif
};

}  // namespace

// Each row stores its values in a fresh Place, then loads them twice: into a copy of the defaults
// through loadSettings, and through loadConnectionTexts. Both loads must give the row's texts.
TEST(SettingsValues, TheSameValuesLoadTheSameTextsFromEitherStore) {
    struct Row {
        const char* what;
        std::vector<Stored> values;
        s::ConnectionTexts expected;
    };
    const s::ConnectionTexts defaults = s::defaultConnectionTexts();
    // The rows take the defaults to be an empty Address, User "admin", Password "lanterns" and
    // Port "1600". User 'a','b',0,'c','d',0 loads as "ab". A dword Address leaves every text at
    // its default even though User and Port follow it. A binary User keeps Address "a" but leaves
    // Password at its default, although Password was stored after User.
    const std::vector<Row> rows{
        {"four strings",
         {{"Address", kString, sz("10.0.0.9")},
          {"User", kString, sz("op")},
          {"Password", kString, sz("pw")},
          {"Port", kString, sz("1601")}},
         {"10.0.0.9", "op", "pw", "1601"}},
        {"an expandable string is taken literally",
         {{"Address", kExpandString, sz("%HOST%")}},
         {"%HOST%", "admin", "lanterns", "1600"}},
        {"data ends at its first NUL",
         {{"User", kString, {'a', 'b', 0, 'c', 'd', 0}}},
         {"", "ab", "lanterns", "1600"}},
        {"a value of size 0 empties its text",
         {{"User", kExpandString, {}}},
         {"", "", "lanterns", "1600"}},
        {"a missing value keeps its text",
         {{"Port", kString, sz("8080")}},
         {"", "admin", "lanterns", "8080"}},
        {"a dword Address stops the load at once",
         {{"Address", kDword, {42, 0, 0, 0}},
          {"User", kString, sz("u")},
          {"Port", kString, sz("1")}},
         defaults},
        {"a multi-string Port keeps its text",
         {{"Address", kString, sz("a")}, {"Port", kMultiString, {'3', '1', 0, 0}}},
         {"a", "admin", "lanterns", "1600"}},
        {"binary data stops the load there",
         {{"Address", kString, sz("a")},
          {"User", kBinary, {'u', 0}},
          {"Password", kString, sz("p")}},
         {"a", "admin", "lanterns", "1600"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Place place(row.values);
        s::SettingsStore store = place.store();
        // Starting from the defaults makes any value the load passes over show up as its default.
        s::ConnectionTexts texts = defaults;
        s::loadSettings(texts, store);
        EXPECT_EQ(texts, row.expected);
        EXPECT_EQ(s::loadConnectionTexts(store), row.expected);
    }
}

TEST(SettingsValues, ASaveReadsBackAndWritesStrings) {
    const Place place({});
    // The texts include a space, a quote, a backslash and an empty Port, and each must read back
    // unchanged.
    const s::ConnectionTexts saved{"192.168.0.90", "user name", "p\"w\\", ""};
    {
        s::SettingsStore store = place.store();
        // This saving store goes out of scope before the reading store is made.
        EXPECT_TRUE(s::saveSettings(saved, store));
    }
    s::SettingsStore store = place.store();
    s::ConnectionTexts loaded = s::defaultConnectionTexts();
    s::loadSettings(loaded, store);
    EXPECT_EQ(loaded, saved);
    // The empty Port is stored as a string of one byte, its NUL, and not as a value of size 0.
    const auto port = place.stored("Port");
    ASSERT_TRUE(port.has_value());
    EXPECT_EQ(port->type, kString);
    EXPECT_EQ(port->data.size(), 1U);  // the empty text with its NUL
}
