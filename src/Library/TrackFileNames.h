// TrackFileNames: the files in the tracks folder that a set of records name: each record's audio
// file and the files made from its base name (images, beats file, package, XML, label images).
//
// Two records can name one file: a party guest's old record carrying another track's file name,
// a record copied with another audio type, a damaged library. A record that leaves the library
// takes only the files that no remaining record names; every deletion of a track's files asks one
// of these, built from the library's records (Playlists::deleteFilesNoRecordNames).
//
// Built and asked on one thread; it copies what it needs from the records.
#pragma once

#include <string>
#include <unordered_set>

#include "Library/MediaItem.h"

class TrackFileNames {
public:
    TrackFileNames();
    void add(const MediaItem& record);
    // Whether a record added names the file at path.
    bool names(const std::string& path) const;

private:
    std::string tracksFolder_;
    std::unordered_set<std::string> audioPaths_;  // full paths
    std::unordered_set<std::string> baseNames_;   // in the tracks folder
};
