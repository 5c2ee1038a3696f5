// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/registry_file.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>

namespace kestrel::settings {

namespace {

// The first line must equal one of the two headers exactly, with only a trailing CR removed; every
// document made here or read back begins with this one.
constexpr std::string_view kHeader = "REGEDIT4";
// What Windows' registry editor writes by default: UTF-16LE with a byte-order mark, and the data
// of text values given in hex (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) in UTF-16LE as well.
constexpr std::string_view kUnicodeHeader = "Windows Registry Editor Version 5.00";
// Checked on the raw bytes before anything else; a file with this mark is decoded whole from
// UTF-16LE before its lines are split.
constexpr std::string_view kUtf16ByteOrderMark = "\xFF\xFE";
constexpr std::uint32_t kTypeExpandString = 2;
constexpr std::uint32_t kTypeMultiString = 7;
// Only spaces and tabs are trimmed; splitLines has already removed the CR of a CRLF ending.
constexpr std::string_view kBlanks = " \t";
// Regedit keeps hex lines within 80 columns, continuing them with a backslash.
constexpr std::size_t kLineWidth = 80;
constexpr std::string_view kContinuationIndent = "  ";
constexpr std::uint32_t kTypeString = 1;
constexpr std::uint32_t kTypeBinary = 3;
constexpr std::uint32_t kTypeDword = 4;

// Only A to Z fold, so key and value names that differ in the case of non-ASCII letters stay
// different.
char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

std::string_view trimLeft(std::string_view s) {
    const auto start = s.find_first_not_of(kBlanks);
    return start == std::string_view::npos ? std::string_view{} : s.substr(start);
}

std::string_view trimRight(std::string_view s) {
    const auto end = s.find_last_not_of(kBlanks);
    return end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1);
}

std::string_view trim(std::string_view s) {
    return trimRight(trimLeft(s));
}

// Splits at each LF and drops one CR before it: a, CR, LF, LF, b gives the lines a, an empty line
// and b; a final newline adds no empty line, and a CR elsewhere in a line is kept.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
    }
    return lines;
}

// Writes one to four bytes by the code point's range; U+00E9 gives 0xC0|(0xE9>>6) = C3 and then
// 0x80|(0xE9&0x3F) = A9.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
    const auto byte = [&](std::uint32_t bits) { out.push_back(static_cast<char>(bits)); };
    if (codePoint < 0x80) {
        byte(codePoint);
    } else if (codePoint < 0x800) {
        byte(0xC0 | (codePoint >> 6));
        byte(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        byte(0xE0 | (codePoint >> 12));
        byte(0x80 | ((codePoint >> 6) & 0x3F));
        byte(0x80 | (codePoint & 0x3F));
    } else {
        byte(0xF0 | (codePoint >> 18));
        byte(0x80 | ((codePoint >> 12) & 0x3F));
        byte(0x80 | ((codePoint >> 6) & 0x3F));
        byte(0x80 | (codePoint & 0x3F));
    }
}

// UTF-16LE bytes as UTF-8; empty for an odd count or a surrogate without its pair.
std::optional<std::string> utf16ToUtf8(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const std::uint32_t unit = bytes[i] | (std::uint32_t{bytes[i + 1]} << 8);
        // A low surrogate may only follow a high one, so on its own it fails.
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        }
        if (unit < 0xD800 || unit > 0xDBFF) {
            appendUtf8(out, unit);
            continue;
        }
        // A high surrogate needs two more bytes for its low half; text ending right after it fails
        // the whole conversion.
        if (i + 3 >= bytes.size()) {
            return std::nullopt;
        }
        const std::uint32_t low = bytes[i + 2] | (std::uint32_t{bytes[i + 3]} << 8);
        if (low < 0xDC00 || low > 0xDFFF) {
            return std::nullopt;
        }
        // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600; the extra i += 2
        // and the loop's own step skip both units.
        appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// One to eight hex digits, as regedit writes type numbers and dwords.
std::optional<std::uint32_t> parseHexNumber(std::string_view digits) {
    // Up to eight digits fit 32 bits without overflow, so nine digits fail even when the first is
    // 0; "0000001f" gives 31.
    if (digits.empty() || digits.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : digits) {
        const int digit = hexDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// "xx,xx,...": every byte exactly two hex digits; an empty list is empty data.
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view list) {
    std::vector<std::uint8_t> data;
    // Blanks around each byte are allowed, so "4b, 65" gives 4B 65, but a trailing comma leaves an
    // empty token and fails the list.
    if (trim(list).empty()) {
        return data;
    }
    while (true) {
        const auto comma = list.find(',');
        const std::string_view token = trim(list.substr(0, comma));
        if (token.size() != 2 || hexDigit(token[0]) < 0 || hexDigit(token[1]) < 0) {
            return std::nullopt;
        }
        data.push_back(static_cast<std::uint8_t>(hexDigit(token[0]) * 16 + hexDigit(token[1])));
        if (comma == std::string_view::npos) {
            return data;
        }
        list.remove_prefix(comma + 1);
    }
}

// A quoted name or string at the start of `s`, unescaped; `s` is left just past the closing
// quote. Only \\ and \" are escapes in this format.
std::optional<std::string> takeQuoted(std::string_view& s) {
    if (!s.starts_with('"')) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (c == '\\') {
            // Any other backslash pair, or a backslash at the very end, makes the text unreadable;
            // on any failure s is left as it was.
            if (i + 1 == s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
                return std::nullopt;
            }
            c = s[++i];
        }
        out.push_back(c);
    }
    // No closing quote came before the line ended.
    return std::nullopt;
}

// Escapes only backslash and quote, the inverse of takeQuoted; setValue and fitsQuoted check
// fitsOnLine first, since a CR or LF would break the line.
std::string quote(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '\\' || c == '"') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string hexByte(std::uint8_t byte) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    return {kDigits[byte >> 4], kDigits[byte & 0x0f]};
}

// The do-while gives 0 one digit; hexNumber(0x1f, 8) is "0000001f" and hexNumber(7, 1) is "7".
std::string hexNumber(std::uint32_t value, std::size_t minDigits) {
    std::string out;
    do {
        out.insert(out.begin(), "0123456789abcdef"[value & 0x0f]);
        value >>= 4;
    } while (value != 0);
    if (out.size() < minDigits) {
        out.insert(0, minDigits - out.size(), '0');
    }
    return out;
}

bool fitsOnLine(std::string_view s) {
    // The explicit length 3 keeps the NUL among the characters searched for.
    return s.find_first_of(std::string_view{"\r\n\0", 3}) == std::string_view::npos;
}

// A REG_SZ can be written in quotes only when its one NUL ends it and no byte would break the
// line; anything else is written as hex(1) so that it reads back exactly.
bool fitsQuoted(const RegValue& value) {
    const auto& d = value.data;
    if (value.type != kTypeString || d.empty() || d.back() != 0) {
        return false;
    }
    // Data 31 36 30 30 00 is written as "1600"; 61 00 62 00 holds an inner NUL and goes out as
    // hex(1).
    const std::string_view text(reinterpret_cast<const char*>(d.data()), d.size() - 1);
    return fitsOnLine(text);
}

std::vector<std::string> formatValue(std::string_view name, const RegValue& value) {
    // An empty name is the default value, written as @ and read back as an empty name.
    std::string line = name.empty() ? "@=" : quote(name) + "=";
    if (fitsQuoted(value)) {
        const std::string_view text(reinterpret_cast<const char*>(value.data.data()),
                                    value.data.size() - 1);
        return {line + quote(text)};
    }
    const auto& d = value.data;
    // A dword needs exactly four bytes, taken low byte first; other sizes fall through to hex(4).
    if (value.type == kTypeDword && d.size() == 4) {
        const std::uint32_t number = std::uint32_t{d[0]} | (std::uint32_t{d[1]} << 8) |
                                     (std::uint32_t{d[2]} << 16) | (std::uint32_t{d[3]} << 24);
        return {line + "dword:" + hexNumber(number, 8)};
    }
    // Types print in lowercase hex, so type 7 gives hex(7): and type 11 gives hex(b):; empty data
    // leaves just this prefix.
    line += value.type == kTypeBinary ? "hex:" : "hex(" + hexNumber(value.type, 1) + "):";
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < d.size(); ++i) {
        std::string piece = hexByte(d[i]);
        if (i + 1 < d.size()) {
            piece.push_back(',');
        }
        // The 1 saves room for the backslash, so no line passes 80 columns; continuation lines
        // start with two spaces, and the final byte carries no comma.
        if (line.size() + piece.size() + 1 > kLineWidth) {
            line.push_back('\\');
            lines.push_back(std::move(line));
            line = kContinuationIndent;
        }
        line += piece;
    }
    lines.push_back(std::move(line));
    return lines;
}

// Parses the value starting at lines[index], advancing `index` past every line it spans and
// keeping those lines in `raw`. False when the lines are not a value in the format. `inHex` tells
// whether its data came as a hex list.
bool parseValue(const std::vector<std::string_view>& lines, std::size_t& index,
                std::vector<std::string>& raw, std::string& name, RegValue& value, bool& inHex) {
    inHex = false;
    // raw keeps each line untrimmed, so a parsed value is written back exactly as it stood unless
    // its entry is replaced.
    std::string_view rest = trimLeft(lines[index]);
    raw.emplace_back(lines[index]);
    ++index;
    // The @ leaves name untouched, so the default value keeps the caller's empty name.
    if (rest.starts_with('@')) {
        rest.remove_prefix(1);
    } else if (auto quoted = takeQuoted(rest)) {
        name = std::move(*quoted);
    } else {
        return false;
    }
    rest = trimLeft(rest);
    if (!rest.starts_with('=')) {
        return false;
    }
    rest = trimLeft(rest.substr(1));

    if (rest.starts_with('"')) {
        auto text = takeQuoted(rest);
        // Only blanks may follow the closing quote; a trailing comment fails the value and, with
        // it, the whole parse.
        if (!text || !trim(rest).empty()) {
            return false;
        }
        value.type = kTypeString;
        value.data.assign(text->begin(), text->end());
        // Quoted text becomes REG_SZ data with one NUL appended, which fitsQuoted needs in order
        // to write it back in quotes.
        value.data.push_back(0);
        return true;
    }
    if (rest.starts_with("dword:")) {
        // Only trailing blanks are trimmed, so "dword: 1f", with a blank after the colon, fails.
        const auto number = parseHexNumber(trimRight(rest.substr(6)));
        if (!number) {
            return false;
        }
        value.type = kTypeDword;
        value.data = {static_cast<std::uint8_t>(*number), static_cast<std::uint8_t>(*number >> 8),
                      static_cast<std::uint8_t>(*number >> 16),
                      static_cast<std::uint8_t>(*number >> 24)};
        return true;
    }
    if (!rest.starts_with("hex")) {
        return false;
    }
    inHex = true;
    rest.remove_prefix(3);
    // A plain hex: list is REG_BINARY; hex(N): overrides it with type N.
    value.type = kTypeBinary;
    if (rest.starts_with('(')) {
        const auto close = rest.find(')');
        const auto type = close == std::string_view::npos
                              ? std::nullopt
                              : parseHexNumber(rest.substr(1, close - 1));
        if (!type) {
            return false;
        }
        value.type = *type;
        rest.remove_prefix(close + 1);
    }
    if (!rest.starts_with(':')) {
        return false;
    }
    rest.remove_prefix(1);
    // The byte list may go on over lines that end in a backslash.
    std::string list;
    // Each part drops its backslash and is joined to the next line's text, trimmed on the left,
    // with no separator: hex:61, ending in a backslash, then 62 gives 61,62, and even a byte split
    // as 6 and 1 joins to 61.
    while (true) {
        std::string_view part = trimRight(rest);
        if (!part.ends_with('\\')) {
            list += part;
            break;
        }
        part.remove_suffix(1);
        list += part;
        if (index == lines.size()) {
            return false;  // the file ends where the data should go on
        }
        rest = trimLeft(lines[index]);
        raw.emplace_back(lines[index]);
        ++index;
    }
    auto data = parseHexBytes(list);
    if (!data) {
        return false;
    }
    value.data = std::move(*data);
    return true;
}

}  // namespace

// A new document is the REGEDIT4 line alone; serialize() gives it back followed by a newline.
RegDocument::RegDocument() {
    Entry header;
    header.lines.emplace_back(kHeader);
    entries_.push_back(std::move(header));
}

std::optional<RegDocument> RegDocument::parse(std::string_view text) {
    std::string converted;
    // An odd byte count or a broken surrogate pair anywhere rejects the whole file.
    if (text.starts_with(kUtf16ByteOrderMark)) {
        text.remove_prefix(kUtf16ByteOrderMark.size());
        auto utf8 =
            utf16ToUtf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()),  // NOLINT
                                  text.size()));
        if (!utf8) {
            return std::nullopt;
        }
        converted = std::move(*utf8);
        text = converted;
    }
    const auto lines = splitLines(text);
    // A NUL character anywhere rejects the file, whether it was in the bytes read or came out of
    // decoding.
    if (lines.empty() || (lines.front() != kHeader && lines.front() != kUnicodeHeader) ||
        text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // The Unicode mode follows the header line, not the byte-order mark, so a UTF-8 file with that
    // header also has its hex text data read as UTF-16LE.
    const bool unicode = lines.front() == kUnicodeHeader;
    // doc already holds its own REGEDIT4 line and the file's first line is not kept, so a file
    // read under the Unicode header serializes as REGEDIT4 in UTF-8; this is why hex text values
    // are re-encoded below.
    RegDocument doc;
    // A value before any key line matches no branch and rejects the file.
    bool inKey = false;
    std::size_t index = 1;
    while (index < lines.size()) {
        const std::string_view body = trim(lines[index]);
        Entry entry;
        if (body.empty() || body.starts_with(';')) {
            entry.lines.emplace_back(lines[index]);
            ++index;
        } else if (body.starts_with('[')) {
            // "[]" is rejected; the path inside the brackets is kept without isValidKeyPath's
            // checks.
            if (body.size() < 3 || !body.ends_with(']')) {
                return std::nullopt;
            }
            entry.kind = Entry::Kind::Key;
            entry.keyPath = body.substr(1, body.size() - 2);
            entry.lines.emplace_back(lines[index]);
            inKey = true;
            ++index;
        } else if (inKey && (body.starts_with('"') || body.starts_with('@'))) {
            entry.kind = Entry::Kind::Value;
            bool inHex = false;
            if (!parseValue(lines, index, entry.lines, entry.name, entry.value, inHex)) {
                return std::nullopt;
            }
            const std::uint32_t type = entry.value.type;
            if (unicode && inHex &&
                (type == kTypeString || type == kTypeExpandString || type == kTypeMultiString)) {
                // Text data in UTF-16LE becomes the store's UTF-8, and the value is written
                // again the way this file writes it. Data that is no UTF-16 (the registry
                // allows that) stays as it came, rather than costing the whole file.
                if (const auto utf8 = utf16ToUtf8(entry.value.data)) {
                    entry.value.data.assign(utf8->begin(), utf8->end());
                    entry.lines = formatValue(entry.name, entry.value);
                }
            }
        } else {
            return std::nullopt;
        }
        doc.entries_.push_back(std::move(entry));
    }
    return doc;
}

// Every line gets an LF, so CRLF files come back with LF endings; the output always ends in a
// newline and carries no byte-order mark.
std::string RegDocument::serialize() const {
    std::string out;
    for (const Entry& entry : entries_) {
        for (const std::string& line : entry.lines) {
            out += line;
            out.push_back('\n');
        }
    }
    return out;
}

bool RegDocument::hasKey(std::string_view keyPath) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.kind == Entry::Kind::Key && equalsIgnoreCase(entry.keyPath, keyPath);
    });
}

// Leaves one blank line before the new key (not two when the document already ends with a blank
// entry) and one after it, so the key always ends up second to last, as setValue relies on.
void RegDocument::addKey(std::string_view keyPath) {
    const Entry& last = entries_.back();
    const bool endsBlank = last.kind == Entry::Kind::Other && last.lines.size() == 1 &&
                           trim(last.lines.front()).empty();
    Entry blank;
    blank.lines.emplace_back();
    if (!endsBlank) {
        entries_.push_back(blank);
    }
    Entry key;
    key.kind = Entry::Kind::Key;
    key.keyPath = keyPath;
    key.lines.push_back("[" + key.keyPath + "]");
    entries_.push_back(std::move(key));
    entries_.push_back(std::move(blank));
}

// The last match wins when a key's section or a value repeats, the same entry setValue replaces;
// the pointer is into entries_, so a later addKey or setValue can invalidate it.
const RegValue* RegDocument::findValue(std::string_view keyPath, std::string_view name) const {
    const RegValue* found = nullptr;
    bool inKey = false;
    for (const Entry& entry : entries_) {
        if (entry.kind == Entry::Kind::Key) {
            inKey = equalsIgnoreCase(entry.keyPath, keyPath);
        } else if (inKey && entry.kind == Entry::Kind::Value &&
                   equalsIgnoreCase(entry.name, name)) {
            found = &entry.value;
        }
    }
    return found;
}

bool RegDocument::setValue(std::string_view keyPath, std::string_view name, RegValue value) {
    // An empty name is accepted and written as @; key paths must pass isValidKeyPath.
    if (!fitsOnLine(name) || !isValidKeyPath(keyPath)) {
        return false;
    }
    Entry formatted;
    formatted.kind = Entry::Kind::Value;
    formatted.lines = formatValue(name, value);
    formatted.name = name;
    formatted.value = std::move(value);

    // The last occurrence is the one a reader sees, so that is the one replaced.
    std::size_t existing = entries_.size();
    std::size_t lastSection = entries_.size();
    bool inKey = false;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        if (entry.kind == Entry::Kind::Key) {
            inKey = equalsIgnoreCase(entry.keyPath, keyPath);
            if (inKey) {
                lastSection = i;
            }
        } else if (inKey && entry.kind == Entry::Kind::Value &&
                   equalsIgnoreCase(entry.name, name)) {
            existing = i;
        }
    }
    if (existing < entries_.size()) {
        // Replaced in place, so the value keeps its position in the file.
        entries_[existing] = std::move(formatted);
        return true;
    }
    if (lastSection == entries_.size()) {
        addKey(keyPath);
        lastSection = entries_.size() - 2;
    }
    // The new value goes after the last value of the key's last section, before any comments or
    // blanks that follow it: with [K], "A"=..., ;note, it lands between "A" and ;note, and right
    // after the key line when the section has no value.
    std::size_t insertAt = lastSection + 1;
    for (std::size_t i = lastSection + 1;
         i < entries_.size() && entries_[i].kind != Entry::Kind::Key; ++i) {
        if (entries_[i].kind == Entry::Kind::Value) {
            insertAt = i + 1;
        }
    }
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(formatted));
    return true;
}

bool RegDocument::isValidKeyPath(std::string_view keyPath) {
    if (keyPath.empty() || !fitsOnLine(keyPath) || keyPath.find(']') != std::string_view::npos) {
        return false;
    }
    while (true) {
        const auto separator = keyPath.find('\\');
        // A separator at 0 catches a leading or doubled backslash, and an empty rest catches a
        // trailing one: A\B passes, while \A, A\\B and a path ending in a backslash fail.
        if (separator == 0 || keyPath.empty()) {
            return false;
        }
        if (separator == std::string_view::npos) {
            return true;
        }
        keyPath.remove_prefix(separator + 1);
    }
}

}  // namespace kestrel::settings
