// MediaItem: the XML form (element "mediaItem") and its two readers.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Library/MediaItem.h"
#include "Library/TrackNumbers.h"
#include "Support/XmlDocument.h"
#include "Support/XmlElement.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/XmlParser.h"

namespace {

// The number at the start of a text, as the platform's text-to-number conversion reads it:
// leading white space skipped, the full stop as decimal mark, 0 when no number is there; not a
// number when the number lies beyond a double's range.
double leadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    // std::from_chars takes no leading plus sign, so one is stepped over here; without this "+120"
    // would read as 0.
    if (i < text.size() && text[i] == '+') ++i;
    double v = 0;
    // Reading stops at the first character that is not part of the number, so "128 bpm" gives 128.
    // The words "inf" and "nan" are numbers to from_chars too, which is why callers check the
    // result.
    auto r = std::from_chars(text.data() + i, text.data() + text.size(), v);
    // A number too small for a double ends here as well: "1e-400" gives not a number, not 0.
    if (r.ec == std::errc::result_out_of_range) return std::numeric_limits<double>::quiet_NaN();
    return r.ec == std::errc() ? v : 0.0;
}

// A tempo of the form: its number at the one decimal the form carries ("%0.1f"), kept when a
// track may have it; none otherwise (not a number, 0.0, out of range), as when the form has none.
std::optional<float> formTempo(const std::string& text) {
    // "127.96" becomes 1279.6, rounds to 1280 and gives 128.0; "0.04" rounds to 0.0. The check
    // comes after the rounding, so it judges the value that is kept.
    double v = std::round(leadingNumber(text) * 10.0) / 10.0;
    if (!MediaItem::isAcceptableBpm(v)) return std::nullopt;
    return float(v);
}

// A length of the form, as read: kept when a track may have it (0 when the text holds none); none
// otherwise (not a number, infinite, negative).
std::optional<double> formDuration(double seconds) {
    if (!tracknumbers::isAcceptableDuration(seconds)) return std::nullopt;
    return seconds;
}

std::string format1(double v) {
    // The callers pass values that went through float, at most 39 digits before the point, so the
    // text fits.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%0.1f", v);
    return buf;
}

// The element is appended even when the text is missing, so the form keeps its place for it.
void appendText(XmlElement& parent, const char* name, const std::optional<std::string>& text) {
    parent.appendChild(name)->setInnerText(text);
}

// Gives none both for an absent child and for a child without text; callers treat the two alike.
std::optional<std::string> childText(const std::map<std::string, XmlElementPtr>& map, const char* name) {
    auto it = map.find(name);
    if (it == map.end() || !it->second) return std::nullopt;
    return it->second->innerText();
}

}  // namespace

XmlElementPtr MediaItem::toXmlElement() const {
    auto root = XmlElement::elementWithName("mediaItem");
    std::optional<std::string> title, artist, fileName, fileType, fileHash, userName;
    std::optional<double> duration;
    std::optional<float> bpm;
    {
        // The fields are copied together under one lock so that they belong to the same moment.
        // The votes are fetched after it is released and may be newer.
        std::lock_guard lock(fields_);
        title = title_;
        artist = artist_;
        fileName = fileName_;
        fileType = fileType_;
        fileHash = fileHash_;
        userName = userName_;
        duration = duration_;
        bpm = bpm_;
    }
    appendText(*root, "title", title);
    appendText(*root, "artist", artist);
    appendText(*root, "fileName", fileName);
    appendText(*root, "fileSuffix", fileType);
    appendText(*root, "fileHash", fileHash);
    // Written even when the length is unknown, as "0.0"; 215.37 is written as "215.4".
    root->appendChild("duration", format1(double(float(duration.value_or(0.0)))));
    if (bpm && *bpm != 0.0f) root->appendChild("bpm", format1(double(*bpm)));
    appendText(*root, "user", userName);
    // This is the identifier of the device writing the form, not the user id that xmlParser may
    // have stored in the record.
    root->appendChild("userId", deviceUniqueIdentifier());
    auto likes = root->appendChild("likes");
    for (const auto& id : likeIds()) likes->appendChild("like", id);
    auto dislikes = root->appendChild("dislikes");
    for (const auto& id : dislikeIds()) dislikes->appendChild("dislike", id);
    return root;
}

XmlDocumentPtr MediaItem::createXmlDocument() const { return XmlDocument::initWithRootElement(toXmlElement()); }

// Fills a new record from the direct children that are present. Unlike xmlParser it does not take
// fileName, fileSuffix or userId.
MediaItemPtr MediaItem::fromXml(XmlElement& element) {
    auto item = MediaItem::init();
    auto map = element.mapChildren();
    if (auto t = childText(map, "title")) item->setTitle(*t);
    if (auto t = childText(map, "artist")) item->setArtist(*t);
    if (auto t = childText(map, "fileHash"); t && !t->empty()) item->setFileHash(*t);
    // A missing length reads as 0. The number is narrowed to float, as toXmlElement does when
    // writing; xmlParser keeps the full double.
    item->setDuration(formDuration(double(float(leadingNumber(childText(map, "duration").value_or(""))))));
    // An empty tempo leaves the record untouched, while a text such as "0" sets it to none.
    if (auto t = childText(map, "bpm"); t && !t->empty()) item->setBpm(formTempo(*t));
    if (auto t = childText(map, "user")) item->setUserName(*t);
    auto votes = [&](const char* listName, bool like) {
        auto it = map.find(listName);
        if (it == map.end() || !it->second) return;
        for (const auto& child : it->second->children()) {
            const auto& id = child->innerText();
            if (!id || id->empty()) continue;
            // Each vote goes through the same event method as a live one, so the record's own
            // voting rules apply.
            like ? item->onLikeEvent(*id) : item->onDislikeEvent(*id);
        }
    };
    // Likes go first, so for an id in both lists the dislike is the last event.
    votes("likes", true);
    votes("dislikes", false);
    return item;
}

MediaItemPtr mediaItem(XmlElement& element) { return MediaItem::fromXml(element); }

// Called once per closed element with its name alone, at whatever depth it stood. When a field's
// element is repeated, the later one replaces the earlier; names not listed here are ignored.
void MediaItem::xmlParser(platform::XmlParser*, const std::string& didEndElement, const std::string&,
                          const std::string&, const std::string& withValue) {
    const std::string& e = didEndElement;
    const std::string& v = withValue;
    if (e == "title") setTitle(v);
    else if (e == "artist") setArtist(v);
    else if (e == "duration") setDuration(formDuration(leadingNumber(v)));
    else if (e == "bpm") setBpm(formTempo(v));
    else if (e == "fileName") setFileName(v);
    else if (e == "fileHash") {
        if (!v.empty()) setFileHash(v);  // a record never loses its identity
    }
    else if (e == "user") setUserName(v);
    else if (e == "userId") setUserId(v);
    else if (e == "fileSuffix") setFileType(v);
    else if (e == "like") {
        if (!v.empty()) onLikeEvent(v);
    } else if (e == "dislike") {
        if (!v.empty()) onDislikeEvent(v);
    }
}

MediaItemPtr MediaItem::readMediaItemXmlFile(const std::string& path, std::string* errorDescription) {
    return readMediaItemXmlFile(path, errorDescription, nullptr);
}

MediaItemPtr MediaItem::readMediaItemXmlFile(const std::string& path, std::string* errorDescription,
                                             const XmlElementFilter& filter) {
    auto fail = [&](std::string why) -> MediaItemPtr {
        if (errorDescription) *errorDescription = std::move(why);
        return nullptr;
    };
    // The size is asked first to give a large file its own message; the bounded read below still
    // holds the limit if the file grows in between.
    auto size = platform::files::size(path);
    if (!size) return fail("cannot read " + platform::paths::lastComponent(path));
    if (*size > maxMediaItemXmlBytes) return fail("file too large");
    auto bytes = platform::files::readBounded(path, maxMediaItemXmlBytes);
    if (!bytes) return fail("cannot read " + platform::paths::lastComponent(path));

    auto item = MediaItem::init();
    platform::XmlParser parser(std::move(*bytes));
    std::string currentString;
    bool storingCharacters = false;
    // Starting a child discards the text its parent had gathered so far.
    parser.onStartElement = [&](const std::string&, const platform::XmlParser::Attributes&) {
        currentString.clear();
        storingCharacters = true;
    };
    parser.onCharacters = [&](std::string_view text) {
        // The parser may deliver one element's text in several pieces, so they are joined.
        if (storingCharacters) currentString.append(text);
    };
    parser.onEndElement = [&](const std::string& name) {
        // The text is not cleared at an end, so after "<likes><like>a</like></likes>" the filter
        // and xmlParser see "like" with "a", then "likes" with "a" again. A new branch for a
        // container element must allow for that.
        if (!filter || filter(name, currentString)) item->xmlParser(&parser, name, "", name, currentString);
        storingCharacters = false;
    };
    // Elements before the error have already been applied, so the half-filled record is dropped.
    if (!parser.parse()) return fail(parser.errorDescription());
    if (errorDescription) errorDescription->clear();
    return item;
}
