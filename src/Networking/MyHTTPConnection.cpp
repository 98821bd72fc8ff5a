#include "Networking/MyHTTPConnection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include "Library/Playlists.h"
#include "Networking/LibraryBaseNames.h"
#include "Networking/TransferImports.h"
#include "Networking/TransferredMedia.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"
#include "platform/media/MediaLibrary.h"
#include "platform/net/HttpServer.h"

using platform::net::HttpRequest;
using platform::net::HttpResponse;
using platform::net::HttpResponsePtr;
namespace files = platform::files;
namespace paths = platform::paths;

namespace {

class MyHTTPConnectionSender : public platform::Object {
public:
    std::string className() const override { return "MyHTTPConnection"; }
};

std::string trimmedRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// Uploads of all connections share the ".incoming" folder; names never repeat in one process.
std::atomic<uint64_t> uploadCounter{0};
// Uploads whose file is being received, on every connection.
std::atomic<size_t> underWay{0};

// A size as the screen gives it: "740 KB", "5.3 MB".
std::string sizeText(uint64_t bytes) {
    char text[32];
    if (bytes < 1024 * 1024) std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>((bytes + 1023) / 1024));
    else std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / (1024.0 * 1024.0));
    return text;
}

// Makes a new entry "<pid>-<n><suffix>" of the incoming folder with make, which fails with EEXIST
// when the name is taken: an earlier run that had the same process id may have left it there,
// and its song is still to be imported. Answers its path; "" when none could be made.
std::string makeIncoming(const std::string& incoming, const char* suffix, const std::function<bool(const std::string&)>& make) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string path = paths::append(incoming, std::to_string(::getpid()) + "-" + std::to_string(++uploadCounter) + suffix);
        if (make(path)) return path;
        if (errno != EEXIST) break;
    }
    return "";
}

// Audio the library takes: the types a documents-folder import takes.
bool isTakenAudio(const std::string& extension) {
    return Utils().getSupportedAudioFileTypes().count(platform::asciiLowercase(extension)) > 0;
}

std::string upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The status of a song whose import failed: its own audio (422), unless the failure was this
// system's (the disk, the library's file: 500; the tracks folder away: 503).
int importFailureStatus(const std::string& text) {
    for (const char* ours : {"could not be saved", "cannot be made in the tracks folder", "cannot be read", "is not whole", "No space",
                             "Permission denied", "Input/output error"})
        if (text.find(ours) != std::string::npos) return 500;
    if (text.find("the library is not ready") != std::string::npos || text.find("while the library's tracks lie in it") != std::string::npos) return 503;
    return 422;
}

std::string takenAudioTypes() {
    std::string list;
    for (const auto& type : Utils().getSupportedAudioFileTypes()) list += (list.empty() ? "" : ", ") + type;
    return list;
}

}  // namespace

MyHTTPConnection::MyHTTPConnection() : sender_(std::make_shared<MyHTTPConnectionSender>()) {
    multipartData.reserve(3);
}

MyHTTPConnection::~MyHTTPConnection() { resetUpload(); }

std::string MyHTTPConnection::tracksFolder() const { return server().documentRoot(); }

size_t MyHTTPConnection::uploadsUnderWay() { return underWay.load(); }

bool MyHTTPConnection::isTrackFileName(const std::string& name) {
    // Every split after a non-empty base name: "My.Song.cover.png" is "My.Song" + ".cover.png".
    for (size_t dot = name.find('.', 1); dot != std::string::npos; dot = name.find('.', dot + 1)) {
        const std::string_view rest = std::string_view(name).substr(dot);
        // The staging mark and label images are made here, never sent.
        if (rest == MediaItem::kStagingSuffix || rest.rfind(".cached.", 0) == 0) continue;
        if (MediaItem::isBaseNameFileSuffix(rest)) return true;
    }
    return false;
}

bool MyHTTPConnection::supportsMethod(const std::string&, const std::string&) { return true; }

std::string MyHTTPConnection::fileNameFromDisposition(const std::string& line) {
    static const std::string key = "; filename=";
    size_t at = line.rfind(key);
    if (at == std::string::npos) return "";
    std::string rest = line.substr(at + key.size());
    size_t open = rest.find('"');
    if (open == std::string::npos) return "";
    size_t close = rest.find('"', open + 1);
    if (close == std::string::npos) return "";
    std::string name = rest.substr(open + 1, close - open - 1);
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (!paths::isSafeComponent(name)) return "";
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return "";
    return name;
}

std::string MyHTTPConnection::testPage(const std::string& serverName) {
    std::string page;
    page += "<html><head>";
    page += "<title>Upload a song" + (serverName.empty() ? std::string() : " to " + serverName) + "</title>";
    page += "<style>html {background-color:#eeeeee} body { background-color:#FFFFFF; "
            "font-family:Tahoma,Arial,Helvetica,sans-serif; font-size:18px; margin-left:15%; margin-right:15%; "
            "border:3px groove #006600; padding:15px; } </style>";
    page += "</head><body>";
    page += "<form action=\"\" method=\"post\" enctype=\"multipart/form-data\" name=\"form1\" id=\"form1\">";
    page += "<label>upload file";
    page += "<input type=\"file\" name=\"file\" id=\"file\" />";
    page += "</label>";
    page += "<label>";
    page += "<input type=\"submit\" name=\"button\" id=\"button\" value=\"Submit\" />";
    page += "</label>";
    page += "</form>";
    page += "</body></html>";
    return page;
}

HttpResponsePtr MyHTTPConnection::routeResponse(const std::string& path) const {
    if (path == "/test/") return HttpResponse::data(testPage(server().name()), 200, "text/html; charset=utf-8");
    if (path == "/supportedaudioextensions") {
        std::string list;
        for (const auto& e : TransferredMedia::supportedAudioFileExtensions()) list += (list.empty() ? "" : ",") + e;
        return HttpResponse::data(std::string(kServerName) + ":" + list);
    }
    return HttpResponse::data(kServerName);
}

bool MyHTTPConnection::belongsToAnotherTrack(const std::string& fileName) const {
    auto library = Playlists::appPlaylists();
    return library && LibraryBaseNames(library.get()).namesFileOfATrack(fileName);
}

bool MyHTTPConnection::isTrackOwnFile(const std::string& fileName, std::string* why) const {
    // The description is checked as it is read: one that adds no track is removed.
    if (platform::asciiLowercase(paths::extension(fileName)) == "xml") return true;
    auto library = Playlists::appPlaylists();
    // The library's names gathered once, not once for each split.
    const LibraryBaseNames tracks(library.get());
    std::string named;
    // Every split after a non-empty base name, as isTrackFileName() makes them.
    for (size_t dot = fileName.find('.', 1); dot != std::string::npos; dot = fileName.find('.', dot + 1)) {
        const std::string base = fileName.substr(0, dot);
        if (!MediaItem::isBaseNameFileSuffix(std::string_view(fileName).substr(dot))) continue;
        if (TransferImports::takesFilesOf(base) || tracks.contains(base)) return true;
        if (named.empty()) named = base;
    }
    *why = fileName + " is a file of no track: no track of the library and no song sent is named \"" + named + "\"";
    return false;
}

void MyHTTPConnection::fail(int status, std::string text) {
    if (failStatus_) return;
    failStatus_ = status;
    failText_ = std::move(text);
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
    pending_.clear();
    pending_.shrink_to_fit();
}

void MyHTTPConnection::refuseSong(int status, std::string text, const std::string& shown) {
    if (failStatus_) return;
    QV_WARN("Desktop transfer: %s", text.c_str());
    // The partial file is gone by the time the screen hears of the failure.
    fail(status, text);
    announceFailure(shown.empty() ? text : shown);
}

void MyHTTPConnection::announceFailure(const std::string& text) {
    // No longer under way by the time the screen hears of it.
    if (announced_) --underWay;
    announced_ = false;
    platform::Value info = platform::Value::dict();
    info.set("errorMessage", platform::Value(text));
    Utils::sendNotification(kSongFailed, sender_, info);
}

void MyHTTPConnection::resetUpload() {
    std::string cutOff;
    if (announced_) {
        // The body ended before its end: the sender stopped or the connection closed.
        cutOff = std::string(TransferredMedia::kFailedToProcessTrack) + ": " + fileName_ + cutOffText();
        QV_WARN("Desktop transfer: %s", cutOff.c_str());
    }
    received_ = 0;
    progressPosted_ = 0;
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
    space_.release();
    // Told only once the partial file is gone and its room given back.
    if (announced_) announceFailure(cutOff);
    setRequestContentLength(0);
    multipartData.clear();
    postHeaderOK = false;
    savedFilePath.clear();
    stage_ = Stage::Opening;
    pending_.clear();
    pending_.shrink_to_fit();
    headerBytes_ = 0;
    parts_ = 0;
    fileBytes_ = 0;
    inFilePart_ = false;
    audio_ = false;
    fileName_.clear();
    boundary_.clear();
    delimiter_.clear();
    uploading_ = false;
    failStatus_ = 0;
    failText_.clear();
}

HttpResponsePtr MyHTTPConnection::prepareForBodyWithSize(uint64_t contentLength) {
    resetUpload();
    setRequestContentLength(contentLength);
    auto boundary = HttpRequest::headerParameter(request().header("Content-Type"), "boundary");
    boundary_ = boundary && !boundary->empty() ? *boundary : kDefaultBoundary;
    if (boundary_.size() > HttpRequest::kMaxMultipartBoundaryLength) {
        resetUpload();
        return HttpResponse::data("The multipart boundary is longer than 70 characters\n", 400);
    }
    delimiter_ = "\r\n--" + boundary_;
    uploading_ = true;

    // Refused before a byte is read when its declared length does not fit beside what the
    // uploads under way (here and at a party) may still write; let in, it holds the room of its
    // next bytes only, grown as they come (UploadSpace::roomAhead), so that declared lengths
    // cannot hoard the space.
    std::string folder = tracksFolder();
    if (std::string away; folder == MediaItem::documentsPath() && !MediaItem::readyTracksFolder(&away)) {
        QV_WARN("desktop transfer: an upload is refused: %s", away.c_str());
        resetUpload();
        announceFailure(std::string(TransferredMedia::kFailedToProcessTrack) + ": the tracks folder is away (" + away + ")");
        return HttpResponse::data("The tracks folder is away; uploads wait until it is back\n", 503);
    }
    files::createDirectory(folder);
    if (auto free = UploadSpace::freeSpace(folder)) {
        const uint64_t unpromised = UploadSpace::unpromisedSpace(folder, *free);
        if (unpromised > kFreeSpaceReserve && unpromised - kFreeSpaceReserve > contentLength)
            space_ = UploadSpace::promise(folder, *free, std::min(contentLength, UploadSpace::kRoomAheadBytes), kFreeSpaceReserve);
        if (!space_) {
            resetUpload();
            announceFailure(std::string(TransferredMedia::kFailedToProcessTrack) + ": not enough free space for an upload of " +
                            sizeText(contentLength));
            return HttpResponse::data("Not enough free space for this upload\n", 413);
        }
    }
    return nullptr;
}

void MyHTTPConnection::processBodyData(const uint8_t* data, size_t size) {
    if (uploading_ && !failStatus_ && space_ && !roomFor(size))
        refuseSong(413, "Not enough free space for the rest of this upload",
                   std::string(TransferredMedia::kFailedToProcessTrack) + ": " + (fileName_.empty() ? "an upload" : fileName_) +
                       ": not enough free space for the rest of it");
    space_.consume(size);  // written now, or dropped
    received_ += size;
    if (!uploading_ || failStatus_ || stage_ == Stage::Closed) return;
    pending_.append(reinterpret_cast<const char*>(data), size);
    // The screen follows the file's arrival, a hundredth at a time.
    if (announced_ && requestContentLength() > 0 && (received_ - progressPosted_) * 100 >= requestContentLength()) {
        progressPosted_ = received_;
        platform::Value info = platform::Value::dict();
        info.set("name", platform::Value(fileName_));
        info.set("received", platform::Value(int64_t(received_)));
        info.set("total", platform::Value(int64_t(requestContentLength())));
        Utils::sendNotification(kTransferProgress, sender_, info);
    }
    for (bool more = true; more && !failStatus_;) {
        switch (stage_) {
        case Stage::Opening: more = readOpening(); break;
        case Stage::AfterDelimiter: more = readAfterDelimiter(); break;
        case Stage::Headers: more = readHeaders(); break;
        case Stage::Part: more = readPart(); break;
        case Stage::Closed: pending_.clear(); more = false; break;
        }
    }
}

bool MyHTTPConnection::roomFor(size_t size) {
    const uint64_t toCome = requestContentLength() > received_ ? requestContentLength() - received_ : 0;
    const std::string folder = tracksFolder();
    return UploadSpace::roomAhead(space_, size, toCome, [&](uint64_t more) {
        auto free = UploadSpace::freeSpace(folder);
        return !free || space_.grow(more, *free, kFreeSpaceReserve);
    });
}

// The body begins with its first delimiter line ("--" boundary, then a line break).
bool MyHTTPConnection::readOpening() {
    const std::string first = delimiter_.substr(2);
    size_t have = std::min(pending_.size(), first.size());
    if (pending_.compare(0, have, first, 0, have) != 0) {
        fail(400, "The body is not a multipart body with boundary \"" + boundary_ + "\"");
        return false;
    }
    if (have < first.size()) return false;
    pending_.erase(0, first.size());
    stage_ = Stage::AfterDelimiter;
    return true;
}

// After a delimiter: "--" ends the body; otherwise white space may come before the line break
// that opens the next part's header block.
bool MyHTTPConnection::readAfterDelimiter() {
    if (pending_.size() < 2) return false;
    if (pending_.compare(0, 2, "--") == 0) {
        stage_ = Stage::Closed;
        pending_.clear();
        return false;
    }
    size_t at = pending_.find_first_not_of(" \t");
    if (at == std::string::npos) {
        if (pending_.size() > 256) fail(400, "A delimiter line does not end");
        pending_.clear();
        return false;
    }
    if (pending_.size() - at < 2) return false;
    if (pending_.compare(at, 2, "\r\n") != 0) {
        fail(400, "A delimiter is followed by something else than a line break");
        return false;
    }
    pending_.erase(0, at + 2);
    if (++parts_ > kMaxParts) {
        fail(400, "The body has too many parts");
        return false;
    }
    multipartData.clear();
    headerBytes_ = 0;
    stage_ = Stage::Headers;
    return true;
}

bool MyHTTPConnection::readHeaders() {
    for (;;) {
        size_t nl = pending_.find("\r\n");
        if (nl == std::string::npos) {
            if (headerBytes_ + pending_.size() > kMaxPartHeaderBytes) fail(400, "The part header is too long");
            return false;
        }
        headerBytes_ += nl + 2;
        if (headerBytes_ > kMaxPartHeaderBytes) {
            fail(400, "The part header is too long");
            return false;
        }
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 2);
        if (line.empty()) {
            beginPart();
            return !failStatus_;
        }
        multipartData.push_back(std::move(line));
    }
}

// A part's header block was read: the part with a file name is the file; any other is dropped.
void MyHTTPConnection::beginPart() {
    std::optional<std::string> disposition;
    for (const auto& line : multipartData)
        if (platform::asciiLowercase(line).rfind("content-disposition:", 0) == 0) disposition = line;
    const bool namesFile =
        disposition && HttpRequest::headerParameter(trimmedRight(disposition->substr(disposition->find(':') + 1)), "filename");
    stage_ = Stage::Part;
    inFilePart_ = false;
    if (!namesFile) return;
    if (postHeaderOK) {
        fail(400, "The body holds more than one file");
        return;
    }
    std::string name = fileNameFromDisposition(*disposition);
    if (name.empty()) {
        fail(400, "The part names no usable file");
        return;
    }
    fileName_ = name;
    const std::string extension = paths::extension(name);
    if (!isTakenAudio(extension) && platform::media::MediaLibrary::isAudioFileExtension(extension)) {
        // Kept, it would be audio that no track lists and no import takes.
        std::string why = std::string(TransferredMedia::kFailedToProcessTrack) + ": " + name + " is " + upper(extension) +
                          " audio, which the library does not take";
        refuseSong(415, why + " (it takes " + takenAudioTypes() + ")", why);
        return;
    }
    audio_ = isTakenAudio(extension);
    if (!audio_ && !isTrackFileName(name)) {
        // Kept, it would lie in the tracks folder as no track's file, for good.
        refuseSong(415, name + " is not a file of a track (its audio, images, beats file, package or description)",
                   std::string(TransferredMedia::kFailedToProcessTrack) + ": " + name + " is not a file of a track");
        return;
    }
    if (std::string why; !audio_ && !isTrackOwnFile(name, &why)) {
        // Kept, it would lie in the tracks folder as no track's file, for good.
        refuseSong(422, why, std::string(TransferredMedia::kFailedToProcessTrack) + ": " + why);
        return;
    }
    if (platform::asciiLowercase(extension) == "xml" && requestContentLength() > kMaxDescriptionBytes + kMaxPartHeaderBytes) {
        refuseSong(413, name + " is larger than any track description (" + sizeText(requestContentLength()) + ", where one takes at most " +
                            sizeText(kMaxDescriptionBytes) + ")",
                   std::string(TransferredMedia::kFailedToProcessTrack) + ": " + name + " is larger than any track description");
        return;
    }
    savedFilePath = paths::append(tracksFolder(), name);
    if (!audio_ && files::exists(savedFilePath) && belongsToAnotherTrack(name)) {
        refuseSong(409, "A track in the library already has the file " + name,
                   std::string(TransferredMedia::kFailedToProcessTrack) + ": a track in the library already has the file " + name);
        return;
    }
    postHeaderOK = true;
    inFilePart_ = true;
    platform::Value named = platform::Value::dict();
    named.set("name", platform::Value(name));
    Utils::sendNotification(kTransferInProgress, sender_, named);
    progressPosted_ = received_;
    announced_ = true;
    ++underWay;
    beginFile();
}

void MyHTTPConnection::beginFile() {
    std::string incoming = paths::append(tracksFolder(), kIncomingFolder);
    files::createDirectory(incoming, true, 0700);
    tempPath_ = makeIncoming(incoming, kPartialSuffix, [this](const std::string& path) {
        file_ = std::fopen(path.c_str(), "wbx");
        return file_ != nullptr;
    });
    if (!file_) {
        tempPath_.clear();
        fail(500, "The file could not be created");
    }
}

// A part's bytes up to its delimiter; the last bytes, which may be the start of the delimiter,
// wait for the next piece.
bool MyHTTPConnection::readPart() {
    size_t at = pending_.find(delimiter_);
    if (at != std::string::npos) {
        if (inFilePart_) writeFile(pending_.data(), at);
        if (failStatus_) return false;
        pending_.erase(0, at + delimiter_.size());
        if (inFilePart_ && file_) {
            bool closed = std::fflush(file_) == 0;
            closed = std::fclose(file_) == 0 && closed;
            file_ = nullptr;
            if (!closed) {
                fail(500, "The file could not be written");
                return false;
            }
        }
        inFilePart_ = false;
        stage_ = Stage::AfterDelimiter;
        return true;
    }
    size_t keep = delimiter_.size() - 1;
    if (pending_.size() > keep) {
        size_t out = pending_.size() - keep;
        if (inFilePart_) writeFile(pending_.data(), out);
        pending_.erase(0, out);
    }
    return false;
}

void MyHTTPConnection::writeFile(const char* data, size_t size) {
    if (!file_ || size == 0) return;
    // Whatever the body declared, a description is never kept past its bound.
    if (platform::asciiLowercase(paths::extension(fileName_)) == "xml" && (fileBytes_ += size) > kMaxDescriptionBytes) {
        fail(413, fileName_ + " is larger than any track description (at most " + sizeText(kMaxDescriptionBytes) + ")");
        return;
    }
    if (std::fwrite(data, 1, size, file_) != size) fail(500, "The file could not be written");
}

HttpResponsePtr MyHTTPConnection::finishUpload() {
    auto failure = [](int status, const std::string& text) { return HttpResponse::data(text + "\n", status); };
    if (failStatus_) return failure(failStatus_, failText_);
    if (stage_ != Stage::Closed) {
        fail(400, stage_ == Stage::Opening && !postHeaderOK ? "The body has no part header"
                                                            : "The body does not end with its closing delimiter");
        return failure(failStatus_, failText_);
    }
    if (!postHeaderOK) {
        fail(400, "The part names no usable file");
        return failure(failStatus_, failText_);
    }
    if (audio_) {
        // Audio from outside must be audio: a file that no deck can play would become a track
        // that fails on every load.
        if (std::string why; !TransferredMedia::isPlayableAudio(tempPath_, &why)) {
            refuseSong(422, std::string(TransferredMedia::kFailedToProcessTrack) + ": " + fileName_ + " " +
                                why);
            return failure(failStatus_, failText_);
        }
        // The import takes the file under the name it came with (its title when its tags give
        // none), alone in a folder of its own.
        std::string folder = makeIncoming(paths::append(tracksFolder(), kIncomingFolder), kSongFolderSuffix,
                                          [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; });
        std::string staged = paths::append(folder, fileName_);
        if (folder.empty() || std::rename(tempPath_.c_str(), staged.c_str()) != 0) {
            if (!folder.empty()) files::remove(folder);
            fail(500, "The file could not be stored");
            return failure(failStatus_, failText_);
        }
        tempPath_.clear();
        // The sender is answered with how the song's import ended (the screen hears of it from
        // the import): a song that makes no track is no success.
        auto outcome = TransferImports::importAndWait(staged, sender_);
        using Kind = TransferImports::Outcome::Kind;
        if (outcome.kind == Kind::Failed) return failure(importFailureStatus(outcome.text), outcome.text);
        if (outcome.kind == Kind::Kept) return failure(202, outcome.text);
        return nullptr;
    }
    // The song it was sent for may have failed meanwhile.
    if (std::string why; !isTrackOwnFile(fileName_, &why)) {
        refuseSong(422, why, std::string(TransferredMedia::kFailedToProcessTrack) + ": " + why);
        return failure(failStatus_, failText_);
    }
    // Another upload may have finished the same track meanwhile.
    if (files::exists(savedFilePath) && belongsToAnotherTrack(fileName_)) {
        fail(409, "A track in the library already has the file " + fileName_);
        return failure(failStatus_, failText_);
    }
    if (std::rename(tempPath_.c_str(), savedFilePath.c_str()) != 0) {
        fail(500, "The file could not be stored");
        return failure(failStatus_, failText_);
    }
    tempPath_.clear();
    // Listed until its song's description comes: the next start removes it if none does.
    TransferImports::noteSideFile(fileName_);

    if (paths::extension(fileName_) == "xml") {
        auto media = TransferredMedia::initWithDataFile(fileName_);
        auto result = media->process();
        using Result = TransferredMedia::Result;
        // The end of a song whose import runs is told when it ends; one whose import failed was
        // told so then. A description refused is no song done: the screen is told why.
        if (result == Result::AlreadyInLibrary) {
            platform::Value info = platform::Value::dict();
            info.set("message", platform::Value(media->audioFileName() + kAlreadyInLibrary));
            Utils::sendNotification(kSongDone, sender_, info);
        } else if (result == Result::Added) {
            platform::Value info = platform::Value::dict();
            info.set("name", platform::Value(media->audioFileName()));
            Utils::sendNotification(kSongDone, sender_, info);
        }
        if (result != Result::Added && result != Result::Pending) {
            // A description that adds nothing is no file of a track.
            files::remove(savedFilePath);
            const bool known =
                result == Result::AlreadyInLibrary || result == Result::OfAnotherTrack || result == Result::AlreadyDescribed;
            if (result != Result::AlreadyInLibrary && result != Result::ImportFailed)
                announceFailure(std::string(TransferredMedia::kFailedToProcessTrack) + ": " + fileName_ + ": " +
                                TransferredMedia::describe(result));
            return failure(known ? 409 : 422, TransferredMedia::describe(result));
        }
    } else {
        Utils::sendNotification(kTransferDone, sender_);
    }
    return nullptr;
}

HttpResponsePtr MyHTTPConnection::httpResponseForMethod(const std::string&, const std::string&) {
    // An upload's end (its audio decoded to be checked, its file stored) may take long: off the
    // server thread, which goes on serving the other connections.
    if (uploading_) return HttpResponse::later([this] { return respond(); });
    return respond();
}

HttpResponsePtr MyHTTPConnection::respond() {
    HttpResponsePtr response;
    try {
        if (uploading_) response = finishUpload();
        if (!response) response = routeResponse(request().path);
    } catch (const std::exception& e) {
        QV_WARN("Desktop transfer failed: %s", e.what());
        fail(500, "The upload could not be finished");
        response = HttpResponse::data("The upload could not be finished\n", 500);
    }
    // The upload's end: a failure the screen was not told yet is told now.
    if (announced_ && failStatus_) announceFailure(std::string(TransferredMedia::kFailedToProcessTrack) + ": " + fileName_ + ": " + failText_);
    if (announced_) --underWay;
    announced_ = false;
    resetUpload();
    return response;
}

std::string MyHTTPConnection::cutOffText() const {
    const std::string share = sizeText(received_) + " of " + sizeText(requestContentLength());
    if (cutOffAsTooSlow())
        return " was cut off as too slow after " + share;
    return " was cut off: the connection ended after " + share;
}

void MyHTTPConnection::connectionDidDie() {
    // A body that ended before it named its file is an upload cut off all the same: the screen is
    // told, without a name.
    if (uploading_ && !announced_ && !failStatus_ && stage_ != Stage::Closed) {
        const std::string text = std::string(TransferredMedia::kFailedToProcessTrack) + ": an upload from " + remoteAddress() + cutOffText();
        QV_WARN("Desktop transfer: %s", text.c_str());
        announceFailure(text);
    }
    resetUpload();
}
