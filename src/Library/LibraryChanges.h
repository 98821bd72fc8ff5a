// The library's change count: one more for every change to what a saved library holds (a
// track record's stored fields, a playlist's entries, name or deck positions, the library's
// tracks, playlists, current playlist and the imports it keeps out of its file). A save whose
// snapshot would be taken at the count its last written snapshot was taken at has nothing new
// to write, so an unchanged library is neither copied nor encoded again (a large library's
// settings saves and the exit's save).
//
// Every change counts after it is made (a snapshot that reads the count first and misses the
// change sees a higher count next time); the count is shared by every library of the process,
// so a change to another one only costs a save that is not skipped.
#pragma once

#include <atomic>
#include <cstdint>

inline std::atomic<uint64_t> gLibraryChangeCount{0};

inline void noteLibraryChange() { gLibraryChangeCount.fetch_add(1); }
inline uint64_t libraryChangeCount() { return gLibraryChangeCount.load(); }
