/*
 * Builds the playlist's song count and a song's submitter line as display strings, from its
 * arguments alone.
 */
#include "Networking/Party/PlaylistBrowserText.h"

#include "Library/MediaItem.h"

std::string playlistSongCountText(size_t count) {
    if (count == 1) return "One song";
    return std::to_string(count) + " songs";
}

std::string playlistAddedByText(const MediaItem& item) {
    std::string user = item.userName();
    return user.empty() ? std::string("Added by the party DJ") : "Added by " + user;
}
