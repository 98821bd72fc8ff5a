// MyHTTPConnection: one connection of the desktop-transfer server (MyHttpServer). It answers the
// desktop program's requests: "/" and any other path identify the server, "/supportedaudioextensions"
// lists the accepted audio types, "/test/" is a small upload page. A request with a body uploads
// one file as a single multipart part. An audio file joins the library as one copied into the
// documents folder does (TransferImports: analysed, titled from its tags or its name); any other
// file is stored in the tracks folder under its own name, and a track's XML description (uploaded
// last) is applied to the track its audio made (TransferredMedia).
//
// A body is read part by part, each part to its own delimiter (RFC 2046), whatever the boundary
// (the request's, else the desktop program's "kelvora"). The file is the part whose disposition
// names a file; other parts (a browser's form sends its submit button as one) are read and
// dropped. The file is streamed to a temporary file in the tracks folder's ".incoming" folder and
// moved to its name (or handed to its import) only once the body's closing delimiter arrived, so
// a file is taken whole or not at all. A file named as audio must be audio a deck plays, of a type
// the library takes. Uploads that take nothing answer 4xx/5xx with a line of text: a body that is
// not a multipart body with one file (400), a boundary longer than 70 characters (400), a file of
// another track in the library (409), audio that does not play or a description that adds no
// track (422; 409 when the track is known), audio of a type the library does not take, such as
// FLAC (415, before the body is read), a file that is none of a track's files, such as "notes.sh"
// (415, before the body is read), a track's side file (images, beats file, package) of no track:
// neither a track of the library nor a song sent and still being taken in (TransferImports) is
// named as its base name (422, before the body is read; files sent for a song whose import
// then fails are removed), not enough free space beside the uploads under way (413, before
// the body is read), a file that cannot be written (500). A refused description is not kept.
//
// The screen hears of the end of every upload it was told of ("TransferInProgress"): a body that
// ends short (the sender stopped, the connection closed) or is refused is a "SongFailed" with
// the reason.
//
// Threads: every hook runs on the kit's server thread; an upload's end (its audio check, the
// storing, the description) runs on the kit's worker thread (HttpResponse::later). Notifications ("TransferInProgress",
// "TransferDone", "SongDone", "SongFailed" with the "errorMessage"; object: this connection's
// sender object) are delivered on the main thread.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Support/UploadSpace.h"
#include "platform/foundation/Object.h"
#include "platform/net/HttpConnection.h"

class MyHTTPConnection : public platform::net::HttpConnection {
public:
    static constexpr const char* kTransferInProgress = "TransferInProgress";
    static constexpr const char* kTransferDone = "TransferDone";
    // How far the file being received is: "name", "received" and "total" bytes of the body
    // (posted as each further hundredth arrives). "TransferInProgress" carries "name" too.
    static constexpr const char* kTransferProgress = "TransferProgress";
    static constexpr const char* kSongDone = "SongDone";
    // A song that did not get into the library, with the reason ("errorMessage").
    static constexpr const char* kSongFailed = "SongFailed";
    static constexpr const char* kServerName = "kelvora_server";
    static constexpr const char* kDefaultBoundary = "kelvora";
    // A part's header block longer than this is refused.
    static constexpr size_t kMaxPartHeaderBytes = 8 * 1024;
    // Parts in one body at most (a file and a few form fields).
    static constexpr size_t kMaxParts = 16;
    // A track's description is a few short texts (each cut to 256 characters): one larger than
    // this is none the desktop program writes, and is refused before it is read (413).
    static constexpr uint64_t kMaxDescriptionBytes = 64 * 1024;
    // Free space an upload must leave behind.
    static constexpr uint64_t kFreeSpaceReserve = 64ull * 1024 * 1024;
    // The folder of the tracks folder where uploads are written until they are whole: each as
    // "<pid>-<n>.part" while its bytes arrive, then a whole song as "<pid>-<n>.song/<its name>"
    // until its import has ended (TransferImports takes up at the next start what a run left).
    static constexpr const char* kIncomingFolder = ".incoming";
    static constexpr const char* kPartialSuffix = ".part";
    static constexpr const char* kSongFolderSuffix = ".song";
    // The "message" of a "SongDone" whose song the library held already: the file's name, then this.
    static constexpr const char* kAlreadyInLibrary = " is in the library already";

    // Uploads whose file is being received now, on any connection (the screen asks before it
    // leaves while one is). Any thread.
    static size_t uploadsUnderWay();
    // Whether a file of this name is one of a track's files that the desktop program sends
    // beside its audio: a base name followed by one of the track file set's suffixes (images,
    // beats file, package, description).
    static bool isTrackFileName(const std::string& name);

    MyHTTPConnection();
    ~MyHTTPConnection() override;

    bool supportsMethod(const std::string& method, const std::string& path) override;
    platform::net::HttpResponsePtr prepareForBodyWithSize(uint64_t contentLength) override;
    void processBodyData(const uint8_t* data, size_t size) override;
    // Whether the upload's room holds its next size bytes, grown ahead of them where it must be.
    bool roomFor(size_t size);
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
    // Where the body's reading stands.
    enum class Stage {
        Opening,         // before the first delimiter line
        AfterDelimiter,  // a delimiter was read: "--" closes the body, a line break opens a part
        Headers,         // a part's header block
        Part,            // a part's bytes, up to the next delimiter
        Closed,          // the closing delimiter was read; the rest is ignored
    };

    platform::net::HttpResponsePtr routeResponse(const std::string& path) const;
    platform::net::HttpResponsePtr respond();
    platform::net::HttpResponsePtr finishUpload();
    // Whether a file that is not audio is taken for a track (see above); *why says why not.
    bool isTrackOwnFile(const std::string& fileName, std::string* why) const;
    void fail(int status, std::string text);
    // fail() for the song's audio, which the screen is told of too (shown: a shorter text for it).
    void refuseSong(int status, std::string text, const std::string& shown = "");
    bool readOpening();
    bool readAfterDelimiter();
    bool readHeaders();
    bool readPart();
    void beginPart();
    void beginFile();
    void writeFile(const char* data, size_t size);
    void resetUpload();
    // The screen was told this upload is in progress: it is told that it failed.
    void announceFailure(const std::string& text);
    std::string tracksFolder() const;
    // How an upload cut off ended, after its name: " was cut off: the connection ended after 20 KB
    // of 7.6 MB", or " was cut off as too slow: ..." when the server closed it for its slowness.
    std::string cutOffText() const;
    bool belongsToAnotherTrack(const std::string& fileName) const;

    // Upload state, reset after every response.
    std::vector<std::string> multipartData;     // the header lines of the part being read
    bool postHeaderOK = false;                  // the file part's header was read
    std::string savedFilePath;                  // where the file is stored at the end
    Stage stage_ = Stage::Opening;
    std::string pending_;                       // bytes read but not yet placed
    size_t headerBytes_ = 0;                    // of the part's header block so far
    size_t parts_ = 0;
    uint64_t fileBytes_ = 0;                    // of the file written so far
    bool inFilePart_ = false;                   // the current part's bytes go to the file
    bool audio_ = false;                        // the file is a song, imported rather than stored
    std::string boundary_;
    std::string delimiter_;                     // CR LF "--" boundary: ends a part
    std::string fileName_;
    std::string tempPath_;
    FILE* file_ = nullptr;
    bool uploading_ = false;
    bool announced_ = false;                    // "TransferInProgress" was posted; no end yet
    uint64_t received_ = 0;                     // body bytes received
    uint64_t progressPosted_ = 0;               // received_ when "TransferProgress" was last posted
    int failStatus_ = 0;
    std::string failText_;
    UploadSpace::Promise space_;                // the upload's room on the disk
    platform::ObjectPtr sender_;
};
