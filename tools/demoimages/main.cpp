// Makes the built-in demo tracks' loudness images (both scales) and spectral strips with the
// application's own analysis, the calls an import makes, and writes them beside the tracks in the
// built resources folder under the names the decks look for.
//
// Usage: qv_demo_images RESOURCES_FOLDER WORK_FOLDER
// The work folder stands in for the documents folder: the strip's raw copy is written there (the
// application remakes its own copy from the strip on first use) and the folder is removed after.

#include <cstdio>
#include <memory>
#include <string>

#include "Library/AnalysisFileProvider.h"
#include "Library/LoudnessBar.h"
#include "Library/MediaItem.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"

namespace {

// The track is read from the resources folder; the images are made in the work folder's tracks
// folder as an import makes them, then copied beside the track.
bool analyse(const MediaItemPtr& item, const std::string& path, platform::Size size, const std::string& resources) {
    for (double scale : {1.0, 2.0}) {
        std::shared_ptr<AnalysisFileProvider> provider;
        if (AnalysisFileProvider::open(path, provider) != 0 || item->createLoudnessImage(*provider, size, scale) != 0) {
            std::fprintf(stderr, "qv_demo_images: no loudness image for %s\n", path.c_str());
            return false;
        }
    }
    std::shared_ptr<AnalysisFileProvider> provider;
    if (AnalysisFileProvider::open(path, provider) != 0 || !item->createSpectralImage(*provider)) {
        std::fprintf(stderr, "qv_demo_images: no spectral strip for %s\n", path.c_str());
        return false;
    }
    for (const std::string& made : {item->getLoudnessImageFilePathForScale(1.0), item->getLoudnessImageFilePathForScale(2.0),
                                    item->getSpectralPngImageFilePath()}) {
        const std::string target = platform::paths::append(resources, platform::paths::lastComponent(made));
        platform::files::remove(target);
        if (!platform::files::copy(made, target)) {
            std::fprintf(stderr, "qv_demo_images: cannot write %s\n", target.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qv_demo_images RESOURCES_FOLDER WORK_FOLDER\n");
        return 2;
    }
    const std::string resources = argv[1];
    const std::string work = argv[2];
    platform::RunLoop::setMainThread();
    platform::paths::setResourcesFolder(resources);
    platform::paths::setDocumentsFolder(work);
    platform::files::createDirectory(MediaItem::documentsPath());

    std::string error;
    auto root = platform::plist::readFile(platform::paths::append(resources, "BuiltinTracks.plist"), &error);
    if (!root || !root->isArray()) {
        std::fprintf(stderr, "qv_demo_images: cannot read BuiltinTracks.plist: %s\n", error.c_str());
        return 1;
    }
    // The pro DJ screen's bar (the tablet's size); the decks scale it to the phone's bar.
    const platform::Size size = LoudnessBar::loudnessImageSizeForPlatform();
    int made = 0, failed = 0;
    for (const platform::Value& d : *root->asArray()) {
        const platform::Value* fileName = d.get("fileName");
        if (!fileName) continue;
        auto item = MediaItem::init();
        item->setFileName(fileName->stringOr(""));
        const platform::Value* suffix = d.get("fileSuffix");
        item->setFileType(suffix ? suffix->stringOr("m4a") : std::string("m4a"));
        const std::string track = platform::paths::append(resources, item->audioFileName());
        if (analyse(item, track, size, resources))
            ++made;
        else
            ++failed;
    }
    platform::files::remove(work);
    std::printf("qv_demo_images: %d demo track%s analysed\n", made, made == 1 ? "" : "s");
    return failed == 0 ? 0 : 1;
}
