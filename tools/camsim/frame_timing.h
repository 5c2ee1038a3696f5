// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the simulator can log about each frame it sends, so that a benchmark can tell how long the
// client took to show it: a fingerprint of the frame's data and the moment its last byte left.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <span>

namespace kestrel::camsim {

// A fingerprint of the frame's data: the bytes the client assembles behind the JPEG header.
// FNV-1a's step taken over eight bytes at a time, each product folded so that every byte reaches
// the low bits: the benchmarks take it inside the window they measure, once per painted frame,
// and byte by byte it cost a twentieth of what drawing the frame does.
inline std::uint64_t frameFingerprint(std::span<const std::uint8_t> data) {
    constexpr std::uint64_t kPrime = 0x100000001B3ULL;
    std::uint64_t hash = 0xCBF29CE484222325ULL ^ data.size();
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= data.size(); at += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, data.data() + at, sizeof word);
        hash = (hash ^ word) * kPrime;
        hash ^= hash >> 32U;
    }
    for (; at < data.size(); ++at) {
        hash = (hash ^ data[at]) * kPrime;
    }
    return hash;
}

// The system-wide monotonic clock in nanoseconds, the same in every process.
inline std::int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace kestrel::camsim
