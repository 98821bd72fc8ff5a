// PartyServerNetService: the DJ's party server. It publishes the party in the service directory
// under the party's name, answers the four routes of the party protocol (song upload, server
// information, the current playlist, votes) through PartyServerHTTPConnection, and hands each
// complete upload to ReceivedMediaItem, which installs the song in the library.
//
// The protocol's names (service type, routes, field names, reply documents, reject reasons) are
// class operations here, so a guest uses exactly what the server answers to.
//
// Threads: made, spawned and stopped on the main thread (or any one thread). A worker thread of
// its own runs the start and the publication (the service directory reports on its run loop);
// the HTTP kit serves every connection on its server thread, one event at a time, and runs each
// song's check and install on one of its few worker threads (so one slow song holds no other
// guest), so
// uploads and installs never run on the main thread. "partyServerStarted" and "partyServerStopped" (object:
// the server) are posted through Utils, so they arrive on the main thread. receivedSongCount()
// may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Support/UploadSpace.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Thread.h"
#include "platform/graphics/Geometry.h"
#include "platform/net/HttpServer.h"

class XmlDocument;
struct PlaylistReplyCache;
class PartyServerNetService;
using PartyServerNetServicePtr = std::shared_ptr<PartyServerNetService>;

class PartyServerNetService : public platform::Object {
public:
    // --- The protocol's names ------------------------------------------------------------------
    static std::string netServiceType() { return "_kvr_wfp._tcp."; }
    static std::string netServiceDomain() { return "local."; }
    static std::string submitSongZipFieldName() { return "zipFile"; }
    static std::string submitSongAudioFieldName() { return "audioFile"; }
    static std::string submitSongRequestPath() { return "/submitSong"; }
    static std::string serverInfoRequestPath() { return "/serverInfo"; }
    static std::string currentPlaylistRequestPath() { return "/currentPlaylist"; }
    static std::string submitRatingRequestPath() { return "/submitRating"; }
    // The query keys of a vote and its two ratings.
    static constexpr const char* kItemHashKey = "itemHash";
    static constexpr const char* kUdidKey = "udid";
    static constexpr const char* kRatingKey = "rating";
    static constexpr const char* kLikeRating = "like";
    static constexpr const char* kDislikeRating = "dislike";

    // Reasons for refusing songs, and their texts ("" for any other number).
    enum RejectReason : int { kNotRejected = 0, kStorageLimitExceeded = 1, kConnectionLimitExceeded = 2 };
    static std::string rejectReasonString(int reason);
    // The reply codes of an upload.
    enum SubmitCode : int { kSubmitOk = 0, kSubmitMissingFields = -1, kSubmitInstallFailed = -2, kSubmitRefused = -3 };

    // Free space that must stay after songs are stored (bytes); songs are refused at or below it.
    static constexpr uint64_t kStorageReserveBytes = 31457280;
    // Guests (addresses) with a request under way at which songs are refused (the asking one
    // included); a request whose body has fallen behind the least rate counts for no one.
    static constexpr size_t kConnectionLimit = 16;
    // The room an upload holds on the disk beyond what it has sent: its declared length is not
    // held whole (a slow upload declaring a gigabyte would keep it from every other guest for as
    // long as it goes on), the room grows as the bytes come, and an upload it cannot grow for is
    // refused for its storage. Songs are said to be taken while one more upload's room is there.
    static constexpr uint64_t kUploadRoomBytes = UploadSpace::kRoomAheadBytes;
    // Connections the kit keeps open at most; beyond the refusal limit so refused guests still
    // get their reply document rather than a dropped connection.
    static constexpr size_t kMaxOpenConnections = 32;
    // Connections one guest address may hold (a guest sends one song at a time, beside its
    // playlist and vote requests), so one device cannot fill the server.
    static constexpr size_t kMaxConnectionsPerPeer = 4;
    // The largest upload body accepted (bytes); larger ones are answered 413 before any byte is
    // written.
    static constexpr uint64_t kDefaultMaxUploadBytes = 1024ull * 1024 * 1024;
    // A connection that sends nothing for this long while a request is due is closed.
    static constexpr double kIdleTimeoutSec = 30.0;
    // A new connection whose request has not arrived whole this long after it opened (and a
    // request whose header takes this long from its first byte) is closed: a guest sends its
    // request at once, so the places go to guests that talk.
    static constexpr double kHeaderTimeoutSec = 5.0;
    // Songs checked and installed at once: a song slow to check (a long file's audio is read
    // through) holds no other guest's, while the disk and the library's save are not shared by
    // more than a few. Installs share the library (under its lock), the upload ledger (under its
    // own) and the reply cache (under its own).
    static constexpr size_t kSongCheckThreads = 3;
    // Items in a "Playlist" reply at most, and voters a track may collect. A reply is no longer
    // than a guest reads (XmlFile::maxReplyBytes(), kMaxPlaylistReplyBytes unless a test lowers
    // it for both): the items that would make it longer are left out of it.
    static constexpr size_t kMaxPlaylistReplyItems = 2000;
    static constexpr size_t kMaxPlaylistReplyBytes = 16u << 20;
    static constexpr size_t kMaxVotesPerTrack = 1000;
    // Texts a guest names (title, artist, nickname) are cut after this many characters; device
    // ids and song hashes longer than kMaxPeerIdBytes are not taken.
    static constexpr size_t kMaxPeerTextCharacters = 256;
    static constexpr size_t kMaxPeerIdBytes = 128;
    // Cuts a peer's text after kMaxPeerTextCharacters characters (UTF-8, never inside one).
    static void capPeerText(std::string& text);

    static constexpr const char* kPartyServerStarted = "partyServerStarted";
    static constexpr const char* kPartyServerStopped = "partyServerStopped";
    static constexpr const char* kPartyServerReceiveProgress = "partyServerReceiveProgress";
    // Posted when the publication failed (payload "value": the reason); the server keeps
    // listening, reachable only by address.
    static constexpr const char* kPartyServerPublishFailed = "partyServerPublishFailed";

    // --- Reply documents (UTF-8 bytes as sent) --------------------------------------------------
    // "serverInfo": "scale" ("%g"), "loudnessImageSize" ("{w, h}"), "acceptingSongs" ("1"/"0"),
    // "rejectSongsReason" only when refusing.
    static std::string serverInfoDocument(double scale, platform::Size loudnessImageSize, int rejectReason);
    // "submitSong": when refused "acceptingSongs" "0" and "rejectSongsReason", then "code" and
    // "message".
    static std::string submitSongDocument(int code, const std::string& message, int rejectReason = kNotRejected);
    // A size as "{w, h}" with each number in its shortest decimal form; and back (none when the
    // text is not of that form).
    static std::string sizeToString(platform::Size size);
    static std::optional<platform::Size> sizeFromString(const std::string& text);

    // --- The server -----------------------------------------------------------------------------
    // A server for the party name; not yet listening.
    static PartyServerNetServicePtr initWithName(const std::string& name);
    explicit PartyServerNetService(const std::string& name);
    ~PartyServerNetService() override;
    std::string className() const override { return "PartyServerNetService"; }

    // Starts listening on a new free port and publishes the service. false with the reason in
    // *error when the socket cannot be opened. Waits for the start; not on the server's threads.
    bool spawn(std::string* error);
    // Stops listening, closes every connection and withdraws the publication.
    void stop();
    // stop(), then ends the server's own thread: the server cannot be started again.
    void shutdown();
    bool isRunning() const { return httpServer_.isRunning(); }
    uint16_t port() const { return httpServer_.port(); }
    const std::string& name() const { return name_; }
    // The name the directory published (a taken name is renamed); "" until published.
    std::string publishedName() const;

    // Free space is above count: else, with showAlert, the storage alert (once per server). With
    // countUploadsUnderWay the bytes that uploads under way (of every server of the process on
    // that disk) may still write are taken off the free space first.
    bool canStoreUploadsOfSize(uint64_t count, bool showAlert, bool countUploadsUnderWay = true);
    // Room for an upload body of count bytes beside the uploads under way, the reserve left
    // free: the upload's promise, or an empty one and the storage alert (once per server).
    UploadSpace::Promise promiseUploadOfSize(uint64_t count);
    // Grows an upload's room by count bytes (see kUploadRoomBytes); false, with the storage alert,
    // when that would go into the reserve.
    bool growUpload(UploadSpace::Promise& room, uint64_t count);
    // Room for count bytes (a received package's unpacking) on the documents folder's disk beside
    // the uploads under way, the reserve left free; an empty promise when it does not fit.
    static UploadSpace::Promise promiseStorage(uint64_t count);
    // Fewer than kConnectionLimit connections with a request under way: else, with showAlert,
    // the connection alert (once per server).
    bool canAcceptNewConnectionShowAlert(bool showAlert);
    // The refusal check of server information and uploads: reason (0 when songs are taken).
    // An upload that has arrived is checked without the uploads under way (its room was
    // promised when it began).
    int rejectSongsReason(bool countUploadsUnderWay = true);

    void onSongSuccessfullyReceived();
    uint32_t receivedSongCount() const;

    // This server's folder for upload files: a private folder in the temporary base, emptied at
    // start and removed with the server.
    const std::string& tempPath() const { return tempPath_; }

    // --- Settings (while stopped) ---------------------------------------------------------------
    // The address to listen on ("" every interface; with the loopback registry the loopback).
    void setInterface(std::string address) { interface_ = std::move(address); }
    void setMaxUploadBytes(uint64_t n) { maxUploadBytes_ = n; }
    uint64_t maxUploadBytes() const { return maxUploadBytes_; }
    // Replaces the free-space probe of the documents folder (tests, and the application's
    // option for trying low storage) for the desktop-transfer server too (UploadSpace); none
    // restores the real one. Process-wide.
    static void setFreeSpaceProbe(std::function<uint64_t()> probe);
    static uint64_t availableStorageSpace();

    platform::net::HttpServer& httpServer() { return httpServer_; }
    // What the last "Playlist" reply kept for the next (PartyServerHTTPConnection::playlistDocument).
    PlaylistReplyCache& playlistReplyCache() { return *replyCache_; }

private:
    std::shared_ptr<PartyServerNetService> self();
    void showStorageAlert();
    void asyncStart(std::string* error, bool* ok);
    void onPublished(const platform::ServiceRecord& record, const platform::NetError* error);

    std::string name_;
    std::string interface_;
    uint64_t maxUploadBytes_ = kDefaultMaxUploadBytes;
    std::string tempPath_;
    platform::WorkerThread _serverThread;
    platform::net::HttpServer httpServer_;
    std::atomic<bool> _showedStorageAlert{false};
    std::atomic<bool> _showedConnectionAlert{false};
    mutable std::mutex lock_;  // the count and the published name
    uint32_t _receivedSongCount = 0;
    std::string publishedName_;
    std::unique_ptr<PlaylistReplyCache> replyCache_;
};
