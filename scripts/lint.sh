#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks our own C++ sources: formatting against the repository's .clang-format, and, with
# --tidy, clang-tidy with the repository's .clang-tidy over every source the default build
# compiles.
#
#   bash scripts/lint.sh            formatting only (part of the test command)
#   bash scripts/lint.sh --fix      rewrite the files that are not formatted
#   bash scripts/lint.sh --tidy     formatting, then clang-tidy (configures build/default first)
set -euo pipefail
cd "$(dirname "$0")/.."

fix=false
tidy=false
for arg in "$@"; do
    case "$arg" in
        --fix) fix=true ;;
        --tidy) tidy=true ;;
        -h | --help)
            sed -n '4,11p' "$0" | sed 's/^# \{0,1\}//'
            exit 0
            ;;
        *)
            echo "lint.sh: unknown option $arg (try --help)" >&2
            exit 2
            ;;
    esac
done

mapfile -t sources < <(git ls-files '*.cpp' '*.h')

if $fix; then
    clang-format -i "${sources[@]}"
    echo "lint: formatted ${#sources[@]} files"
elif ! clang-format --dry-run --Werror "${sources[@]}"; then
    echo "lint: the files above are not formatted; 'bash scripts/lint.sh --fix' formats them" >&2
    exit 1
else
    echo "lint: ${#sources[@]} files formatted as .clang-format asks"
fi

if $tidy; then
    cmake --preset default >/dev/null
    # Generated sources (moc) are Qt's, not ours.
    mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$')
    run-clang-tidy -quiet -p build/default -j "$(nproc)" "${units[@]/#/$PWD/}" \
        > build/clang-tidy.log 2>&1 || true
    if grep -E '(warning|error):' build/clang-tidy.log | grep -v '^Suppressed'; then
        echo "lint: clang-tidy found the issues above (full log: build/clang-tidy.log)" >&2
        exit 1
    fi
    echo "lint: clang-tidy clean on ${#units[@]} sources"
fi
