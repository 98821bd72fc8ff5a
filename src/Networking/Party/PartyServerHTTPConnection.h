// PartyServerHTTPConnection: one TCP connection of the party server. It routes requests by the
// beginning of their path ("/submitSong", "/serverInfo", "/currentPlaylist", "/submitRating";
// anything else 404), takes POST only on the upload route (elsewhere 405), streams an upload's
// multipart body into files as it arrives and installs the song once the body is complete.
//
// An upload is refused before a byte of it is written when its first room (its declared length,
// up to PartyServerNetService::kUploadRoomBytes) plus the storage reserve exceeds the free space
// less what the uploads under way may still write (code -3, "Storage limit exceeded"), when its
// declared length exceeds the server's upload cap (413), or when it names a multipart boundary
// longer than 70 characters (400). Its room grows as its bytes come; when it cannot, the upload
// is refused for its storage the same way once its body has been read (and dropped). Everything an upload
// wrote is removed after its reply, when the connection dies mid-body, and with the connection;
// nothing of one request carries over to the next on a kept-alive connection.
//
// Threads: every hook runs on the HTTP kit's server thread (see platform/net/HttpServer.h). A
// song's check and install (songSubmissionResponse) run on one of the kit's worker threads, so one
// slow song holds no other guest's request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Networking/Party/MultipartBodyReader.h"
#include "Support/UploadSpace.h"
#include "platform/net/HttpConnection.h"

class MediaItem;
class PartyServerNetService;

// The "Playlist" reply as last made, and the element of each track in it: a vote makes the
// element of its track again, not the whole reply, and a reply with nothing changed in between is
// the same bytes again. An element is kept for its record (the record's control block, which a
// kept weak pointer holds, so no later record can be taken for it), the library's change count
// (any stored field of any record) and the record's vote revision. The server keeps one; any
// thread.
struct PlaylistReplyCache {
    struct KeptElement {
        std::weak_ptr<MediaItem> record;
        uint64_t votes = 0;
        std::string text;  // serialized
    };
    std::mutex lock;
    std::string deviceId;  // the "userId" of every element
    uint64_t libraryChanges = 0;
    size_t maxBytes = 0;
    std::unordered_map<const MediaItem*, KeptElement> elements;
    std::vector<std::pair<const MediaItem*, uint64_t>> tracks;  // the reply's records and vote revisions, in order
    // Shared with the replies being sent: a reply is made once per change and never copied for a
    // request (at the bound, a copy of 16 MiB per vote cost as much as making the reply).
    std::shared_ptr<const std::string> reply;
    // The bytes of replies no longer kept or sent, made into the next one: a fresh 16 MiB for each
    // vote cost the faults of new pages on every byte, many times the making itself.
    struct Spares {
        std::mutex lock;
        std::vector<std::unique_ptr<std::string>> buffers;
    };
    std::shared_ptr<Spares> spares = std::make_shared<Spares>();
    bool made = false;
};

class PartyServerHTTPConnection : public platform::net::HttpConnection {
public:
    explicit PartyServerHTTPConnection(std::shared_ptr<PartyServerNetService> server);
    ~PartyServerHTTPConnection() override;

    bool supportsMethod(const std::string& method, const std::string& path) override;
    platform::net::HttpResponsePtr prepareForBodyWithSize(uint64_t contentLength) override;
    void processBodyData(const uint8_t* data, size_t size) override;
    platform::net::HttpResponsePtr httpResponseForMethod(const std::string& method, const std::string& uri) override;
    void connectionDidDie() override;

    std::shared_ptr<PartyServerNetService> partyServer() const { return server_.lock(); }

    // The replies, as documents' bytes.
    std::string songSubmissionResponse();
    std::string serverInfoResponse();
    std::shared_ptr<const std::string> currentPlaylistResponse();
    std::shared_ptr<const std::string> submitRatingResponseForPath(const std::string& uri);

    // The "Playlist" document of a playlist, with at most maxItems entries and at most maxBytes
    // long (the entries that would make it longer are left out). Made once per change of what it
    // holds, with what cache kept of the last one (a vote makes its track's element again, not
    // every one); any thread.
    static std::shared_ptr<const std::string> playlistDocument(PlaylistReplyCache& cache, const std::shared_ptr<class Playlist>& playlist,
                                        size_t maxItems, size_t maxBytes);

private:
    void resetRequest();
    // The upload's room holds the next size bytes (grown when it runs low); false when it cannot.
    bool roomFor(size_t size);

    std::weak_ptr<PartyServerNetService> server_;
    int _currentRequest = 0;  // 1: a song upload
    int _contentType = 0;     // 1: multipart form data
    bool methodNotAllowed_ = false;
    std::unique_ptr<MultipartBodyReader> reader_;
    UploadSpace::Promise space_;  // the upload's room on the disk, given back when it ends
    uint64_t declared_ = 0, received_ = 0;  // the upload body's length and the bytes of it so far
    bool storageRefused_ = false;           // its room could not grow: refused, the rest dropped
};
