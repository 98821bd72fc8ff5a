/*
 * Drives XmlParser with documents held in strings and in files and compares the callbacks it
 * makes, the answer it returns and the error it describes. The helper `events` sets the callbacks,
 * runs one parse and returns what they reported as a list of lines, so a test can compare a whole
 * parse with one vector. Tests that need counts, a depth bound or an abort set up their own parser
 * instead. In both uses the callbacks and the bound are set before the parse starts, and the error
 * description is read after it returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/XmlParser.h"
#include "tests/support/TestSupport.h"

using platform::XmlParser;

namespace {

// Records every event as one line.
// With `file`, the document is written there and read from it a piece at a time instead.
std::vector<std::string> events(const std::string& xml, bool* ok = nullptr, std::string* error = nullptr,
                                const std::string* file = nullptr) {
    // Lines are kept in callback order. `text` holds character data not yet recorded; it becomes a
    // line only when a start tag, an end tag or a CDATA block follows, so text still pending when
    // an error comes gets no line.
    std::vector<std::string> out;
    XmlParser p{std::string_view(file ? std::string() : xml)};
    std::string text;
    auto flush = [&] {
        if (!text.empty()) out.push_back("text:" + text);
        text.clear();
    };
    p.onStartElement = [&](const std::string& name, const XmlParser::Attributes& atts) {
        flush();
        std::string line = "start:" + name;
        for (auto& [k, v] : atts) line += " " + k + "=" + v;
        out.push_back(line);
    };
    // One run of text may arrive in several calls, for instance around an entity or at the edge of
    // a file piece. Joining the parts keeps the expected lines free of where the parser happened
    // to cut: `1 &amp; 2` is one line, not three.
    p.onCharacters = [&](std::string_view t) { text.append(t); };
    p.onCdata = [&](std::string_view t) {
        flush();
        out.push_back("cdata:" + std::string(t));
    };
    p.onEndElement = [&](const std::string& name) {
        flush();
        out.push_back("end:" + name);
    };
    p.onEndDocument = [&] { out.push_back("enddoc"); };
    // Only the fact of an error goes into the list; its wording is returned through `error`.
    p.onError = [&](const std::string& m) { out.push_back("error"); };
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed write is
    // recorded and the parse still runs.
    if (file) { EXPECT_TRUE(platform::files::writeAtomically(*file, std::string_view(xml))); }
    bool r = file ? p.parseFile(*file) : p.parse();
    if (ok) *ok = r;
    if (error) *error = p.errorDescription();
    return out;
}

}  // namespace

TEST(XmlParser, DeliversEventsInDocumentOrderWithEntitiesResolved) {
    bool ok = false;
    auto e = events("<?xml version='1.0'?><a x='1'><b>1 &amp; 2 &lt;3&#65;</b><c><![CDATA[raw <b>]]></c></a>", &ok);
    EXPECT_TRUE(ok);
    std::vector<std::string> want = {"start:a x=1", "start:b", "text:1 & 2 <3A", "end:b", "start:c",
                                     "cdata:raw <b>",  "end:c",   "end:a",          "enddoc"};
    EXPECT_EQ(e, want);
}

TEST(XmlParser, MalformedInputReportsOneErrorWithItsPlace) {
    struct Case {
        const char* xml;
        int line;
    } cases[] = {{"<a><b></a>", 1}, {"<a>\n\n<b></c></a>", 3}, {"", 1}, {"<a>", 1}, {"not xml", 1}};
    for (auto& c : cases) {
        bool ok = true;
        std::string error;
        XmlParser p{std::string_view(c.xml)};
        // Counters rather than flags, so that an error reported twice fails the test too.
        int errors = 0, ends = 0;
        p.onError = [&](const std::string&) { ++errors; };
        p.onEndDocument = [&] { ++ends; };
        EXPECT_FALSE(p.parse()) << c.xml;
        EXPECT_EQ(errors, 1) << c.xml;
        EXPECT_EQ(ends, 0) << c.xml;
        EXPECT_EQ(p.errorLine(), c.line) << c.xml;
        EXPECT_NE(p.errorDescription().find("XML error at line"), std::string::npos) << p.errorDescription();
        (void)ok;
        (void)error;
    }
}

TEST(XmlParser, EntityDeclarationsAreRefusedAndExternalEntitiesNeverRead) {
    qvtest::TempDir dir;
    std::string secret = dir.file("secret.txt");
    platform::files::writeAtomically(secret, std::string_view("TOPSECRET"));

    // An internal entity that would expand (the start of a "billion laughs").
    bool ok = true;
    std::string error;
    // Were it expanded, `&y;` would give three times ten characters. The refusal comes from the
    // declarations, so the message must name them and not the reference.
    auto e = events("<!DOCTYPE a [<!ENTITY x 'xxxxxxxxxx'><!ENTITY y '&x;&x;&x;'>]><a>&y;</a>", &ok, &error);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("entity declarations are not allowed"), std::string::npos) << error;

    // An external entity pointing at a local file: its content must never appear.
    std::string xml = "<!DOCTYPE a [<!ENTITY s SYSTEM 'file://" + secret + "'>]><a>&s;</a>";
    e = events(xml, &ok, &error);
    EXPECT_FALSE(ok);
    for (auto& line : e) EXPECT_EQ(line.find("TOPSECRET"), std::string::npos);

    // An external DTD is not fetched; the document itself still parses.
    e = events("<!DOCTYPE a SYSTEM 'file://" + secret + "'><a>ok</a>", &ok);
    // A DOCTYPE alone is no reason to refuse: this one names an external DTD but declares no
    // entity.
    EXPECT_TRUE(ok);
    for (auto& line : e) EXPECT_EQ(line.find("TOPSECRET"), std::string::npos);
}

namespace {
std::string nested(size_t depth) {
    std::string xml;
    for (size_t i = 0; i < depth; ++i) xml += "<e>";
    for (size_t i = 0; i < depth; ++i) xml += "</e>";
    return xml;
}
}  // namespace

// Nesting up to the bound parses; one level more (or a peer's 300,000) is one error that says why,
// with no start tag past the bound delivered; 0 lifts the bound.
TEST(XmlParser, NestingPastTheBoundIsAnError) {
    // The first two rows fix the default bound at exactly 256 levels, so changing kDefaultMaxDepth
    // means changing them as well.
    struct Case {
        size_t depth, maxDepth;
        bool ok;
    } cases[] = {{256, XmlParser::kDefaultMaxDepth, true},
                 {257, XmlParser::kDefaultMaxDepth, false},
                 {300000, XmlParser::kDefaultMaxDepth, false},
                 {3, 2, false},
                 {2, 2, true},
                 {5000, 0, true}};
    for (const auto& c : cases) {
        XmlParser p{std::string_view(nested(c.depth))};
        p.maxDepth = c.maxDepth;
        size_t starts = 0, errors = 0, ends = 0;
        p.onStartElement = [&](const std::string&, const XmlParser::Attributes&) { ++starts; };
        p.onError = [&](const std::string&) { ++errors; };
        p.onEndDocument = [&] { ++ends; };
        EXPECT_EQ(p.parse(), c.ok) << c.depth << " in " << c.maxDepth;
        if (c.ok) {
            EXPECT_EQ(starts, c.depth);
            EXPECT_EQ(ends, 1u);
            continue;
        }
        // Exactly the allowed start tags arrive: with depth 3 and bound 2, two are delivered and
        // the third raises the error in place of its callback.
        EXPECT_EQ(starts, c.maxDepth) << c.depth;
        EXPECT_EQ(errors, 1u);
        EXPECT_EQ(ends, 0u);
        EXPECT_NE(p.errorDescription().find("elements nested deeper than " + std::to_string(c.maxDepth) + " levels"),
                  std::string::npos)
            << p.errorDescription();
    }
    // Depth counts open elements, not elements: many siblings at a shallow depth are fine.
    std::string wide = "<r>";
    // `r`, `a` and `b` reach level 3, just the bound set below. A count that did not go down at
    // end tags would reach 4 at the second `<a>`.
    for (int i = 0; i < 1000; ++i) wide += "<a><b/></a>";
    XmlParser p{std::string_view(wide + "</r>")};
    p.maxDepth = 3;
    EXPECT_TRUE(p.parse()) << p.errorDescription();
}

TEST(XmlParser, AbortStopsWithoutAnErrorReport) {
    XmlParser p{std::string_view("<a><b/><c/><d/></a>")};
    int starts = 0, errors = 0;
    p.onStartElement = [&](const std::string& n, const XmlParser::Attributes&) {
        // The second start is `<b/>`; the starts of `c` and `d` must not follow. The abort shows
        // only in the false answer and the description, not through onError.
        if (++starts == 2) p.abort();
    };
    p.onError = [&](const std::string&) { ++errors; };
    EXPECT_FALSE(p.parse());
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(p.errorDescription(), "parsing aborted");
}

TEST(XmlParser, ReadsUtf16AndLatin1Documents) {
    // "<a>é</a>" in ISO-8859-1 with a declaration.
    std::string latin1 = "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>";
    bool ok = false;
    auto e = events(latin1, &ok);
    ASSERT_TRUE(ok);
    // Index 0 is the start of `a`, so the text is at 1. The ASSERT before it keeps a failed parse,
    // whose list may be shorter, from being indexed.
    EXPECT_EQ(e[1], "text:\xC3\xA9");

    // FF FE is the byte order mark of little-endian UTF-16, and with no XML declaration it is what
    // tells the encoding. Each ASCII character then follows as its own byte and a zero byte.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("<a>z</a>")) {
        utf16 += c;
        utf16 += '\0';
    }
    e = events(utf16, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(e[1], "text:z");
}

// A document read from its file a piece at a time gives the events, answer and error place it
// gives read whole, also where a name, a text or a character reference crosses the boundary
// between two pieces; a file that cannot be opened is one error.
TEST(XmlParser, AFileIsReadInPiecesWithTheEventsOfTheWholeDocument) {
    qvtest::TempDir dir;
    const size_t piece = XmlParser::kFileChunkBytes;
    // Puts `tail` at offset `before` + 6: `<r><pad>` is 8 bytes, the filler brings it to `before`,
    // and `</pad>` adds 6. With `piece` - 9 the tail starts 3 bytes before the boundary, so the
    // first piece ends in `<lo` and the rest of the name is in the next. `before` must be at least
    // 8, or the unsigned subtraction wraps.
    auto padded = [&](size_t before, const std::string& tail) {
        return "<r><pad>" + std::string(before - 8, 'x') + "</pad>" + tail;
    };
    struct Case {
        const char* name;
        std::string xml;
    } cases[] = {
        {"small", "<a k='1'>t&amp;u<b/></a>"},
        {"a name across pieces", padded(piece - 9, "<longelementname>text</longelementname></r>")},
        {"a text across pieces", padded(piece - 6, "<t>" + std::string(3 * piece, 'y') + "</t></r>")},
        {"a reference across pieces", padded(piece - 8, "<t>a&#x263A;b&amp;c</t></r>")},
        {"broken past the first piece", padded(2 * piece, "<t></u></r>")},
        {"cut short past the first piece", padded(2 * piece, "<t>")},
        {"entities past the first piece", std::string(piece + 10, ' ') + "<!DOCTYPE r [<!ENTITY a 'b'>]><r>&a;</r>"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        bool wholeOk = false, fileOk = false;
        std::string wholeError, fileError, file = dir.file("doc.xml");
        auto whole = events(c.xml, &wholeOk, &wholeError);
        auto read = events(c.xml, &fileOk, &fileError, &file);
        EXPECT_EQ(read, whole) << c.name;
        EXPECT_EQ(fileOk, wholeOk) << c.name;
        // The description carries the line number, so this also compares the place of the error.
        EXPECT_EQ(fileError, wholeError) << c.name;
    }
    XmlParser missing;
    int errors = 0;
    missing.onError = [&](const std::string&) { ++errors; };
    EXPECT_FALSE(missing.parseFile(dir.file("none.xml")));
    EXPECT_EQ(errors, 1);
    EXPECT_NE(missing.errorDescription().find("none.xml"), std::string::npos) << missing.errorDescription();
}
