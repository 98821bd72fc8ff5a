/*
 * Scales images to fill a given size and loads image files in the variant that suits the screen.
 * The scaling draws the whole image into a rectangle that may reach past the bitmap, so the
 * bitmap's edges do the cropping. The loader tries the double-resolution neighbour first and
 * treats it as optional.
 */
#include "Support/ImageAdditions.h"

#include <cmath>

#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/ImageCodecs.h"

using platform::ImagePtr;
using platform::Rect;
using platform::Size;

namespace TPAdditions {

Rect scalingAndCroppingRect(Size imageSize, Size size) {
    const double w = imageSize.width, h = imageSize.height, W = size.width, H = size.height;
    if (w == W && h == H) return Rect(0, 0, W, H);
    // The larger factor wins, so both sides cover the target. For 400 x 200 into 100 x 100 the
    // factors are 0.25 and 0.5; 0.5 gives 200 x 100 at x = -50, losing 50 points on each side.
    const double wf = W / w, hf = H / h;
    if (wf > hf) return Rect(0, (H - h * wf) / 2, w * wf, h * wf);
    if (wf < hf) return Rect((W - w * hf) / 2, 0, w * hf, h * hf);
    return Rect(0, 0, w * hf, h * hf);
}

ImagePtr imageByScalingAndCroppingForSize(const ImagePtr& image, Size size) {
    if (!image || !std::isfinite(size.width) || !std::isfinite(size.height) || size.width <= 0 || size.height <= 0)
        return nullptr;
    auto ctx = platform::Context::createBitmapForSize(size, 1);
    if (!ctx) return nullptr;
    ctx->drawImage(scalingAndCroppingRect(image->size(), size), image, platform::InterpolationQuality::High);
    return ctx->makeImage();
}

ImagePtr initWithContentsOfResolutionIndependentFile(const std::string& path) {
    namespace files = platform::files;
    namespace paths = platform::paths;
    if (path.empty()) return nullptr;
    if (Utils::screenScale() == 2.0) {
        const std::string ext = paths::extension(path);
        const std::string retina = paths::deletingExtension(path) + "@2x" + (ext.empty() ? "" : "." + ext);
        if (files::isRegularFile(retina)) {
            // If reading or decoding yields nothing, control falls through to the plain file.
            if (auto bytes = files::readBounded(retina, platform::codecs::kMaxImageFileBytes)) {
                if (auto img = platform::Image::imageWithData(*bytes, 2.0)) return img;
            }
        }
    }
    if (!files::isRegularFile(path)) return nullptr;
    auto bytes = files::readBounded(path, platform::codecs::kMaxImageFileBytes);
    return bytes ? platform::Image::imageWithData(*bytes, 1.0) : nullptr;
}

ImagePtr imageWithContentsOfResolutionIndependentFile(const std::string& path) {
    return initWithContentsOfResolutionIndependentFile(path);
}

}  // namespace TPAdditions
