/*
 * Builds and caches the pictures for a turntable's label: a track's square cover cut round, either
 * alone or laid on the record artwork and cut by a ring-shaped mask. The artwork and its sizes are
 * loaded once by shared(), and the create functions combine them with the cached masks. Sizes are
 * in points until pixels() or scaled() turns them into bitmap pixels. Separately, labelsUsed()
 * keeps the tracks in order of use and makes the oldest give up their images. Sizes, masks and the
 * recent list each have their own lock.
 */
#include "Library/TurntableLabelImages.h"

#include <cmath>
#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "Library/MediaItem.h"
#include "Support/Utils.h"
#include "platform/graphics/Context.h"

namespace {

// Filled once in shared() and only read afterwards, so readers need no lock. An image is null when
// its resource was not found; recordSize is set even then.
struct SharedImages {
    platform::ImagePtr record, matt, cdjOuter, spindle;
    platform::Size recordSize;
    platform::Size labelSize;
    double ringInset = 0;
};

// Sizes used when a resource is missing, so the label geometry stays sound.
constexpr double kTabletRecordPt = 300.0, kPhoneRecordPt = 150.0;
constexpr double kTabletSpindlePt = 24.0, kPhoneSpindlePt = 12.0;

const SharedImages& shared() {
    // A function-local static: the first caller runs the lambda while others wait, so the tablet
    // or phone choice holds for the whole process.
    static const SharedImages images = [] {
        SharedImages s;
        bool tablet = Utils::isiPad();
        s.record = platform::Image::imageNamed(tablet ? "spinning_record_white_new.png" : "vinyl_plate");
        s.matt = platform::Image::imageNamed(tablet ? "spinning_matt_new.png" : "iphone_spinning_matt");
        s.cdjOuter = platform::Image::imageNamed(tablet ? "cdj_outer_part.png" : "cdj_plate");
        s.spindle = platform::Image::imageNamed(tablet ? "turntable_rod.png" : "iphone_turntable_rod");
        double fallback = tablet ? kTabletRecordPt : kPhoneRecordPt;
        s.recordSize = s.record ? s.record->size() : platform::Size{fallback, fallback};
        double label = tablet ? 97.0 : 48.0;
        s.labelSize = {label, label};
        s.ringInset = tablet ? 13.0 : 7.0;
        return s;
    }();
    return images;
}

std::mutex gSizesLock;
// While empty, cdjImageSize() answers the vinyl label's size.
std::optional<platform::Size> gCDJLabelSize;  // set by setCDJLabelSize

std::mutex gMasksLock;
std::map<int, platform::ImagePtr> gVinylMasks;  // by scale x 100
platform::ImagePtr gCoverMask;
// Kept apart from the pointer so that a mask that failed to load is not looked up again on every
// draw.
bool gCoverMaskMade = false;

platform::Rect centredIn(platform::Size outer, platform::Size inner) {
    return {(outer.width - inner.width) / 2, (outer.height - inner.height) / 2, inner.width, inner.height};
}

platform::Rect scaled(const platform::Rect& r, double s) { return {r.x() * s, r.y() * s, r.width() * s, r.height() * s}; }

// Rounds up so that a partial pixel is kept: 48.5 points at scale 1.5 is 72.75, giving 73. Zero or
// negative sizes stay at or below 0, which the create functions refuse.
int pixels(double points, double scale) { return int(std::ceil(points * scale)); }

// The cover drawn round into rect: the cover mask's dark part shows it.
void drawMaskedCover(platform::Context& c, const platform::Rect& rect, const platform::ImagePtr& cover) {
    if (!cover) return;
    c.saveGState();
    if (auto mask = TurntableLabelImages::coverMask()) c.clipToMask(rect, mask, platform::MaskMode::InverseLuminance);
    c.drawImage(rect, cover, platform::InterpolationQuality::High);
    c.restoreGState();
}

// The tracks holding label images in memory, most recently used first, each with the address it
// is known by in the index (a record already gone can no longer tell it).
std::mutex gRecentLock;
using RecentList = std::list<std::pair<const MediaItem*, std::weak_ptr<MediaItem>>>;
RecentList gRecent;
// Holds iterators into gRecent, so the two change together under gRecentLock. The raw pointer is
// only a key and is never followed; the weak pointer keeps no track alive.
std::map<const MediaItem*, RecentList::iterator> gRecentIndex;

}  // namespace

void TurntableLabelImages::labelsUsed(const std::shared_ptr<MediaItem>& item) {
    if (!item) return;
    // Strong references gathered under the lock and used after it. The images are then released,
    // and a record whose last reference this is destroyed, without gRecentLock held, so that work
    // may take the lock itself.
    std::vector<std::shared_ptr<MediaItem>> evicted;
    {
        std::lock_guard lock(gRecentLock);
        if (auto found = gRecentIndex.find(item.get()); found != gRecentIndex.end()) {
            // The address may be a new record's where a released one was.
            found->second->second = item;
            // Splicing moves the node without invalidating its iterator, so the index entry stays
            // right.
            gRecent.splice(gRecent.begin(), gRecent, found->second);
        } else {
            gRecent.emplace_front(item.get(), item);
            gRecentIndex[item.get()] = gRecent.begin();
        }
        while (gRecent.size() > kTracksWithLabelsInMemory) {
            auto last = std::prev(gRecent.end());
            // A record already gone leaves its entry behind; it is dropped here all the same.
            if (auto old = last->second.lock()) evicted.push_back(std::move(old));
            // The index goes first, because its key is read from the node that the next line
            // destroys.
            gRecentIndex.erase(last->first);
            gRecent.erase(last);
        }
    }
    for (const auto& old : evicted) old->releaseCachedTrackImagesInMemory();
}

size_t TurntableLabelImages::tracksWithLabelsInMemory() {
    std::lock_guard lock(gRecentLock);
    // Entries whose record is already gone are counted until they are pushed out.
    return gRecent.size();
}

platform::Size TurntableLabelImages::vinylImageSize() { return shared().recordSize; }

platform::Size TurntableLabelImages::vinylLabelSize() { return shared().labelSize; }

platform::Size TurntableLabelImages::cdjImageSize() {
    std::lock_guard lock(gSizesLock);
    return gCDJLabelSize.value_or(shared().labelSize);
}

void TurntableLabelImages::setCDJLabelSize(platform::Size size) {
    std::lock_guard lock(gSizesLock);
    gCDJLabelSize = size;
}

platform::Size TurntableLabelImages::maximumLabelSize() {
    // Read once, so the size compared is the size returned even if another thread sets a new one
    // meanwhile. Only widths are compared, and a tie gives the vinyl size.
    platform::Size cdj = cdjImageSize();
    return cdj.width > vinylLabelSize().width ? cdj : vinylLabelSize();
}

float TurntableLabelImages::trackImageScale() { return float(Utils::screenScale()); }

double TurntableLabelImages::ringInset() { return shared().ringInset; }

platform::ImagePtr TurntableLabelImages::recordImage() { return shared().record; }
platform::ImagePtr TurntableLabelImages::mattImage() { return shared().matt; }
platform::ImagePtr TurntableLabelImages::cdjOuterImage() { return shared().cdjOuter; }
platform::ImagePtr TurntableLabelImages::spindleImage() { return shared().spindle; }

platform::Rect TurntableLabelImages::labelRect() { return centredIn(vinylImageSize(), vinylLabelSize()); }

platform::Rect TurntableLabelImages::spindleRect() {
    const auto& s = shared();
    double fallback = Utils::isiPad() ? kTabletSpindlePt : kPhoneSpindlePt;
    platform::Size spindle = s.spindle ? s.spindle->size() : platform::Size{fallback, fallback};
    return centredIn(vinylImageSize(), spindle);
}

platform::ImagePtr TurntableLabelImages::coverMask() {
    std::lock_guard lock(gMasksLock);
    if (!gCoverMaskMade) {
        gCoverMask = platform::Image::imageNamed("cover_art_mask.png");
        gCoverMaskMade = true;
    }
    return gCoverMask;
}

platform::ImagePtr TurntableLabelImages::vinylMask(double scale) {
    // Written as a negation so that NaN also becomes 1.
    if (!(scale > 0)) scale = 1;
    std::lock_guard lock(gMasksLock);
    // Scale 2 gives key 200; scales that round to the same hundredth share one mask. The lock is
    // held while drawing, so a mask is made once, and coverMask(), which takes the same lock, must
    // not be called from here.
    int key = int(std::lround(scale * 100));
    auto found = gVinylMasks.find(key);
    if (found != gVinylMasks.end()) return found->second;
    platform::Size record = vinylImageSize();
    int w = pixels(record.width, scale), h = pixels(record.height, scale);
    // Alpha only: painted coverage is the grey's white, cleared is its black.
    auto c = platform::Context::createBitmap(w, h, 1, platform::BitmapFormat::A8);
    if (!c) return nullptr;
    platform::Rect all{0, 0, double(w), double(h)};
    auto paint = [&](const platform::Rect& r, bool white) {
        c->saveGState();
        // Copy replaces what is there, so the transparent colour erases; ordinary blending would
        // leave the white below untouched.
        c->setBlendMode(platform::BlendMode::Copy);
        c->setFillColor(white ? platform::Color{1, 1, 1, 1} : platform::Color{0, 0, 0, 0});
        c->fillEllipse(r);
        c->restoreGState();
    };
    c->clearRect(all);
    // Largest first, as each ellipse overwrites the middle of the last. With a 150 point phone
    // record at scale 2: a white disc of 300 pixels, cleared to 272 inside the ring, white again
    // for the 96 pixel label, then the spindle hole cleared.
    paint(all, true);
    double ring = ringInset() * scale;
    paint({ring, ring, w - 2 * ring, h - 2 * ring}, false);
    double labelInset = (record.width - vinylLabelSize().width) / 2 * scale;
    paint({labelInset, labelInset, w - 2 * labelInset, h - 2 * labelInset}, true);
    paint(scaled(spindleRect(), scale), false);
    auto mask = c->makeImage();
    gVinylMasks[key] = mask;
    return mask;
}

platform::ImagePtr TurntableLabelImages::createCDJTrackImage(MediaItem& item, platform::Size size) {
    double s = trackImageScale();
    int w = pixels(size.width, s), h = pixels(size.height, s);
    if (w <= 0 || h <= 0) return nullptr;
    auto c = platform::Context::createBitmap(w, h, 1);
    if (!c) return nullptr;
    c->clearRect({0, 0, double(w), double(h)});
    // Without a cover nothing is drawn and the result is a transparent image, not null.
    drawMaskedCover(*c, {0, 0, double(w), double(h)}, item.getSquareCoverImage());
    auto image = c->makeImage();
    // The bitmap is drawn in pixels at scale 1; tagging it with the scale brings its size back to
    // points.
    return image ? image->withScale(s) : nullptr;
}

platform::ImagePtr TurntableLabelImages::createVinylTrackImage(MediaItem& item, platform::Size size) {
    double s = trackImageScale();
    int w = pixels(size.width, s), h = pixels(size.height, s);
    if (w <= 0 || h <= 0) return nullptr;
    auto c = platform::Context::createBitmap(w, h, 1);
    if (!c) return nullptr;
    platform::Rect all{0, 0, double(w), double(h)};
    // Everything below is cut by the vinyl mask at once (the same as masking the finished image).
    c->saveGState();
    if (auto mask = vinylMask(s)) c->clipToMask(all, mask, platform::MaskMode::Alpha);
    if (auto record = recordImage()) c->drawImage(all, record, platform::InterpolationQuality::High);
    // labelRect() is measured on vinylImageSize(), while the record and mask are stretched to the
    // given size, so the cover lines up with them when size is vinylImageSize().
    drawMaskedCover(*c, scaled(labelRect(), s), item.getSquareCoverImage());
    c->restoreGState();
    auto image = c->makeImage();
    return image ? image->withScale(s) : nullptr;
}
