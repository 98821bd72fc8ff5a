// The revision of a track record's votes, for whoever keeps a copy of what they make (the party's
// playlist reply keeps each track's element): it changes after every vote that changes the
// record's vote sets and is never the same for two such changes; 0 for a record whose votes have
// not changed since it was made. Its stored fields are followed by the library's change count
// (LibraryChanges.h). Any thread.
#pragma once

#include <cstdint>

class MediaItem;

uint64_t mediaItemVoteRevision(const MediaItem& item);
