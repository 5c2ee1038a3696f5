// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bridge/page.h"

#include "camera/commands.h"

namespace kestrel::bridge {

namespace {

struct ButtonText {
    std::string_view label;
    std::string_view name;
};

// The label and name of the button for "WORD" or "WORD/VALUE"; empty for a path the table does
// not have.
std::optional<ButtonText> labelOf(std::string_view path) {
    // "WORD" alone needs a command that takes no value; "WORD/VALUE" needs VALUE to be one of that
    // command's words.
    const auto slash = path.find('/');
    const camera::CommandInfo* info = camera::commandNamed(path.substr(0, slash));
    if (info == nullptr) {
        return std::nullopt;
    }
    if (slash == std::string_view::npos) {
        if (info->kind != camera::ValueKind::None) {
            return std::nullopt;
        }
        return ButtonText{info->pageLabel, info->pageName};
    }
    const std::string_view value = path.substr(slash + 1);
    for (const camera::ValueWord& word : info->words) {
        if (word.word == value) {
            return ButtonText{word.pageLabel, word.pageName};
        }
    }
    return std::nullopt;
}

}  // namespace

// Each "{{path}}" becomes a button carrying the path in data-c and the table's name and label,
// with the text between markers copied. A "{{" with no later "}}" is copied as it stands with the
// rest. Example: "<p>{{reset}}</p>" becomes "<p><button data-c=\"reset\" ...>label</button></p>".
std::optional<std::string> expandPage(std::string_view page, std::string* unknown) {
    std::string html;
    html.reserve(page.size() + 512);
    while (true) {
        const auto open = page.find("{{");
        if (open == std::string_view::npos) {
            html.append(page);
            return html;
        }
        const auto close = page.find("}}", open);
        if (close == std::string_view::npos) {
            html.append(page);
            return html;
        }
        const std::string_view path = page.substr(open + 2, close - open - 2);
        const auto label = labelOf(path);
        // The first unknown path ends the expansion: nothing is returned and, if asked for,
        // `unknown` holds that path.
        if (!label) {
            if (unknown != nullptr) {
                *unknown = std::string(path);
            }
            return std::nullopt;
        }
        html.append(page.substr(0, open));
        html.append("<button data-c=\"").append(path).append("\" aria-label=\"");
        html.append(label->name).append("\" title=\"").append(label->name).append("\">");
        html.append(label->label);
        html.append("</button>");
        // close is an index into the current page, so dropping close + 2 bytes resumes the search
        // just past "}}".
        page.remove_prefix(close + 2);
    }
}

}  // namespace kestrel::bridge
