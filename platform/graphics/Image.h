// Images: premultiplied ARGB32 pixels (one uint32 per pixel, alpha in the top byte, native byte
// order, rows packed) plus a scale: a size in points is pixels / scale.
//
// An Image never changes after it is made, so one image may be shared by any number of threads
// (ImagePtr is a shared_ptr to const). Every operation answers a new image. Loading and encoding
// may run on any thread.
//
// Stretchable images carry a left cap width and a top cap height (points). Drawn into a larger
// rectangle, the caps keep their size, the one-point column after the left cap and the one-point row
// after the top cap stretch, and the rest (right and bottom caps) keep their size. A cap of 0 means
// "stretch the whole image" along that axis.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"

namespace platform {

class Image;
namespace codecs {
enum class PNGEffort;  // ImageCodecs.h
}
using ImagePtr = std::shared_ptr<const Image>;

enum class InterpolationQuality { None, Low, Default, High };

class Image {
public:
    // Takes `pixels` (width*height premultiplied ARGB32). nullptr when the size does not match, a
    // side is 0, or scale <= 0.
    static ImagePtr create(int pixelWidth, int pixelHeight, double scale, std::vector<uint32_t> pixels);
    // A fully transparent image.
    static ImagePtr createTransparent(int pixelWidth, int pixelHeight, double scale = 1);

    // PNG or JPEG from memory (recognised by content). nullptr when not decodable. `scale` is the
    // scale to give the result.
    static ImagePtr imageWithData(const Data& bytes, double scale = 1);
    // From a file; a name ending in "@2x" before the extension gets scale 2.
    static ImagePtr imageWithContentsOfFile(const std::string& path);
    // A built-in resource by name from the resources folder: "name" as given, else "name.png". At
    // scale 2 (the screen scale, see setScreenScale) "name@2x.png" is preferred. Cached by name.
    static ImagePtr imageNamed(const std::string& name);
    // The scale imageNamed prefers ("@2x" at 2). Default 1.
    static void setScreenScale(double scale);
    static double screenScale();
    static void clearNamedCache();

    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }
    double scale() const { return scale_; }
    Size size() const { return {width_ / scale_, height_ / scale_}; }
    const uint32_t* pixels() const { return pixels_.data(); }
    const std::vector<uint32_t>& pixelVector() const { return pixels_; }
    // Premultiplied ARGB32 at a pixel; 0 outside the image.
    uint32_t pixelAt(int x, int y) const;
    // The colour at a pixel, un-premultiplied.
    Color colorAt(int x, int y) const;
    uint8_t alphaAt(int x, int y) const { return uint8_t(pixelAt(x, y) >> 24); }
    bool hasAlpha() const;  // any pixel not fully opaque

    // The part of the image inside `rectPoints` (points, intersected with the image bounds, rounded
    // outwards to whole pixels). nullptr when nothing is left.
    ImagePtr cropped(const Rect& rectPoints) const;
    // Resampled to `sizePoints` at `scale` (0 keeps this image's scale).
    ImagePtr scaledToSize(Size sizePoints, double scale = 0,
                          InterpolationQuality quality = InterpolationQuality::High) const;
    // Same pixels, another scale.
    ImagePtr withScale(double scale) const;
    ImagePtr stretchableImage(int leftCapWidth, int topCapHeight) const;
    int leftCapWidth() const { return leftCap_; }
    int topCapHeight() const { return topCap_; }
    bool isStretchable() const { return leftCap_ > 0 || topCap_ > 0; }

    // PNG bytes (8-bit RGBA, un-premultiplied). Works for any width (very wide strips included).
    std::optional<Data> pngData() const;
    // Writes PNG atomically (temporary file then rename); false on any failure, leaving an
    // earlier file in place.
    bool writePNG(const std::string& path) const;
    // The same with the compression given (covers and labels made on an import: Quick).
    bool writePNG(const std::string& path, codecs::PNGEffort effort) const;
    // JPEG bytes at quality 0..1 (alpha flattened over white).
    std::optional<Data> jpegData(double quality = 0.9) const;

    Image(int w, int h, double scale, std::vector<uint32_t> pixels, int leftCap = 0, int topCap = 0);

private:
    int width_, height_;
    double scale_;
    std::vector<uint32_t> pixels_;
    int leftCap_ = 0, topCap_ = 0;
};

// The widest image that the drawing backend takes in one piece; wider images are handled in
// column chunks when drawn and through libpng when encoded or decoded.
constexpr int kMaxBackendImageSide = 32767;

}  // namespace platform
