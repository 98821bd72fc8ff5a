/*
 * Turns the XML parser's callbacks into video records, using one record in progress and one text
 * buffer. The start of an entry creates the record; numbers and thumbnails are read from
 * attributes as child elements open, and text fields are copied from the buffer as they close. The
 * entry's end checks the id and passes the record to onEntry. Entries therefore arrive while parse
 * is still running, and some may have been handed on before it returns false.
 */
#include "Videos/VideoFeedReader.h"

#include <cstdlib>
#include <ctime>

#include "Videos/VideoServices.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/XmlParser.h"

namespace {

// The leading decimal number of an attribute; 0 when there is none. Values past the field's
// range are held at its end.
uint32_t leadingCount(const std::string& s) {
    const char* p = s.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    // strtoull accepts a minus sign and wraps the result, so "-5" would become a huge count;
    // requiring a digit first makes it 0.
    if (*p < '0' || *p > '9') return 0;
    unsigned long long n = std::strtoull(p, nullptr, 10);
    // A number too long even for strtoull comes back as ULLONG_MAX, so it is held at UINT32_MAX
    // too.
    return n > UINT32_MAX ? UINT32_MAX : uint32_t(n);
}

float leadingFraction(const std::string& s) {
    char* end = nullptr;
    float f = std::strtof(s.c_str(), &end);
    // When no number was read, end stays at the start of the text; f == f is false only for NaN.
    // Both cases give 0.
    return end == s.c_str() || !(f == f) ? 0.0f : f;
}

const std::string* attr(const std::vector<std::pair<std::string, std::string>>& attrs, const char* name) {
    for (const auto& [k, v] : attrs)
        if (k == name) return &v;
    return nullptr;
}

}  // namespace

std::optional<platform::Date> VideoFeedReader::parseUploadDate(const std::string& text) {
    int y, mo, d, h, mi, s, ms;
    char z = 0;
    int consumed = 0;
    // %n is not counted among the 8 conversions. It records how much text was read, so trailing
    // characters after the 'Z' fail the size comparison.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%n", &y, &mo, &d, &h, &mi, &s, &ms, &z, &consumed) != 8 ||
        z != 'Z' || size_t(consumed) != text.size())
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC whatever the device's time zone; mktime would shift them by
    // the local offset. Milliseconds are added afterwards: .250 adds 0.25 s.
    time_t t = timegm(&tm);
    return platform::Date::fromUnixTime(double(t) + ms / 1000.0);
}

bool VideoFeedReader::parse(const platform::Data& bytes) {
    platform::XmlParser parser(bytes);
    currentVideo.reset();
    currentString.clear();
    inFeedEntry = false;
    storingCharacters = false;
    parser.onStartElement = [this](const std::string& n, const platform::XmlParser::Attributes& a) { startElement(n, a); };
    parser.onCharacters = [this](std::string_view t) {
        // The parser may deliver one element's text in several pieces, hence append rather than
        // assign.
        if (storingCharacters && inFeedEntry) currentString.append(t);
    };
    parser.onEndElement = [this](const std::string& n) { endElement(n); };
    bool ok = parser.parse();
    if (!ok) error_ = parser.errorDescription();
    if (rejected_ > 0) QV_WARN("video feed: %d entries with unusable video ids dropped", rejected_);
    return ok;
}

void VideoFeedReader::startElement(const std::string& name, const std::vector<std::pair<std::string, std::string>>& a) {
    if (name == "entry") {
        currentVideo = YoutubeVideo::init();
        inFeedEntry = true;
        return;
    }
    if (!inFeedEntry || !currentVideo) return;
    currentString.clear();
    storingCharacters = true;
    auto& v = *currentVideo;
    if (name == "yt:duration") {
        if (auto s = attr(a, "seconds")) v.duration = leadingCount(*s);
    } else if (name == "yt:statistics") {
        if (auto s = attr(a, "favoriteCount")) v.faveCount = leadingCount(*s);
        if (auto s = attr(a, "viewCount")) v.viewsCount = leadingCount(*s);
    } else if (name == "gd:rating") {
        if (auto s = attr(a, "average")) v.rating = leadingFraction(*s);
        if (auto s = attr(a, "numRaters")) v.numRates = leadingCount(*s);
    } else if (name == "media:thumbnail") {
        const std::string* url = attr(a, "url");
        if (!url) return;
        // "hqdefault.jpg" also contains "default.jpg", so the large form must be tested first.
        bool large = url->find("hqdefault.jpg") != std::string::npos;
        bool small = !large && url->find("default.jpg") != std::string::npos;
        if (!large && !small) return;
        auto w = attr(a, "width"), h = attr(a, "height");
        auto t = Thumbnail::initWithUrl(*url, w ? leadingCount(*w) : 0, h ? leadingCount(*h) : 0, v.videoId);
        (large ? v.largeThumbnail : v.smallThumbnail) = t;
    }
}

void VideoFeedReader::endElement(const std::string& name) {
    storingCharacters = false;
    if (name == "entry") {
        inFeedEntry = false;
        // The reader's state is cleared before onEntry runs, so the record belongs to the callback
        // alone.
        YoutubeVideoPtr v = std::move(currentVideo);
        currentVideo.reset();
        if (!v) return;
        if (!VideoServices::isValidVideoId(v->videoId)) {
            ++rejected_;
            return;
        }
        // A thumbnail element may precede yt:videoid, in which case it was built with an empty id;
        // the final one is set here.
        if (v->smallThumbnail) v->smallThumbnail->idVideo = v->videoId;
        if (v->largeThumbnail) v->largeThumbnail->idVideo = v->videoId;
        if (onEntry) onEntry(v);
        return;
    }
    // Drops text outside entries, such as the feed's own title.
    if (!inFeedEntry || !currentVideo) return;
    auto& v = *currentVideo;
    if (name == "title") v.title = currentString;
    else if (name == "yt:videoid") v.videoId = currentString;
    else if (name == "yt:uploaded") v.datePublished = parseUploadDate(currentString);
    else if (name == "media:description") v.desc = currentString;
    else if (name == "media:category") v.category = currentString;
}
