// Pixel probes shared by the graphics tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/graphics/Image.h"

namespace gtestutil {

struct RGBA {
    int a, r, g, b;  // premultiplied bytes as stored
};

inline RGBA split(uint32_t p) {
    return {int(p >> 24), int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
}

// The stored pixel is within `tol` of (a, r, g, b), premultiplied.
inline ::testing::AssertionResult pixelNear(const platform::Image& img, int x, int y, int a, int r, int g, int b,
                                            int tol = 2) {
    RGBA p = split(img.pixelAt(x, y));
    if (std::abs(p.a - a) <= tol && std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is argb(" << p.a << "," << p.r << ","
                                         << p.g << "," << p.b << "), expected argb(" << a << "," << r << "," << g
                                         << "," << b << ")";
}

}  // namespace gtestutil
