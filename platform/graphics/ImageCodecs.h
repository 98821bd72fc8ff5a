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

// Bounds of every picture read (covers and the labels made from them, a track's strip and
// loudness images, web images, a tag's pictures), larger than any the application makes (the
// widest, a track's strip, is 65536 x 70; a cover 4096 pixels square at most):
// - size: the most pixels (width x height) decoded, checked from the header before any pixel is
//   (an interlaced PNG of 11585 pixels square, 16 KB of 1-bit pixels, cost 37 s and 4.6 GB);
//   larger pictures are refused;
// - size: the most bytes of an image file read (files::readBounded: a regular file only, so a FIFO
//   or a link to a device is refused without a wait);
// - depth, count: none (one picture per file); time: in proportion to the pixels, so bounded.
constexpr uint64_t kMaxDecodedPixels = uint64_t(1) << 24;
constexpr size_t kMaxImageFileBytes = size_t(64) << 20;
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
