#include "Networking/Party/ReceivedMediaItem.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <set>
#include <vector>

#include "Library/Playlist.h"
#include "Library/Playlists.h"
#include "Library/ZipArchive.h"
#include "Networking/Party/PartyServerNetService.h"
#include "Networking/TransferredMedia.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"

namespace files = platform::files;
namespace paths = platform::paths;

namespace {

bool blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

const char* kProcessFailed = TransferredMedia::kFailedToProcessTrack;

}  // namespace

ReceivedMediaItem::ReceivedMediaItem(std::string zipFilePath, std::string audioFilePath)
    : zipFilePath_(std::move(zipFilePath)), audioFilePath_(std::move(audioFilePath)) {}

ReceivedMediaItem::~ReceivedMediaItem() {
    if (!tempFolder_.empty()) files::remove(tempFolder_);
}

void ReceivedMediaItem::fail(std::string text) {
    succeeded_ = false;
    if (errorMessage_.empty()) errorMessage_ = std::move(text);
    mediaItem_.reset();
}

bool ReceivedMediaItem::waitUntilStored(const MediaItemPtr& track) {
    auto library = Playlists::appPlaylists();
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSaveWaitSec);
    for (;;) {
        if (!track->isStaged()) return true;
        {
            // A track deleted meanwhile is not waited for.
            std::lock_guard lock(Playlist::libraryLock());
            if (!library || library->getMediaItemForFileHash(track->fileHash()) != track) return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ReceivedMediaItem::refuseForStorage() {
    fail(PartyServerNetService::rejectReasonString(PartyServerNetService::kStorageLimitExceeded));
    refusedForStorage_ = true;
    return false;
}

void ReceivedMediaItem::begingAddingMediaItem() {
    succeeded_ = false;
    refusedForStorage_ = false;
    errorMessage_.clear();
    try {
        succeeded_ = install();
    } catch (const std::exception& e) {
        QV_WARN("Installing a received song failed: %s", e.what());
        fail(kProcessFailed);
    }
    if (!tempFolder_.empty()) {
        files::remove(tempFolder_);
        tempFolder_.clear();
    }
}

MediaItemPtr ReceivedMediaItem::parseMediaItemXml(const std::string& path, std::string* error) {
    std::vector<std::string> likes;
    std::string why;
    auto item = MediaItem::readMediaItemXmlFile(path, &why, [&](const std::string& element, std::string& text) {
        // A leaf written empty arrives as a line break: it means no text.
        if (blank(text)) text.clear();
        // What a guest names is shown, stored and served to every guest: texts are cut to a
        // sane length, and an identity longer than any device's is no identity.
        if (element == "title" || element == "artist" || element == "user")
            PartyServerNetService::capPeerText(text);
        else if ((element == "fileHash" || element == "userId" || element == "like" || element == "dislike") &&
                 text.size() > PartyServerNetService::kMaxPeerIdBytes)
            text.clear();
        if (element == "like" && !text.empty()) likes.push_back(text);
        return element != "like" && element != "dislike";
    });
    if (!item) {
        if (error) *error = "XML parsing failure:" + why;
        return nullptr;
    }
    // The sender may speak only for their own device.
    const std::string sender = item->userId();
    if (!sender.empty() && std::find(likes.begin(), likes.end(), sender) != likes.end()) item->onLikeEvent(sender);
    return item;
}

std::string ReceivedMediaItem::collisionFreeBaseName(const std::string& base, const std::string& folder) {
    // A name is taken when any file in the folder bears it up to its first point: the audio of
    // any type a track may have, its images, description, beats, package and cached labels' cover,
    // or an install's mark. Asked file by file: a listing of the folder and a copy of the library's
    // records on each install made every install slower as the library grew. A track's files all
    // bear its name, so a library track is found by them too.
    static const std::vector<std::string> suffixes = [] {
        std::vector<std::string> s = {"", ".l.png", ".l@2x.png", ".xml", ".html", ".si.dat", ".si.png", ".cover.png",
                                      ".sq.cover.png", ".og.cover.png", ".zip", MediaItem::kStagingSuffix};
        std::set<std::string> types = Utils().getSupportedAudioFileTypes();
        for (const std::string& type : TransferredMedia::supportedAudioFileExtensions()) types.insert(type);
        for (const std::string& type : types) s.push_back("." + type);
        return s;
    }();
    auto taken = [&](const std::string& stem) {
        struct stat st {};
        for (const std::string& suffix : suffixes)
            if (::lstat(paths::append(folder, stem + suffix).c_str(), &st) == 0) return true;
        return false;
    };
    // Names are compared up to their first point, so a base name holding one is cut there.
    std::string stem = base.substr(0, base.find('.'));
    if (stem.empty()) stem = "track";
    if (!taken(stem)) return stem;
    for (int n = 2;; ++n) {
        std::string candidate = stem + "-" + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
}

bool ReceivedMediaItem::install() {
    tempFolder_ = Utils::getUniqueTempFolder();
    if (tempFolder_.empty()) {
        fail("Failed to create a temporary folder");
        return false;
    }
    ZipArchive::ExtractStatus status = ZipArchive::ExtractStatus::Failed;
    std::string why;
    auto zip = ZipArchive::Reader::open(zipFilePath_, kMaxPackageEntries, &status, &why);
    if (!zip) {
        QV_WARN("party: a received package is not unpacked: %s", why.c_str());
        fail(status == ZipArchive::ExtractStatus::OpenFailed ? "Failed to open Zip file" : "Failed to unzip file");
        return false;
    }
    for (size_t i = 0; i < zip->skipped().size(); ++i)
        QV_WARN("party: a received package's entry \"%.100s\" is not installed: %s", zip->skipped()[i].c_str(),
                zip->skippedWhy()[i].c_str());
    const ZipArchive::Reader::Entry* description = zip->find("mediaItem.xml");
    if (!description) {
        fail("Missing XML file");
        return false;
    }
    if (description->size > kMaxDescriptionBytes) {
        QV_WARN("party: a received package's description of %llu bytes is refused",
                static_cast<unsigned long long>(description->size));
        fail("Failed to unzip file");
        return false;
    }
    // What an unpacking writes is weighed against the free space before a byte of it is written:
    // the description first, then the images it names.
    UploadSpace::Promise descriptionRoom = PartyServerNetService::promiseStorage(description->size);
    if (!descriptionRoom) return refuseForStorage();
    const std::string xmlPath = paths::append(tempFolder_, "mediaItem.xml");
    if (!zip->extract(*description, xmlPath, &why)) {
        QV_WARN("party: a received package is not unpacked: %s", why.c_str());
        fail("Failed to unzip file");
        return false;
    }
    std::string parseError;
    auto track = parseMediaItemXml(xmlPath, &parseError);
    if (!track) {
        fail(parseError);
        return false;
    }

    const std::string base = paths::plainFileName(track->fileName());
    const std::string type = platform::asciiLowercase(paths::plainFileName(track->fileType()));
    if (base.empty() || base == "." || base == "..") {
        fail(kProcessFailed);
        return false;
    }
    if (type.empty() || !TransferredMedia::isSupportedAudioFileExtension(type)) {
        fail("Unsupported audio file type");
        return false;
    }
    if (std::string why; !TransferredMedia::isPlayableAudio(audioFilePath_, &why)) {
        // An empty or non-audio part would become a track nothing can play.
        QV_WARN("party: a received song's audio part is refused: %s", why.c_str());
        fail(kProcessFailed);
        return false;
    }
    if (blank(track->fileHash())) track->setFileHash(Utils::newuuid());
    track->setFileType(type);
    track->setFileName(base);

    // Of the package's other entries only the track's own images are unpacked, and only PNGs of
    // pixel sizes the application makes, each no larger than such an image can be.
    std::vector<const ZipArchive::Reader::Entry*> images;
    uint64_t imageBytes = 0;
    for (const MediaItem::PackageImage& image : track->packageImages()) {
        const ZipArchive::Reader::Entry* entry = zip->find(image.fileName);
        if (!entry) continue;
        auto head = zip->head(*entry, MediaItem::kPngHeadBytes);
        const uint64_t most = head ? MediaItem::packageImageBytesAtMost(image, *head) : 0;
        if (most == 0 || entry->size > most) {
            QV_WARN("party: a received package's image \"%.100s\" (%llu bytes) is not installed: not a PNG of a size the "
                    "application makes",
                    entry->name.c_str(), static_cast<unsigned long long>(entry->size));
            continue;
        }
        images.push_back(entry);
        imageBytes += entry->size;
    }
    UploadSpace::Promise imageRoom = PartyServerNetService::promiseStorage(imageBytes);
    if (!imageRoom) return refuseForStorage();
    std::vector<std::string> written;
    for (const ZipArchive::Reader::Entry* entry : images) {
        if (!zip->extract(*entry, paths::append(tempFolder_, entry->name), &why)) {
            QV_WARN("party: a received package is not unpacked: %s", why.c_str());
            fail("Failed to unzip file");
            return false;
        }
        written.push_back(entry->name);
    }
    zip.reset();

    auto library = Playlists::appPlaylists();
    if (!library) {
        fail(kProcessFailed);
        return false;
    }
    const std::string hash = track->fileHash();
    MediaItemPtr existing;
    {
        std::lock_guard lock(Playlist::libraryLock());
        existing = library->getMediaItemForFileHash(hash);
        // The package's images are named after the sender's file name; the track gets a name of
        // its own, and the images are renamed to match.
        if (!existing) {
            std::string fresh = collisionFreeBaseName(base, MediaItem::documentsPath());
            if (fresh != base) {
                for (const auto& name : written)
                    if (name.compare(0, base.size() + 1, base + ".") == 0)
                        files::move(paths::append(tempFolder_, name), paths::append(tempFolder_, fresh + name.substr(base.size())));
            }
            track->setFileName(fresh);
            // Marked as an install in progress before any of its files exists: a DJ killed from
            // here until the library is saved leaves files the next start removes.
            if (!track->beginStaging()) {
                fail(kProcessFailed);
                return false;
            }
            // A file of that name stands in for the track until it is installed, so a
            // concurrent install elsewhere cannot take the same name.
            if (!track->filePath().empty()) files::writeAtomically(track->filePath(), "", 0, 0644);
        }
    }
    if (!existing) {
        const std::string audioPath = track->filePath();
        files::remove(audioPath);
        if (!track->installFromTemporarayFolder(tempFolder_, audioFilePath_)) {
            track->deleteFiles();
            fail(kProcessFailed);
            return false;
        }
        tempFolder_.clear();  // removed by the install
    }

    bool installed = false;
    {
        std::lock_guard lock(Playlist::libraryLock());
        if (!existing) {
            existing = library->getMediaItemForFileHash(hash);
            if (existing) {
                track->deleteFiles();  // the same song arrived another way meanwhile
            } else {
                library->addMediaItem(track, false);
                existing = track;
                installed = true;
            }
        }
        auto party = library->partyPlaylist();
        bool listed = false;
        if (party && !party->getFirstInstanceOfMediaItem(existing)) {
            party->addMediaItem(existing);
            listed = true;
        }
        // Written by the library's save thread, together with whatever else arrives meanwhile; the
        // files are the track's once the library holding it is stored (a DJ killed before that
        // leaves them marked, and the next start removes them).
        if (installed)
            library->endStagingOnceSaved(track);
        else if (listed)
            library->requestSave();
    }
    // The guest is answered once the song and the library that lists it are on disk: a DJ ended
    // right after the answer still has the song at its next start.
    if (!waitUntilStored(existing)) {
        QV_WARN("party: a received song was not saved in the library within %d s", int(kSaveWaitSec));
        fail("Failed to save the library");
        return false;
    }
    mediaItem_ = existing;
    return true;
}
