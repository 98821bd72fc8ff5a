#include "Networking/Party/PartyServerHTTPConnection.h"

#include <algorithm>
#include <vector>

#include "Library/LibraryChanges.h"
#include "Library/MediaItem.h"
#include "Library/Playlist.h"
#include "Library/PlaylistItem.h"
#include "Library/Playlists.h"
#include "Library/LoudnessBar.h"
#include "Networking/Party/HTTPUtilities.h"
#include "Networking/Party/PartyServerNetService.h"
#include "Networking/Party/ReceivedMediaItem.h"
#include "Support/Utils.h"
#include "Support/XmlDocument.h"
#include "Support/XmlElement.h"
#include "Support/XmlFile.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"

using platform::net::HttpResponse;
using platform::net::HttpResponsePtr;

namespace {

// Bytes of former replies kept to be made into the next (see PlaylistReplyCache::spares).
constexpr size_t kSpareReplyBuffers = 2;

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A document reply: status 200, the bytes, a Content-Length and no content type.
HttpResponsePtr documentResponse(std::string bytes) { return HttpResponse::data(std::move(bytes), 200, ""); }

}  // namespace

PartyServerHTTPConnection::PartyServerHTTPConnection(std::shared_ptr<PartyServerNetService> server) : server_(server) {}

PartyServerHTTPConnection::~PartyServerHTTPConnection() { resetRequest(); }

void PartyServerHTTPConnection::resetRequest() {
    reader_.reset();  // its fields remove their files
    space_.release();
    storageRefused_ = false;
    declared_ = received_ = 0;
    _currentRequest = 0;
    methodNotAllowed_ = false;
    _contentType = 0;
}

// Every method is let through to the hooks so that refusals carry an empty body, as guests expect.
bool PartyServerHTTPConnection::supportsMethod(const std::string& method, const std::string& path) {
    resetRequest();
    if (method == "POST" && startsWith(path, PartyServerNetService::submitSongRequestPath())) _currentRequest = 1;
    else if (method != "GET" && method != "HEAD") methodNotAllowed_ = true;
    return true;
}

HttpResponsePtr PartyServerHTTPConnection::prepareForBodyWithSize(uint64_t contentLength) {
    if (methodNotAllowed_) return HttpResponse::data("", 405, "");
    auto server = partyServer();
    if (!server || _currentRequest != 1) return nullptr;  // a body we do not want is read and dropped
    // Refused before anything is written. Songs refused for now get their reply document at
    // once; a body that would not fit beside the reserve, or is over the cap, gets 413.
    int reason = server->rejectSongsReason();
    if (reason != PartyServerNetService::kNotRejected) {
        resetRequest();
        return documentResponse(PartyServerNetService::submitSongDocument(
            PartyServerNetService::kSubmitRefused, PartyServerNetService::rejectReasonString(reason), reason));
    }
    if (contentLength > server->maxUploadBytes()) {
        resetRequest();
        return HttpResponse::data("", 413, "");
    }
    std::string type = request().header("Content-Type");
    auto boundary = stringForHTTPHeaderParameter(type, "boundary");
    if (boundary && boundary->size() > platform::net::HttpRequest::kMaxMultipartBoundaryLength) {
        resetRequest();
        return HttpResponse::data("The multipart boundary is longer than 70 characters\n", 400, "text/plain; charset=utf-8");
    }
    // The body's room is promised beside the uploads already under way (here and in the desktop
    // transfer), so that several arriving at once cannot together eat into the reserve.
    space_ = server->promiseUploadOfSize(std::min(contentLength, PartyServerNetService::kUploadRoomBytes));
    declared_ = contentLength;
    received_ = 0;
    if (!space_) {
        resetRequest();
        const int why = PartyServerNetService::kStorageLimitExceeded;
        return documentResponse(PartyServerNetService::submitSongDocument(
            PartyServerNetService::kSubmitRefused, PartyServerNetService::rejectReasonString(why), why));
    }
    if (platform::asciiLowercase(type).rfind("multipart/form-data", 0) == 0) {
        _contentType = 1;
        std::weak_ptr<PartyServerNetService> weak = server;
        reader_ = std::make_unique<MultipartBodyReader>(boundary.value_or(""), server->tempPath(), [weak] {
            if (auto s = weak.lock()) Utils::sendNotification(PartyServerNetService::kPartyServerReceiveProgress, s);
        });
    }
    return nullptr;
}

void PartyServerHTTPConnection::processBodyData(const uint8_t* data, size_t size) {
    if (_currentRequest == 1 && reader_ && !roomFor(size)) {
        // Refused for its storage mid-body: what it wrote goes, the rest is read and dropped.
        reader_.reset();
        space_.release();
        storageRefused_ = true;
    }
    received_ += size;
    space_.consume(size);  // on the disk now, or dropped
    if (_currentRequest == 1 && reader_) reader_->addData(reinterpret_cast<const char*>(data), size);
}

bool PartyServerHTTPConnection::roomFor(size_t size) {
    const uint64_t toCome = declared_ > received_ ? declared_ - received_ : 0;
    auto server = partyServer();
    return UploadSpace::roomAhead(space_, size, toCome, [&](uint64_t more) { return server && server->growUpload(space_, more); });
}

HttpResponsePtr PartyServerHTTPConnection::httpResponseForMethod(const std::string&, const std::string& uri) {
    const std::string& path = request().path;
    HttpResponsePtr response;
    if (methodNotAllowed_) {
        resetRequest();
        return HttpResponse::data("", 405, "");
    }
    try {
        // Checking and installing a song may take long: off the server thread, which goes on
        // answering the other guests.
        if (startsWith(path, PartyServerNetService::submitSongRequestPath())) {
            return HttpResponse::later([this] {
                HttpResponsePtr r;
                try {
                    r = documentResponse(songSubmissionResponse());
                } catch (const std::exception& e) {
                    QV_WARN("Party upload failed: %s", e.what());
                    r = HttpResponse::data("", 500, "");
                }
                resetRequest();
                return r;
            });
        }
        else if (startsWith(path, PartyServerNetService::serverInfoRequestPath())) response = documentResponse(serverInfoResponse());
        else if (startsWith(path, PartyServerNetService::currentPlaylistRequestPath())) response = HttpResponse::shared(currentPlaylistResponse(), 200, "");
        else if (startsWith(path, PartyServerNetService::submitRatingRequestPath())) response = HttpResponse::shared(submitRatingResponseForPath(uri), 200, "");
        else response = HttpResponse::data("", 404, "");
    } catch (const std::exception& e) {
        QV_WARN("Party request failed: %s", e.what());
        response = HttpResponse::data("", 500, "");
    }
    resetRequest();
    return response;
}

void PartyServerHTTPConnection::connectionDidDie() { resetRequest(); }

std::string PartyServerHTTPConnection::songSubmissionResponse() {
    auto server = partyServer();
    if (!server) return PartyServerNetService::submitSongDocument(PartyServerNetService::kSubmitInstallFailed, "Server stopped");
    if (storageRefused_) {
        const int why = PartyServerNetService::kStorageLimitExceeded;
        return PartyServerNetService::submitSongDocument(PartyServerNetService::kSubmitRefused,
                                                         PartyServerNetService::rejectReasonString(why), why);
    }
    // The body is here: its room was promised as it came.
    int reason = server->rejectSongsReason(false);
    if (reason != PartyServerNetService::kNotRejected)
        return PartyServerNetService::submitSongDocument(PartyServerNetService::kSubmitRefused,
                                                         PartyServerNetService::rejectReasonString(reason), reason);
    std::shared_ptr<FileFormField> zip, audio;
    if (reader_) {
        bool complete = reader_->finish();
        // A part that could not be stored is a failure of ours; a body without its end lacks fields.
        if (!complete && reader_->error() != MultipartBodyReader::kUnfinishedBody)
            return PartyServerNetService::submitSongDocument(PartyServerNetService::kSubmitInstallFailed, reader_->error());
        zip = std::dynamic_pointer_cast<FileFormField>(reader_->namedField(PartyServerNetService::submitSongZipFieldName()));
        audio = std::dynamic_pointer_cast<FileFormField>(reader_->namedField(PartyServerNetService::submitSongAudioFieldName()));
    }
    if (!zip || !audio)
        return PartyServerNetService::submitSongDocument(PartyServerNetService::kSubmitMissingFields, "Missing request fields");
    ReceivedMediaItem received(zip->filePath(), audio->filePath());
    received.begingAddingMediaItem();
    if (received.succeeded()) {
        server->onSongSuccessfullyReceived();
        return PartyServerNetService::submitSongDocument(PartyServerNetService::kSubmitOk, "ok");
    }
    if (received.refusedForStorage()) {
        const int why = PartyServerNetService::kStorageLimitExceeded;
        return PartyServerNetService::submitSongDocument(PartyServerNetService::kSubmitRefused,
                                                         PartyServerNetService::rejectReasonString(why), why);
    }
    return PartyServerNetService::submitSongDocument(PartyServerNetService::kSubmitInstallFailed, received.errorMessage());
}

std::string PartyServerHTTPConnection::serverInfoResponse() {
    auto server = partyServer();
    int reason = server ? server->rejectSongsReason() : PartyServerNetService::kConnectionLimitExceeded;
    return PartyServerNetService::serverInfoDocument(Utils::screenScale(), LoudnessBar::loudnessImageSizeForPlatform(), reason);
}

std::shared_ptr<const std::string> PartyServerHTTPConnection::playlistDocument(PlaylistReplyCache& cache,
                                                                               const std::shared_ptr<Playlist>& playlist,
                                                                               size_t maxItems, size_t maxBytes) {
    // The counts are read before the elements are made: a change made meanwhile counts after it,
    // and the next reply makes its element again.
    const uint64_t libraryChanges = libraryChangeCount();
    std::vector<MediaItemPtr> records;
    if (playlist) {
        std::lock_guard lock(Playlist::libraryLock());
        size_t n = 0;
        for (const auto& item : playlist->items()) {
            if (n++ >= maxItems) break;
            if (!item) continue;
            if (auto track = item->mediaItem()) records.push_back(std::move(track));
        }
    }
    std::vector<std::pair<const MediaItem*, uint64_t>> tracks;
    tracks.reserve(records.size());
    for (const auto& r : records) tracks.emplace_back(r.get(), r->voteRevision());
    const std::string deviceId = MediaItem::deviceUniqueIdentifier();

    std::lock_guard lock(cache.lock);
    if (cache.deviceId != deviceId || cache.libraryChanges != libraryChanges || cache.maxBytes != maxBytes) {
        cache.elements.clear();
        cache.made = false;
    }
    if (cache.made && cache.tracks == tracks) return cache.reply;
    std::unique_ptr<std::string> bytes;
    {
        std::lock_guard spare(cache.spares->lock);
        if (!cache.spares->buffers.empty()) {
            bytes = std::move(cache.spares->buffers.back());
            cache.spares->buffers.pop_back();
        }
    }
    if (!bytes) bytes = std::make_unique<std::string>();
    std::string& reply = *bytes;
    reply.clear();
    if (records.empty()) {
        auto data = XmlDocument::initWithRootElementName("Playlist")->documentDataWithEncoding(XmlDocument::kEncodingUTF8);
        if (data) reply.assign(data->begin(), data->end());
    } else {
        // As XmlDocument writes it: the declaration, the root, each child after a tab.
        std::unordered_map<const MediaItem*, PlaylistReplyCache::KeptElement> kept;
        kept.reserve(records.size());
        std::vector<const std::string*> texts;
        texts.reserve(records.size());
        const std::string head = "<?xml version='1.0' encoding='" + XmlDocument::xmlEncodingString(XmlDocument::kEncodingUTF8) +
                                 "'?>\r\n<Playlist>\r\n";
        const std::string tail = "</Playlist>\r\n";
        size_t size = head.size() + tail.size();
        for (size_t i = 0; i < records.size(); ++i) {
            const MediaItemPtr& record = records[i];
            const uint64_t votes = tracks[i].second;
            auto same = [&](const PlaylistReplyCache::KeptElement& e) {
                return e.votes == votes && !e.record.owner_before(record) && !record.owner_before(e.record);
            };
            auto element = kept.find(record.get());
            if (element == kept.end()) {
                PlaylistReplyCache::KeptElement e;
                auto old = cache.elements.find(record.get());
                if (old != cache.elements.end() && same(old->second)) {
                    e = std::move(old->second);
                } else {
                    e.record = record;
                    e.votes = votes;
                    record->toXmlElement()->appendToString(e.text);
                }
                element = kept.emplace(record.get(), std::move(e)).first;
            }
            // The reply ends before the element that would make it longer than a guest reads.
            if (size + 1 + element->second.text.size() > maxBytes) break;
            texts.push_back(&element->second.text);
            size += 1 + element->second.text.size();
        }
        reply.reserve(size);
        reply += head;
        for (const std::string* text : texts) {
            reply += '\t';
            reply += *text;
        }
        reply += tail;
        cache.elements = std::move(kept);
    }
    cache.deviceId = deviceId;
    cache.libraryChanges = libraryChanges;
    cache.maxBytes = maxBytes;
    cache.tracks = std::move(tracks);
    // A reply's bytes go back to the spares once neither the cache nor a response holds them
    // (a couple are kept: one being made while the last is still sent).
    std::shared_ptr<const std::string> made(bytes.release(), [spares = cache.spares](const std::string* done) {
        std::unique_ptr<std::string> owned(const_cast<std::string*>(done));
        std::lock_guard lock(spares->lock);
        if (spares->buffers.size() < kSpareReplyBuffers) spares->buffers.push_back(std::move(owned));
    });
    cache.reply = made;
    cache.made = true;
    return made;
}

std::shared_ptr<const std::string> PartyServerHTTPConnection::currentPlaylistResponse() {
    auto library = Playlists::appPlaylists();
    auto server = partyServer();
    PlaylistReplyCache unkept;  // a server that has gone keeps nothing
    return playlistDocument(server ? server->playlistReplyCache() : unkept, library ? library->currentPlaylist() : nullptr,
                            PartyServerNetService::kMaxPlaylistReplyItems, XmlFile::maxReplyBytes());
}

std::shared_ptr<const std::string> PartyServerHTTPConnection::submitRatingResponseForPath(const std::string& uri) {
    auto query = dictionaryWithHTTPGetParameters(uri);
    auto library = Playlists::appPlaylists();
    if (library) {
        std::lock_guard lock(Playlist::libraryLock());
        const std::string hash = query[PartyServerNetService::kItemHashKey];
        const std::string udid = query[PartyServerNetService::kUdidKey];
        const std::string rating = query[PartyServerNetService::kRatingKey];
        auto playlist = library->currentPlaylist();
        MediaItemPtr track = hash.empty() ? nullptr : library->getMediaItemForFileHash(hash);
        // Votes count only for the playlist the guests are shown.
        bool served = false;
        if (track && playlist) {
            size_t n = 0;
            for (const auto& item : playlist->items()) {
                if (n++ >= PartyServerNetService::kMaxPlaylistReplyItems) break;
                if (item && item->mediaItem() && item->mediaItem()->fileHash() == hash) {
                    served = true;
                    break;
                }
            }
        }
        bool known = track && (track->likedByUDID(udid) || track->dislikedByUDID(udid));
        bool room = track && (known || track->likes() + track->dislikes() < PartyServerNetService::kMaxVotesPerTrack);
        // A device id longer than any device's is not counted (each vote's id is served back
        // in every playlist reply).
        bool sane = !udid.empty() && udid.size() <= PartyServerNetService::kMaxPeerIdBytes;
        if (served && sane && room) {
            if (rating == PartyServerNetService::kLikeRating) track->onLikeEvent(udid);
            else if (rating == PartyServerNetService::kDislikeRating) track->onDislikeEvent(udid);
        }
    }
    return currentPlaylistResponse();
}
