/*
 * Checks how a MediaItem becomes a dictionary and comes back, which stored shapes it tolerates
 * when read, and how its text forms, votes and identity behave. Records travel two ways, through
 * toDict and fromDict as a whole and through RecordFields and writeRecord entry by entry, and
 * several tests hold both ways to the same result. fullRecord supplies a filled-in record where
 * many fields are needed. A vote that changes something queues a post for the main thread, so the
 * vote tests run the main loop before they end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "Library/MediaItem.h"
#include "Support/XmlElement.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/TestSupport.h"

using platform::Date;
using platform::Value;

namespace {

// Flags are true and numbers are non-zero here, so a field lost on the way shows up as a
// difference from an empty record. Fractions such as 183.25, 127.5 and 170.25 are exact in binary,
// so they pass through float and double unrounded and can be compared exactly.
MediaItemPtr fullRecord() {
    auto item = MediaItem::init();
    item->setTitle("Title");
    item->setArtist("Artist");
    item->setFileName("F00D");
    item->setFileType("mp3");
    item->setFileHash("HASH-1");
    item->setDateCreated(Date{100.0});
    item->setCoverImageUrl("c/1.png");
    item->setSquareCoverImageUrl("c/1.sq.png");
    item->setFileInResourceBundle(true);
    item->setHasLoudnessImage(true);
    item->setHasBeatsFile(true);
    item->setHasSpectralImage(true);
    item->setDuration(183.25);
    item->setBpm(127.5f);
    item->setPlayCount(7);
    item->setFirstCommonBeat(12);
    item->setPromoTrack(true);
    item->setITunesBuyUrl("https://store/x");
    item->setInCuePoint(1.5f);
    item->setOutCuePoint(170.25f);
    item->setDateLastPlayed(Date{5000.0});
    item->setUserCuePointPosition(0.25);
    item->setUserId("guest-device");
    item->setUserName("Guest");
    item->setShared(true);
    return item;
}

}  // namespace

TEST(MediaItemDictionary, RoundTripKeepsEveryStoredField) {
    auto a = fullRecord();
    Value d = a->toDict();
    auto b = MediaItem::fromDict(d);
    EXPECT_EQ(b->title(), "Title");
    EXPECT_EQ(b->artist(), "Artist");
    EXPECT_EQ(b->fileName(), "F00D");
    EXPECT_EQ(b->fileType(), "mp3");
    EXPECT_EQ(b->fileHash(), "HASH-1");
    EXPECT_EQ(b->dateCreated(), Date{100.0});
    EXPECT_EQ(b->coverImageUrl(), "c/1.png");
    EXPECT_EQ(b->squareCoverImageUrl(), "c/1.sq.png");
    EXPECT_TRUE(b->fileInResourceBundle());
    EXPECT_TRUE(b->hasLoudnessImage());
    EXPECT_TRUE(b->hasBeatsFile());
    EXPECT_TRUE(b->hasSpectralImage());
    EXPECT_DOUBLE_EQ(b->duration(), 183.25);
    EXPECT_FLOAT_EQ(b->bpm(), 127.5f);
    EXPECT_EQ(b->playCount(), 7u);
    EXPECT_EQ(b->firstCommonBeat(), 12);
    EXPECT_TRUE(b->promoTrack());
    EXPECT_EQ(b->iTunesBuyUrl(), "https://store/x");
    EXPECT_EQ(b->inCuePoint(), 1.5f);
    EXPECT_EQ(b->outCuePoint(), 170.25f);
    EXPECT_EQ(b->dateLastPlayed(), Date{5000.0});
    EXPECT_DOUBLE_EQ(b->userCuePointPosition(), 0.25);
    EXPECT_EQ(b->userId(), "guest-device");
    EXPECT_EQ(b->userName(), "Guest");
    EXPECT_TRUE(b->shared());
    // Comparing the second dictionary with the first also covers stored keys that have no getter
    // check above.
    EXPECT_EQ(b->toDict(), d);
}

// Each case pairs a stored dictionary with a check on the record read from it. The check runs
// twice, once per way of reading, so a rule that holds for only one of them fails under the trace
// "entry by entry".
TEST(MediaItemDictionary, ReadingTable) {
    struct Case {
        const char* name;
        Value dict;
        std::function<void(MediaItem&)> check;
    };
    auto dict = [](std::initializer_list<std::pair<const std::string, Value>> kv) {
        Value d = Value::dict();
        for (auto& [k, v] : kv) d.set(k, v);
        return d;
    };
    // The value bpm1 takes over only when it is above zero: 120.0 with 128.5 reads as 128.5, 120.0
    // with 0.0 stays 120, and -4.0 alone leaves the record without a bpm. The length of 36
    // expected for a made-up hash is that of a UUID in text form, 32 hex digits and 4 hyphens.
    std::vector<Case> cases = {
        {"bpm1 0 keeps bpm", dict({{"bpm", 120.0}, {"bpm1", 0.0}}), [](MediaItem& m) { EXPECT_FLOAT_EQ(m.bpm(), 120); }},
        {"bpm1 above 0 wins", dict({{"bpm", 120.0}, {"bpm1", 128.5}}), [](MediaItem& m) { EXPECT_FLOAT_EQ(m.bpm(), 128.5f); }},
        {"negative bpm1 ignored", dict({{"bpm1", -4.0}}), [](MediaItem& m) { EXPECT_FALSE(m.hasBpm()); }},
        {"integer bpm", dict({{"bpm", 98}}), [](MediaItem& m) { EXPECT_FLOAT_EQ(m.bpm(), 98); }},
        {"no dateLastPlayed is distant past", dict({}),
         [](MediaItem& m) { EXPECT_EQ(m.dateLastPlayed(), Date::distantPast()); }},
        {"absent flags and counts", dict({}),
         [](MediaItem& m) {
             EXPECT_EQ(m.playCount(), 0u);
             EXPECT_FALSE(m.promoTrack());
             EXPECT_FALSE(m.shared());
             EXPECT_FALSE(m.hasLoudnessImage());
             // An absent cue position reads as -1.0 and not 0.0, which keeps it apart from a
             // stored position at the very start.
             EXPECT_DOUBLE_EQ(m.userCuePointPosition(), -1.0);
             EXPECT_FALSE(m.hasDuration());
             EXPECT_FALSE(m.firstCommonBeat());
             EXPECT_FALSE(m.inCuePoint());
         }},
        {"missing fileHash gives a fresh UUID", dict({{"title", "x"}}),
         [](MediaItem& m) { EXPECT_EQ(m.fileHash().size(), 36u); }},
        {"wrong types count as absent", dict({{"title", 5}, {"playCount", "many"}, {"dateLastPlayed", "yesterday"}}),
         [](MediaItem& m) {
             // A value of the wrong type is not converted. The number 5 does not become the title
             // "5", and the text "many" falls back to the same 0 as a missing count.
             EXPECT_EQ(m.title(), "");
             EXPECT_EQ(m.playCount(), 0u);
             EXPECT_EQ(m.dateLastPlayed(), Date::distantPast());
         }},
        {"negative play count reads 0", dict({{"playCount", -3}}), [](MediaItem& m) { EXPECT_EQ(m.playCount(), 0u); }},
        {"fileSize read", dict({{"fileSize", 123456}}), [](MediaItem& m) { EXPECT_EQ(m.fileSize(), 123456); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = MediaItem::fromDict(c.dict);
        c.check(*item);
        // The same record read entry by entry (a large library's file), an unknown key among them.
        MediaItem::RecordFields fields;
        // This key goes in first, so taking it must not disturb the known keys that follow.
        fields.take("notAField", Value("ignored"));
        // Value(v) hands over a copy, which leaves the case's dictionary whole for the
        // dictProblems call further down. The result of asDict is used unchecked because the
        // helper above builds nothing but dictionaries.
        for (const auto& [key, v] : *c.dict.asDict()) fields.take(key, Value(v));
        SCOPED_TRACE("entry by entry");
        c.check(*MediaItem::fromRecord(fields, MediaItem::LabelPreload::InMemory));
        // Only fields was given notAField, so equal lists also show that an unknown key is not
        // reported as a problem.
        EXPECT_EQ(MediaItem::recordProblems(fields), MediaItem::dictProblems(c.dict));
    }
}

// A stored fileName that no part of the application makes (a folder in it, a control character)
// is a problem of the record, said with the name its files are looked for under: the last
// component when that is a plain name, else none (the track is then without its files).
TEST(MediaItemDictionary, ImpossibleFileNamesAreProblemsAndReadAsTheirPlainName) {
    // The backslash separates components just as the slash does, so "a\b" reads as "b". A trailing
    // slash leaves nothing after it, so "a/" names no file and is a problem, whereas a stored
    // empty name is accepted as it is.
    struct Case {
        std::string stored;
        std::optional<std::string> read;  // nullopt: no name
        // The control-character text is split into two literals because a hex escape takes in all
        // hex digits that follow it: written in one piece, the 2 would become part of the escape.
        std::string problem;              // "" when none
    } cases[] = {
        {"A1B2-C3", "A1B2-C3", ""},
        {"", "", ""},
        {"../x", "x", "\"fileName\" \"../x\" is not a plain file name; its files are looked for as \"x\""},
        {"/etc/passwd", "passwd", "\"fileName\" \"/etc/passwd\" is not a plain file name; its files are looked for as \"passwd\""},
        {"a/b", "b", "\"fileName\" \"a/b\" is not a plain file name; its files are looked for as \"b\""},
        {"a\\b", "b", "\"fileName\" \"a\\b\" is not a plain file name; its files are looked for as \"b\""},
        {std::string("A1\x10" "2"), std::nullopt, "\"fileName\" \"A1\x10" "2\" is not a plain file name; it names no file"},
        {"..", std::nullopt, "\"fileName\" \"..\" is not a plain file name; it names no file"},
        {"a/", std::nullopt, "\"fileName\" \"a/\" is not a plain file name; it names no file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        Value d = Value::dict();
        d.set("fileName", c.stored);
        std::vector<std::string> expected;
        // No problem means an empty list, not a list that holds an empty text.
        if (!c.problem.empty()) expected.push_back(c.problem);
        EXPECT_EQ(MediaItem::dictProblems(d), expected);
        auto item = MediaItem::fromDict(d);
        if (c.read) {
            EXPECT_EQ(item->fileName(), *c.read);
            // The record is written with the plain name, so a stored "../x" turns into "x" at the
            // next save. The two fallback texts differ so that a failure tells a missing key from
            // a value that is not text.
            EXPECT_EQ(item->toDict().get("fileName") ? item->toDict().get("fileName")->stringOr("?") : "(none)", *c.read);
        } else {
            // Without a usable name the key is left out altogether. An empty stored name is
            // different: it is written back as an empty text, as the second row requires.
            EXPECT_EQ(item->toDict().get("fileName"), nullptr) << "saved without a name";
        }
    }
}

// A record that was never played still carries the key, holding the distant past as an ordinary
// date, which is also what a reader assumes when the key is missing.
TEST(MediaItemDictionary, NeverPlayedWritesDistantPastAndKeepsIt) {
    auto item = MediaItem::init();
    Value d = item->toDict();
    ASSERT_TRUE(d.get("dateLastPlayed"));
    EXPECT_EQ(d.get("dateLastPlayed")->asDate(), Date::distantPast());
    // Asked after toDict on purpose: writing must not have changed the record's own date.
    EXPECT_EQ(item->dateLastPlayed(), Date::distantPast());
}

TEST(MediaItemDictionary, UnsetFieldsAreLeftOutInsteadOfFailing) {
    MediaItem item;
    // A new record gets a hash of its own, so the hash has to be cleared by hand before its
    // absence can be tested.
    item.setFileHash(std::nullopt);
    item.setBpm(std::nullopt);
    Value d = item.toDict();
    // These fields have no value to write when unset, so their keys are missing. The second group
    // below has a default for each field and is written even for an untouched record.
    for (const char* key : {"title", "artist", "fileName", "fileSuffix", "fileHash", "duration", "bpm",
                            "coverImageUrl", "firstCommonBeat", "buyUrl", "inCuePoint", "userId", "userName"})
        EXPECT_FALSE(d.contains(key)) << key;
    for (const char* key : {"dateCreated", "fileInResourceBundle", "hasLoudnessImage", "hasBeatsFile",
                            "hasSpectralImage", "playCount", "promo", "dateLastPlayed", "userCuePointPosition",
                            "shared"})
        EXPECT_TRUE(d.contains(key)) << key;
    // The sparse dictionary must still be something the binary writer accepts, with nothing left
    // in it that the format cannot hold.
    std::string error;
    EXPECT_TRUE(platform::plist::writeBinary(d, &error)) << error;
}

// An independent program reads the file first, since a mistake shared by our own writer and reader
// would go unseen in a round trip between the two.
TEST(MediaItemDictionary, PlistWrittenByThePlatformReadsInPlistutil) {
    if (!qvtest::haveProgram("plistutil")) GTEST_SKIP() << "plistutil missing";
    qvtest::TempDir dir;
    auto item = fullRecord();
    auto never = MediaItem::init();
    // The angle brackets and the ampersand must be stored raw in the binary file; plistutil
    // escapes them when it prints XML. The piece searched for stops before the quotes, which XML
    // text may hold escaped or not.
    never->setTitle("Never <played> & \"quoted\"");
    Value root = Value::dict();
    root.set("mediaItems", Value::Array{item->toDict(), never->toDict()});
    ASSERT_TRUE(platform::plist::writeBinaryFile(dir.file("playlists.bin"), root));
    std::string out;
    ASSERT_EQ(qvtest::runCommand("plistutil -i " + dir.file("playlists.bin") + " -f xml", &out), 0) << out;
    // The real number is searched for without its closing tag, because the number of decimals
    // printed is up to the tool.
    for (const char* piece : {"<key>fileHash</key>", "<string>HASH-1</string>", "<key>bpm</key>", "<real>127.5",
                              "<key>playCount</key>", "<integer>7</integer>", "<key>dateLastPlayed</key>",
                              "<key>shared</key>", "Never &lt;played&gt; &amp;"})
        EXPECT_NE(out.find(piece), std::string::npos) << piece << "\n" << out;
    // A rough check that the output is a full listing and not a stub.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n') > 40, true);
    // Our own reader gets back exactly what was written.
    auto back = platform::plist::readFile(dir.file("playlists.bin"));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, root);
}

// A library's save hands each record to the writer entry by entry: the file is the one its
// dictionary forms give, whichever fields a record has (all, almost none, a text that is not
// UTF-8, texts shared with other records).
TEST(MediaItemDictionary, ARecordGivenEntryByEntryIsWrittenAsItsDictionary) {
    auto full = fullRecord();
    // Left unset by fullRecord, so this is the one track in the list that carries a content hash.
    full->setContentHash("CONTENT-1");
    auto bare = MediaItem::init();
    auto odd = fullRecord();
    odd->setFileHash("HASH-2");
    // The bytes ff and fe cannot occur in UTF-8, so both writers have to treat this title in the
    // same special way.
    odd->setTitle("\xff\xfe not UTF-8");
    odd->setBpm(std::nullopt);
    const std::vector<MediaItemPtr> tracks = {full, bare, odd, fullRecord()};
    Value whole = Value::dict();
    Value records = Value::array();
    for (const auto& t : tracks) records.push(t->toDict());
    whole.set("mediaItems", records);
    whole.set("currPlistName", "Artist");
    // The placeholder keeps the remaining keys but has an empty array under mediaItems. The
    // streaming writer fills that array with as many records as it is told, fetching each through
    // the callback, so it is never given the whole list as values.
    Value placeholder = whole;
    placeholder.set("mediaItems", Value::array());
    // The lambda captures by reference, so the tracks have to outlive the write. The index picks
    // the track, and the order must match that of the records array for the two files to agree.
    std::function<void(size_t, platform::plist::RecordSink&)> record = [&](size_t i, platform::plist::RecordSink& sink) {
        tracks[i]->writeRecord(sink);
    };
    std::string error;
    auto streamed = platform::plist::writeBinary(placeholder, "mediaItems", tracks.size(), record, &error);
    auto expected = platform::plist::writeBinary(whole);
    // Both results are asserted before they are dereferenced. The comparison is wrapped in
    // EXPECT_TRUE so that a failure does not print two binary files.
    ASSERT_TRUE(streamed) << error;
    ASSERT_TRUE(expected);
    EXPECT_TRUE(*streamed == *expected);
}

// Keys this version does not know (a later version's, or one a damaged byte renamed) are written
// back as read, each in its place among the known ones, whichever way the record was read.
TEST(MediaItemDictionary, KeysThisVersionDoesNotKnowAreWrittenBackAsRead) {
    Value read = fullRecord()->toDict();
    Value nested = Value::dict();
    // A nested value shows that an unknown key keeps its whole content, not just a simple number
    // or text.
    nested.set("deep", Value::array());
    // In alphabetical order these names fall before, among and after the known keys, with fileNamx
    // and titme right beside the ones they resemble. That gives a misplaced key a chance to show
    // in the byte comparison below.
    for (const auto& [key, value] : std::vector<std::pair<std::string, Value>>{
             {"aaa", Value(int64_t(1))}, {"fileNamx", Value("F00D")}, {"titme", Value("Title")}, {"zzz", nested}})
        read.set(key, value);
    MediaItem::RecordFields fields;
    for (const auto& [key, value] : *read.asDict()) fields.take(key, Value(value));
    struct Way {
        const char* what;
        MediaItemPtr item;
    } ways[] = {{"from its dictionary", MediaItem::fromDict(read)},
                {"entry by entry", MediaItem::fromRecord(fields, MediaItem::LabelPreload::None)}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        EXPECT_EQ(way.item->toDict(), read);
        Value library = Value::dict();
        library.set("mediaItems", Value::array());
        // The library holds this single record, so the index is ignored and the count passed below
        // is 1.
        std::function<void(size_t, platform::plist::RecordSink&)> record = [&](size_t, platform::plist::RecordSink& sink) {
            way.item->writeRecord(sink);
        };
        std::string error;
        auto streamed = platform::plist::writeBinary(library, "mediaItems", 1, record, &error);
        ASSERT_TRUE(streamed) << error;
        Value whole = library;
        whole.set("mediaItems", Value::array());
        whole.get("mediaItems")->push(read);
        EXPECT_TRUE(*streamed == *platform::plist::writeBinary(whole));
    }
    // A record missing a key every record holds says which; one holding them all, none.
    EXPECT_EQ(MediaItem::keysEveryRecordHoldsMissingFrom(MediaItem::heldKeys(read)), std::vector<std::string>{});
    // The record just accepted also held the four unknown keys, so extra keys do not count against
    // it. The copy is cut down next, leaving the original as it was.
    Value lacking = read;
    lacking.asDict()->erase("title");
    lacking.asDict()->erase("fileName");
    // The answer does not follow the order of removal: title was erased first, yet fileName is
    // listed first.
    EXPECT_EQ(MediaItem::keysEveryRecordHoldsMissingFrom(MediaItem::heldKeys(lacking)),
              (std::vector<std::string>{"fileName", "title"}));
}

TEST(MediaItemTextForms, Table) {
    // A whole bpm prints without decimals, and the fractional ones here with two. The row 99.999
    // shows that wholeness is judged before rounding: it prints as "100.00 BPM", not "100 BPM".
    // Zero reads as unknown, just like an unset value.
    struct {
        std::optional<float> bpm;
        const char* text;
    } bpms[] = {{128.0f, "128 BPM"}, {127.5f, "127.50 BPM"}, {0.0f, "Unknown BPM"}, {std::nullopt, "Unknown BPM"},
                {99.999f, "100.00 BPM"}};
    for (auto c : bpms) {
        MediaItem m;
        m.setBpm(c.bpm);
        EXPECT_EQ(m.bpmString(), c.text);
    }
    // The short form has no unit, uses three decimals for a fraction, and gives an empty text for
    // zero where the long form says "Unknown BPM".
    EXPECT_EQ(MediaItem::shortBpmString(127.5f), "127.500");
    EXPECT_EQ(MediaItem::shortBpmString(128.0f), "128");
    EXPECT_EQ(MediaItem::shortBpmString(0.0f), "");

    // Only 1 takes the singular here; the 0 of a new record is plural.
    MediaItem plays;
    EXPECT_EQ(plays.playCountString(), "0 plays");
    plays.setPlayCount(1);
    EXPECT_EQ(plays.playCountString(), "1 play");
    plays.setPlayCount(12);
    EXPECT_EQ(plays.playCountString(), "12 plays");

    // Seconds are rounded before they are split, so 59.6 becomes 60 and carries over to "01:00",
    // while 183.25 becomes 183, which is 3 minutes and 3 seconds. 3725 is one hour, 2 minutes and
    // 5 seconds, and its hour is not padded. Zero and unset both give an empty text.
    struct {
        std::optional<double> duration;
        const char* text;
    } durations[] = {{std::nullopt, ""}, {0.0, ""}, {183.25, "03:03"}, {3725.0, "1:02:05"}, {59.6, "01:00"}};
    for (auto c : durations) {
        MediaItem m;
        m.setDuration(c.duration);
        EXPECT_EQ(m.durationString(), c.text);
    }

    // An artist alone is not enough; the text appears once the title is there as well.
    MediaItem d;
    EXPECT_EQ(d.description(), "");
    d.setArtist("A");
    EXPECT_EQ(d.description(), "");
    d.setTitle("T");
    EXPECT_EQ(d.description(), "A: \"T\"");
}

TEST(MediaItemVotes, PartyLikesText) {
    // Likes are worded as requests. A count of zero is dropped together with its comma, and each
    // count chooses its own singular or plural.
    struct {
        int likes, dislikes;
        const char* text;
    } cases[] = {{2, 1, "2 requests, 1 dislike"}, {0, 3, "3 dislikes"}, {0, 0, ""}, {1, 0, "1 request"}};
    for (auto c : cases) {
        auto m = MediaItem::init();
        // Each vote needs an id of its own, because a second like from the same id is refused and
        // would not raise the count.
        for (int i = 0; i < c.likes; ++i) m->onLikeEvent("L" + std::to_string(i));
        for (int i = 0; i < c.dislikes; ++i) m->onDislikeEvent("D" + std::to_string(i));
        EXPECT_EQ(m->partyLikesDispString(), c.text);
    }
    qvtest::runMainUntil([] { return false; }, 0.05);  // let the queued posts go
}

TEST(MediaItemVotes, ChangingOnesVoteMovesItAndPostsOnTheMainThread) {
    auto item = MediaItem::init();
    // The address of this counter doubles as the observer's identity, for adding and for removing.
    // The callback refers to locals, so it has to be removed before the test returns.
    int posts = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(&posts, "trackUpdated", item.get(), [&](const platform::Notification& n) {
        EXPECT_EQ(n.object, item);
        ++posts;
    });
    EXPECT_TRUE(item->onLikeEvent("device-1"));
    EXPECT_EQ(posts, 0);  // queued, never delivered inside the call
    // A repeated like changes nothing, answers false and posts nothing, which is why three calls
    // lead to only two posts.
    EXPECT_FALSE(item->onLikeEvent("device-1"));
    // The vote moves from one set to the other: the counts go from 1 and 0 to 0 and 1, never to 1
    // and 1.
    EXPECT_TRUE(item->onDislikeEvent("device-1"));
    EXPECT_EQ(item->likes(), 0u);
    EXPECT_EQ(item->dislikes(), 1u);
    EXPECT_FALSE(item->likedByUDID("device-1"));
    EXPECT_TRUE(item->dislikedByUDID("device-1"));
    EXPECT_TRUE(item->partyItem());
    EXPECT_TRUE(qvtest::runMainUntil([&] { return posts == 2; }));
    // The wait above stops as soon as the second post arrives. Running a little longer gives a
    // surplus third one the time to show itself.
    qvtest::runMainUntil([] { return false; }, 0.05);
    EXPECT_EQ(posts, 2);
    center.removeObserver(&posts);
}

TEST(MediaItemIdentity, EqualityIsByFileHashAndChangesNothing) {
    auto a = fullRecord();
    auto b = MediaItem::init();
    b->setFileHash("HASH-1");
    // The titles and artists differ, so only the shared hash can make these equal. Both directions
    // are tried because either record may be the one that is asked.
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_TRUE(b->isEqual(a.get()));
    b->setFileHash("HASH-2");
    EXPECT_FALSE(a->isEqual(b.get()));
    EXPECT_FALSE(a->isEqual(nullptr));
    // isEqual accepts an object of another type and has to answer false for it.
    platform::Object other;
    EXPECT_FALSE(a->isEqual(&other));

    MediaItem x, y;
    EXPECT_NE(x.fileHash(), y.fileHash());  // every new record has its own identity
    // Two empty hashes do not make two records equal, or all records without a hash would pass for
    // the same track. The same object still equals itself.
    x.setFileHash("");
    y.setFileHash("");
    EXPECT_FALSE(x.isEqual(&y));
    EXPECT_TRUE(x.isEqual(&x));
    // Comparing must not have filled in a new hash as a side effect.
    EXPECT_EQ(x.fileHash(), "");
}

// Votes arrive on the party server's thread while the screens and the package writer read the
// record: run them side by side (meaningful under ThreadSanitizer).
TEST(MediaItemVotes, VotesFromSeveralThreadsWhileReading) {
    auto item = MediaItem::init();
    std::vector<std::thread> voters;
    // Each thread captures its own copy of the pointer and of t, since the loop variable changes
    // while the threads run.
    for (int t = 0; t < 3; ++t)
        voters.emplace_back([item, t] {
            for (int i = 0; i < 100; ++i) {
                // Ten ids are shared by the three threads, so they compete for the same votes. An
                // id has the same parity as i, so a thread votes one way for it each time: dev1 is
                // liked by threads 0 and 2 and disliked by thread 1.
                std::string id = "dev" + std::to_string(i % 10);
                (i + t) % 2 ? item->onLikeEvent(id) : item->onDislikeEvent(id);
                // Rewriting the title makes the readers meet a changing text as well as changing
                // vote sets.
                item->setTitle("title " + std::to_string(i));
            }
        });
    // The results are thrown away; what matters is that reading overlaps with the writes.
    for (int i = 0; i < 100; ++i) {
        (void)item->toXmlElement();
        (void)item->toDict();
        // The two counts are read one after the other while votes move between them, so only
        // each on its own is bounded here; the sum is checked once the voters are done.
        EXPECT_LE(item->likes(), 10u);
        EXPECT_LE(item->dislikes(), 10u);
        (void)item->likedByUDID("dev1");
    }
    for (auto& v : voters) v.join();
    EXPECT_EQ(item->likes() + item->dislikes(), 10u);  // every id is in exactly one set
    // The sum alone could be right with one id in both sets and another in neither. Unequal
    // answers mean exactly one of the two is true; which one depends on the thread that voted
    // last, so it is left open.
    for (int i = 0; i < 10; ++i) {
        std::string id = "dev" + std::to_string(i);
        EXPECT_NE(item->likedByUDID(id), item->dislikedByUDID(id)) << id;
    }
    // The voters left posts queued for the main thread; they are run off here so that they do not
    // reach a later test.
    qvtest::runMainUntil([] { return false; }, 0.05);
}
