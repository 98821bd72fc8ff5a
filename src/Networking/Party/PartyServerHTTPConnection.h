// PartyServerHTTPConnection: one TCP connection of the party server. It routes requests by the
// beginning of their path ("/submitSong", "/serverInfo", "/currentPlaylist", "/submitRating";
// anything else 404), takes POST only on the upload route (elsewhere 405), streams an upload's
// multipart body into files as it arrives and installs the song once the body is complete.
//
// An upload is refused before a byte of it is written when its declared length plus the storage
// reserve exceeds the free space less what the uploads under way may still write (code -3,
// "Storage limit exceeded"), exceeds the server's upload cap (413), or names a multipart boundary
// longer than 70 characters (400). Everything an upload
// wrote is removed after its reply, when the connection dies mid-body, and with the connection;
// nothing of one request carries over to the next on a kept-alive connection.
//
// Threads: every hook runs on the HTTP kit's server thread (see platform/net/HttpServer.h). A
// song's check and install (songSubmissionResponse) run on the kit's worker thread, so one slow
// song holds no other guest's request.
#pragma once

#include <memory>
#include <string>

#include "Networking/Party/MultipartBodyReader.h"
#include "Support/UploadSpace.h"
#include "platform/net/HttpConnection.h"

class PartyServerNetService;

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
    std::string currentPlaylistResponse();
    std::string submitRatingResponseForPath(const std::string& uri);

    // The "Playlist" document of a playlist, with at most maxItems entries. Made once per change of
    // what it holds (a vote makes its track's element again, not every one); any thread.
    static std::string playlistDocument(const std::shared_ptr<class Playlist>& playlist, size_t maxItems);

private:
    void resetRequest();

    std::weak_ptr<PartyServerNetService> server_;
    int _currentRequest = 0;  // 1: a song upload
    int _contentType = 0;     // 1: multipart form data
    bool methodNotAllowed_ = false;
    std::unique_ptr<MultipartBodyReader> reader_;
    UploadSpace::Promise space_;  // the upload's room on the disk, given back when it ends
};
