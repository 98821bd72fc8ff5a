/*
 * Turns one video record into the forms the rest of the program needs and back: a dictionary for
 * storage, embeddable HTML, short display texts, sort results and a watch address. toDict() and
 * fromDict() mirror each other key by key, and fields they don't know travel through otherFields,
 * so reading and writing a record keeps them. Song matching compares folded text first and falls
 * back on a similarity score. Both page builders share the cached thumbHtml, which has no lock;
 * only the playback address is guarded by a mutex.
 */
#include "Videos/YoutubeVideo.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "Library/LibraryText.h"
#include "Support/StringExtensions.h"
#include "Support/Utils.h"
#include "Support/XMLUtilities.h"
#include "Videos/Song.h"
#include "Videos/VideoServices.h"
#include "platform/foundation/StoredKeys.h"

using platform::Value;

namespace {

// The keys of a video's stored form.
constexpr std::string_view kStoredKeys[] = {
    "videoId", "title", "description", "category", "datePublished", "duration", "viewsCount", "favesCount",
    "numRates", "rating", "smallthumburl", "smallthumbWidth", "smallthumbHeight", "largethumburl",
    "largethumbWidth", "largethumbHeight", "songTitle", "altVideos"};

// Latin letters with diacritics (already lower-cased) to their base letter; '?' keeps the letter.
char32_t baseLetter(char32_t c) {
    // Indexed by code point minus the start of the block, so this needs exactly 32 entries and the
    // next table 128. For example U+00E9 (e acute) is entry 9, 'e'. Letters marked '?' stay
    // distinct, so a search for "o" does not find U+00F8.
    static const char* latin1 = "aaaaaa?ceeeeiiii?nooooo??uuuuy?y";  // U+00E0..U+00FF
    static const char* extendedA =                                    // U+0100..U+017F
        "aaaaaaccccccccdd??eeeeeeeeeegggggggghh??iiiiiiiii???jjkk?llllll????nnnnnn???oooooo??rrrrrrsssssssstttt??"
        "uuuuuuuuuuuuwwyyyzzzzzz?";
    char b = '?';
    if (c >= 0xE0 && c <= 0xFF) b = latin1[c - 0xE0];
    if (c >= 0x100 && c <= 0x17F) b = extendedA[c - 0x100];
    return b == '?' ? c : char32_t(b);
}

// Folding comes first because baseLetter() expects lower-case input. Dropping combining marks
// makes an "e" followed by U+0301 equal to the single character U+00E9, so both spellings of a
// title match.
std::u32string foldForSearch(std::string_view text) {
    std::u32string folded = LibraryText::fold(text);
    std::u32string out;
    out.reserve(folded.size());
    for (char32_t c : folded) {
        if (c >= 0x300 && c <= 0x36F) continue;  // combining marks
        out += baseLetter(c);
    }
    return out;
}

// Gives 0 when neither side is smaller, which includes a NaN on either side.
int compareNumbers(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }

// The attribute lets the compiler check the arguments against the format, and it sits on a
// declaration of its own because GCC does not accept it there on a definition.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    char buf[1024];
    va_list args;
    va_start(args, format);
    // Longer results are cut to 1023 characters, so text of unbounded length, such as an address,
    // is joined on outside this function.
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

std::string countText(uint32_t n) { return Utils::getDecimalFormatter().stringFromNumber(double(n), 0); }

const char* kViewportHead =
    "<html><head><meta name = \"viewport\" content = \"initial-scale = 1.0,user-scalable = no, width = %d\"/></head>"
    "<body bgcolor=\"black\" style=\"background:black;margin:0px;\">";

}  // namespace

// --- Dictionary form ----------------------------------------------------------------------------

Value YoutubeVideo::toDict() const {
    // thumbHtml, the playback address and runtimeOnly are not written, so a record read back
    // starts with their defaults.
    Value d = Value::dict();
    d.set("videoId", videoId);
    d.set("title", title);
    d.set("description", desc);
    d.set("category", category);
    if (datePublished) d.set("datePublished", *datePublished);
    // Counts are stored as 64-bit integers: a 32-bit signed field would turn large view counts negative.
    d.set("duration", int64_t(duration));
    d.set("viewsCount", int64_t(viewsCount));
    d.set("favesCount", int64_t(faveCount));
    d.set("numRates", int64_t(numRates));
    d.set("rating", double(rating));
    if (smallThumbnail) {
        d.set("smallthumburl", smallThumbnail->url);
        d.set("smallthumbWidth", int64_t(smallThumbnail->width));
        d.set("smallthumbHeight", int64_t(smallThumbnail->height));
    }
    if (largeThumbnail) {
        d.set("largethumburl", largeThumbnail->url);
        d.set("largethumbWidth", int64_t(largeThumbnail->width));
        d.set("largethumbHeight", int64_t(largeThumbnail->height));
    }
    if (songTitle) d.set("songTitle", *songTitle);
    if (!alternativeVideos.empty()) {
        Value ids = Value::array();
        for (const auto& id : alternativeVideos) ids.push(id);
        d.set("altVideos", std::move(ids));
    }
    // Runs last and skips keys already set, so a current field wins over a leftover of the same
    // name.
    for (const auto& [key, value] : otherFields)
        if (!d.get(key)) d.set(key, value);
    return d;
}

YoutubeVideoPtr YoutubeVideo::fromDict(const Value& d) {
    const Value* idValue = d.get("videoId");
    // The id is checked before anything is built, since the embed pages and the playback address
    // are made from it.
    if (!idValue || !idValue->asString() || !VideoServices::isValidVideoId(*idValue->asString())) return nullptr;
    auto v = init();
    v->videoId = *idValue->asString();
    // A missing key or a value of another type leaves the field at its default instead of
    // rejecting the record.
    auto text = [&](const char* key, std::string& field) {
        if (const Value* x = d.get(key); x && x->asString()) field = *x->asString();
    };
    auto count = [&](const char* key, uint32_t& field) {
        // Clamped before narrowing, as a plain cast would wrap: -1 becomes 0, and 5000000000
        // becomes 4294967295.
        if (const Value* x = d.get(key))
            if (auto n = x->asInt()) field = uint32_t(std::clamp<int64_t>(*n, 0, UINT32_MAX));
    };
    text("title", v->title);
    text("description", v->desc);
    text("category", v->category);
    if (const Value* x = d.get("datePublished")) v->datePublished = x->asDate();
    count("duration", v->duration);
    count("viewsCount", v->viewsCount);
    count("favesCount", v->faveCount);
    count("numRates", v->numRates);
    if (const Value* x = d.get("rating"))
        if (auto r = x->asReal()) v->rating = float(*r);
    // The prefix picks the key set: "small" reads "smallthumburl", "smallthumbWidth" and
    // "smallthumbHeight". Without an address there is no thumbnail, while a missing size just
    // stays 0. It passes on v->videoId, which must therefore be set before this is called.
    auto thumb = [&](const char* prefix) -> ThumbnailPtr {
        std::string p = prefix;
        const Value* u = d.get(p + "thumburl");
        if (!u || !u->asString()) return nullptr;
        uint32_t w = 0, h = 0;
        count((p + "thumbWidth").c_str(), w);
        count((p + "thumbHeight").c_str(), h);
        return Thumbnail::initWithUrl(*u->asString(), w, h, v->videoId);
    };
    v->smallThumbnail = thumb("small");
    v->largeThumbnail = thumb("large");
    if (const Value* x = d.get("songTitle"); x && x->asString()) v->songTitle = *x->asString();
    if (const Value* x = d.get("altVideos"); x && x->asArray())
        for (const Value& id : *x->asArray())
            if (id.asString() && VideoServices::isValidVideoId(*id.asString())) v->alternativeVideos.push_back(*id.asString());
    // A key added to toDict() must also be added to kStoredKeys, or it would be kept here as an
    // unknown one too.
    v->otherFields = platform::storedkeys::others(d, kStoredKeys);
    return v;
}

// --- Matching -----------------------------------------------------------------------------------

bool YoutubeVideo::titleContainsString(const std::string& text) const {
    // An empty string is found in every title, so without this test a song with no title or artist
    // would match too easily.
    if (text.empty()) return false;
    return foldForSearch(title).find(foldForSearch(text)) != std::u32string::npos;
}

bool YoutubeVideo::matchWithSong(const Song& song) const {
    if (titleContainsString(song.title) && titleContainsString(song.artist)) return true;
    // Reached when the title lacks either part, for instance through a small spelling difference.
    // The title is then compared as a whole with "title artist", in that order.
    float similarity = NSStringExtensions::similarityWithString(title, song.title + " " + song.artist);
    return double(similarity) > 0.93;
}

// --- Embed pages --------------------------------------------------------------------------------

std::string YoutubeVideo::thumbHtmlString(VideoFrame frame) {
    if (thumbHtml) return *thumbHtml;
    // Fractions of a point are dropped: a width of 320.7 gives 320.
    int w = int(frame.width), h = int(frame.height);
    // Encoded because the address ends up inside quoted attributes. siteUrl() has to end with a
    // slash, as the path is appended directly.
    std::string address = stringWithXMLEntitiesEncoded(VideoServices::siteUrl() + "watch?v=" + videoId);
    std::string page = formatted(kViewportHead, w) +
                       formatted("<div><object width=\"%d\" height=\"%d\"><param name=\"movie\" value=\"", w, h) +
                       address +
                       "\"></param><param name=\"wmode\" value=\"transparent\"></param><embed id=\"yt\" src=\"" +
                       address +
                       formatted("\" type=\"application/x-shockwave-flash\" wmode=\"transparent\" width=\"%d\" "
                                 "height=\"%d\"></embed></object></div></body></html>",
                                 w, h);
    // Later calls return this text whatever frame they pass, so thumbHtml must be cleared to get a
    // page for another size or videoId.
    thumbHtml = page;
    return page;
}

std::string YoutubeVideo::thumbHtmlStringEx(VideoFrame frame) {
    if (thumbHtml) return *thumbHtml;
    int w = int(frame.width), h = int(frame.height);
    std::string address = stringWithXMLEntitiesEncoded(VideoServices::siteUrl() + "embed/" + videoId);
    std::string page = formatted(kViewportHead, w) +
                       formatted("<iframe class=\"youtube-player\" type=\"text/html\" width=\"%d\" height=\"%d\" src=\"", w, h) +
                       address + "\" frameborder=\"0\"></iframe></body></html>";
    thumbHtml = page;
    return page;
}

// --- Display texts ------------------------------------------------------------------------------

std::string YoutubeVideo::durationString() const {
    // 3725 seconds give 1 hour, 125 / 60 = 2 minutes and 5 seconds, shown as "1:02:05"; 65 seconds
    // give "01:05".
    uint32_t hours = duration / 3600, minutes = duration % 3600 / 60, seconds = duration % 60;
    if (hours == 0) return formatted("%02u:%02u", minutes, seconds);
    return formatted("%u:%02u:%02u", hours, minutes, seconds);
}

std::string YoutubeVideo::likesString() const {
    if (faveCount == 0) return "";
    if (faveCount == 1) return "1 like";
    return countText(faveCount) + " likes";
}

std::string YoutubeVideo::ratingString() const {
    if (numRates == 0) return "";
    // A single rating is shown without decimals, so 4.0 reads "4 / 5.0"; the form for several
    // keeps two, as in "4.25 / 5.0".
    if (numRates == 1) return formatted("Rating: %0.f / 5.0 (1 rating)", double(rating));
    return formatted("Rating: %0.2f / 5.0 (", double(rating)) + countText(numRates) + " ratings)";
}

std::string YoutubeVideo::viewsString() const {
    if (viewsCount == 0) return "";
    if (viewsCount == 1) return "1 view";
    return countText(viewsCount) + " views";
}

// --- Comparisons --------------------------------------------------------------------------------

int YoutubeVideo::compareByTitle(const YoutubeVideo& o) const {
    // Compares bytes, so case counts and "Zebra" comes before "apple". The result is reduced to
    // its sign because compare() may return any magnitude.
    int c = title.compare(o.title);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}
int YoutubeVideo::compareByDurationAsc(const YoutubeVideo& o) const {
    // Float holds whole seconds exactly up to 16777216; beyond that, neighbouring durations can
    // compare as equal.
    return compareNumbers(float(duration), float(o.duration));
}
// Swapping receiver and argument flips the sign and leaves ties at 0, so the two orders stay exact
// mirrors.
int YoutubeVideo::compareByDurationDesc(const YoutubeVideo& o) const { return o.compareByDurationAsc(*this); }
// The other video's count goes first, so the larger count sorts ahead: 500 against 20 compares
// (20, 500) and gives -1.
int YoutubeVideo::compareByViewsCountDesc(const YoutubeVideo& o) const { return compareNumbers(o.viewsCount, viewsCount); }
int YoutubeVideo::compareByViewsCountAsc(const YoutubeVideo& o) const { return o.compareByViewsCountDesc(*this); }
int YoutubeVideo::compareByFavesCountAsc(const YoutubeVideo& o) const { return compareNumbers(o.faveCount, faveCount); }
int YoutubeVideo::compareByFavesCountDesc(const YoutubeVideo& o) const { return o.compareByFavesCountAsc(*this); }
int YoutubeVideo::compareByRatingCountAsc(const YoutubeVideo& o) const { return compareNumbers(o.rating, rating); }
int YoutubeVideo::compareByRatingCountDesc(const YoutubeVideo& o) const { return o.compareByRatingCountAsc(*this); }

// --- Playback address ---------------------------------------------------------------------------

std::string YoutubeVideo::getPlaybackUrl() {
    // Built from the id alone, without a request. It replaces any address stored earlier, and the
    // local copy is returned so that another thread's setMp4Url() cannot change this answer.
    std::string url = VideoServices::siteUrl() + "watch/v/" + videoId;
    setMp4Url(url);
    return url;
}

std::optional<std::string> YoutubeVideo::mp4Url() const {
    // The copy is made while the lock is held, so the caller's string is unaffected by a later
    // write.
    std::lock_guard lock(mp4Mutex_);
    return mp4Url_;
}

void YoutubeVideo::setMp4Url(std::optional<std::string> url) {
    std::lock_guard lock(mp4Mutex_);
    mp4Url_ = std::move(url);
}
