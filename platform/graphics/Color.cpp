/*
 * Converts colours to and from packed premultiplied pixels; eight bits a channel lose precision,
 * most at low alpha.
 */
#include "platform/graphics/Color.h"

#include <algorithm>
#include <cmath>

namespace platform {

static uint32_t toByte(double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

uint32_t Color::premultipliedARGB32() const {
    double al = std::clamp(a, 0.0, 1.0);
    return (toByte(al) << 24) | (toByte(r * al) << 16) | (toByte(g * al) << 8) | toByte(b * al);
}

Color Color::fromPremultipliedARGB32(uint32_t p) {
    uint32_t a8 = p >> 24;
    if (a8 == 0) return Color(0, 0, 0, 0);
    double al = a8 / 255.0;
    // The cap covers a channel above its alpha: 0xff over alpha 0x80 would give 1.99.
    auto ch = [&](int shift) { return std::min(1.0, ((p >> shift) & 0xff) / 255.0 / al); };
    return Color(ch(16), ch(8), ch(0), al);
}

}  // namespace platform
