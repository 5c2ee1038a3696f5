#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes a manual page from a program's --help, which is written as one (NAME, SYNOPSIS, ...
# headings at the margin, text indented by four), so that the two can never disagree. Each section
# keeps its lines as --help shows them; NAME stays one filled line, as whatis reads it. The page is
# written compressed, as manual pages are installed.
#   help-to-man.sh PROGRAM TITLE VERSION DATE PAGE.1.gz
set -euo pipefail
program=$1 title=$2 version=$3 date=$4 page=$5
"$program" --help | awk -v title="$title" -v version="$version" -v date="$date" '
function escape(text) {
    gsub(/\\/, "\\e", text)
    gsub(/-/, "\\-", text)
    if (text ~ /^[.'"'"']/) text = "\\&" text
    return text
}
BEGIN {
    printf ".TH %s 1 \"%s\" \"Kestrel %s\" \"User Commands\"\n", toupper(title), date, version
    section = ""
}
/^[A-Z][A-Z ]*$/ {
    if (section != "" && section != "NAME") print ".fi"
    section = $0
    blank = 0
    printf ".SH \"%s\"\n", section
    if (section != "NAME") print ".nf"
    next
}
{
    line = $0
    sub(/^    /, "", line)
    if (line == "") {
        blank = section != "NAME"  # a gap only between lines, never at a section end
    } else {
        if (blank) print ".sp"
        blank = 0
        print escape(line)
    }
}
END { if (section != "" && section != "NAME") print ".fi" }
' | gzip -9n >"$page"
