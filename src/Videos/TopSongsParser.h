// TopSongsParser: the music store's top-songs chart scan. It reads the chart, then runs one video
// search per song on its own background thread, posting "niswv" (value: the song) for each song
// that got videos and "tipd" when the scan has ended, however it ended. Object: the parser.
//
// Threads: beginParsing() and abortParsing() from the main thread; the scan on its thread, which
// keeps the parser alive until the scan has ended. The lock is held for the whole scan.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Videos/Song.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

class TopSongsParser;
using TopSongsParserPtr = std::shared_ptr<TopSongsParser>;

class TopSongsParser : public platform::Object {
public:
    static constexpr const char* kSongWithVideosNotification = "niswv";
    static constexpr const char* kDoneNotification = "tipd";

    static TopSongsParserPtr initWithMaxResults(uint32_t maxResults);
    std::string className() const override { return "TopSongsParser"; }

    void beginParsing();
    void abortParsing() { abortParsingSession.store(true); }
    // The scan; blocking.
    void parse();
    // Downloads and reads the chart into songs(); false when it could not be read whole.
    bool beginParseTopSongsFeed(const std::string& url);
    // The chart's address for this parser's maximum.
    std::string chartUrl() const;
    // Reads chart bytes into songs(); false on malformed XML (the songs read before it stay).
    bool readChart(const platform::Data& bytes);

    std::vector<SongPtr> songs();
    bool parsingStarted() const { return parsingStarted_.load(); }
    bool feedParsingError() const { return feedParsingError_; }

private:
    std::mutex songsMutex_;
    std::vector<SongPtr> songs_;
    std::atomic<bool> abortParsingSession{false};
    std::recursive_mutex lock_;
    bool feedParsingError_ = false;
    std::atomic<bool> parsingStarted_{false};
    int32_t maxSongsToParse = 0;
};
