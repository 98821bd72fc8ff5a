#include "Networking/TransferredMedia.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Library/Playlists.h"
#include "Library/TrackNumbers.h"
#include "Networking/TransferImports.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/XmlParser.h"

namespace files = platform::files;
namespace paths = platform::paths;

const std::vector<std::string>& TransferredMedia::supportedAudioFileExtensions() {
    static const std::vector<std::string> exts = {"wav", "wave", "m4a", "mp3", "mp4", "caf", "alac", "aif", "aiff"};
    return exts;
}

bool TransferredMedia::isSupportedAudioFileExtension(const std::string& ext) {
    std::string lower = ext;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const auto& exts = supportedAudioFileExtensions();
    return std::find(exts.begin(), exts.end(), lower) != exts.end();
}

void TransferredMedia::capText(std::string& text) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
        if (chars++ == kMaxTextCharacters) {
            text.resize(i);
            return;
        }
    }
}

namespace {

// Why a file that was to be audio is not, in words: what the reader's status means for a file a
// peer sent (the reader's own explanation where it has one).
std::string whyNotAudio(platform::OSStatus status, const std::string& readerError) {
    if (!readerError.empty()) return readerError;
    switch (status) {
        case platform::kAudioErrFileOpen: return "its bytes are in no audio format the library reads";
        case platform::kAudioErrUnsupported: return "it holds no sound of a kind the library decodes";
        case platform::kAudioErrDecode: return "its sound is damaged and does not decode";
        case platform::kAudioErrRead: return "it could not be read from the disk";
    }
    return platform::statusDescription(status);
}

}  // namespace

bool TransferredMedia::isPlayableAudio(const std::string& path, std::string* why) {
    auto size = files::size(path);
    if (!size || *size == 0 || !files::isRegularFile(path)) {
        *why = "is empty";
        return false;
    }
    platform::AudioFileReader reader;
    if (platform::OSStatus s = reader.open(path); s != 0) {
        *why = "does not open as audio: " + whyNotAudio(s, reader.error());
        return false;
    }
    std::vector<int16_t> frames(2 * 1024);
    uint32_t count = 1024;
    platform::OSStatus s = reader.read(&count, frames.data());
    if (s != 0 || count == 0) {
        *why = s == 0 ? "holds no sound" : "decodes to no sound: " + whyNotAudio(s, "");
        return false;
    }
    return true;
}

TransferredMediaPtr TransferredMedia::initWithDataFile(const std::string& xmlFileName) {
    auto t = std::make_shared<TransferredMedia>();
    t->xmlFileName_ = xmlFileName;
    return t;
}

const char* TransferredMedia::describe(Result r) {
    switch (r) {
        case Result::Added: return "added";
        case Result::NotWellFormed: return "the description is not well-formed XML";
        case Result::UnsupportedType: return "the description names no supported audio type";
        case Result::MissingAudio: return "the track's audio file has not been uploaded";
        case Result::AlreadyInLibrary: return "the track is already in the library";
        case Result::OfAnotherTrack: return "the description names another track of the library";
        case Result::NoLibrary: return "the library is not ready";
        case Result::Pending: return "applied once the track's audio is imported";
        case Result::ImportFailed: return "the track's audio could not be imported";
        case Result::AlreadyDescribed: return "the track is described already: its description was applied before";
    }
    return "";
}

bool TransferredMedia::parse(const std::string& path, Description& into) {
    auto bytes = files::read(path);
    if (!bytes) return false;
    platform::XmlParser parser(std::move(*bytes));
    parser.onStartElement = [this](const std::string&, const platform::XmlParser::Attributes&) {
        currentString_.clear();
        textTooLong_ = false;
        storingCharacters_ = true;
    };
    // A text is cut where it enters: what is kept of it is collected, no more (a character takes
    // at most 4 bytes).
    static constexpr size_t kMaxCollected = 4 * kMaxTextCharacters + 4;
    static_assert(kMaxCollected > kMaxIdBytes);
    parser.onCharacters = [this](std::string_view text) {
        if (!storingCharacters_) return;
        size_t room = kMaxCollected - std::min(currentString_.size(), kMaxCollected);
        if (text.size() > room) textTooLong_ = true;
        currentString_.append(text.substr(0, room));
    };
    parser.onEndElement = [this, &into](const std::string& name) {
        std::string s = currentString_;
        // An identity that was cut would be another identity: too long, it is none.
        if (name == "fileHash" && (textTooLong_ || s.size() > kMaxIdBytes)) s.clear();
        capText(s);
        textTooLong_ = false;
        if (name == "title") into.title = s;
        else if (name == "artist") into.artist = s;
        else if (name == "duration") {
            // A length no track may have (not a number, infinite, negative) is none.
            double seconds = double(std::strtof(s.c_str(), nullptr));
            if (tracknumbers::isAcceptableDuration(seconds)) into.duration = seconds;
        }
        else if (name == "bpm1") {
            // A tempo no track may have (not a number, none, beyond the editor's range) is none.
            float bpm = std::strtof(s.c_str(), nullptr);
            if (MediaItem::isAcceptableBpm(bpm)) into.bpm = bpm;
        }
        else if (name == "fcb") into.firstCommonBeat = tracknumbers::beatIndexFromText(s);
        else if (name == "fileExt") into.fileType = s;
        else if (name == "fileHash") into.fileHash = s;
        storingCharacters_ = false;
    };
    return parser.parse();
}

std::optional<TransferredMedia::Description> TransferredMedia::read(const std::string& path) {
    Description d;
    if (!TransferredMedia().parse(path, d)) return std::nullopt;
    return d;
}

TransferredMedia::Result TransferredMedia::process() {
    std::string folder = MediaItem::documentsPath();
    size_t dot = xmlFileName_.rfind('.');
    std::string base = dot == std::string::npos ? xmlFileName_ : xmlFileName_.substr(0, dot);

    Description d;
    bool wellFormed = parse(paths::append(folder, xmlFileName_), d);
    done_ = true;
    if (!wellFormed) {
        error_ = true;
        return Result::NotWellFormed;
    }
    // The audio file must be one the decks can play: a track without it would fail on every load.
    std::string ext = d.fileType.value_or("");
    if (ext.empty() || !isSupportedAudioFileExtension(ext) || !paths::isSafeComponent(ext)) return Result::UnsupportedType;
    audioFileName_ = base + "." + ext;

    // The audio uploaded before it was imported on its own: the description is that track's.
    switch (TransferImports::describe(base + "." + ext, d)) {
        case TransferImports::Described::Applied: return Result::Added;
        case TransferImports::Described::Pending: return Result::Pending;
        case TransferImports::Described::ImportFailed: return Result::ImportFailed;
        case TransferImports::Described::AlreadyInLibrary: return Result::AlreadyInLibrary;
        case TransferImports::Described::OfAnotherTrack: return Result::OfAnotherTrack;
        case TransferImports::Described::AlreadyDescribed: return Result::AlreadyDescribed;
        case TransferImports::Described::NoImport: break;
    }

    // Otherwise the audio lies in the tracks folder under the description's name.
    mediaItem_ = MediaItem::init();
    MediaItemPtr item = mediaItem_;
    item->setFileName(base);
    item->setFileInResourceBundle(false);
    bool loudness = false, loudness2x = false;
    item->getLoudnessImageFilePathForScale(1.0, &loudness);
    item->getLoudnessImageFilePathForScale(2.0, &loudness2x);
    // The loudness strip is drawn from its image; a track whose image never arrived must not
    // claim one.
    item->setHasLoudnessImage(loudness || loudness2x);
    item->setHasSpectralImage(files::exists(paths::append(folder, base + ".si.png")));
    item->setHasBeatsFile(files::exists(paths::append(folder, base + ".html")));
    if (d.title) item->setTitle(d.title->empty() ? std::string("Unknown Title") : *d.title);
    if (d.artist) item->setArtist(d.artist->empty() ? std::string("Unknown Artist") : *d.artist);
    if (d.duration) item->setDuration(*d.duration);
    if (d.bpm) item->setBpm(*d.bpm);
    if (d.firstCommonBeat) item->setFirstCommonBeat(*d.firstCommonBeat);
    item->setFileType(ext);
    if (d.fileHash && !d.fileHash->empty()) item->setFileHash(*d.fileHash);
    if (!files::exists(paths::append(folder, base + "." + ext))) return Result::MissingAudio;

    auto library = Playlists::appPlaylists();
    if (!library) return Result::NoLibrary;
    if (library->getMediaItemForFileHash(item->fileHash())) return Result::AlreadyInLibrary;
    item->createSpectralImageBmpFile();
    // Written by the library's save thread, with whatever else arrives meanwhile.
    if (!library->addMediaItem(item, false)) return Result::AlreadyInLibrary;
    return Result::Added;
}
