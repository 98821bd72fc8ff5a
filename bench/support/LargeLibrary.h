// A large library written for the start-up benchmarks: every record with an audio file of its own
// in the tracks folder, as a real library has (the load and its clean-up look at those files).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Value.h"

namespace qvbench {

// A playlist's stored form, with no deck entries.
inline platform::Value storedPlaylist(const std::string& name, platform::Value entries) {
    platform::Value p = platform::Value::dict();
    p.set("name", name);
    p.set("items", std::move(entries));
    p.set("channel1TrackIdx", int64_t(-1));
    p.set("channel2TrackIdx", int64_t(-1));
    return p;
}

// Writes docs/"playlists.bin": `tracks` records, all in "All Songs" and the first ten in "My
// Playlist" (the current one), then what `morePlaylists` adds to the list of playlists (it is
// given that list and the records' hashes in order). Each record's audio is a hard link in
// docs/tracks to a file `makeAudio` makes; a file system allows only so many links to one file
// (ext4: 65,000), so a fresh one is made every 50,000 tracks. The records name `artists` artists in
// turn.
inline void writeLargeLibrary(const std::string& docs, int tracks,
                              const std::function<void(const std::string& path)>& makeAudio,
                              const std::function<void(platform::Value& playlists, const platform::Value& hashes)>&
                                  morePlaylists = {},
                              int artists = 400) {
    using platform::Value;
    const std::string folder = docs + "/tracks";
    platform::files::createDirectory(folder, true, 0700);
    std::string audio;
    Value records = Value::array(), all = Value::array(), mine = Value::array();
    for (int i = 0; i < tracks; ++i) {
        if (i % 50000 == 0) {
            audio = folder + "/audio-" + std::to_string(i / 50000) + ".source";
            makeAudio(audio);
        }
        std::string uuid = platform::newUuid();
        std::string file = folder + "/" + uuid + ".wav";
        if (link(audio.c_str(), file.c_str()) != 0) std::perror("link");
        Value d = Value::dict();
        d.set("title", "Song number " + std::to_string(i));
        d.set("artist", "Artist " + std::to_string(i % artists));
        d.set("fileName", uuid);
        d.set("fileSuffix", std::string("wav"));
        d.set("dateCreated", platform::Date::now());
        d.set("fileHash", uuid);
        d.set("fileInResourceBundle", false);
        d.set("hasLoudnessImage", false);
        d.set("hasBeatsFile", false);
        d.set("hasSpectralImage", false);
        d.set("duration", 20.0);
        d.set("bpm", 120.0);
        d.set("playCount", int64_t(0));
        d.set("promo", false);
        d.set("dateLastPlayed", platform::Date::distantPast());
        d.set("userCuePointPosition", 0.0);
        d.set("shared", false);
        records.push(std::move(d));
        all.push(uuid);
        if (i < 10) mine.push(uuid);
    }
    Value lists = Value::array();
    lists.push(storedPlaylist("All Songs", all));
    lists.push(storedPlaylist("My Playlist", mine));
    if (morePlaylists) morePlaylists(lists, all);
    Value root = Value::dict();
    root.set("mediaItems", std::move(records));
    root.set("items", std::move(lists));
    root.set("currPlistName", std::string("My Playlist"));
    platform::plist::writeBinaryFile(docs + "/playlists.bin", root, 0600);
}

}  // namespace qvbench
