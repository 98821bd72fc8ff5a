// ReceivedMediaItem: installs one song a party guest uploaded: it unpacks the track description
// "mediaItem.xml" and the track's own images from the song package into a private temporary
// folder, moves the audio file and the images into the tracks folder under names no other track
// uses, adds the track to the library and to the "WiFi Party" playlist, and waits for the
// library's save that lists it.
//
// What comes from the guest is not trusted: entry and file names are reduced to one plain
// component, the audio type must be one the library plays, only the track's expected images are
// taken (PNGs within the pixel sizes the application makes, each no larger than such an image
// may be; nothing else of the package is unpacked, and what is unpacked is weighed against the
// free space before a byte of it is written), texts that are only white space become empty, and
// of the votes in the package only the sender's own like is kept. A song whose identity
// (fileHash) the library already holds uses the existing track and moves nothing. The unpack
// folder is removed whatever happens, and every failure has a text for the guest.
//
// Threads: runs on one of the party server's HTTP worker threads, beside other installs; names
// are taken and the library is changed under its lock, and its notifications reach their
// observers on the main thread.
#pragma once

#include <string>

#include "Library/MediaItem.h"

class ReceivedMediaItem {
public:
    // Caps on a song package: its entries, and its description's size (its texts are cut where
    // they enter, so a long one is taken; what it unpacks to is weighed against the free space
    // first). Its images have the caps of their pixel sizes (MediaItem::packageImages).
    static constexpr size_t kMaxPackageEntries = 16;
    static constexpr uint64_t kMaxDescriptionBytes = 16ull * 1024 * 1024;

    ReceivedMediaItem(std::string zipFilePath, std::string audioFilePath);  // initWithZipFilePath
    ~ReceivedMediaItem();

    // Does the whole install synchronously, up to the library's save that lists the track; succeeded(), errorMessage() and mediaItem() tell how
    // it went.
    void begingAddingMediaItem();

    bool succeeded() const { return succeeded_; }
    const std::string& errorMessage() const { return errorMessage_; }
    // The package would have brought the free space under the storage reserve: nothing of it was
    // unpacked.
    bool refusedForStorage() const { return refusedForStorage_; }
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
    bool refuseForStorage();
    // Waits until the track's record is in the saved library (its staging mark gone), at most
    // kSaveWaitSec; false when it is not by then.
    static bool waitUntilStored(const MediaItemPtr& track);
    static constexpr double kSaveWaitSec = 30.0;

    std::string zipFilePath_, audioFilePath_;
    std::string tempFolder_;
    MediaItemPtr mediaItem_;
    bool succeeded_ = false;
    bool refusedForStorage_ = false;
    std::string errorMessage_;
};
