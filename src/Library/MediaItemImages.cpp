// MediaItem: covers (the picture as received, the square and the wide cover), the placeholder
// cover, and the turntable label images kept in memory and as files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "Library/MediaItem.h"
#include "Library/TurntableLabelImages.h"
#include "Support/Branding.h"
#include "Support/ImageExtras.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/ImageCodecs.h"

namespace {

platform::Size times(platform::Size size, double s) { return {size.width * s, size.height * s}; }

// Loads an image file; none when it is missing or does not decode.
MediaImagePtr loadImageFile(const std::string& path) {
    if (path.empty() || !platform::files::exists(path)) return nullptr;
    return platform::Image::imageWithContentsOfFile(path);
}

// The placeholder's label images, shared by every cover-less record (by file path): a library of
// such tracks holds one decoded copy instead of one per record.
std::mutex gSharedLabelsLock;
std::map<std::string, MediaImagePtr> gSharedLabels;

// The listing in place on this thread (MediaItem::TracksFolderListing), if any.
thread_local const MediaItem::TracksFolderListing* tTracksFolderListing = nullptr;

// Covers and the labels made from them are pictures, written on every import that has one:
// compressed by runs only (PNGEffort::Quick), a fraction of the time, about the same size.
constexpr platform::codecs::PNGEffort kPictureEffort = platform::codecs::PNGEffort::Quick;

void writeCover(const MediaImagePtr& image, const std::string& path) {
    // A failed write is not fatal: the cover still serves from memory.
    if (image && !path.empty() && !image->writePNG(path, kPictureEffort))
        QV_WARN("Could not write the cover %s", path.c_str());
}

}  // namespace

platform::Size MediaItem::wideCoverImageSize() { return {wideCoverImageWidthPt, wideCoverImageHeightPt}; }

platform::Size MediaItem::squareCoverImageSize() {
    platform::Size label = TurntableLabelImages::maximumLabelSize();
    return label.width > 160.0 ? label : platform::Size{160.0, 160.0};
}

platform::ImagePtr MediaItem::emptyItemCover() const { return Branding().emptyItemCoverForHash(fileHash()); }

platform::ImagePtr MediaItem::emptyItemCoverForNoTrack() { return Branding().emptyItemCoverForHash(""); }

std::string MediaItem::dummyFilename() const { return Branding().dummyMediaFileNameForHash(fileHash()); }

void MediaItem::processNewCoverArt(const platform::ImagePtr& picture) {
    if (!picture) return;
    double s = Utils::screenScale();
    writeCover(picture, getDownloadCoverImageFilePath());
    MediaImagePtr square = KelvoraExtras::cropCenterAndScaleImageToSize(picture, times(squareCoverImageSize(), s));
    writeCover(square, getSquareCoverImageFilePath());
    MediaImagePtr wide = KelvoraExtras::cropCenterAndScaleImageToSize(picture, times(wideCoverImageSize(), s));
    writeCover(wide, getCoverImageFilePath());
    {
        // Readers on other threads see either both old covers or both new ones.
        std::lock_guard lock(monitor_);
        InUse& used = inUse();
        used.squareCoverImage = std::move(square);
        used.coverImage = std::move(wide);
    }
    updateCachedImages();
}

platform::ImagePtr MediaItem::getSquareCoverImage() {
    if (auto loaded = squareCoverImage()) return loaded;
    MediaImagePtr image = loadImageFile(getSquareCoverImageFilePath());
    if (!image) image = emptyItemCover();
    std::lock_guard lock(monitor_);
    InUse& used = inUse();
    if (!used.squareCoverImage) used.squareCoverImage = std::move(image);
    return used.squareCoverImage;
}

platform::ImagePtr MediaItem::getCoverImage() {
    if (auto loaded = coverImage()) return loaded;
    MediaImagePtr image = loadImageFile(getCoverImageFilePath());
    if (!image) image = emptyItemCover();
    std::lock_guard lock(monitor_);
    InUse& used = inUse();
    if (!used.coverImage) used.coverImage = std::move(image);
    return used.coverImage;
}

std::string MediaItem::cachedTrackImagePath(uint32_t kind, platform::Size size, double scale) const {
    return cachedTrackImagePath(kind, size, scale, nullptr);
}

MediaItem::TracksFolderListing::TracksFolderListing() : TracksFolderListing(std::nullopt) {}

MediaItem::TracksFolderListing::TracksFolderListing(std::optional<std::vector<std::string>> names)
    : folder_(documentsPath()),
      names_(names ? std::move(names) : platform::files::list(folder_)),
      previous_(tTracksFolderListing) {
    index();
    tTracksFolderListing = this;
}

void MediaItem::TracksFolderListing::index() {
    if (!names_ || names_->size() >= UINT32_MAX) return;
    size_t size = 16;
    while (size < 2 * names_->size()) size *= 2;
    slots_.assign(size, 0);
    mask_ = size - 1;
    for (size_t i = 0; i < names_->size(); ++i) {
        size_t at = std::hash<std::string_view>{}((*names_)[i]) & mask_;
        while (slots_[at]) at = (at + 1) & mask_;
        slots_[at] = uint32_t(i + 1);
    }
}

MediaItem::TracksFolderListing::~TracksFolderListing() { tTracksFolderListing = previous_; }

MediaItem::TracksFolderListing::OnThisThread::OnThisThread(const TracksFolderListing& listing)
    : previous_(tTracksFolderListing) {
    tTracksFolderListing = &listing;
}

MediaItem::TracksFolderListing::OnThisThread::~OnThisThread() { tTracksFolderListing = previous_; }

bool MediaItem::TracksFolderListing::lacks(const std::string& path) const {
    if (!names_ || folder_.empty() || path.size() <= folder_.size() + 1 || path.compare(0, folder_.size(), folder_) != 0 ||
        path[folder_.size()] != '/' || path.find('/', folder_.size() + 1) != std::string::npos)
        return false;
    return lacksName(std::string_view(path).substr(folder_.size() + 1));
}

bool MediaItem::TracksFolderListing::lacksName(std::string_view name) const {
    if (!names_ || folder_.empty() || name.empty() || name.find('/') != std::string_view::npos) return false;
    if (slots_.empty()) return !std::binary_search(names_->begin(), names_->end(), name);
    for (size_t at = std::hash<std::string_view>{}(name) & mask_; slots_[at]; at = (at + 1) & mask_)
        if ((*names_)[slots_[at] - 1] == name) return false;
    return true;
}

bool MediaItem::hasSquareCoverFile() const {
    std::string cover = getSquareCoverImageFilePath();
    const TracksFolderListing* listing = tTracksFolderListing;
    return !cover.empty() && !(listing && listing->lacks(cover)) && platform::files::exists(cover);
}

std::string MediaItem::cachedTrackImagePath(uint32_t kind, platform::Size size, double scale, bool* shared) const {
    bool hasCover = hasSquareCoverFile();
    if (shared) *shared = !hasCover;
    return cachedTrackImagePath(kind, size, scale, hasCover);
}

std::string MediaItem::cachedTrackImagePath(uint32_t kind, platform::Size size, double scale, bool hasCover) const {
    // Cover-less tracks all show the placeholder, so they share its label files.
    std::string base = hasCover ? baseName() : std::string(dummyItemFilename);
    if (base.empty()) return "";
    char scalePart[32] = "";
    if (std::ceil(scale) != 1.0) std::snprintf(scalePart, sizeof scalePart, "@%gx", scale);
    char rest[160];
    std::snprintf(rest, sizeof rest, ".cached.%u.%.1f.%.1f.%s%s", kind, size.width, size.height, scalePart, ".png");
    return platform::paths::append(documentsPath(), base + rest);
}

platform::ImagePtr MediaItem::getCachedTrackImage(uint32_t kind, platform::Size size) {
    platform::ImagePtr image = cachedTrackImageLocked(kind, size);
    // Counted as used outside the record's lock: keeping the count may let go of another
    // record's images, under that record's lock.
    if (image) {
        auto self = std::dynamic_pointer_cast<MediaItem>(weak_from_this().lock());
        if (self) TurntableLabelImages::labelsUsed(self);
    }
    return image;
}

void MediaItem::releaseCachedTrackImagesInMemory() {
    std::lock_guard lock(monitor_);
    if (inUse_) inUse_->cachedTrackImages.clear();
}

size_t MediaItem::cachedTrackImagesInMemory() const {
    std::lock_guard lock(monitor_);
    size_t n = 0;
    if (inUse_)
        for (const auto& [kind, bySize] : inUse_->cachedTrackImages) n += bySize.size();
    return n;
}

platform::ImagePtr MediaItem::cachedTrackImageLocked(uint32_t kind, platform::Size size) {
    std::lock_guard lock(monitor_);
    auto& bySize = inUse().cachedTrackImages[kind];
    auto key = std::make_pair(size.width, size.height);
    if (auto found = bySize.find(key); found != bySize.end()) return found->second;
    if (kind != kVinylLabel && kind != kCDJLabel) {
        inUse_->cachedTrackImages.erase(kind);
        return nullptr;
    }
    bool shared = false;
    std::string path = cachedTrackImagePath(kind, size, TurntableLabelImages::trackImageScale(), &shared);
    MediaImagePtr image;
    if (shared) {
        std::lock_guard sharedLock(gSharedLabelsLock);
        if (auto found = gSharedLabels.find(path); found != gSharedLabels.end()) image = found->second;
    }
    if (!image) image = loadImageFile(path);
    if (!image) {
        image = kind == kVinylLabel ? TurntableLabelImages::createVinylTrackImage(*this, size)
                                    : TurntableLabelImages::createCDJTrackImage(*this, size);
        if (!image) return nullptr;
        // A cache: written only into a tracks folder that is there (one that is away, a disk not
        // mounted, is not made anew for it).
        if (!path.empty() && platform::files::isDirectory(documentsPath()) && !image->writePNG(path, kPictureEffort))
            QV_WARN("Could not write the label image %s", path.c_str());
    }
    if (shared && !path.empty()) {
        std::lock_guard sharedLock(gSharedLabelsLock);
        image = gSharedLabels.emplace(path, image).first->second;
    }
    bySize[key] = image;
    return image;
}

void MediaItem::preLoadCachedImages() {
    getCachedTrackImage(kVinylLabel, TurntableLabelImages::vinylImageSize());
    getCachedTrackImage(kCDJLabel, TurntableLabelImages::cdjImageSize());
}

void MediaItem::prepareCachedTrackImageFiles() {
    prepareCachedTrackImageFiles(LabelSizes::now());
}

MediaItem::LabelSizes MediaItem::LabelSizes::now() {
    return {TurntableLabelImages::trackImageScale(), TurntableLabelImages::vinylImageSize(),
            TurntableLabelImages::cdjImageSize()};
}

void MediaItem::prepareCachedTrackImageFiles(const LabelSizes& sizes) {
    const double scale = sizes.scale;
    const platform::Size vinyl = sizes.vinyl, cdj = sizes.cdj;
    const TracksFolderListing* listing = tTracksFolderListing;
    // Asked once for both labels; a cover the listing in place lacks is not looked for, nor its
    // path made.
    bool hasCover;
    if (listing && !fileInResourceBundle()) {
        std::string base = baseName();
        hasCover = !base.empty() && !listing->lacksName(base + kSquareCoverSuffix) &&
                   platform::files::exists(getSquareCoverImageFilePath());
    } else {
        hasCover = hasSquareCoverFile();
    }
    // While a listing is in place (a library reading its records), every cover-less record names
    // the same placeholder label files: once this thread has seen both in memory (where they
    // stay), it neither makes their names again for each record nor asks the shared lock.
    struct SharedSeen {
        std::string folder;
        double scale;
        platform::Size vinyl, cdj;
        bool is(const std::string& f, double s, platform::Size v, platform::Size c) const {
            return folder == f && scale == s && vinyl.width == v.width && vinyl.height == v.height &&
                   cdj.width == c.width && cdj.height == c.height;
        }
    };
    thread_local std::optional<SharedSeen> sharedSeen;
    if (!hasCover && listing && sharedSeen && sharedSeen->is(listing->folder(), scale, vinyl, cdj)) return;
    bool sharedReady = !hasCover;
    for (auto [kind, size] : {std::pair{kVinylLabel, vinyl}, std::pair{kCDJLabel, cdj}}) {
        std::string path = cachedTrackImagePath(kind, size, scale, hasCover);
        if (path.empty()) continue;  // a record naming no file has no label file
        if (!hasCover) {
            // The placeholder's labels, drawn (or read) once for every cover-less record.
            bool ready;
            {
                std::lock_guard sharedLock(gSharedLabelsLock);
                ready = gSharedLabels.count(path) > 0;
            }
            if (!ready) ready = getCachedTrackImage(kind, size) != nullptr;
            sharedReady = sharedReady && ready;
            continue;
        }
        if (!(listing && listing->lacks(path)) && platform::files::exists(path)) continue;
        MediaImagePtr image = kind == kVinylLabel ? TurntableLabelImages::createVinylTrackImage(*this, size)
                                                  : TurntableLabelImages::createCDJTrackImage(*this, size);
        if (!image || !platform::files::isDirectory(documentsPath())) continue;  // not made for a cache
        if (!image->writePNG(path, kPictureEffort)) QV_WARN("Could not write the label image %s", path.c_str());
    }
    if (sharedReady && listing) sharedSeen = SharedSeen{listing->folder(), scale, vinyl, cdj};
}

void MediaItem::clearAllCachedImages() {
    std::lock_guard lock(monitor_);
    deleteCachedImageFiles();
    if (inUse_) inUse_->cachedTrackImages.clear();
}

void MediaItem::updateCachedImages() {
    clearAllCachedImages();
    preLoadCachedImages();
}
