// TransferredMedia: reads the XML description that the desktop program uploads last for a track.
// The track's audio file B.<fileExt>, uploaded before it, was imported into the library on its
// own (TransferImports): the description is applied to that track. A description whose audio
// file lies in the tracks folder under its own name instead (stored by an earlier version) builds
// the track's MediaItem from it and adds it to the library. The description's file lies in the
// tracks folder beside the track's other files (same base name B).
//
// Threads: made and processed on the desktop-transfer server's HTTP worker thread; the library is locked by
// itself and posts its notifications on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Library/MediaItem.h"
#include "platform/foundation/Object.h"

class TransferredMedia;
using TransferredMediaPtr = std::shared_ptr<TransferredMedia>;

class TransferredMedia : public platform::Object {
public:
    // How process() ended.
    enum class Result {
        Added,            // the track is in the library
        NotWellFormed,    // the description is not readable XML
        UnsupportedType,  // "fileExt" names no accepted audio type
        MissingAudio,     // the audio file B.<fileExt> is not in the tracks folder
        AlreadyInLibrary, // a track with this "fileHash" is in the library already
        OfAnotherTrack,   // its "fileHash" names another track than the one its audio made
        NoLibrary,        // the library is not loaded
        Pending,          // the audio's import still runs: the description is applied when it ends
        ImportFailed,     // the audio's import failed: nothing to apply the description to
        AlreadyDescribed, // the track its audio made was described already
    };

    // What a description says, its texts capped; absent what it leaves out.
    struct Description {
        std::optional<std::string> title, artist, fileType, fileHash;
        std::optional<double> duration;
        std::optional<float> bpm;
        std::optional<int> firstCommonBeat;
    };

    // The accepted audio file extensions, in the order the desktop program is told them.
    static const std::vector<std::string>& supportedAudioFileExtensions();
    static bool isSupportedAudioFileExtension(const std::string& ext);
    // Whether the file is audio a deck can play: it opens and decodes to at least one frame. The
    // one check of a track's audio that comes from a peer (desktop program, party guest); *why
    // says why not, in words the peer's user reads ("is empty", "does not open as audio: its
    // bytes are in no audio format the library reads").
    static bool isPlayableAudio(const std::string& path, std::string* why);
    // What a peer is told when its track's audio is refused.
    static constexpr const char* kFailedToProcessTrack = "Failed to process track";
    // Texts of a description (title, artist, type, identity) are cut after this many characters,
    // as those of a party guest are.
    static constexpr size_t kMaxTextCharacters = 256;
    // A "fileHash" longer than this is no identity: the track gets a new one.
    static constexpr size_t kMaxIdBytes = 128;
    // Cuts a text after kMaxTextCharacters characters (UTF-8, never inside one).
    static void capText(std::string& text);

    // initWithDataFile: the description's file name (one component, inside the tracks folder).
    static TransferredMediaPtr initWithDataFile(const std::string& xmlFileName);
    std::string className() const override { return "TransferredMedia"; }

    // Reads the description and applies it to the track imported from its audio, or adds the
    // track (see Result).
    Result process();
    // Reads a description file; none when it is not well-formed XML.
    static std::optional<Description> read(const std::string& path);

    const std::string& xmlFileName() const { return xmlFileName_; }
    // The audio file the description is of (its base name and "fileExt"), once process() read it.
    const std::string& audioFileName() const { return audioFileName_; }
    const MediaItemPtr& mediaItem() const { return mediaItem_; }
    bool error() const { return error_; }
    bool done() const { return done_; }
    static const char* describe(Result r);

private:
    bool parse(const std::string& path, Description& into);

    std::string xmlFileName_;
    std::string audioFileName_;
    MediaItemPtr mediaItem_;
    std::string currentString_;
    bool storingCharacters_ = false;
    bool textTooLong_ = false;  // the element's text went on past what is collected
    bool error_ = false;
    bool done_ = false;
};
