// VideoFeedReader: reads the video service's Atom feed (the search feed and the channel feeds
// share it) entry by entry into YoutubeVideo records.
//
// Each completed entry is handed to onEntry. An entry whose "yt:videoid" is missing or not a
// valid id is never handed on: it is counted in rejectedEntries() and logged, because its id
// would end up in pages, file names and the store. Upload times with a trailing 'Z' are UTC.
//
// Threads: one reader per parse, on the thread that runs it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Videos/YoutubeVideo.h"
#include "platform/foundation/Value.h"

class VideoFeedReader {
public:
    // Called at the end of each entry with a valid id; its thumbnails already carry the id.
    std::function<void(const YoutubeVideoPtr&)> onEntry;

    // Parses the whole document; false on malformed XML (errorDescription() says why).
    bool parse(const platform::Data& bytes);
    const std::string& errorDescription() const { return error_; }
    int rejectedEntries() const { return rejected_; }

    // "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'" read as UTC; nothing for any other text.
    static std::optional<platform::Date> parseUploadDate(const std::string& text);

private:
    void startElement(const std::string& name, const std::vector<std::pair<std::string, std::string>>& attrs);
    void endElement(const std::string& name);

    YoutubeVideoPtr currentVideo;
    std::string currentString;
    bool storingCharacters = false;
    bool inFeedEntry = false;
    int rejected_ = 0;
    std::string error_;
};
