// MediaLibraryItem: one song of the device music library stand-in (the music folder), as a
// snapshot of its properties when the library last read it. A later change (a new rating, a
// play, a changed file) makes a new item object; holders of an old one keep what they saw.
//
// Thread safety: immutable after construction; shareable across threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace platform::media {

struct MediaItemProperties {
    uint64_t persistentID = 0;  // stable across runs and renames; never 0 for a listed song
    std::string title;
    std::string artist;
    std::string albumTitle;
    std::string genre;
    std::optional<double> playbackDurationSec;  // absent when the file's stream cannot be read
    std::optional<double> beatsPerMinute;
    uint32_t rating = 0;  // 0-5 stars
    uint32_t playCount = 0;
    std::optional<Date> lastPlayedDate;
    std::string filePath;  // absolute path of the file in the music folder
    // "file://" URL of a readable, unprotected file; empty for a protected item (an ".m4p", or a
    // file that cannot be read), which therefore cannot be exported.
    std::string assetURL;
    bool hasArtwork = false;
};

class MediaLibraryItem : public Object {
public:
    explicit MediaLibraryItem(MediaItemProperties p) : p_(std::move(p)) {}
    std::string className() const override { return "MPMediaItem"; }

    uint64_t persistentID() const { return p_.persistentID; }
    const std::string& title() const { return p_.title; }
    const std::string& artist() const { return p_.artist; }
    const std::string& albumTitle() const { return p_.albumTitle; }
    const std::string& genre() const { return p_.genre; }
    std::optional<double> playbackDuration() const { return p_.playbackDurationSec; }
    std::optional<double> beatsPerMinute() const { return p_.beatsPerMinute; }
    uint32_t rating() const { return p_.rating; }
    uint32_t playCount() const { return p_.playCount; }
    std::optional<Date> lastPlayedDate() const { return p_.lastPlayedDate; }
    const std::string& filePath() const { return p_.filePath; }
    const std::string& assetURL() const { return p_.assetURL; }
    bool hasAssetURL() const { return !p_.assetURL.empty(); }
    bool isProtected() const { return p_.assetURL.empty(); }
    bool hasArtwork() const { return p_.hasArtwork; }
    const MediaItemProperties& properties() const { return p_; }

    // The embedded picture (PNG or JPEG bytes), read from the file now; nullopt without one or
    // for a protected item.
    std::optional<Data> artworkData() const;

    // "<title> - <artist>"-free description for logs.
    std::string describe() const;

private:
    MediaItemProperties p_;
};

using MediaLibraryItemPtr = std::shared_ptr<MediaLibraryItem>;

// file:// URL <-> path, with percent-encoding of everything but unreserved characters and '/'.
std::string fileURLForPath(const std::string& absolutePath);
// The path of a file:// URL or of a plain absolute path; "" for anything else.
std::string pathForURL(const std::string& url);

}  // namespace platform::media
