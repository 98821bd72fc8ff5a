// MediaItem: the track package a party guest sends, and its installation on the party host.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Library/MediaItem.h"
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
    const double hostScale = Utils::screenScale();
    const std::string hostLoudness = getLoudnessImageFilePathForScale(hostScale);
    const std::string spectral = getSpectralPngImageFilePath();
    std::vector<std::string> wanted = {spectral, getLoudnessImageFilePathForScale(1.0),
                                       getLoudnessImageFilePathForScale(2.0), hostLoudness,
                                       getSquareCoverImageFilePath()};
    std::vector<std::string> done;
    for (const auto& dest : wanted) {
        if (dest.empty() || std::find(done.begin(), done.end(), dest) != done.end()) continue;
        done.push_back(dest);
        std::string from = platform::paths::append(folder, platform::paths::lastComponent(dest));
        if (!isRegularFileNoFollow(from)) continue;
        // A name already taken in the tracks folder is left alone (move refuses to replace).
        if (!platform::files::move(from, dest)) continue;
        if (dest == hostLoudness) setHasLoudnessImage(true);
        if (dest == spectral) setHasSpectralImage(true);
    }
    setShared(true);
    return true;
}
