// iPodLibraryUtils: the N highest rated and the N most played songs of the device music library
// that pass a list of filters (the party guest offers them to a DJ).
//
// Class-wide state: two ordered multimaps (rating -> song, play count -> song) filled from the
// music library on the first query, emptied when the music library posts its change
// notification, and also refilled when the library's modification mark moved since they were
// filled (so a query never answers a library older than its folder, even before the notification
// has reached the main thread).
//
// Threads: queries come from worker threads, the change notification arrives on the main thread;
// all three take one class lock. An exception from a filter releases the lock and reaches the
// caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Library/MPMediaItemDurationFilter.h"
#include "Library/MPMediaItemFilter.h"
#include "Library/MPMediaItemUnprotectedFilter.h"
#include "platform/media/MediaLibrary.h"

class iPodLibraryUtils {
public:
    using Items = std::vector<platform::media::MediaLibraryItemPtr>;
    using Filters = std::vector<MPMediaItemFilterPtr>;

    static MPMediaItemFilterPtr unprotectedItemFilter();
    static MPMediaItemFilterPtr durationFilterForMinimum(double minimumSec, double andMaximumSec);

    // get:topRatedTracksMatchingFilters: and get:topPlayedTracksMatchingFilters:. At most n songs
    // from the greatest key down (equal keys: the last listed first), each passing every filter;
    // songs that fail do not count. No filters (or none at all) accepts every song.
    static Items getTopRatedTracksMatchingFilters(unsigned n, std::optional<Filters> filters);
    static Items getTopPlayedTracksMatchingFilters(unsigned n, std::optional<Filters> filters);

    static void loadMaps();
    // Handler of the music library's change notification: empties both maps.
    static void onMediaLibraryDidChange();

    // The music library the maps are filled from (default: the process-wide one). Tests.
    static void setMediaLibrary(platform::media::MediaLibrary* library);
};
