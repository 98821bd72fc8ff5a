/*
 * Answers questions about one audio file from a single read of its tags. Accessors for audio,
 * duration and common metadata go through load first, so whichever caller comes first pays for the
 * read and later ones get the stored facts. The metadata format and file type come from the path
 * alone.
 */
#include "platform/media/MediaAsset.h"

#include <mutex>

#include "platform/foundation/RunLoop.h"
#include "platform/media/MediaLibraryItem.h"
#include "platform/media/TagReader.h"

namespace platform::media {

std::shared_ptr<MediaAsset> MediaAsset::assetWithURL(const std::string& url) {
    std::string path = pathForURL(url);
    if (path.empty()) return nullptr;
    return std::shared_ptr<MediaAsset>(new MediaAsset(std::move(path)));
}

void MediaAsset::load() {
    // Callers that arrive during the read block until it ends, which is why the fields need no
    // lock afterwards.
    std::call_once(loaded_, [this] {
        FileTags t = readFileTags(path_);
        hasAudio_ = t.audioChannels > 0;
        durationSec_ = hasAudio_ ? t.durationSec.value_or(0) : 0;
        common_ = Value::dict();
        if (!t.title.empty()) common_.set("title", t.title);
        if (!t.artist.empty()) common_.set("artist", t.artist);
        if (t.hasArtwork)
            if (auto art = readArtwork(path_)) common_.set("artwork", std::move(*art));
    });
}

void MediaAsset::loadTracksAsynchronously(std::function<void()> done) {
    // The read itself runs here on the calling thread; only done is deferred.
    load();
    performOnMainThread(std::move(done), false);
}

bool MediaAsset::hasAudioTrack() {
    load();
    return hasAudio_;
}

double MediaAsset::durationSec() {
    load();
    return durationSec_;
}

std::vector<std::string> MediaAsset::availableMetadataFormats() {
    if (isMP3Path(path_)) return {kMetadataFormatID3};
    if (isMPEG4Path(path_)) return {kMetadataFormatiTunes};
    return {};
}

Value MediaAsset::commonMetadata() {
    load();
    return common_;
}

std::string MediaAsset::fileType() const { return lowerExtension(path_); }

}  // namespace platform::media
