/*
 * Holds pixel images and makes new ones from them by cropping, resampling and changing scale or
 * caps, with encoding and decoding left to the codecs. Named resources go through a process-wide
 * cache: imageNamed checks the name, looks in the cache, and otherwise tries candidate files in
 * order of preference. One mutex guards both the cache and the screen scale, and changing the
 * scale empties the cache.
 */
#include "platform/graphics/Image.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/foundation/Files.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/ImageCodecs.h"

namespace platform {

// Checks nothing itself; create is the way in for pixels whose count or scale has not been
// verified.
Image::Image(int w, int h, double scale, std::vector<uint32_t> pixels, int leftCap, int topCap)
    : width_(w), height_(h), scale_(scale), pixels_(std::move(pixels)), leftCap_(leftCap), topCap_(topCap) {}

ImagePtr Image::create(int w, int h, double scale, std::vector<uint32_t> pixels) {
    // The negated comparison also refuses a NaN scale. Widening before the multiplication keeps
    // large sides from overflowing int.
    if (w <= 0 || h <= 0 || !(scale > 0) || pixels.size() != size_t(w) * size_t(h)) return nullptr;
    return std::make_shared<const Image>(w, h, scale, std::move(pixels));
}

ImagePtr Image::createTransparent(int w, int h, double scale) {
    // Tested before the buffer is built, because a negative side converted to size_t would request
    // an enormous allocation.
    if (w <= 0 || h <= 0) return nullptr;
    return create(w, h, scale, std::vector<uint32_t>(size_t(w) * size_t(h), 0));
}

uint32_t Image::pixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return pixels_[size_t(y) * size_t(width_) + size_t(x)];
}

Color Image::colorAt(int x, int y) const { return Color::fromPremultipliedARGB32(pixelAt(x, y)); }

bool Image::hasAlpha() const {
    return std::any_of(pixels_.begin(), pixels_.end(), [](uint32_t p) { return (p >> 24) != 0xff; });
}

ImagePtr Image::cropped(const Rect& rectPoints) const {
    Rect px(rectPoints.origin.x * scale_, rectPoints.origin.y * scale_, rectPoints.size.width * scale_,
            rectPoints.size.height * scale_);
    // Rounding comes before clipping, and the image bounds are whole numbers, so the int
    // conversions below lose nothing. At scale 2, x 1.25 with width 1 is pixels 2.5 to 4.5, which
    // becomes 2 to 5.
    Rect r = rectIntersection(rectIntegral(px), Rect(0, 0, width_, height_));
    if (rectIsNull(r) || r.isEmpty()) return nullptr;
    int x0 = int(r.minX()), y0 = int(r.minY()), w = int(r.width()), h = int(r.height());
    std::vector<uint32_t> out(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        std::copy_n(&pixels_[size_t(y0 + y) * size_t(width_) + size_t(x0)], w, &out[size_t(y) * size_t(w)]);
    return create(w, h, scale_, std::move(out));
}

ImagePtr Image::scaledToSize(Size sizePoints, double scale, InterpolationQuality quality) const {
    if (!(scale > 0)) scale = scale_;
    // A partial pixel gets a whole one: 10.2 points at scale 2 is 20.4, so 21 pixels. The small
    // subtraction stops rounding noise such as 20.0000000001 from adding another.
    int w = int(std::ceil(sizePoints.width * scale - 1e-9)), h = int(std::ceil(sizePoints.height * scale - 1e-9));
    auto ctx = Context::createBitmap(w, h, scale);
    if (!ctx) return nullptr;
    // With the caps left out, the whole image is resampled evenly instead of being stretched
    // around them. This copies the pixels.
    auto self = std::make_shared<const Image>(width_, height_, scale_, pixels_);  // without caps
    ctx->drawImage(Rect(0, 0, sizePoints.width, sizePoints.height), self, quality);
    return ctx->makeImage();
}

ImagePtr Image::withScale(double scale) const {
    if (!(scale > 0)) return nullptr;
    return std::make_shared<const Image>(width_, height_, scale, pixels_, leftCap_, topCap_);
}

ImagePtr Image::stretchableImage(int leftCapWidth, int topCapHeight) const {
    return std::make_shared<const Image>(width_, height_, scale_, pixels_, std::max(0, leftCapWidth),
                                         std::max(0, topCapHeight));
}

std::optional<Data> Image::pngData() const { return codecs::encodePNG(*this); }

bool Image::writePNG(const std::string& path) const { return writePNG(path, codecs::PNGEffort::Small); }

bool Image::writePNG(const std::string& path, codecs::PNGEffort effort) const {
    // Encoding finishes before the path is touched, so a failed encode cannot disturb an existing
    // file.
    auto bytes = codecs::encodePNG(*this, effort);
    if (!bytes) return false;
    return files::writeAtomically(path, *bytes);
}

std::optional<Data> Image::jpegData(double quality) const { return codecs::encodeJPEG(*this, quality); }

ImagePtr Image::imageWithData(const Data& bytes, double scale) {
    return codecs::decode(bytes.data(), bytes.size(), scale);
}

static bool nameHas2x(const std::string& path) {
    std::string base = paths::deletingExtension(paths::lastComponent(path));
    return base.size() >= 3 && base.compare(base.size() - 3, 3, "@2x") == 0;
}

ImagePtr Image::imageWithContentsOfFile(const std::string& path) {
    auto bytes = files::readBounded(path, codecs::kMaxImageFileBytes);
    if (!bytes) return nullptr;
    return imageWithData(*bytes, nameHas2x(path) ? 2.0 : 1.0);
}

namespace {
std::mutex gNamedMutex;
std::map<std::string, ImagePtr, std::less<>> gNamedCache;
double gScreenScale = 1;
}  // namespace

void Image::setScreenScale(double scale) {
    std::lock_guard lock(gNamedMutex);
    // Cached images were chosen for the old scale. Callers that hold one keep it alive through
    // their own pointer.
    if (scale != gScreenScale) gNamedCache.clear();
    gScreenScale = scale > 0 ? scale : 1;
}

double Image::screenScale() {
    std::lock_guard lock(gNamedMutex);
    return gScreenScale;
}

void Image::clearNamedCache() {
    std::lock_guard lock(gNamedMutex);
    gNamedCache.clear();
}

ImagePtr Image::imageNamed(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos || name.front() == '/') return nullptr;
    // Built-in resources only: no way out of the resources folder.
    for (size_t at = 0; at <= name.size();) {
        size_t slash = name.find('/', at);
        if (slash == std::string::npos) slash = name.size();
        // Compares whole path components, so "a/../b" is refused while "a..b" passes.
        if (name.compare(at, slash - at, "..") == 0 && slash - at == 2) return nullptr;
        at = slash + 1;
    }
    double scale;
    {
        // The lock covers just the lookup and is released before any file is read or decoded, so a
        // slow load does not block other threads.
        std::lock_guard lock(gNamedMutex);
        if (auto it = gNamedCache.find(name); it != gNamedCache.end()) return it->second;
        scale = gScreenScale;
    }
    const std::string folder = paths::resourcesFolder();
    std::string ext = paths::extension(name);
    std::string base = ext.empty() ? name : paths::deletingExtension(name);
    std::vector<std::string> candidates;
    if (scale == 2) candidates.push_back(base + "@2x." + (ext.empty() ? std::string("png") : ext));
    candidates.push_back(name);
    if (ext.empty()) candidates.push_back(name + ".png");
    ImagePtr found;
    for (const auto& c : candidates) {
        std::string path = paths::append(folder, c);
        if (!files::isRegularFile(path)) continue;
        auto bytes = files::read(path);
        if (!bytes) continue;
        // The scale follows the file actually found, not the screen, so falling back to a plain
        // file gives scale 1.
        found = imageWithData(*bytes, nameHas2x(c) ? 2.0 : 1.0);
        // A file that does not decode is passed over and the next candidate is tried.
        if (found) break;
    }
    if (found) {
        std::lock_guard lock(gNamedMutex);
        // Failures are not cached, so a missing name is searched for again on the next call. If
        // another thread stored the name meanwhile, emplace keeps that entry and this call still
        // returns its own image.
        gNamedCache.emplace(name, found);
    }
    return found;
}

}  // namespace platform
