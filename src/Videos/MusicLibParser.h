// MusicLibParser: the library scan. It lists the songs of the device's music library or, with
// parseKelvoraLib on, the tracks of the application's own library, each once, earliest played
// first, and runs one video search per song on its own background thread. Each song that got
// videos is posted as "nswvf" (music library) or "nkvswvf" (own library), value: the song; the
// end as "ivpd" or "kvspd". Object: the parser.
//
// Threads: as TopSongsParser.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Videos/Song.h"
#include "platform/foundation/Object.h"

class MusicLibParser;
using MusicLibParserPtr = std::shared_ptr<MusicLibParser>;

class MusicLibParser : public platform::Object {
public:
    static constexpr const char* kIPodSongNotification = "nswvf";
    static constexpr const char* kKelvoraSongNotification = "nkvswvf";
    static constexpr const char* kIPodDoneNotification = "ivpd";
    static constexpr const char* kKelvoraDoneNotification = "kvspd";

    static MusicLibParserPtr initWithMaxResults(int32_t maxResults);
    std::string className() const override { return "MusicLibParser"; }

    void setParseKelvoraLib(bool on) { parseKelvoraLib_ = on; }
    bool parseKelvoraLib() const { return parseKelvoraLib_; }
    void beginParsing();
    void abortParsing() { abortParsingSession.store(true); }
    void parse();
    bool parsingStarted() const { return parsingStarted_.load(); }
    uint32_t videosFound() const { return videosFound_.load(); }
    // The songs of the last scan (a copy).
    std::vector<SongPtr> songs();

private:
    void listSongs();
    void file(const SongPtr& song);

    std::atomic<bool> abortParsingSession{false};
    std::atomic<bool> parsingStarted_{false};
    std::recursive_mutex lock_;
    int32_t maxResults = 0;
    std::atomic<uint32_t> videosFound_{0};
    std::mutex songsMutex_;
    std::vector<SongPtr> songs_;
    std::map<std::string, SongPtr> mapSongs;
    bool parseKelvoraLib_ = false;
};
