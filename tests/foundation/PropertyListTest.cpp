#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>

#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/TestSupport.h"

using namespace platform;

namespace {

// A record's entries given one by one: texts as texts, anything else as a value.
void giveEntries(const Value& record, plist::RecordSink& sink) {
    for (const auto& [key, v] : *record.asDict()) {
        if (v.asString())
            sink.text(key, *v.asString());
        else
            sink.value(key, v);
    }
}

// The bytes of an encoding, given piece by piece (as a file is written).
std::optional<Data> givenInPieces(std::unique_ptr<plist::BinaryEncoding> encoding) {
    if (!encoding) return std::nullopt;
    Data out;
    bool whole = encoding->writeTo([&](const void* bytes, size_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(bytes);
        out.insert(out.end(), p, p + size);
        return true;
    });
    if (!whole) return std::nullopt;
    return out;
}
Value sample() {
    Value d = Value::dict();
    d.set("bool", true);
    d.set("int", 42);
    d.set("neg", -5);
    d.set("big", int64_t(1) << 40);
    d.set("real", 7.25);
    d.set("text", "plain");
    d.set("unicode", "Café ♫ 𝄞");
    d.set("data", Data{0, 1, 2, 255});
    d.set("date", Date{123456.5});
    d.set("never", Date::distantPast());
    Value arr = Value::array();
    arr.push(1);
    arr.push("two");
    Value inner = Value::dict();
    inner.set("k", "v");
    arr.push(inner);
    d.set("array", arr);
    d.set("empty", Value::dict());
    return d;
}
// A library-like tree whose file is known byte for byte (its MD5 taken from the writer when the
// tables were last laid out anew): records with optional fields, texts shared between records and
// playlists, non-ASCII titles, the distant past, single-precision reals, data, more than 65,536
// objects (four-byte references).
Value storedLibrary() {
    Value records = Value::array(), all = Value::array();
    for (int i = 0; i < 6000; ++i) {
        Value r = Value::dict();
        std::string hash = "HASH-" + std::to_string(i * 7919 % 100003);
        r.set("artist", "Artist " + std::to_string(i % 37));
        if (i % 3) r.set("bpm", 90.0 + i % 50);
        r.set("dateCreated", Date{600000000.0 + i});
        r.set("dateLastPlayed", i % 4 ? Date::distantPast() : Date{700000000.5 + i});
        r.set("duration", 180.25 + i);
        r.set("fileHash", hash);
        r.set("fileName", hash);
        r.set("fileSuffix", std::string(i % 5 ? "mp3" : "wav"));
        r.set("hasBeatsFile", i % 2 == 0);
        if (i % 7 == 0) r.set("inCuePoint", Value::singlePrecision(1.5f + float(i % 3)));
        r.set("playCount", int64_t(i % 300) * (i % 11 == 0 ? 100000 : 1));
        r.set("title", i % 9 ? "Song " + std::to_string(i) + (i % 13 ? "" : " caf\xc3\xa9 \xf0\x9d\x84\x9e") : std::string("Same"));
        if (i % 17 == 0) r.set("cover", Data(size_t(i % 40), uint8_t(i)));
        records.push(std::move(r));
        all.push(hash);
    }
    Value lists = Value::array();
    for (const char* name : {"All Songs", "My Playlist"}) {
        Value p = Value::dict();
        p.set("name", std::string(name));
        p.set("items", all);
        p.set("channel1TrackIdx", int64_t(-1));
        p.set("channel2TrackIdx", int64_t(3));
        lists.push(std::move(p));
    }
    Value root = Value::dict();
    root.set("items", std::move(lists));
    root.set("mediaItems", std::move(records));
    root.set("currPlistName", std::string("My Playlist"));
    return root;
}
}  // namespace

TEST(PropertyList, BinaryRoundTripKeepsEveryType) {
    auto bytes = plist::writeBinary(sample());
    ASSERT_TRUE(bytes);
    auto back = plist::read(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sample()) << back->describe();
}

// Equal values are written once and referred to from each place (whichever way the list is
// given); values that only look alike (1, 1.0, true, "1"; a date and a number of the same bits)
// stay apart, and every one reads back as written.
TEST(PropertyList, EqualValuesAreOneObjectAndKeepTheirTypes) {
    const Value once = Value::Array{Value(int64_t(1)), Value(1.0), Value(true), Value(Date{1.0}), Value(Data{'a', 'b'}),
                                    Value(std::string("1")), Value(int64_t(-5)), Value(false)};
    Value::Array twice = *once.asArray();
    for (const Value& v : *once.asArray()) twice.push_back(v);
    Value root = Value::dict();
    root.set("values", Value(twice));
    root.set("records", Value::Array{Value(twice), Value(twice)});
    auto objects = [](const Data& bytes) {
        uint64_t count = 0;
        for (size_t k = 0; k < 8; ++k) count = (count << 8) | bytes[bytes.size() - 24 + k];
        return count;
    };
    Value placeholder = root;
    placeholder.set("records", Value::array());
    std::function<Value(size_t)> element = [&](size_t) { return Value(twice); };
    std::function<void(size_t, plist::RecordSink&)> given = [&](size_t, plist::RecordSink& sink) {
        for (size_t k = 0; k < twice.size(); ++k) sink.value(std::string(1, char('a' + k)), twice[k]);
    };
    Value asRecords = root;
    Value record = Value::dict();
    for (size_t k = 0; k < twice.size(); ++k) record.set(std::string(1, char('a' + k)), twice[k]);
    asRecords.set("records", Value::Array{record, record});
    struct Case {
        const char* name;
        std::optional<Data> bytes;
        const Value& expected;
        uint64_t objects;
    };
    // The top, its two keys, its two lists, the two lists in "records" and the eight values; given
    // as records, the two dictionaries and their sixteen keys ("a" to "p") instead of the lists.
    const Case cases[] = {
        {"whole", plist::writeBinary(root), root, 1 + 2 + 1 + 1 + 2 + 8},
        {"values one by one", plist::writeBinary(placeholder, "records", 2, element), root, 1 + 2 + 1 + 1 + 2 + 8},
        {"records entry by entry", plist::writeBinary(placeholder, "records", 2, given), asRecords,
         1 + 2 + 1 + 1 + 8 + 16 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.bytes);
        EXPECT_EQ(objects(*c.bytes), c.objects);
        auto back = plist::read(*c.bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.expected) << back->describe();
    }
}

TEST(PropertyList, XmlRoundTrip) {
    Value v = sample();
    v.remove("date");
    v.remove("never");  // XML dates have whole seconds; libplist reads them as 32-bit
    auto xml = plist::writeXml(v);
    ASSERT_TRUE(xml);
    auto back = plist::read(std::string_view(*xml));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v) << back->describe();
}

TEST(PropertyList, RefusesNullAndDamagedInput) {
    Value d = Value::dict();
    d.set("x", Value());
    std::string err;
    EXPECT_FALSE(plist::writeBinary(d, &err));
    EXPECT_FALSE(err.empty());

    auto bytes = *plist::writeBinary(sample());
    for (size_t cut : {size_t(0), size_t(8), bytes.size() / 2, bytes.size() - 1}) {
        Data part(bytes.begin(), bytes.begin() + long(cut));
        EXPECT_FALSE(plist::read(part)) << cut;
    }
    Data garbage(200, 0xAB);
    EXPECT_FALSE(plist::read(garbage));

    // An XML file with a NUL byte in a text or a key (damage: no XML holds one) is refused with
    // its reason; libplist asked for such a text ended the process.
    auto xml = *plist::writeXml(sample());
    for (const char* in : {"<string>", "<key>"}) {
        std::string damaged = xml;
        const size_t at = damaged.find(in);
        ASSERT_NE(at, std::string::npos) << in;
        damaged.insert(at + std::strlen(in) + 1, 1, '\0');
        EXPECT_FALSE(plist::read(std::string_view(damaged), &err)) << in;
        EXPECT_EQ(err, "not a property list: an XML file that holds a NUL byte") << in;
    }
}

TEST(PropertyList, PlistutilReadsOurBinaryIncludingDistantPast) {
    if (!qvtest::haveProgram("plistutil")) GTEST_SKIP() << "plistutil missing";
    qvtest::TempDir dir;
    ASSERT_TRUE(plist::writeBinaryFile(dir.file("s.bin"), sample()));
    std::string out;
    ASSERT_EQ(qvtest::runCommand("plistutil -i " + dir.file("s.bin") + " -f xml", &out), 0) << out;
    EXPECT_NE(out.find("<key>unicode</key>"), std::string::npos) << out;
    // The distant past is 0000-12-30 in the proleptic Gregorian calendar.
    EXPECT_NE(out.find("0-12-30T00:00:00Z"), std::string::npos) << out;
}

TEST(PropertyList, PythonPlistlibReadsOurBinary) {
    if (!qvtest::haveProgram("python3")) GTEST_SKIP();
    qvtest::TempDir dir;
    Value v = sample();
    v.remove("never");  // plistlib cannot represent year 1
    ASSERT_TRUE(plist::writeBinaryFile(dir.file("s.bin"), v));
    std::string out;
    int rc = qvtest::runCommand(
        "python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
        "print(d['int'], d['neg'], d['real'], d['unicode'], d['data'].hex(), d['array'][2]['k'])\" " +
            dir.file("s.bin"),
        &out);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "42 -5 7.25 Café ♫ 𝄞 000102ff v\n");
}

// A real marked single precision is stored in 4 bytes (marker 0x22), a plain real in 8 (0x23);
// a 4-byte real reads back still marked, so a file read and written again keeps its widths.
TEST(PropertyList, SinglePrecisionRealsTakeFourBytesAndKeepThemOnRewrite) {
    Value d = Value::dict();
    d.set("single", Value::singlePrecision(9.3f));
    d.set("double", 9.3);
    auto bytes = plist::writeBinary(d);
    ASSERT_TRUE(bytes);
    auto count = [&](const Data& b, uint8_t marker) {
        int n = 0;
        for (uint8_t c : b) n += c == marker;
        return n;
    };
    float f = 9.3f;
    uint32_t fbits;
    std::memcpy(&fbits, &f, 4);
    const uint8_t single[] = {0x22, uint8_t(fbits >> 24), uint8_t(fbits >> 16), uint8_t(fbits >> 8), uint8_t(fbits)};
    EXPECT_NE(std::search(bytes->begin(), bytes->end(), std::begin(single), std::end(single)), bytes->end());
    EXPECT_EQ(count(*bytes, 0x23), 1);
    auto back = plist::read(*bytes);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->get("single")->isSinglePrecisionReal());
    EXPECT_FALSE(back->get("double")->isSinglePrecisionReal());
    EXPECT_EQ(back->get("single")->realOr(0), double(9.3f));
    EXPECT_EQ(back->get("double")->realOr(0), 9.3);
    // A single real equals a double of the same number, not one of a nearby number.
    EXPECT_EQ(Value::singlePrecision(7.0f), Value(7.0));
    EXPECT_NE(Value::singlePrecision(9.3f), Value(9.3));
    auto again = plist::writeBinary(*back);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *bytes);
}

// A list may name one object many times: a playlist listing one track 100,000 times is a
// well-formed file (plistutil reads it), and it is read whole. Lists whose references run past
// the offset table, or whose length cannot be held by the file, are still refused.
TEST(PropertyList, AListNamingOneObjectManyTimesIsReadAndLiesAreRefused) {
    if (!qvtest::haveProgram("python3") || !qvtest::haveProgram("plistutil")) GTEST_SKIP() << "python3, plistutil";
    qvtest::TempDir dir;
    std::string out;
    // plistlib writes the repeated text once and refers to it 100,000 times.
    ASSERT_EQ(qvtest::runCommand("python3 -c \"import plistlib,sys; open(sys.argv[1],'wb').write(plistlib.dumps("
                                 "{'items': ['ABCD'] * 100000}, fmt=plistlib.FMT_BINARY))\" " + dir.file("many.bin"),
                                 &out),
              0)
        << out;
    ASSERT_EQ(qvtest::runCommand("plistutil -i " + dir.file("many.bin") + " -f xml > /dev/null", &out), 0) << out;
    std::string error;
    auto v = plist::readFile(dir.file("many.bin"), &error);
    ASSERT_TRUE(v) << error;
    const Value* items = v->get("items");
    ASSERT_TRUE(items && items->isArray());
    ASSERT_EQ(items->size(), 100000u);
    EXPECT_EQ((*items)[99999].stringOr(""), "ABCD");

    // A list whose length is no integer.
    Data small = *plist::writeBinary([] {
        Value d = Value::dict();
        Value a = Value::array();
        for (int i = 0; i < 3; ++i) a.push("x");
        d.set("a", a);
        return d;
    }());
    for (size_t i = 8; i < small.size(); ++i) {
        if (small[i] != 0xA3) continue;  // the three-element list's marker
        Data damaged = small;
        damaged[i] = 0xAF;  // the length then comes from the next byte, a reference, not an integer
        EXPECT_FALSE(plist::read(damaged));
    }
}

// A partial read leaves the chosen lists of the top dictionary for later and gives each element as
// a whole read does, every one of many (the decode budget counts objects, not elements); a key
// that holds no list, and an XML file, are read whole; a damaged element fails alone.
TEST(PropertyList, APartialReadGivesADeferredListElementByElement) {
    Value root = Value::dict();
    Value records = Value::array();
    for (int i = 0; i < 5000; ++i) {
        Value r = Value::dict();
        r.set("title", "Song " + std::to_string(i));
        r.set("n", i);
        records.push(std::move(r));
    }
    root.set("records", records);
    root.set("other", 3);
    root.set("name", "x");
    const Data bytes = *plist::writeBinary(root);

    plist::PartialRead partial(bytes, {"records", "other"});
    std::string error;
    ASSERT_TRUE(partial.read(&error)) << error;
    EXPECT_TRUE(partial.isDeferred("records"));
    EXPECT_FALSE(partial.isDeferred("other"));
    EXPECT_EQ(partial.top().get("other")->intOr(0), 3);
    EXPECT_EQ(partial.top().get("name")->stringOr(""), "x");
    EXPECT_EQ(partial.top().get("records")->size(), 0u);
    ASSERT_EQ(partial.deferredSize("records"), 5000u);
    // Entry by entry: the same entries, a key's own value with each.
    auto entries = [](const plist::PartialRead& file, size_t i, Value* out, std::string* why) {
        *out = Value::dict();
        Value other;
        auto read = file.deferredEntries(
            "records", i, [out](std::string_view key, Value&& v) { out->set(std::string(key), std::move(v)); }, &other, why);
        if (read == plist::PartialRead::Read::Other) *out = other;
        return read;
    };
    for (size_t i = 0; i < 5000; ++i) {
        auto e = partial.deferredElement("records", i, &error);
        ASSERT_TRUE(e) << i << ": " << error;
        ASSERT_EQ(*e, records[i]) << i;
        Value byEntries;
        ASSERT_EQ(entries(partial, i, &byEntries, &error), plist::PartialRead::Read::Entries) << i << ": " << error;
        ASSERT_EQ(byEntries, records[i]) << i;
    }
    EXPECT_FALSE(partial.deferredElement("records", 5000));
    Value none;
    EXPECT_EQ(entries(partial, 5000, &none, &error), plist::PartialRead::Read::Failed);

    // XML: read whole.
    auto xml = plist::writeXml(root);
    ASSERT_TRUE(xml);
    plist::PartialRead fromXml(Data(xml->begin(), xml->end()), {"records"});
    ASSERT_TRUE(fromXml.read(&error)) << error;
    EXPECT_FALSE(fromXml.isDeferred("records"));
    EXPECT_EQ(fromXml.top(), root);

    // The first record's title marker made unknown: that element fails, the others read.
    const std::string title0 = "Song 0";
    Data damaged = bytes;
    auto at = std::search(damaged.begin(), damaged.end(), title0.begin(), title0.end());
    ASSERT_NE(at, damaged.end());
    *(at - 1) = 0x7F;
    plist::PartialRead broken(damaged, {"records"});
    ASSERT_TRUE(broken.read(&error)) << error;
    EXPECT_FALSE(broken.deferredElement("records", 0, &error));
    EXPECT_EQ(error, "unsupported marker");
    EXPECT_TRUE(broken.deferredElement("records", 1));
    EXPECT_FALSE(plist::read(damaged)) << "a whole read fails on it";
    Value read;
    error.clear();
    EXPECT_EQ(entries(broken, 0, &read, &error), plist::PartialRead::Read::Failed);
    EXPECT_EQ(error, "unsupported marker");
    EXPECT_EQ(entries(broken, 1, &read, &error), plist::PartialRead::Read::Entries);

    // An element that is not a dictionary is given whole; a key that is not a text fails the
    // element as a whole read fails it.
    Value mixed = Value::dict();
    Value list = Value::array();
    list.push(7);
    Value keyed = Value::dict();
    keyed.set("k\xc3\xa9y", "non-ASCII key");  // decoded, not taken as it lies
    list.push(keyed);
    mixed.set("records", list);
    plist::PartialRead other(*plist::writeBinary(mixed), {"records"});
    ASSERT_TRUE(other.read(&error)) << error;
    EXPECT_EQ(entries(other, 0, &read, &error), plist::PartialRead::Read::Other);
    EXPECT_EQ(read, Value(7));
    EXPECT_EQ(entries(other, 1, &read, &error), plist::PartialRead::Read::Entries);
    EXPECT_EQ(read, keyed);
    Data numberKey = *plist::writeBinary(mixed);
    // The key's marker (a two-byte text) made an integer's.
    const uint8_t utf16[] = {0x00, 'k', 0x00, 0xe9};
    auto keyAt = std::search(numberKey.begin(), numberKey.end(), std::begin(utf16), std::end(utf16));
    ASSERT_NE(keyAt, numberKey.end());
    *(keyAt - 1) = 0x10;
    plist::PartialRead badKey(numberKey, {"records"});
    ASSERT_TRUE(badKey.read(&error)) << error;
    error.clear();
    EXPECT_FALSE(badKey.deferredElement("records", 1, &error));
    const std::string whole = error;
    error.clear();
    EXPECT_EQ(entries(badKey, 1, &read, &error), plist::PartialRead::Read::Failed);
    EXPECT_EQ(error, whole);
}

// A list written element by element gives the very bytes of the whole tree written at once: texts
// shared with entries written before it (and among its elements) referred to again, keys written
// once, nested lists and dictionaries, and the other entries around it in key order.
TEST(PropertyList, AListWrittenElementByElementGivesTheSameBytes) {
    std::vector<Value> records;
    Value hashes = Value::array();
    for (int i = 0; i < 3000; ++i) {
        Value r = Value::dict();
        std::string hash = "hash-" + std::to_string(i);
        r.set("fileHash", hash);
        r.set("title", i % 3 ? "Song " + std::to_string(i) : std::string("Same title"));
        r.set("n", i);
        r.set("real", i * 0.5);
        r.set("when", Date{double(i)});
        r.set("flag", i % 2 == 0);
        r.set("bytes", Data(size_t(i % 20), uint8_t(i)));
        r.set("text \xc3\xa9", std::string("\xc3\xa9t\xc3\xa9"));
        Value nested = Value::array();
        nested.push(hash);
        nested.push(Value::dict());
        r.set("nested", nested);
        records.push_back(r);
        if (i % 2) hashes.push(hash);
    }
    for (const std::string& key : {std::string("a list first"), std::string("m"), std::string("z last")}) {
        SCOPED_TRACE(key);
        Value whole = Value::dict();
        whole.set("hashes", hashes);
        whole.set("name", "Same title");
        Value list = Value::array();
        for (const Value& r : records) list.push(r);
        whole.set(key, list);
        Value placeholder = whole;
        placeholder.set(key, Value::array());
        std::function<Value(size_t)> element = [&](size_t i) { return records[i]; };
        auto streamed = plist::writeBinary(placeholder, key, records.size(), element);
        auto expected = plist::writeBinary(whole);
        ASSERT_TRUE(streamed && expected);
        EXPECT_TRUE(*streamed == *expected);
        auto back = plist::read(*streamed);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, whole);
    }
}

// Records given entry by entry give the very bytes of their dictionaries written whole: texts
// shared with what came before, and among records, referred to again; keys met in other places of
// other dictionaries; texts that are not UTF-8; a value that is itself a list, given as a value or
// as a list of texts (empty, or naming one text again and again). Keys out of order or given
// twice, and lists of texts given more or fewer texts than they said, fail the write rather than
// give another file.
TEST(PropertyList, RecordsGivenEntryByEntryGiveTheBytesOfTheirDictionaries) {
    std::vector<Value> records;
    Value hashes = Value::array();
    for (int i = 0; i < 2000; ++i) {
        Value r = Value::dict();
        std::string hash = "hash-" + std::to_string(i);
        r.set("fileHash", hash);
        if (i % 5) r.set("artist", "Artist " + std::to_string(i % 7));  // not every record has it
        r.set("title", i % 3 ? "Song " + std::to_string(i) : std::string("Same title"));
        r.set("playCount", int64_t(i));
        r.set("bpm", 120.0f + float(i % 9));
        r.set("single", Value::singlePrecision(0.5f));
        r.set("when", Date{double(i)});
        r.set("promo", i % 2 == 0);
        r.set("bytes", Data(size_t(i % 20), uint8_t(i)));
        r.set("text \xc3\xa9", std::string(i % 4 ? "\xc3\xa9t\xc3\xa9" : "\xff not UTF-8"));
        Value marks = Value::array();
        for (int k = 0; k < i % 3; ++k) marks.push(hash);
        r.set("marks", marks);
        if (i == 7) r.set("name", "Same title");  // a key that is also a text value
        records.push_back(r);
        if (i % 2) hashes.push(hash);
    }
    auto giveAll = [](const Value& record, plist::RecordSink& sink) {
        bool listsAsTexts = (*record.get("playCount")->asInt()) % 2 == 0;
        for (const auto& [key, v] : *record.asDict()) {
            if (v.asString()) {
                sink.text(key, *v.asString());
            } else if (v.asArray() && listsAsTexts) {
                sink.textList(key, v.size());
                for (const Value& t : *v.asArray()) sink.listText(*t.asString());
            } else {
                sink.value(key, v);
            }
        }
    };
    Value whole = Value::dict();
    whole.set("hashes", hashes);
    whole.set("name", "Same title");
    Value list = Value::array();
    for (const Value& r : records) list.push(r);
    whole.set("mediaItems", list);
    Value placeholder = whole;
    placeholder.set("mediaItems", Value::array());
    std::function<void(size_t, plist::RecordSink&)> given = [&](size_t i, plist::RecordSink& sink) {
        giveAll(records[i], sink);
    };
    auto streamed = plist::writeBinary(placeholder, "mediaItems", records.size(), given);
    auto expected = plist::writeBinary(whole);
    ASSERT_TRUE(streamed && expected);
    EXPECT_TRUE(*streamed == *expected);

    struct Case {
        const char* name;
        std::function<void(plist::RecordSink&)> give;
        const char* why = "not in order";
    };
    const Case refused[] = {
        {"out of order",
         [](plist::RecordSink& sink) {
             sink.value("b", Value(1));
             sink.value("a", Value(2));
         }},
        {"given twice",
         [](plist::RecordSink& sink) {
             sink.text("a", "x");
             sink.text("a", "y");
         }},
        {"a list of texts out of order",
         [](plist::RecordSink& sink) {
             sink.text("b", "x");
             sink.textList("a", 1);
             sink.listText("y");
         }},
        {"a list given fewer texts than it said, then another entry",
         [](plist::RecordSink& sink) {
             sink.textList("a", 2);
             sink.listText("x");
             sink.text("b", "y");
         },
         "not given the texts it said"},
        {"a list given fewer texts than it said at the record's end",
         [](plist::RecordSink& sink) {
             sink.textList("a", 2);
             sink.listText("x");
         },
         "not given the texts it said"},
        {"a list given more texts than it said",
         [](plist::RecordSink& sink) {
             sink.textList("a", 1);
             sink.listText("x");
             sink.listText("y");
         },
         "not given the texts it said"},
        {"a text given with no list",
         [](plist::RecordSink& sink) {
             sink.text("a", "x");
             sink.listText("y");
         },
         "not given the texts it said"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        std::function<void(size_t, plist::RecordSink&)> give = [&](size_t i, plist::RecordSink& sink) {
            if (i == 1) c.give(sink);
            else giveAll(records[i], sink);
        };
        std::string error;
        EXPECT_FALSE(plist::writeBinary(placeholder, "mediaItems", 3, give, &error));
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
}

// Records given on several threads at once (a list long enough for batches of them) go into the
// file in order, the bytes those of the records given one by one; what a record's giver throws
// reaches the caller.
TEST(PropertyList, RecordsGivenOnSeveralThreadsKeepTheirOrderAndTheirBytes) {
    const size_t n = 20000;
    std::vector<Value> records(n);
    for (size_t i = 0; i < n; ++i) {
        Value r = Value::dict();
        r.set("fileHash", "hash-" + std::to_string(i % 19000));  // some hashes named twice
        r.set("playCount", int64_t(i));
        if (i % 3) r.set("title", "Song " + std::to_string(i % 500));
        records[i] = r;
    }
    Value placeholder = Value::dict();
    placeholder.set("mediaItems", Value::array());
    std::function<void(size_t, plist::RecordSink&)> given = [&](size_t i, plist::RecordSink& sink) {
        giveEntries(records[i], sink);
    };
    auto alone = givenInPieces(plist::encodeBinary(placeholder, {{"mediaItems", n, given, false}}));
    auto together = givenInPieces(plist::encodeBinary(placeholder, {{"mediaItems", n, given, true}}));
    ASSERT_TRUE(alone && together);
    EXPECT_TRUE(*alone == *together);
    auto back = plist::read(*together);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->get("mediaItems")->size(), n);
    EXPECT_EQ(*(*back->get("mediaItems"))[12345].get("playCount")->asInt(), 12345);

    std::function<void(size_t, plist::RecordSink&)> failing = [&](size_t i, plist::RecordSink& sink) {
        if (i == 12345) throw std::runtime_error("record 12345 cannot be read");
        given(i, sink);
    };
    try {
        plist::encodeBinary(placeholder, {{"mediaItems", n, failing, true}});
        ADD_FAILURE() << "the record's failure was lost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "record 12345 cannot be read");
    }
}

// A library's file stays byte for byte what it was, written whole, as a list of values given one
// by one, as records given entry by entry, or with its playlists given entry by entry too, their
// entries as lists of texts (md5sum on the file written).
TEST(PropertyList, ALibrarysFileKeepsItsBytesHoweverItIsWritten) {
    if (!qvtest::haveProgram("md5sum")) GTEST_SKIP() << "md5sum";
    const Value whole = storedLibrary();
    Value placeholder = whole;
    placeholder.set("mediaItems", Value::array());
    const Value& records = *whole.get("mediaItems");
    const Value& playlists = *whole.get("items");
    Value bothPlaceholders = placeholder;
    bothPlaceholders.set("items", Value::array());
    // A playlist's entries given as a list of texts, its other entries as values.
    std::function<void(size_t, plist::RecordSink&)> givenPlaylist = [&](size_t i, plist::RecordSink& sink) {
        for (const auto& [key, v] : *playlists[i].asDict()) {
            if (const Value::Array* texts = v.asArray()) {
                sink.textList(key, texts->size());
                for (const Value& t : *texts) sink.listText(*t.asString());
            } else {
                sink.value(key, v);
            }
        }
    };
    std::function<Value(size_t)> element = [&](size_t i) { return records[i]; };
    std::function<void(size_t, plist::RecordSink&)> given = [&](size_t i, plist::RecordSink& sink) {
        giveEntries(records[i], sink);
    };
    struct Case {
        const char* name;
        std::optional<Data> bytes;
    };
    const Case cases[] = {
        {"whole", plist::writeBinary(whole)},
        {"values one by one", plist::writeBinary(placeholder, "mediaItems", records.size(), element)},
        {"records entry by entry", plist::writeBinary(placeholder, "mediaItems", records.size(), given)},
        {"encoded whole, given in pieces", givenInPieces(plist::encodeBinary(whole))},
        {"records encoded, given in pieces",
         givenInPieces(plist::encodeBinary(placeholder, "mediaItems", records.size(), given))},
        {"playlists and records entry by entry, given in pieces",
         givenInPieces(plist::encodeBinary(bothPlaceholders, {{"items", playlists.size(), givenPlaylist},
                                                       {"mediaItems", records.size(), given}}))},
    };
    qvtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.bytes);
        ASSERT_TRUE(files::writeAtomically(dir.file("playlists.bin"), *c.bytes, 0600));
        std::string out;
        ASSERT_EQ(qvtest::runCommand("md5sum " + dir.file("playlists.bin"), &out), 0) << out;
        // (Its numbers, dates and flags each written once, as its texts are.)
        EXPECT_EQ(out.substr(0, 32), "1be9e7d5e2993b673206ff5418366a3f");
    }
}

// A file of several megabytes given in pieces: no piece holds more than a piece's worth and one
// object that does not fit, the pieces in order are the bytes writeBinary makes, and a receiver
// that gives up is asked for nothing more.
TEST(PropertyList, AnEncodingIsGivenInPiecesAndStopsWhenRefused) {
    Value root = Value::dict();
    Value records = Value::array();
    for (int i = 0; i < 60000; ++i) {
        Value d = Value::dict();
        d.set("title", "Song " + std::to_string(i));
        d.set("playCount", int64_t(i));
        records.push(std::move(d));
    }
    const size_t blob = size_t(3) << 20;
    root.set("blob", Data(blob, uint8_t(7)));  // one object larger than a piece
    root.set("mediaItems", Value::array());
    const Value* list = &records;
    std::function<void(size_t, plist::RecordSink&)> given = [&](size_t i, plist::RecordSink& sink) {
        for (const auto& [key, v] : *(*list)[i].asDict()) sink.value(key, v);
    };
    Value whole = root;
    whole.set("mediaItems", records);
    auto expected = plist::writeBinary(whole);
    ASSERT_TRUE(expected);
    ASSERT_GT(expected->size(), size_t(5) << 20);

    auto encoding = plist::encodeBinary(root, "mediaItems", records.size(), given);
    ASSERT_TRUE(encoding);
    Data out;
    size_t count = 0, largest = 0;
    ASSERT_TRUE(encoding->writeTo([&](const void* bytes, size_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(bytes);
        out.insert(out.end(), p, p + size);
        ++count;
        largest = std::max(largest, size);
        return true;
    }));
    EXPECT_TRUE(out == *expected);
    EXPECT_GT(count, 2u);
    EXPECT_LE(largest, (size_t(1) << 20) + blob + 64) << "a piece, with at most one object that does not fit";
    EXPECT_FALSE(encoding->writeTo([](const void*, size_t) { return true; })) << "given once only";

    auto refused = plist::encodeBinary(whole);
    ASSERT_TRUE(refused);
    size_t calls = 0;
    EXPECT_FALSE(refused->writeTo([&](const void*, size_t) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2u);

    std::string error;
    Value withNull = Value::dict();
    withNull.set("nothing", Value());
    EXPECT_FALSE(plist::encodeBinary(withNull, &error));
    EXPECT_FALSE(error.empty());
}

// A library-sized file: records nested in a list, each a dictionary with lists of its own, more
// than 65,536 objects (four-byte references). Every list and dictionary keeps its own entries in
// order however deep the nesting, and a key that many dictionaries share is written once.
TEST(PropertyList, ALargeNestedFileIsWrittenWholeAndReadByPlistlib) {
    if (!qvtest::haveProgram("python3")) GTEST_SKIP();
    Value root = Value::dict();
    Value records = Value::array();
    for (int i = 0; i < 25000; ++i) {
        Value d = Value::dict();
        d.set("title", "Song " + std::to_string(i));
        d.set("playCount", int64_t(i));
        Value marks = Value::array();
        for (int k = 0; k < i % 3; ++k) marks.push(double(i) + k / 4.0);
        d.set("marks", std::move(marks));
        records.push(std::move(d));
    }
    root.set("mediaItems", records);
    root.set("after", "the last key");
    qvtest::TempDir dir;
    ASSERT_TRUE(plist::writeBinaryFile(dir.file("large.bin"), root));
    std::string error;
    auto back = plist::readFile(dir.file("large.bin"), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(*back == root);
    std::string out;
    ASSERT_EQ(qvtest::runCommand("python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                                 "m=d['mediaItems']; print(len(m), m[24998]['title'], m[24998]['playCount'], "
                                 "m[24998]['marks'], m[5]['marks'], d['after'])\" " +
                                     dir.file("large.bin"),
                                 &out),
              0)
        << out;
    EXPECT_EQ(out, "25000 Song 24998 24998 [24998.0, 24998.25] [5.0, 5.25] the last key\n");
    // 25,000 records of three values and their marks, but the keys "title", "playCount" and
    // "marks" once each: the file is far smaller than one with a key per record would be.
    auto bytes = platform::files::read(dir.file("large.bin"));
    ASSERT_TRUE(bytes);
    size_t titles = 0;
    for (size_t i = 0; i + 6 <= bytes->size(); ++i)
        if (std::memcmp(bytes->data() + i, "\x55title", 6) == 0) ++titles;
    EXPECT_EQ(titles, 1u);
}

namespace {

// A binary property list made by hand: the objects' encodings in order (references two bytes,
// offsets four), object 0 the top.
Data handMadeBinary(const std::vector<Data>& objects) {
    Data out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint32_t> offsets;
    for (const Data& o : objects) {
        offsets.push_back(uint32_t(out.size()));
        out.insert(out.end(), o.begin(), o.end());
    }
    uint64_t table = out.size();
    for (uint32_t o : offsets)
        for (int k = 3; k >= 0; --k) out.push_back(uint8_t(o >> (8 * k)));
    uint8_t trailer[32] = {0};
    trailer[6] = 4;
    trailer[7] = 2;
    for (int k = 0; k < 8; ++k) {
        trailer[8 + k] = uint8_t(uint64_t(objects.size()) >> (56 - 8 * k));
        trailer[24 + k] = uint8_t(table >> (56 - 8 * k));
    }
    out.insert(out.end(), trailer, trailer + 32);
    return out;
}

// A list of n elements naming the objects refs(k).
Data listOf(size_t n, const std::function<uint16_t(size_t)>& refs) {
    Data o = {0xAF, 0x11, uint8_t(n >> 8), uint8_t(n)};
    for (size_t k = 0; k < n; ++k) {
        uint16_t r = refs(k);
        o.push_back(uint8_t(r >> 8));
        o.push_back(uint8_t(r));
    }
    return o;
}

}  // namespace

// A long list is read on several threads; what it reports is still what reading it in order
// reports: the earliest element's fault, every time. A list that names itself ends in an error.
TEST(PropertyList, ALongListReportsItsEarliestFaultAndCyclesEnd) {
    const Data text = {0x52, 'o', 'k'};
    const Data unknown = {0x70};  // no such marker
    Data list = listOf(10000, [](size_t k) -> uint16_t { return k == 3000 ? 2 : k == 7000 ? 99 : 1; });
    Data bytes = handMadeBinary({list, text, unknown});
    for (int run = 0; run < 5; ++run) {
        std::string error;
        EXPECT_FALSE(plist::read(bytes, &error));
        EXPECT_EQ(error, "unsupported marker") << "element 3000's fault, not element 7000's bad reference";
    }
    Data later = handMadeBinary({listOf(10000, [](size_t k) -> uint16_t { return k == 9999 ? 99 : 1; }), text});
    std::string error;
    EXPECT_FALSE(plist::read(later, &error));
    EXPECT_EQ(error, "bad object reference");

    Data whole = handMadeBinary({listOf(10000, [](size_t) -> uint16_t { return 1; }), text});
    auto v = plist::read(whole, &error);
    ASSERT_TRUE(v) << error;
    ASSERT_EQ(v->size(), 10000u);
    EXPECT_EQ((*v)[0].stringOr(""), "ok");
    EXPECT_EQ((*v)[9999].stringOr(""), "ok");

    // Each element the list itself.
    Data cycle = handMadeBinary({listOf(5000, [](size_t) -> uint16_t { return 0; })});
    error.clear();
    EXPECT_FALSE(plist::read(cycle, &error));
    EXPECT_EQ(error, "property list nested too deeply");
}

// Lists that name the next list many times over make a file of a few hundred bytes decode to a
// tree of any size: a damaged library of 200 bytes once took its start 16 s and most of a gigabyte
// before the library's limit of millions of objects stopped it. A file decodes to some thousands
// of objects more than its bytes at most: five levels of 14 (537,824 texts) from 150 bytes are
// refused. A text named by many elements is still read, however often it is named.
TEST(PropertyList, ListsNamingListsManyTimesAreRefusedSoon) {
    std::vector<Data> objects;
    for (uint16_t level = 0; level < 5; ++level)
        objects.push_back(listOf(14, [level](size_t) -> uint16_t { return uint16_t(level + 1); }));
    objects.push_back({0x52, 'o', 'k'});
    Data bytes = handMadeBinary(objects);
    ASSERT_LT(bytes.size(), 250u);
    std::string error;
    EXPECT_FALSE(plist::read(bytes, &error));
    EXPECT_EQ(error, "property list too large");
    // Two levels of the same: 196 texts from a file of about 100 bytes, read.
    Data small = handMadeBinary({listOf(14, [](size_t) -> uint16_t { return 1; }), listOf(14, [](size_t) -> uint16_t { return 2; }),
                                 Data{0x52, 'o', 'k'}});
    auto v = plist::read(small, &error);
    ASSERT_TRUE(v) << error;
    ASSERT_EQ(v->size(), 14u);
    EXPECT_EQ((*v)[13][13].stringOr(""), "ok");
}
