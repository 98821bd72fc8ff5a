#include "Networking/TransferImports.h"

#include <sys/stat.h>

#include <cmath>
#include <condition_variable>
#include <algorithm>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "Library/MediaItemImporter.h"
#include "Library/Playlists.h"
#include "Networking/LibraryBaseNames.h"
#include "Networking/MyHTTPConnection.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"

namespace files = platform::files;
namespace paths = platform::paths;

namespace {

constexpr const char* kImportDone = "iPodProcessingImportDone";
// Ended imports kept for a description that may still come (the desktop program sends it right
// after the track's other files).
constexpr size_t kEndedKept = 64;

struct Upload {
    enum class State { Running, Stored, Failed, Duplicate };
    std::string path;    // the staged file
    std::string name;    // as uploaded
    platform::ObjectPtr sender;
    State state = State::Running;
    MediaItemPtr track;  // the stored track
    bool described = false;
    std::optional<TransferredMedia::Description> description;  // waits for the import's end
    std::string error;   // why it failed, as the peer and the screen are told
    bool kept = false;   // it did not end: parked for the next start
};
using UploadPtr = std::shared_ptr<Upload>;

std::mutex uploadsMutex;
std::list<UploadPtr> uploads;  // oldest first; uploadsMutex
// Told of every import's end and of stopWaiting(); uploadsMutex.
std::condition_variable importEnded;
bool waitsStopped = false;  // uploadsMutex
const int observerToken = 0;

void forgetEndedLocked() {
    size_t ended = 0;
    for (auto it = uploads.rbegin(); it != uploads.rend();) {
        const Upload& u = **it;
        // Described ones stay among them: a second description of the song is told so.
        bool drop = u.state != Upload::State::Running && ++ended > kEndedKept;
        it = drop ? std::make_reverse_iterator(uploads.erase(std::next(it).base())) : std::next(it);
    }
}

// The desktop program's files of B still in the tracks folder (its images, beats file, package,
// description), which no track of the library takes: they go.
void removeDesktopFiles(const std::string& base) {
    if (base.empty() || !paths::isSafeComponent(base)) return;
    const std::string folder = MediaItem::documentsPath();
    for (const std::string& name : files::list(folder).value_or(std::vector<std::string>{})) {
        if (name.size() <= base.size() + 1 || name.compare(0, base.size() + 1, base + ".") != 0) continue;
        const std::string_view rest = std::string_view(name).substr(base.size());
        if (rest == MediaItem::kStagingSuffix || rest.rfind(".cached.", 0) == 0 || !MediaItem::isBaseNameFileSuffix(rest)) continue;
        QV_LOG("Desktop transfer: %s belongs to no track; removed", name.c_str());
        files::remove(paths::append(folder, name));
    }
}

bool libraryHasTrackNamed(const std::string& base, Playlists* library) { return LibraryBaseNames(library).contains(base); }

// The list of the desktop program's files stored for songs not yet described: a line
// "<base>/<file name>" each (neither holds a '/').
std::mutex sideFilesMutex;

std::string sideFilesListPath() {
    return paths::append(paths::append(MediaItem::documentsPath(), MyHTTPConnection::kIncomingFolder),
                         TransferImports::kSideFilesList);
}

std::vector<std::pair<std::string, std::string>> readSideFilesLocked() {
    std::vector<std::pair<std::string, std::string>> entries;
    const std::string text = files::readText(sideFilesListPath()).value_or("");
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(from, end - from);
        from = end + 1;
        const size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        std::string base = line.substr(0, slash), name = line.substr(slash + 1);
        if (paths::isSafeComponent(base) && paths::isSafeComponent(name)) entries.emplace_back(std::move(base), std::move(name));
    }
    return entries;
}

void writeSideFilesLocked(const std::vector<std::pair<std::string, std::string>>& entries) {
    if (entries.empty()) {
        files::remove(sideFilesListPath());
        return;
    }
    std::string text;
    for (const auto& [base, name] : entries) text += base + "/" + name + "\n";
    if (!files::writeAtomically(sideFilesListPath(), text))
        QV_WARN("Desktop transfer: could not write the list of files sent for songs not yet described (%s)",
                sideFilesListPath().c_str());
}

// B's files are the track's now, or gone: they leave the list.
void forgetSideFilesOf(const std::string& base) {
    std::lock_guard lock(sideFilesMutex);
    auto entries = readSideFilesLocked();
    const size_t before = entries.size();
    std::erase_if(entries, [&](const auto& e) { return e.first == base; });
    if (entries.size() != before) writeSideFilesLocked(entries);
}

// Main thread, at start: the listed files of songs whose description never came go; those of
// the songs imported now (keptBases) stay listed; a file a track may own stays and leaves the list.
void removeSideFilesNeverDescribed(const std::vector<std::string>& keptBases) {
    auto library = Playlists::appPlaylists();
    if (!library) return;  // without it, no file can be told to be no track's
    std::lock_guard lock(sideFilesMutex);
    auto entries = readSideFilesLocked();
    if (entries.empty()) return;
    const LibraryBaseNames tracks(library.get());
    const std::string folder = MediaItem::documentsPath();
    std::vector<std::pair<std::string, std::string>> kept;
    size_t removed = 0;
    for (auto& [base, name] : entries) {
        if (std::find(keptBases.begin(), keptBases.end(), base) != keptBases.end()) {
            kept.emplace_back(std::move(base), std::move(name));
            continue;
        }
        const std::string path = paths::append(folder, name);
        if (!files::isRegularFile(path)) continue;
        if (tracks.mayBeNameOf(base) || tracks.namesFileOfATrack(name)) {
            QV_LOG("Desktop transfer: %s was sent for \"%s\", which names a track of the library (or nearly); kept", name.c_str(),
                   base.c_str());
            continue;
        }
        if (!files::remove(path)) {
            QV_WARN("Desktop transfer: %s, sent for a song whose description never came, could not be removed", name.c_str());
            continue;
        }
        QV_LOG("Desktop transfer: %s was sent for \"%s\", whose description never came; removed", name.c_str(), base.c_str());
        ++removed;
    }
    writeSideFilesLocked(kept);
    if (removed > 0)
        QV_WARN("Desktop transfer: %zu file%s sent for songs whose description never came removed from %s", removed,
                removed == 1 ? "" : "s", folder.c_str());
}

// The desktop program's files of the track, named from the upload (B), join the imported track
// where it has none of its own; the rest of them (its analysis images, the description) go, as
// the track has its own. Files of B that a library track uses are that track's and stay.
void adoptDesktopFiles(const std::string& base, const MediaItemPtr& track, Playlists& library) {
    const std::string own = track->baseName();
    if (base.empty() || own.empty() || base == own || !paths::isSafeComponent(base)) return;
    if (libraryHasTrackNamed(base, &library)) return;
    const std::string folder = MediaItem::documentsPath();
    for (const char* suffix : {".html", ".cover.png", MediaItem::kSquareCoverSuffix, ".og.cover.png"}) {
        std::string from = paths::append(folder, base + suffix), to = paths::append(folder, own + suffix);
        if (!files::exists(from)) continue;
        if (files::exists(to) || !files::move(from, to)) files::remove(from);
    }
    removeDesktopFiles(base);
    track->setHasBeatsFile(files::exists(paths::append(folder, own + ".html")));
}

// The desktop program's description of the uploaded audio file audioName (B.xml in the tracks
// folder), removed unless a track of the library is named B.
void dropDescriptionFile(const std::string& audioName, Playlists* library) {
    const std::string base = paths::deletingExtension(audioName);
    if (base.empty() || !paths::isSafeComponent(base) || libraryHasTrackNamed(base, library)) return;
    files::remove(paths::append(MediaItem::documentsPath(), base + ".xml"));
}

// Main thread.
void apply(const Upload& upload, const TransferredMedia::Description& d) {
    auto library = Playlists::appPlaylists();
    const MediaItemPtr& track = upload.track;
    if (!library || !track || library->getMediaItemForFileHash(track->fileHash()) != track) return;
    if (d.fileHash && !d.fileHash->empty()) {
        auto other = library->getMediaItemForFileHash(*d.fileHash);
        if (other && other != track) {
            QV_WARN("Desktop transfer: the description of \"%s\" names another track of the library; not applied",
                    upload.name.c_str());
            return;
        }
    }
    if (d.title && !d.title->empty()) track->setTitle(*d.title);
    if (d.artist && !d.artist->empty()) track->setArtist(*d.artist);
    if (d.bpm && std::isfinite(*d.bpm) && *d.bpm > 0) track->setBpm(*d.bpm);
    if (d.firstCommonBeat) track->setFirstCommonBeat(*d.firstCommonBeat);
    adoptDesktopFiles(paths::deletingExtension(upload.name), track, *library);
    forgetSideFilesOf(paths::deletingExtension(upload.name));
    library->requestSave();
    Utils::sendNotification("trackUpdated", track);
    QV_LOG("Desktop transfer: the description of \"%s\" applied to its track", upload.name.c_str());
}

// Main thread: the import's end; error is its message when it failed.
void ended(const UploadPtr& upload, const MediaItemImporterPtr& importer, const std::string& error) {
    if (importer) platform::NotificationCenter::defaultCenter().removeObserver(&observerToken, kImportDone, importer.get());
    // The staged file is gone unless the import failed; its folder goes, but for an import that
    // was cancelled or could not begin: the song stays parked for the next start.
    const bool interrupted = !error.empty() && (!importer || importer->abortImport());
    if (interrupted)
        QV_LOG("Desktop transfer: the import of \"%s\" did not end; it is imported at the next start", upload->name.c_str());
    else
        files::remove(paths::deletingLastComponent(upload->path));
    auto library = Playlists::appPlaylists();
    MediaItemPtr record = importer ? importer->mediaItem() : nullptr;
    bool stored = error.empty() && library && record && library->getMediaItemForFileHash(record->fileHash()) == record;
    std::optional<TransferredMedia::Description> description;
    {
        std::lock_guard lock(uploadsMutex);
        upload->state = !error.empty() ? Upload::State::Failed : stored ? Upload::State::Stored : Upload::State::Duplicate;
        upload->error = error.empty() ? "" : TransferImports::failureText(upload->name, error);
        upload->kept = interrupted;
        if (stored) upload->track = record;
        description = std::move(upload->description);
        upload->description.reset();
        forgetEndedLocked();
    }
    importEnded.notify_all();
    // A description that waited for a song that made no track of its own adds nothing: its file
    // goes, as a refused description's does.
    if (description && !stored && !interrupted) dropDescriptionFile(upload->name, library.get());
    // So do the other files sent for it: no track takes them.
    if (!stored && !interrupted) {
        const std::string base = paths::deletingExtension(upload->name);
        if (!libraryHasTrackNamed(base, library.get())) removeDesktopFiles(base);
        forgetSideFilesOf(base);
    }
    if (!error.empty()) {
        QV_WARN("Desktop transfer: could not import \"%s\" (%s)", upload->name.c_str(), error.c_str());
        platform::Value info = platform::Value::dict();
        info.set("errorMessage", platform::Value(upload->error));
        Utils::sendNotification(MyHTTPConnection::kSongFailed, upload->sender, info);
        return;
    }
    if (stored) QV_LOG("Desktop transfer: imported \"%s\"", upload->name.c_str());
    if (stored && description) apply(*upload, *description);
    if (stored) {
        platform::Value done = platform::Value::dict();
        done.set("name", platform::Value(upload->name));
        return Utils::sendNotification(MyHTTPConnection::kSongDone, upload->sender, done);
    }
    QV_LOG("Desktop transfer: \"%s\" is in the library already", upload->name.c_str());
    platform::Value info = platform::Value::dict();
    info.set("message", platform::Value(upload->name + MyHTTPConnection::kAlreadyInLibrary));
    Utils::sendNotification(MyHTTPConnection::kSongDone, upload->sender, info);
}

// A name the server gives an entry of the incoming folder: "<pid>-<n><suffix>".
bool isParkedName(const std::string& name, std::string_view suffix) {
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    const std::string stem = name.substr(0, name.size() - suffix.size());
    const size_t dash = stem.find('-');
    auto digits = [](std::string_view t) { return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos; };
    return dash != std::string::npos && digits(std::string_view(stem).substr(0, dash)) && digits(std::string_view(stem).substr(dash + 1));
}

// A song as the server parks it: a regular file (never a link), its name one path component, of
// an audio type the library takes.
bool isParkedSong(const std::string& path) {
    struct stat st;
    const std::string name = paths::lastComponent(path);
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && paths::isSafeComponent(name) &&
           Utils().getSupportedAudioFileTypes().count(platform::asciiLowercase(paths::extension(name))) > 0;
}

// Main thread: the import's start, observed by the library as the documents folder's are.
void begin(const UploadPtr& upload) {
    auto library = Playlists::appPlaylists();
    if (!library) return ended(upload, nullptr, "Failed to import track: the library is not ready");
    auto importer = MediaItemImporter::importerWithFile(upload->path);
    library->observeMediaImporter(importer);
    platform::NotificationCenter::defaultCenter().addObserver(
        &observerToken, kImportDone, importer.get(), [upload, importer](const platform::Notification& n) {
            const platform::Value* message = n.info("errorMessage");
            ended(upload, importer, message ? message->stringOr("Failed to import track") : std::string());
        });
    importer->beginImporting();
}

}  // namespace

namespace {

UploadPtr startImport(const std::string& path, platform::ObjectPtr sender) {
    auto upload = std::make_shared<Upload>();
    upload->path = path;
    upload->name = paths::lastComponent(path);
    upload->sender = std::move(sender);
    {
        std::lock_guard lock(uploadsMutex);
        uploads.push_back(upload);
    }
    QV_LOG("Desktop transfer: importing \"%s\"", upload->name.c_str());
    platform::RunLoop::main().perform([upload] { begin(upload); });
    return upload;
}

}  // namespace

void TransferImports::import(const std::string& path, platform::ObjectPtr sender) { startImport(path, std::move(sender)); }

std::string TransferImports::failureText(const std::string& name, const std::string& error) {
    static const std::string generic = "Failed to import track";
    if (error.rfind(generic, 0) == 0) return "Failed to import " + name + error.substr(generic.size());
    return "Failed to import " + name + ": " + error;
}

TransferImports::Outcome TransferImports::importAndWait(const std::string& path, platform::ObjectPtr sender) {
    UploadPtr upload = startImport(path, std::move(sender));
    std::unique_lock lock(uploadsMutex);
    importEnded.wait(lock, [&] { return upload->state != Upload::State::Running || waitsStopped; });
    Outcome outcome;
    switch (upload->state) {
        case Upload::State::Running:
            outcome.kind = Outcome::Kind::Kept;
            outcome.text = upload->name + " was received whole; the server stopped before its import ended, which goes on";
            break;
        case Upload::State::Stored: outcome.kind = Outcome::Kind::Stored; break;
        case Upload::State::Duplicate:
            outcome.kind = Outcome::Kind::Duplicate;
            outcome.text = upload->name + MyHTTPConnection::kAlreadyInLibrary;
            break;
        case Upload::State::Failed:
            outcome.kind = upload->kept ? Outcome::Kind::Kept : Outcome::Kind::Failed;
            outcome.text = upload->kept ? upload->name + " was received whole; its import did not end and is done at the next start"
                                        : upload->error;
            break;
    }
    return outcome;
}

void TransferImports::stopWaiting(bool stop) {
    {
        std::lock_guard lock(uploadsMutex);
        waitsStopped = stop;
    }
    importEnded.notify_all();
}

TransferImports::Described TransferImports::describe(const std::string& audioFileName,
                                                     const TransferredMedia::Description& description) {
    UploadPtr upload;
    {
        std::lock_guard lock(uploadsMutex);
        bool describedAlready = false;
        for (auto it = uploads.rbegin(); it != uploads.rend() && !upload; ++it)
            if ((*it)->name == audioFileName) {
                if (!(*it)->described) upload = *it;
                else describedAlready = true;
            }
        if (!upload) return describedAlready ? Described::AlreadyDescribed : Described::NoImport;
        upload->described = true;
        forgetEndedLocked();
        switch (upload->state) {
            case Upload::State::Running: upload->description = description; return Described::Pending;
            case Upload::State::Failed: return Described::ImportFailed;
            case Upload::State::Duplicate: return Described::AlreadyInLibrary;
            case Upload::State::Stored: break;
        }
    }
    if (description.fileHash && !description.fileHash->empty()) {
        auto library = Playlists::appPlaylists();
        auto other = library ? library->getMediaItemForFileHash(*description.fileHash) : nullptr;
        if (other && other != upload->track) return Described::OfAnotherTrack;
    }
    platform::RunLoop::main().perform([upload, description] { apply(*upload, description); });
    return Described::Applied;
}

size_t TransferImports::resumeInterrupted() {
    const std::string folder = paths::append(MediaItem::documentsPath(), MyHTTPConnection::kIncomingFolder);
    size_t resumed = 0;
    std::vector<std::string> resumedBases;  // of the songs imported now, whose listed files stay
    for (const std::string& name : files::list(folder).value_or(std::vector<std::string>{})) {
        if (name == kSideFilesList) continue;
        const std::string path = paths::append(folder, name);
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (isParkedName(name, MyHTTPConnection::kPartialSuffix) && S_ISREG(st.st_mode)) {
            files::remove(path);
            continue;
        }
        std::optional<std::vector<std::string>> inside;
        if (isParkedName(name, MyHTTPConnection::kSongFolderSuffix) && S_ISDIR(st.st_mode)) inside = files::list(path);
        if (inside && inside->empty()) {
            files::remove(path);  // its import ended with the song in the library
            continue;
        }
        const std::string song = inside && inside->size() == 1 ? paths::append(path, inside->front()) : "";
        if (song.empty() || !isParkedSong(song)) {
            QV_WARN("Desktop transfer: \"%s\" in %s is not an upload this application parked; left alone", name.c_str(),
                    folder.c_str());
            continue;
        }
        QV_LOG("Desktop transfer: \"%s\" was sent whole before an earlier run ended and not imported yet",
               paths::lastComponent(song).c_str());
        TransferImports::import(song, nullptr);
        resumedBases.push_back(paths::deletingExtension(paths::lastComponent(song)));
        ++resumed;
    }
    removeSideFilesNeverDescribed(resumedBases);
    return resumed;
}

void TransferImports::noteSideFile(const std::string& fileName) {
    if (!paths::isSafeComponent(fileName)) return;
    auto library = Playlists::appPlaylists();
    const LibraryBaseNames tracks(library.get());
    for (size_t dot = fileName.find('.', 1); dot != std::string::npos; dot = fileName.find('.', dot + 1)) {
        const std::string base = fileName.substr(0, dot);
        if (!MediaItem::isBaseNameFileSuffix(std::string_view(fileName).substr(dot))) continue;
        if (tracks.contains(base)) return;  // a track's own file
        if (!takesFilesOf(base)) continue;
        std::lock_guard lock(sideFilesMutex);
        auto entries = readSideFilesLocked();
        for (const auto& e : entries)
            if (e.first == base && e.second == fileName) return;
        entries.emplace_back(base, fileName);
        writeSideFilesLocked(entries);
        return;
    }
}

bool TransferImports::takesFilesOf(const std::string& baseName) {
    std::lock_guard lock(uploadsMutex);
    for (const auto& u : uploads)
        if (paths::deletingExtension(u->name) == baseName &&
            (u->state == Upload::State::Running || (u->state == Upload::State::Stored && !u->described)))
            return true;
    return false;
}

size_t TransferImports::running() {
    std::lock_guard lock(uploadsMutex);
    size_t n = 0;
    for (const auto& u : uploads) n += u->state == Upload::State::Running;
    return n;
}
