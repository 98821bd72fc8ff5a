// PNG and JPEG encoding and decoding straight over libpng and libjpeg, for images of any width
// (the drawing backend stops at 32767 pixels; a track's spectral strip is far wider).
// Callable from any thread; every call stands alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/graphics/Image.h"

namespace platform::codecs {

// The largest image decoded, in pixels (width x height); larger inputs are refused rather than
// allowed to exhaust memory.
constexpr uint64_t kMaxDecodedPixels = uint64_t(1) << 27;
// The widest PNG accepted (libpng's own default stops at one million).
constexpr uint32_t kMaxPNGSide = 0x7fffffff;

bool isPNG(const uint8_t* bytes, size_t size);
bool isJPEG(const uint8_t* bytes, size_t size);
// PNG or JPEG by content; nullptr when neither or when broken.
ImagePtr decode(const uint8_t* bytes, size_t size, double scale);
ImagePtr decodePNG(const uint8_t* bytes, size_t size, double scale);
ImagePtr decodeJPEG(const uint8_t* bytes, size_t size, double scale);
// How a PNG's pixels are compressed: Small tries every row filter and searches for repeats
// (screenshots, cached web pictures); Quick filters every row by its neighbours (Paeth) and
// compresses runs only, four to seven times quicker than Small for pictures (covers, the labels
// made from them) and within a tenth of its size for photographs and drawings (a fifth for
// noise); Fast filters every row against the one above and compresses runs only, several times
// quicker for flat drawings whose rows repeat (the analysis images: bars of one colour on
// nothing) and within a few percent of Small's size for them. The pixels are the same.
enum class PNGEffort { Small, Quick, Fast };
// 8-bit RGBA PNG, un-premultiplied.
std::optional<Data> encodePNG(const Image& image, PNGEffort effort = PNGEffort::Small);
// The same PNG of an image given row by row (premultiplied pixels as Image holds them), for an
// image that is never held whole: rowOf(y, scratch) answers row y's w pixels, in scratch (room
// for w) or elsewhere; rows are asked for once each, top to bottom.
std::optional<Data> encodePNGRows(int w, int h, const std::function<const uint32_t*(int y, uint32_t* scratch)>& rowOf,
                                  PNGEffort effort = PNGEffort::Small);
// Baseline JPEG at quality 0..1, alpha flattened over white.
std::optional<Data> encodeJPEG(const Image& image, double quality);

}  // namespace platform::codecs
