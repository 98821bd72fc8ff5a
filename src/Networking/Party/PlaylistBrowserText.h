// The texts the party playlist browser shows for the DJ's playlist and its songs.
#pragma once

#include <cstddef>
#include <string>

class MediaItem;

// "One song" for exactly one, "%d songs" otherwise (also for none).
std::string playlistSongCountText(size_t count);
// "Added by %@" with the song's submitter, "Added by the party DJ" when it has none.
std::string playlistAddedByText(const MediaItem& item);
