/*
 * Checks the XML form of a media item in both directions. Items are built through setters and like
 * events and written with createXmlDocument or toXmlElement. The form is then read back either
 * from a file with readMediaItemXmlFile or from an element tree with fromXml, and the two readers
 * do not take the same fields. The writer puts the device identifier into userId, and that
 * identifier is static state of MediaItem, so tests that depend on its value set it before
 * writing.
 */
#include <gtest/gtest.h>

#include "Library/MediaItem.h"
#include "platform/foundation/Digest.h"
#include "Support/XmlDocument.h"
#include "Support/XmlElement.h"
#include "platform/foundation/Files.h"
#include "tests/support/TestSupport.h"

namespace {

// Sets the static device identifier for the length of a scope. The destructor sets a fixed value,
// not the one found at construction, so nesting two of these would lose the outer identifier. It
// needs a named variable, since a temporary would end before the item is written.
struct DeviceId {
    explicit DeviceId(const char* id) { MediaItem::setDeviceUniqueIdentifier(id); }
    ~DeviceId() { MediaItem::setDeviceUniqueIdentifier(""); }
};

// The values are picked for what the writer must do with them: "A<b" needs escaping, the absent
// artist becomes an empty element, 61.26 is rounded to 61.3, and a tempo of 0 leaves the bpm
// element out.
MediaItemPtr partyRecord() {
    auto item = MediaItem::init();
    item->setTitle("A<b");
    item->setArtist(std::nullopt);
    item->setFileName("F1");
    item->setFileType("mp3");
    item->setFileHash("H");
    item->setDuration(61.26);
    item->setBpm(0.0f);
    item->setUserName("guest");
    // Must not appear in the written form, where the device identifier takes its place.
    item->setUserId("someone-else");
    // Added in reverse, so that L1 before L2 in the output shows sorted order and not order of
    // arrival.
    item->onLikeEvent("L2");
    item->onLikeEvent("L1");
    return item;
}

// Gives an empty string when the document yields no data, so a comparison fails instead of
// dereferencing nothing.
std::string bytesOf(const XmlDocument& doc) {
    auto data = doc.documentDataWithEncoding(XmlDocument::kEncodingUTF8);
    return data ? std::string(data->begin(), data->end()) : std::string();
}

}  // namespace

TEST(MediaItemXml, ReferenceBytesAndXmllint) {
    DeviceId id("DEV-ID");
    auto item = partyRecord();
    // The comparison is byte for byte, so whitespace counts: lines end in CRLF, like elements have
    // the same single tab as their parent, and the closing likes tag has none.
    const std::string expected =
        "<?xml version='1.0' encoding='UTF-8'?>\r\n"
        "<mediaItem>\r\n"
        "\t<title>A&lt;b</title>\r\n"
        "\t<artist />\r\n"
        "\t<fileName>F1</fileName>\r\n"
        "\t<fileSuffix>mp3</fileSuffix>\r\n"
        "\t<fileHash>H</fileHash>\r\n"
        "\t<duration>61.3</duration>\r\n"
        "\t<user>guest</user>\r\n"
        "\t<userId>DEV-ID</userId>\r\n"
        "\t<likes>\r\n"
        "\t<like>L1</like>\r\n"
        "\t<like>L2</like>\r\n"
        "</likes>\r\n"
        "\t<dislikes />\r\n"
        "</mediaItem>\r\n";
    EXPECT_EQ(bytesOf(*item->createXmlDocument()), expected);

    // Skipping leaves the test here, so the byte comparison above has to come first to run on
    // machines without xmllint.
    if (!qvtest::haveProgram("xmllint")) GTEST_SKIP() << "xmllint missing";
    qvtest::TempDir dir;
    ASSERT_TRUE(item->createXmlDocument()->writeToFile(dir.file("m.xml"), XmlDocument::kEncodingUTF8));
    std::string out;
    EXPECT_EQ(qvtest::runCommand("xmllint --noout " + dir.file("m.xml"), &out), 0) << out;
    EXPECT_EQ(qvtest::runCommand("xmllint --xpath 'string(/mediaItem/title)' " + dir.file("m.xml"), &out), 0);
    // xmllint prints the decoded text and ends it with a newline.
    EXPECT_EQ(out, "A<b\n");
}

TEST(MediaItemXml, BpmAndDurationTexts) {
    // A missing tempo and a tempo of 0 both leave out the child, while a missing duration is still
    // written, as 0.0. Both numbers get one decimal: 200.04 becomes 200.0 and 0.05 becomes 0.1.
    struct {
        std::optional<float> bpm;
        std::optional<double> duration;
        const char* bpmText;  // nullptr: no "bpm" child
        const char* durationText;
    } cases[] = {{0.0f, std::nullopt, nullptr, "0.0"},
                 {std::nullopt, 10.0, nullptr, "10.0"},
                 {127.5f, 200.04, "127.5", "200.0"},
                 {128.0f, 0.05, "128.0", "0.1"}};
    for (auto c : cases) {
        MediaItem m;
        m.setBpm(c.bpm);
        m.setDuration(c.duration);
        auto map = m.toXmlElement()->mapChildren();
        if (c.bpmText) {
            // Stops the test before the next line reaches for the text of a child that is not
            // there.
            ASSERT_TRUE(map.count("bpm"));
            EXPECT_EQ(map["bpm"]->innerText(), c.bpmText);
        } else {
            EXPECT_FALSE(map.count("bpm"));
        }
        EXPECT_EQ(map["duration"]->innerText(), c.durationText);
    }
}

TEST(MediaItemXml, UserIdIsTheWritingDevice) {
    DeviceId id("THIS-DEVICE");
    auto item = partyRecord();
    EXPECT_EQ(item->toXmlElement()->mapChildren()["userId"]->innerText(), "THIS-DEVICE");
    // After this call the getter must still give a non-empty identifier, and the same one when
    // asked again.
    MediaItem::setDeviceUniqueIdentifier("");
    std::string own = MediaItem::deviceUniqueIdentifier();
    EXPECT_FALSE(own.empty());
    EXPECT_EQ(own, MediaItem::deviceUniqueIdentifier());
}

// The machine id is sent only as HMAC-SHA256 keyed with it, as python3's hmac computes it.
TEST(MediaItemXml, TheDeviceIdentifierIsAKeyedDigestOfTheMachineId) {
    // Pins the digest itself to a known key and message first, so that a failure further down
    // points to how the identifier is derived.
    EXPECT_EQ(platform::hmacSha256Hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    const std::string machineId = "0123456789abcdef0123456789abcdef";
    std::string expected;
    // The machine id is the key and the fixed text the message. Of the 64 hex digits the first 32
    // are kept, in upper case; the empty end keeps a newline out of the compared output.
    ASSERT_EQ(qvtest::runCommand("python3 -c \"import hmac, hashlib; print(hmac.new(b'" + machineId +
                                     "', b'quorvane-device', hashlib.sha256).hexdigest()[:32].upper(), end='')\"",
                                 &expected),
              0);
    EXPECT_EQ(MediaItem::deviceIdentifierForMachineId(machineId), expected);
    EXPECT_EQ(expected.size(), 32u);
}

TEST(MediaItemXml, EventReaderRoundTripsThePackageDescription) {
    DeviceId id("SENDER");
    qvtest::TempDir dir;
    auto item = partyRecord();
    item->setArtist("Art & Co");
    item->setBpm(126.5f);
    item->onDislikeEvent("D1");
    ASSERT_TRUE(item->createXmlDocument()->writeToFile(dir.file("mediaItem.xml"), XmlDocument::kEncodingUTF8));

    // Starts non-empty, so the check below proves that a successful read clears it.
    std::string error = "x";
    auto back = MediaItem::readMediaItemXmlFile(dir.file("mediaItem.xml"), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(back->title(), "A<b");
    EXPECT_EQ(back->artist(), "Art & Co");
    EXPECT_EQ(back->fileName(), "F1");
    EXPECT_EQ(back->fileType(), "mp3");
    EXPECT_EQ(back->fileHash(), "H");
    // The rounding done by the writer is permanent: 61.26 went out as 61.3 and comes back as that.
    EXPECT_NEAR(back->duration(), 61.3, 1e-9);
    EXPECT_FLOAT_EQ(back->bpm(), 126.5f);
    EXPECT_EQ(back->userName(), "guest");
    // The file reader takes userId from the form, so it is the writing device's identifier and not
    // the one partyRecord set.
    EXPECT_EQ(back->userId(), "SENDER");
    EXPECT_EQ(back->likeIds(), (std::set<std::string>{"L1", "L2"}));
    EXPECT_EQ(back->dislikeIds(), (std::set<std::string>{"D1"}));
    EXPECT_FALSE(back->shared());
}

TEST(MediaItemXml, EventReaderFailuresAndOddInput) {
    qvtest::TempDir dir;
    std::string error;
    EXPECT_FALSE(MediaItem::readMediaItemXmlFile(dir.file("absent.xml"), &error));
    EXPECT_FALSE(error.empty());

    ASSERT_TRUE(platform::files::writeAtomically(dir.file("bad.xml"), std::string_view("<mediaItem><title>x</mediaItem>")));
    EXPECT_FALSE(MediaItem::readMediaItemXmlFile(dir.file("bad.xml"), &error));
    EXPECT_FALSE(error.empty());

    // An entity declaration is refused rather than expanded.
    ASSERT_TRUE(platform::files::writeAtomically(
        dir.file("dtd.xml"),
        std::string_view("<!DOCTYPE m [<!ENTITY a \"aaaa\">]><mediaItem><title>&a;</title></mediaItem>")));
    EXPECT_FALSE(MediaItem::readMediaItemXmlFile(dir.file("dtd.xml"), &error));

    // No bpm element: no tempo; an empty artist: empty text; an empty fileHash keeps an identity;
    // unknown elements are ignored.
    ASSERT_TRUE(platform::files::writeAtomically(
        dir.file("min.xml"),
        std::string_view("<mediaItem><title>T</title><artist></artist><fileHash></fileHash><x>1</x>"
                         "<likes><like></like><like>A</like></likes></mediaItem>")));
    auto m = MediaItem::readMediaItemXmlFile(dir.file("min.xml"), &error);
    ASSERT_TRUE(m) << error;
    EXPECT_FALSE(m->hasBpm());
    EXPECT_EQ(m->artist(), "");
    EXPECT_EQ(m->fileHash().size(), 36u);
    // Two like elements were written, but the empty one is not counted.
    EXPECT_EQ(m->likes(), 1u);
    // The condition never holds, so it cannot end this run early.
    qvtest::runMainUntil([] { return false; }, 0.05);
}

// The element reader leaves fileName and userId unset even when the form has them, unlike the file
// reader. An empty bpm is no tempo, and of two titles the first counts.
TEST(MediaItemXml, ParsedElementReader) {
    auto root = XmlElement::elementWithName("mediaItem");
    root->appendChild("title", "Song");
    root->appendChild("artist", "Band");
    root->appendChild("fileName", "ignored");
    root->appendChild("fileHash", "HX");
    root->appendChild("duration", "200.5");
    root->appendChild("bpm", "");
    root->appendChild("user", "Guest");
    root->appendChild("userId", "ignored-too");
    root->appendChild("title", "second title does not count");
    auto likes = root->appendChild("likes");
    likes->appendChild("like", "A");
    likes->appendChild("like", "B");
    auto dislikes = root->appendChild("dislikes");
    // A is in both lists; dislikes are applied after likes, so it ends up only as a dislike.
    dislikes->appendChild("dislike", "A");

    auto m = mediaItem(*root);
    EXPECT_EQ(m->title(), "Song");
    EXPECT_EQ(m->artist(), "Band");
    EXPECT_EQ(m->fileName(), "");
    EXPECT_EQ(m->fileHash(), "HX");
    EXPECT_DOUBLE_EQ(m->duration(), 200.5);
    EXPECT_FALSE(m->hasBpm());
    EXPECT_EQ(m->userName(), "Guest");
    EXPECT_EQ(m->userId(), "");
    EXPECT_EQ(m->likeIds(), (std::set<std::string>{"B"}));  // A changed to a dislike afterwards
    EXPECT_EQ(m->dislikeIds(), (std::set<std::string>{"A"}));

    // A form without a duration gives a known length of 0, not an absent one.
    auto bare = MediaItem::fromXml(*XmlElement::elementWithName("mediaItem"));
    EXPECT_TRUE(bare->hasDuration());
    EXPECT_DOUBLE_EQ(bare->duration(), 0.0);
    qvtest::runMainUntil([] { return false; }, 0.05);
}

namespace {

// The form's one element of that name and text, read by both readers: the parsed element's and
// the event reader's (which goes through a file in dir).
std::vector<MediaItemPtr> readByBoth(const qvtest::TempDir& dir, const std::string& element, const std::string& text) {
    auto root = XmlElement::elementWithName("mediaItem");
    root->appendChild("fileHash", "H");
    root->appendChild(element, text);
    auto parsed = MediaItem::fromXml(*root);
    // The text goes into the markup unescaped, so callers must pass none with XML special
    // characters. The same file is overwritten on each call.
    EXPECT_TRUE(platform::files::writeAtomically(dir.file("m.xml"),
                                                 "<mediaItem><" + element + ">" + text + "</" + element + "></mediaItem>"));
    std::string error;
    auto read = MediaItem::readMediaItemXmlFile(dir.file("m.xml"), &error);
    EXPECT_TRUE(read) << error;
    // If the file cannot be read the result is empty and the caller's loop checks nothing; the
    // expectation above is what reports the failure.
    return read ? std::vector<MediaItemPtr>{parsed, read} : std::vector<MediaItemPtr>{};
}

}  // namespace

// Both readers of the form take a length only when a track may have it: a guest's nan, infinite
// or negative length was stored and served back to every guest. It is none; a text without a
// number is 0, as before.
TEST(MediaItemXml, ReadersKeepOnlyLengthsATrackMayHave) {
    // 1e39 fits a double but exceeds the largest float, about 3.4e38, and is refused; 1e999
    // overflows even a double. A leading space is accepted.
    struct {
        const char* text;
        std::optional<double> kept;
    } cases[] = {{"241.5", 241.5}, {" 3", 3.0}, {"0", 0.0},   {"long", 0.0}, {"nan", {}},   {"-nan", {}},
                 {"inf", {}},      {"-inf", {}}, {"-5", {}}, {"-0.1", {}},   {"1e39", {}},
                 {"1e999", {}}};
    qvtest::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (const auto& m : readByBoth(dir, "duration", c.text)) {
            // duration() gives 0.0 both for a length of 0 and for none, so only hasDuration tells
            // "0" from "nan".
            EXPECT_EQ(m->hasDuration(), c.kept.has_value());
            EXPECT_DOUBLE_EQ(m->duration(), c.kept.value_or(0.0));
        }
    }
    qvtest::runMainUntil([] { return false; }, 0.05);
}

// Both readers of the form take a tempo only when a track may have it (what the BPM editor
// accepts), at the one decimal the form carries; anything else is no tempo, as when the form has
// none.
TEST(MediaItemXml, ReadersKeepOnlyTemposATrackMayHave) {
    // The limits apply to the rounded value: 400.04 becomes 400.0 and is kept, 400.1 is refused,
    // and 0.001 becomes 0.0, which is no tempo. Text without a number is also no tempo here,
    // whereas for a duration it reads as 0.
    struct {
        const char* text;
        std::optional<float> kept;
    } cases[] = {{"126.5", 126.5f}, {" 98", 98.0f}, {"400", 400.0f}, {"400.04", 400.0f}, {"0.1", 0.1f},
                 {"nan", {}},       {"inf", {}},    {"-inf", {}},    {"-5", {}},         {"0", {}},
                 {"0.001", {}},     {"400.1", {}},  {"1e9", {}},     {"fast", {}},       {"1e999", {}}};
    qvtest::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (const auto& m : readByBoth(dir, "bpm", c.text)) {
            EXPECT_EQ(m->hasBpm(), c.kept.has_value());
            if (c.kept) {
                EXPECT_FLOAT_EQ(m->bpm(), *c.kept);
            }
        }
    }
    qvtest::runMainUntil([] { return false; }, 0.05);
}
