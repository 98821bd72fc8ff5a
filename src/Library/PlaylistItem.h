// PlaylistItem: one entry of a playlist, pointing at one track. Its identity is the object
// itself: the same track may stand in several entries, and one entry object may stand in two
// playlists ("All Songs" and the current one share the entry made when a track is added).
//
// Threads: the track pointer is guarded by the library's lock (Playlist::libraryLock()).
#pragma once

#include <memory>

#include "Library/MediaItem.h"
#include "platform/foundation/Object.h"

class PlaylistItem;
using PlaylistItemPtr = std::shared_ptr<PlaylistItem>;

class PlaylistItem : public platform::Object {
public:
    explicit PlaylistItem(MediaItemPtr mediaItem) : mediaItem_(std::move(mediaItem)) {}
    static PlaylistItemPtr initWithMediaItem(MediaItemPtr mediaItem) {
        return std::make_shared<PlaylistItem>(std::move(mediaItem));
    }
    static PlaylistItemPtr playlistItemWithMediaItem(MediaItemPtr mediaItem) {
        return initWithMediaItem(std::move(mediaItem));
    }
    std::string className() const override { return "PlaylistItem"; }

    MediaItemPtr mediaItem() const;
    void setMediaItem(MediaItemPtr mediaItem);

private:
    MediaItemPtr mediaItem_;
};
