// The picture decoder (platform/graphics/ImageCodecs.h) that every picture read goes through
// (covers, labels, a track's strip and loudness images, web images, a tag's pictures), fed any
// bytes at both screen scales.
#include <cstdint>

#include "platform/graphics/ImageCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)platform::codecs::decode(data, size, size % 2 ? 2.0 : 1.0);
    return 0;
}
