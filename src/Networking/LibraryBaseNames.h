// LibraryBaseNames: the base names of the library's tracks (the names their files are made from),
// gathered in one pass, for the desktop transfer's checks of a file name against every track: a
// name is then looked up in the set, at each of its dots, instead of the library being scanned
// again for each.
//
// Threads: any; the library locks itself while its tracks are listed.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

class Playlists;

class LibraryBaseNames {
public:
    // The tracks of library that have files of their own (not the bundled demonstration tracks).
    explicit LibraryBaseNames(const Playlists* library);
    bool contains(std::string_view base) const { return names_.count(std::string(base)) > 0; }
    // Whether fileName is base + "." + more for a base of the set ("My.Song.cover.png" for
    // "My.Song"): a file of one of the tracks.
    bool namesFileOfATrack(std::string_view fileName) const;
    // Whether a track's base name is base or a byte or two from it (a letter changed, a byte
    // added, lost, or written as two): the name of a record whose file name is damaged may be
    // base, and base's files are then that track's.
    bool mayBeNameOf(std::string_view base) const;

private:
    std::unordered_set<std::string> names_;
};
