// TransferImports: the songs that reach the desktop-transfer server as audio files. Each is
// imported into the library as an audio file copied into the documents folder is
// (MediaItemImporter: analysed, titled from its tags or else its name, not imported again when
// the library holds its bytes), and the screen hears of its end: "SongDone", or "SongFailed" with
// the import's "errorMessage". A description that the desktop program sends afterwards for the
// same file name (TransferredMedia) is applied to the track that import made, at once when the
// import has ended, else when it ends: its title, artist, tempo and first common beat, and the
// desktop program's beats file and covers where the import made none. The track keeps its own
// identity, audio, duration and analysis images.
//
// A song is parked (MyHTTPConnection) before the sender is answered, and stays parked until its
// import has ended: an import cancelled (the run ending, the user's cancel) or cut off with the
// process (SIGKILL, a power cut) leaves it there, and the next start imports it
// (resumeInterrupted), so that no song that was sent whole is ever lost.
//
// Threads: import() and describe() run on the server's HTTP worker thread, takesFilesOf() on its
// server thread, the imports on the main thread
// and their own; one lock guards the list of uploads.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Networking/TransferredMedia.h"
#include "platform/foundation/Object.h"

class TransferImports {
public:
    enum class Described {
        NoImport,          // no upload of that name is known: the description stands alone
        Pending,           // the import runs: the description is applied when it ends
        Applied,           // applied to the imported track (on the main thread, right after)
        ImportFailed,      // the import failed: there is no track to apply it to
        AlreadyInLibrary,  // the song was in the library already
        OfAnotherTrack,    // the description names another track of the library
        AlreadyDescribed,  // the song's upload had its description already
    };

    // How an import that was waited for ended.
    struct Outcome {
        enum class Kind {
            Stored,     // the song is a track of the library
            Duplicate,  // the library held the song already
            Failed,     // it made no track: text says why ("Failed to import NAME: it is too short: ...")
            Kept,       // it did not end (the run ends, the server stops): the song stays parked
        };
        Kind kind = Kind::Failed;
        std::string text;
    };

    // Imports the file at path: it has the name it was uploaded with and lies alone in a folder
    // of its own inside the tracks folder, which goes once the import has ended. sender: the
    // object of the notifications.
    static void import(const std::string& path, platform::ObjectPtr sender);
    // import(), then waits for the import's end (which the main thread delivers), or for
    // stopWaiting(), so that the sender is answered with how it ended. Never on the main thread.
    static Outcome importAndWait(const std::string& path, platform::ObjectPtr sender);
    // true: ends the waits of importAndWait() under way and lets none begin (a server that stops
    // must not wait for the main thread, which stops it); false (a server starts): they wait again.
    static void stopWaiting(bool stop);
    // What the peer and the screen are told of a song whose import failed with error (the
    // importer's "Failed to import track: it is too short: ..."): "Failed to import NAME: ...".
    static std::string failureText(const std::string& name, const std::string& error);
    // A description for the uploaded audio file of this name (the latest such upload).
    static Described describe(const std::string& audioFileName, const TransferredMedia::Description& description);
    // Whether the desktop program's other files of a song uploaded as baseName.<type> (images,
    // beats file, package) are still taken for it: its import runs, or made a track that its
    // description has not reached yet. A song whose import fails or finds the song in the library
    // already takes none, and those sent for it are removed.
    static bool takesFilesOf(const std::string& baseName);
    // Uploads whose import has not ended yet.
    static size_t running();
    // Main thread, at start, once the library is loaded and before the server can run (nothing in
    // the incoming folder is then this run's): imports each song an earlier run parked and did
    // not finish importing, and removes its partial uploads (bytes not all received) and the
    // folders of songs whose import ended before their folder went. Only what the server makes
    // is touched: "<pid>-<n>.part" files, and "<pid>-<n>.song" folders holding one audio file;
    // anything else there is reported and left alone. Answers the number of imports begun.
    // ... and then removes the desktop program's other files (images, beats file, package,
    // description) that were stored for a song whose description never came before the run
    // ended: each such file is listed in the incoming folder when it is stored (noteSideFile) and
    // struck off when its song's description is applied or its song makes no track. Only listed
    // files go, never those of the songs imported now, and never one that a track of the library
    // may own (its base name that of a track, or a byte or two from it, as a damaged record's
    // name may be); each is said in the log.
    static size_t resumeInterrupted();
    // Server thread: the desktop program's file fileName (not audio) was stored in the tracks
    // folder for a song sent whose track has no description yet: it is listed for the next start.
    static void noteSideFile(const std::string& fileName);
    // The name of that list in the incoming folder.
    static constexpr const char* kSideFilesList = "sent-side-files";
};
