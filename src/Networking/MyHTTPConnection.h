// MyHTTPConnection: one connection of the desktop-transfer server (MyHttpServer). It answers the
// desktop program's requests: "/" and any other path identify the server, "/supportedaudioextensions"
// lists the accepted audio types, "/test/" is a small upload page. A request with a body uploads
// one file as a single multipart part; the file is stored in the tracks folder under its own name,
// and a track's XML description (uploaded last) adds the track to the library.
//
// An upload is streamed to a temporary file in the tracks folder's ".incoming" folder and moved
// to its name only once the whole body arrived and ended with the closing delimiter, so a file is
// stored whole or not at all. Uploads that store nothing answer 4xx/5xx with a line of text:
// a body that is not one multipart part (400), a file of another track in the library (409), a
// description that adds no track (409 when the track is known, else 422), not enough free space
// (507, before the body is read), a file that cannot be written (500).
//
// Threads: every hook runs on the kit's server thread. Notifications ("TransferInProgress",
// "TransferDone", "SongDone"; object: this connection's sender object, no payload) are delivered
// on the main thread.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/net/HttpConnection.h"

class MyHTTPConnection : public platform::net::HttpConnection {
public:
    static constexpr const char* kTransferInProgress = "TransferInProgress";
    static constexpr const char* kTransferDone = "TransferDone";
    static constexpr const char* kSongDone = "SongDone";
    static constexpr const char* kServerName = "kelvora_server";
    static constexpr const char* kDefaultBoundary = "kelvora";
    // A part's header block longer than this is refused.
    static constexpr size_t kMaxPartHeaderBytes = 8 * 1024;
    // Free space an upload must leave behind.
    static constexpr uint64_t kFreeSpaceReserve = 64ull * 1024 * 1024;
    // The folder of the tracks folder where uploads are written until they are whole.
    static constexpr const char* kIncomingFolder = ".incoming";

    MyHTTPConnection();
    ~MyHTTPConnection() override;

    bool supportsMethod(const std::string& method, const std::string& path) override;
    platform::net::HttpResponsePtr prepareForBodyWithSize(uint64_t contentLength) override;
    void processBodyData(const uint8_t* data, size_t size) override;
    platform::net::HttpResponsePtr httpResponseForMethod(const std::string& method, const std::string& uri) override;
    void connectionDidDie() override;

    // The name a part's Content-Disposition line gives its file: after the last "; filename=",
    // between the first pair of double quotes, after the last slash or backslash. "" when there
    // is none or it is not a usable file name.
    static std::string fileNameFromDisposition(const std::string& line);
    // The upload page of "/test/".
    static std::string testPage(const std::string& serverName);
    // The object the notifications carry.
    const platform::ObjectPtr& sender() const { return sender_; }

private:
    platform::net::HttpResponsePtr routeResponse(const std::string& path) const;
    platform::net::HttpResponsePtr finishUpload();
    void fail(int status, std::string text);
    void beginFile(const uint8_t* data, size_t size);
    void writeHeld(const uint8_t* data, size_t size);
    void resetUpload();
    std::string tracksFolder() const;
    bool belongsToAnotherTrack(const std::string& fileName) const;

    // Upload state, reset after every response.
    size_t dataStartIndex = 0;                  // where the unread part of the header buffer starts
    std::vector<std::string> multipartData;     // the part's header lines, boundary line first
    bool postHeaderOK = false;                  // the header was read; bytes now go to the file
    std::string savedFilePath;                  // where the file is stored at the end
    std::string headerBuffer_;                  // the body's bytes until the header block ends
    std::string boundary_;
    std::string closingDelimiter_;              // "\r\n--<boundary>--\r\n"
    std::string heldBack_;                      // the body's last bytes, not yet in the file
    std::string fileName_;
    std::string tempPath_;
    FILE* file_ = nullptr;
    bool uploading_ = false;
    int failStatus_ = 0;
    std::string failText_;
    platform::ObjectPtr sender_;
};
