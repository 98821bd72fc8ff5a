/*
 * Guards an entry's track pointer with the library-wide lock and reports each replacement as a
 * library change.
 */
#include "Library/PlaylistItem.h"

#include "Library/Playlist.h"

MediaItemPtr PlaylistItem::mediaItem() const {
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    return mediaItem_;
}

void PlaylistItem::setMediaItem(MediaItemPtr mediaItem) {
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    mediaItem_ = std::move(mediaItem);
    // A playlist stores its entries' tracks.
    if (mediaItem_) mediaItem_->markInLibrary();
    // Counted for a null track too.
    noteLibraryChange();
}
