// Colours: RGBA, each component 0..1, not premultiplied. A value type.
#pragma once

#include <cstdint>

namespace platform {

struct Color {
    // Nothing clamps these: values outside 0..1 stay until premultipliedARGB32 limits them. The
    // default is opaque black.
    double r = 0, g = 0, b = 0, a = 1;
    constexpr Color() = default;
    constexpr Color(double r_, double g_, double b_, double a_ = 1) : r(r_), g(g_), b(b_), a(a_) {}
    // Compares the doubles exactly, so a colour that went to a pixel and back may differ from its
    // source.
    friend constexpr bool operator==(const Color&, const Color&) = default;

    static constexpr Color rgba(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    // The first argument is the grey level: white(0) is black.
    static constexpr Color white(double grey, double alpha = 1) { return {grey, grey, grey, alpha}; }
    static constexpr Color black() { return {0, 0, 0, 1}; }
    static constexpr Color whiteColor() { return {1, 1, 1, 1}; }
    static constexpr Color clear() { return {0, 0, 0, 0}; }
    static constexpr Color red() { return {1, 0, 0, 1}; }
    static constexpr Color green() { return {0, 1, 0, 1}; }
    static constexpr Color blue() { return {0, 0, 1, 1}; }
    static constexpr Color gray() { return {0.5, 0.5, 0.5, 1}; }
    static constexpr Color darkGray() { return {1.0 / 3, 1.0 / 3, 1.0 / 3, 1}; }
    static constexpr Color lightGray() { return {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}; }
    // From 0xRRGGBB and an alpha.
    static constexpr Color fromRGB24(uint32_t rgb, double alpha = 1) {
        // 0xff8000 gives red 1, green 128/255 (about 0.502) and blue 0.
        return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, alpha};
    }
    Color withAlpha(double alpha) const { return {r, g, b, alpha}; }
    // Premultiplied ARGB32 as stored in images (alpha in the top byte).
    uint32_t premultipliedARGB32() const;
    // Divides the alpha back out: 0x80800000 gives red 1 at alpha 128/255. Alpha 0 gives clear, as
    // its colour cannot be recovered.
    static Color fromPremultipliedARGB32(uint32_t argb);
};

}  // namespace platform
