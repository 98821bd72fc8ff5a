// MediaItem: the track package a party guest sends, and its installation on the party host.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Library/MediaItem.h"
#include "Library/LoudnessBar.h"
#include "Library/ZipArchive.h"
#include "Support/Utils.h"
#include "Support/XmlDocument.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"

namespace {

bool isRegularFileNoFollow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True when path lies strictly inside folder (both plain absolute paths, no ".." steps).
bool isInside(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.size() <= folder.size() + 1) return false;
    if (path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/') return false;
    return path.find("/../") == std::string::npos && path.find("/..", path.size() - 3) == std::string::npos;
}

}  // namespace

bool MediaItem::addToZipFile(ZipArchive& zip, const std::string& filePath) const {
    if (filePath.empty() || !platform::files::isRegularFile(filePath)) return false;
    return zip.addFile(filePath, platform::paths::lastComponent(filePath));
}

double MediaItem::nearestPackageScale(double scale) {
    double nearest = kPackageLoudnessScales[0];
    for (double k : kPackageLoudnessScales)
        if (std::fabs(scale - k) < std::fabs(scale - nearest)) nearest = k;
    return nearest;
}

bool MediaItem::createZipFile() {
    const std::string zipPath = zipFilePath();
    const std::string xmlPath = xmlFilePath();
    if (zipPath.empty() || xmlPath.empty()) return false;
    // An earlier package must not be mistaken for this one if packing fails.
    deleteFile(zipPath);

    if (!createXmlDocument()->writeToFile(xmlPath, XmlDocument::kEncodingUTF8)) return false;

    // Until close() succeeds, the archive object removes its file when it goes.
    std::unique_ptr<ZipArchive> zip = ZipArchive::create(zipPath);
    if (!zip) return false;
    if (!addToZipFile(*zip, getSpectralPngImageFilePath())) return false;
    bool loudness = false;
    for (double scale : kPackageLoudnessScales) loudness |= addToZipFile(*zip, getLoudnessImageFilePathForScale(scale));
    if (!loudness) return false;
    addToZipFile(*zip, getSquareCoverImageFilePath());
    if (!zip->addFile(xmlPath, "mediaItem.xml")) return false;
    return zip->close();
}

std::vector<MediaItem::PackageImage> MediaItem::packageImages() const {
    const double hostScale = Utils::screenScale();
    double top = hostScale;
    for (double k : kPackageLoudnessScales) top = std::max(top, k);
    if (!std::isfinite(top) || top > 4.0) top = 4.0;
    auto pixels = [&](double points, double scale) { return uint32_t(std::ceil(points * scale)); };
    // Every edition's loudness image on either kind of device.
    const platform::Size loudness = LoudnessBar::largestLoudnessImageSize();
    const platform::Size cover = squareCoverImageSize();
    std::vector<PackageImage> images;
    auto add = [&](const std::string& path, uint32_t w, uint32_t h, uint32_t exactH) {
        std::string name = platform::paths::lastComponent(path);
        if (path.empty() || name.empty()) return;
        for (const auto& i : images)
            if (i.fileName == name) return;
        images.push_back({name, path, w, h, exactH});
    };
    add(getSpectralPngImageFilePath(), kMaxSpectralColumns, kSpectralImageHeight, kSpectralImageHeight);
    for (double k : kPackageLoudnessScales)
        add(getLoudnessImageFilePathForScale(k), pixels(loudness.width, k), pixels(loudness.height, k), 0);
    add(getLoudnessImageFilePathForScale(hostScale), pixels(loudness.width, top), pixels(loudness.height, top), 0);
    add(getSquareCoverImageFilePath(), pixels(cover.width, top), pixels(cover.height, top), 0);
    return images;
}

uint64_t MediaItem::packageImageBytesAtMost(const PackageImage& image, const std::string& head) {
    static const char sig[8] = {char(0x89), 'P', 'N', 'G', '\r', '\n', char(0x1a), '\n'};
    if (head.size() < kPngHeadBytes || head.compare(0, 8, sig, 8) != 0 || head.compare(12, 4, "IHDR") != 0) return 0;
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = v << 8 | uint8_t(head[at + i]);
        return v;
    };
    const uint32_t width = be32(16), height = be32(20);
    const unsigned depth = uint8_t(head[24]);
    if (width == 0 || height == 0 || width > image.maxWidth || height > image.maxHeight || depth > 8) return 0;
    if (image.exactHeight != 0 && height != image.exactHeight) return 0;
    // Each row: a filter byte and four bytes a pixel; deflate's stored blocks add five bytes in
    // 65,535; the chunks' framing and any other chunks fit in the 64 KiB beside.
    const uint64_t raw = uint64_t(height) * (1 + 4 * uint64_t(width));
    return raw + raw / 8192 + 64 * 1024;
}

bool MediaItem::installFromTemporarayFolder(const std::string& folder, const std::string& andAudioFile) {
    // The unpacked folder is ours to remove only when it is one of our temporary folders.
    struct FolderCleanup {
        std::string path;
        ~FolderCleanup() {
            std::string tempBase = Utils::getTempDirPath();
            if (!path.empty() && isInside(path, tempBase)) platform::files::remove(path);
        }
    } cleanup{folder};

    if (fileInResourceBundle()) return false;
    const std::string audioPath = filePath();
    if (audioPath.empty()) return false;  // no usable file name or type
    if (!readyTracksFolder()) return false;
    if (!platform::files::move(andAudioFile, audioPath)) return false;

    // Only this record's own image files are taken; anything else the package held stays in the
    // folder and goes with it.
    const std::string hostLoudness = getLoudnessImageFilePathForScale(Utils::screenScale());
    const std::string spectral = getSpectralPngImageFilePath();
    for (const PackageImage& image : packageImages()) {
        const std::string& dest = image.path;
        std::string from = platform::paths::append(folder, image.fileName);
        if (!isRegularFileNoFollow(from)) continue;
        // A name already taken in the tracks folder is left alone (move refuses to replace).
        if (!platform::files::move(from, dest)) continue;
        if (dest == hostLoudness) setHasLoudnessImage(true);
        if (dest == spectral) setHasSpectralImage(true);
    }
    setShared(true);
    return true;
}
