// ReceivedMediaItem: installs one song a party guest uploaded: it unpacks the song package into a
// private temporary folder, reads the track description "mediaItem.xml", moves the audio file
// and the track's own images into the tracks folder under names no other track uses, and adds
// the track to the library and to the "WiFi Party" playlist.
//
// What comes from the guest is not trusted: entry and file names are reduced to one plain
// component, the audio type must be one the library plays, only the track's expected images are
// taken (with caps on the package's entries and size), texts that are only white space become
// empty, and of the votes in the package only the sender's own like is kept. A song whose
// identity (fileHash) the library already holds uses the existing track and moves nothing. The
// unpack folder is removed whatever happens, and every failure has a text for the guest.
//
// Threads: runs on the party server's HTTP worker thread, one install at a time; the library is changed under its lock, and its
// notifications reach their observers on the main thread.
#pragma once

#include <string>

#include "Library/MediaItem.h"

class ReceivedMediaItem {
public:
    // Caps on a song package.
    static constexpr size_t kMaxPackageEntries = 16;
    static constexpr uint64_t kMaxPackageBytes = 64ull * 1024 * 1024;

    ReceivedMediaItem(std::string zipFilePath, std::string audioFilePath);  // initWithZipFilePath
    ~ReceivedMediaItem();

    // Does the whole install synchronously; succeeded(), errorMessage() and mediaItem() tell how
    // it went.
    void begingAddingMediaItem();

    bool succeeded() const { return succeeded_; }
    const std::string& errorMessage() const { return errorMessage_; }
    // The track in the library (the existing one for a known song); none after a failure.
    MediaItemPtr mediaItem() const { return mediaItem_; }

    // Reads a package's track description with only the sender's own like kept and blank texts
    // emptied; none with "XML parsing failure:<reason>" in *error.
    static MediaItemPtr parseMediaItemXml(const std::string& path, std::string* error);
    // A base name for the track's files that no file in folder and no library track uses yet:
    // base, else "base-2", "base-3", ...
    static std::string collisionFreeBaseName(const std::string& base, const std::string& folder);

private:
    bool install();
    void fail(std::string text);

    std::string zipFilePath_, audioFilePath_;
    std::string tempFolder_;
    MediaItemPtr mediaItem_;
    bool succeeded_ = false;
    std::string errorMessage_;
};
