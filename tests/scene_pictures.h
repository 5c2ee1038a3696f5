// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Pictures of the simulated camera's scene for the tests of its encoder and of the scene itself.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tools/camsim/scene.h"

namespace kestrel::testing {

// A view with everything drawn that can be: motion, clock, frame counter and the lamp lit.
inline camsim::ViewState busyView() {
    camsim::ViewState view;
    view.seconds = 2.7;
    view.frameNumber = 1234;
    view.clock = "13:45:02";
    view.lightOn = true;
    return view;
}

inline camsim::RgbImage renderAt(int width, int height, const camsim::ViewState& view) {
    camsim::RgbImage image;
    image.width = width;
    image.height = height;
    camsim::renderScene(view, image);
    return image;
}

// The luma of one pixel of an RGB picture.
inline double luma(std::span<const std::uint8_t> rgb, std::size_t pixel) {
    return 0.299 * rgb[pixel * 3] + 0.587 * rgb[pixel * 3 + 1] + 0.114 * rgb[pixel * 3 + 2];
}

}  // namespace kestrel::testing
