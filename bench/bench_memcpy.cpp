// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// The yardstick for the bridge's cost per viewer-frame: copying a frame's bytes once, from one
// buffer to another larger than the caches hold, as many times as the bridge sent frames. Prints
// microseconds per copy. Usage: bench_memcpy BYTES COUNT

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        (void)std::fprintf(stderr, "usage: bench_memcpy BYTES COUNT\n");
        return 2;
    }
    const auto bytes = static_cast<std::size_t>(std::stoul(argv[1]));
    const auto count = static_cast<std::size_t>(std::stoul(argv[2]));
    // Frames from a ring larger than the last-level cache, as the bridge's come from the camera.
    constexpr std::size_t kRing = 64;
    std::vector<char> source(bytes * kRing, 'k');
    std::vector<char> target(bytes);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(target.data(), source.data() + (i % kRing) * bytes, bytes);
        // Keeps the copy from being dropped as unused.
        asm volatile("" : : "r"(target.data()) : "memory");
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", took.count() / static_cast<double>(std::max<std::size_t>(count, 1)));
    return 0;
}
