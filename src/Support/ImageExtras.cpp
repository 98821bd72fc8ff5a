/*
 * Resizes, crops, re-marks and splits images. The drawing functions check their input and then
 * share one helper that draws the source into a new bitmap, differing just in the rectangle they
 * pass. The centred crop chains two of them, so it draws twice: once to rescale and once to cut.
 */
#include "Support/ImageExtras.h"

#include <cmath>

#include "platform/graphics/Context.h"

using platform::Context;
using platform::ImagePtr;
using platform::Rect;
using platform::Size;

namespace KelvoraExtras {

namespace {
// The finite test is needed beside the sign test, because infinity is greater than zero.
bool usable(Size s) { return std::isfinite(s.width) && std::isfinite(s.height) && s.width > 0 && s.height > 0; }

// The image drawn at `where` (points) into a new bitmap of `size` at scale 1.
ImagePtr drawnInto(const ImagePtr& image, Size size, const Rect& where) {
    auto ctx = Context::createBitmapForSize(size, 1);
    if (!ctx) return nullptr;
    ctx->drawImage(where, image, platform::InterpolationQuality::High);
    return ctx->makeImage();
}
}  // namespace

Size calculateNewSizeForCroppingBox(const platform::Image& image, Size box) {
    Size s = image.size();
    // A 400 x 200 image and a 100 x 100 box take the second branch: 100 * 400 / 200 = 200, so 200
    // x 100.
    if (s.width < s.height) return Size(box.width, box.width * s.height / s.width);
    return Size(box.height * s.width / s.height, box.height);
}

ImagePtr rescaleImageToSize(const ImagePtr& image, Size size) {
    if (!image || !usable(size)) return nullptr;
    return drawnInto(image, size, Rect(0, 0, size.width, size.height));
}

ImagePtr cropImageToRect(const ImagePtr& image, const Rect& rect) {
    if (!image || !usable(rect.size)) return nullptr;
    Size s = image->size();
    // Shifting the whole image by the negated origin brings the wanted part to the bitmap's top
    // left, and the bitmap's bounds cut off the rest.
    return drawnInto(image, rect.size, Rect(-rect.x(), -rect.y(), s.width, s.height));
}

ImagePtr cropCenterAndScaleImageToSize(const ImagePtr& image, Size size) {
    if (!image || !usable(size)) return nullptr;
    Size scaled = calculateNewSizeForCroppingBox(*image, size);
    ImagePtr rescaled = rescaleImageToSize(image, scaled);
    if (!rescaled) return nullptr;
    // The rescaled bitmap has whole pixels; centre on the computed size.
    return cropImageToRect(rescaled, Rect((scaled.width - size.width) / 2, (scaled.height - size.height) / 2,
                                          size.width, size.height));
}

ImagePtr rescaleImage(const ImagePtr& image, double scale) {
    // Written as a negated comparison so that NaN is refused too.
    if (!image || !(scale > 0) || !std::isfinite(scale)) return nullptr;
    return image->withScale(scale);
}

std::vector<ImagePtr> splitCellsIntoRows(const ImagePtr& image, int rows, int columns) {
    std::vector<ImagePtr> cells;
    if (!image || rows < 1 || columns < 1) return cells;
    Size s = image->size();
    // Rounding down leaves a remainder at the right and bottom out of the cells: 100 points in 3
    // columns give cells of 33, and the last point is dropped. More columns than points give 0 and
    // an empty result.
    const double cellW = std::floor(s.width / columns), cellH = std::floor(s.height / rows);
    if (cellW <= 0 || cellH <= 0) return cells;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) cells.push_back(image->cropped(Rect(c * cellW, r * cellH, cellW, cellH)));
    return cells;
}

}  // namespace KelvoraExtras
