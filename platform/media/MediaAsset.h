// MediaAsset: an audio file seen as an asset (the AVURLAsset stand-in): whether it holds audio,
// its duration, which metadata formats it carries and its common metadata (title, artist,
// artwork). Made from a "file://" URL (a music-library item's asset URL) or an absolute path.
//
// Thread safety: the facts are read once, when the asset is loaded; afterwards the object is
// immutable. loadTracksAsynchronously may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace platform::media {

class MediaAsset : public Object {
public:
    static constexpr const char* kMetadataFormatID3 = "org.id3";
    static constexpr const char* kMetadataFormatiTunes = "com.apple.itunes";

    // nullptr when the URL names no local file path.
    static std::shared_ptr<MediaAsset> assetWithURL(const std::string& url);
    std::string className() const override { return "AVURLAsset"; }

    const std::string& path() const { return path_; }
    // Reads the file's facts (once) and then calls done on the main thread, queued.
    void loadTracksAsynchronously(std::function<void()> done);
    // Reads the facts now, on the calling thread (once).
    void load();

    bool hasAudioTrack();
    // 0 when unknown or when the file holds no audio.
    double durationSec();
    // kMetadataFormatID3 for MP3 files, kMetadataFormatiTunes for MPEG-4 files; none otherwise.
    std::vector<std::string> availableMetadataFormats();
    // Common metadata: "title" and "artist" (texts, only when not empty), "artwork" (data).
    Value commonMetadata();
    // Lower-case extension of the file: the real type an export of it has.
    std::string fileType() const;

private:
    explicit MediaAsset(std::string path) : path_(std::move(path)) {}
    std::string path_;
    std::once_flag loaded_;
    bool hasAudio_ = false;
    double durationSec_ = 0;
    Value common_;
};

using MediaAssetPtr = std::shared_ptr<MediaAsset>;

}  // namespace platform::media
