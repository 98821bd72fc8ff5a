/*
 * Checks the XML tree in both directions: XmlDocument and XmlElement write it to bytes, and
 * XmlFile reads bytes back into a tree. Written documents are compared with exact text, handed to
 * xmllint as an independent reader, or parsed again. After beginParsing, the result and the error
 * can be read from the file object at once, while the "done" notification waits for the main run
 * loop. Tests therefore turn the loop before they count notifications. The last tests cover the
 * bounds on nesting and on the number of elements, and the release of very deep trees.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/XMLUtilities.h"
#include "Support/XmlDocument.h"
#include "Support/XmlFile.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TestSupport.h"

using platform::RunLoop;

namespace {

std::string bytes(const platform::Data& d) { return std::string(d.begin(), d.end()); }

// The tree of the reference layout: a { b "1", c { d "2" } }.
XmlDocumentPtr referenceTree() {
    auto doc = XmlDocument::initWithRootElementName("a");
    doc->rootElement()->appendChild("b", "1");
    // appendChild returns the new child, so the chained call puts d inside c and not beside it.
    doc->rootElement()->appendChild("c")->appendChild("d", "2");
    return doc;
}

// Every written document must be accepted by an independent reader.
void expectXmllintAccepts(const platform::Data& data) {
    // The skip leaves only this helper. The calling test carries on with its remaining checks, and
    // is reported as skipped if none of them fails.
    if (!qvtest::haveProgram("xmllint")) GTEST_SKIP() << "xmllint missing";
    qvtest::TempDir dir;
    std::string path = dir.file("doc.xml");
    ASSERT_TRUE(platform::files::writeAtomically(path, data));
    std::string out;
    // On failure the message shows what xmllint printed together with the whole document.
    EXPECT_EQ(qvtest::runCommand("xmllint --noout " + path, &out), 0) << out << "\n" << bytes(data);
}

// Listens for "done" from one XmlFile only, by passing that file as the object, so a notification
// still queued from another file is not counted. It has to be created before the loop is turned,
// or the notification would be missed.
struct DoneRecorder {
    int count = 0;
    // Empty both before any delivery and after a successful one; count tells the two apart.
    std::optional<platform::Value> userInfo;
    explicit DoneRecorder(const XmlFilePtr& f) {
        platform::NotificationCenter::defaultCenter().addObserver(this, "done", f.get(),
                                                                  [this](const platform::Notification& n) {
                                                                      ++count;
                                                                      userInfo = n.userInfo;
                                                                  });
    }
    ~DoneRecorder() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
};

}  // namespace

// Pins the layout byte for byte. A child's start tag gets a single tab at whatever depth, so d is
// indented no further than c. The closing tag of an element with children starts at the left edge.
// Lines end in CR LF, and an element holding only text stays on one line.
TEST(XmlDocument, ReferenceBytesOfTheSerialiser) {
    auto data = referenceTree()->documentDataWithEncoding(XmlDocument::kEncodingUTF8);
    ASSERT_TRUE(data);
    EXPECT_EQ(bytes(*data),
              "<?xml version='1.0' encoding='UTF-8'?>\r\n"
              "<a>\r\n"
              "\t<b>1</b>\r\n"
              "\t<c>\r\n"
              "\t<d>2</d>\r\n"
              "</c>\r\n"
              "</a>\r\n");
    expectXmllintAccepts(*data);
}

TEST(XmlDocument, ElementForms) {
    struct Case {
        const char* what;
        // A factory and not a ready element, because each case is built twice: once for the bare
        // text and once as the root of a document.
        std::function<XmlElementPtr()> make;
        const char* text;
    } cases[] = {
        {"neither text nor children", [] { return XmlElement::elementWithName("e"); }, "<e />\r\n"},
        {"empty text",
         [] {
             // An empty text is not the same as no text: it gives a start and an end tag on
             // separate lines, where an untouched element gives "<e />".
             auto e = XmlElement::elementWithName("e");
             e->setInnerText(std::string());
             return e;
         },
         "<e>\r\n</e>\r\n"},
        {"entities encoded once",
         [] {
             auto e = XmlElement::elementWithName("e");
             // The text already holds "&amp;". The writer treats it as plain characters, so its
             // ampersand is encoded again and becomes "&amp;amp;".
             e->setInnerText(std::string("a<b & 'c' \"d\" > &amp;"));
             return e;
         },
         "<e>a&lt;b &amp; &apos;c&apos; &quot;d&quot; &gt; &amp;amp;</e>\r\n"},
        {"text and children",
         [] {
             auto e = XmlElement::elementWithName("e");
             e->setInnerText(std::string("t"));
             // The text comes first, and the child's tab follows it directly without a line break.
             e->appendChild("f");
             return e;
         },
         "<e>t\t<f />\r\n</e>\r\n"},
        {"forbidden characters dropped",
         [] {
             auto e = XmlElement::elementWithName("e");
             // U+0001, U+001F, U+FFFE and the stray byte FF are dropped, while the tab and the
             // accented letter stay. The literal is split because b, d and e are hexadecimal
             // digits and would otherwise be read as part of the escape before them.
             e->setInnerText(std::string("a\x01" "b\x1f\tc\xef\xbf\xbe" "d\xff" "e\xc3\xa9"));
             return e;
         },
         "<e>ab\tcde\xc3\xa9</e>\r\n"},
    };
    for (auto& c : cases) {
        std::string out;
        c.make()->appendToString(out);
        EXPECT_EQ(out, c.text) << c.what;
        auto doc = XmlDocument::initWithRootElement(c.make());
        expectXmllintAccepts(*doc->documentDataWithEncoding(XmlDocument::kEncodingUTF8));
    }
    EXPECT_EQ(stringWithXMLEntitiesEncoded("&&"), "&amp;&amp;");
}

TEST(XmlDocument, EncodingsAndWriting) {
    EXPECT_EQ(XmlDocument::xmlEncodingString(5), "ISO-8859-1");
    EXPECT_EQ(XmlDocument::xmlEncodingString(10), "UTF-16");
    EXPECT_EQ(XmlDocument::xmlEncodingString(4), "UTF-8");
    // A code without an entry falls back to UTF-8.
    EXPECT_EQ(XmlDocument::xmlEncodingString(99), "UTF-8");

    auto doc = XmlDocument::initWithRootElementName("song");
    doc->rootElement()->appendChild("title", "Caf\xc3\xa9 del Mar");
    for (int enc : {XmlDocument::kEncodingUTF8, XmlDocument::kEncodingISOLatin1, XmlDocument::kEncodingUTF16}) {
        auto data = doc->documentDataWithEncoding(enc);
        ASSERT_TRUE(data) << enc;
        expectXmllintAccepts(*data);
        // Read back through our own loader: the same text in UTF-8.
        auto f = XmlFile::initWithData(*data);
        // Error and tree are read without turning the loop, as parsing is finished when this call
        // returns. The "done" posts of the three passes stay queued until the end of the test.
        f->beginParsing();
        ASSERT_FALSE(f->error()) << f->errorMessage();
        EXPECT_EQ(f->responseDoc()->rootElement()->mapChildren()["title"]->innerText().value_or(""),
                  "Caf\xc3\xa9 del Mar");
    }
    // A character Latin-1 cannot carry.
    doc->rootElement()->appendChild("x", "\xe2\x82\xac");
    // The euro sign has no place in Latin-1. The whole document is refused, with no data returned,
    // instead of the character being replaced or dropped.
    EXPECT_FALSE(doc->documentDataWithEncoding(XmlDocument::kEncodingISOLatin1));

    qvtest::TempDir dir;
    // Without a path nothing is written, yet the call reports success. A document without a root,
    // two lines down, reports failure and leaves no file.
    EXPECT_TRUE(doc->writeToFile(std::nullopt, 4));
    EXPECT_TRUE(platform::files::list(dir.path())->empty());
    EXPECT_FALSE(XmlDocument::initWithRootElement(nullptr)->writeToFile(dir.file("none.xml"), 4));
    EXPECT_FALSE(platform::files::exists(dir.file("none.xml")));
    ASSERT_TRUE(referenceTree()->writeToFile(dir.file("a.xml"), 4));
    EXPECT_EQ(*platform::files::readText(dir.file("a.xml")),
              bytes(*referenceTree()->documentDataWithEncoding(4)));
    // Delivers the "done" posts queued by the encoding loop, so they do not run during a later
    // test.
    RunLoop::main().runUntilIdle();
}

TEST(XmlElement, MapChildrenGivesTheFirstAndIsRebuiltAfterAppend) {
    auto e = XmlElement::elementWithName("r");
    EXPECT_TRUE(e->children().empty());
    e->appendChild("k", "first");
    e->appendChild("k", "second");
    // Two children share the name "k"; the map keeps the first, while children() keeps both.
    auto map = e->mapChildren();
    EXPECT_EQ(map["k"]->innerText().value_or(""), "first");
    EXPECT_EQ(map.count("z"), 0u);
    // Appended after a map was already built. A map kept from the earlier call would lack "z".
    e->appendChild("z", "third");
    EXPECT_EQ(e->mapChildren()["z"]->innerText().value_or(""), "third");
    EXPECT_EQ(e->children().size(), 3u);
}

TEST(XmlFile, ParsingTheSerialisedTreeGivesItBack) {
    auto doc = XmlDocument::initWithRootElementName("mediaItem");
    // The blanks around the text are written out but trimmed on reading, so "Hello & <world>"
    // comes back with only its inner blanks.
    doc->rootElement()->appendChild("title", "  Hello & <world>  ");
    doc->rootElement()->appendChild("empty");
    auto nested = doc->rootElement()->appendChild("beats");
    nested->appendChild("beat", "1.5");
    nested->appendChild("beat", "2.5");
    auto f = XmlFile::initWithData(*doc->documentDataWithEncoding(4));
    DoneRecorder done(f);
    f->beginParsing();
    EXPECT_EQ(done.count, 0);  // delivered later, on the main thread
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(done.count, 1);
    EXPECT_FALSE(done.userInfo.has_value());
    ASSERT_FALSE(f->error());
    auto root = f->responseDoc()->rootElement();
    EXPECT_EQ(root->name(), "mediaItem");
    EXPECT_FALSE(root->innerText().has_value());  // indentation is not the parent's text
    auto kids = root->mapChildren();
    EXPECT_EQ(kids["title"]->innerText().value_or(""), "Hello & <world>");
    EXPECT_FALSE(kids["empty"]->innerText().has_value());
    EXPECT_FALSE(kids["beats"]->innerText().has_value());
    ASSERT_EQ(kids["beats"]->children().size(), 2u);
    EXPECT_EQ(kids["beats"]->children()[1]->innerText().value_or(""), "2.5");
}

// Text inside CDATA is left out, so x ends up without any text instead of with "hidden". An
// attribute does no harm to parsing. The text of y loses its blanks and the line break at its end.
TEST(XmlFile, CdataAndAttributesAreNotGathered) {
    auto f = XmlFile::initWithData(std::string_view("<r a='1'><x><![CDATA[hidden]]></x><y>  shown \n</y></r>"));
    f->beginParsing();
    RunLoop::main().runUntilIdle();
    ASSERT_FALSE(f->error());
    auto kids = f->responseDoc()->rootElement()->mapChildren();
    EXPECT_FALSE(kids["x"]->innerText().has_value());
    EXPECT_EQ(kids["y"]->innerText().value_or(""), "shown");
}

TEST(XmlFile, MalformedBytesGiveOneDoneWithTheErrorAndKeepThePartialTree) {
    // In turn: elements left open, an end tag that does not match, no bytes at all, and a document
    // that declares its own entity. Each must end in an error.
    for (const char* xml : {"<a><b>1</b><c>", "<a></b>", "", "<!DOCTYPE a [<!ENTITY x 'y'>]><a>&x;</a>"}) {
        auto f = XmlFile::initWithData(std::string_view(xml));
        DoneRecorder done(f);
        f->beginParsing();
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(done.count, 1) << xml;
        EXPECT_TRUE(f->error()) << xml;
        EXPECT_FALSE(f->errorMessage().empty());
        ASSERT_TRUE(done.userInfo.has_value()) << xml;
        // Listeners get the same message that the file object reports.
        EXPECT_EQ(done.userInfo->get("errorMessage")->stringOr(""), f->errorMessage());
    }
    // Element b was complete before the input broke off inside c, so it must still be found in the
    // tree.
    auto f = XmlFile::initWithData(std::string_view("<a><b>1</b><c>"));
    f->beginParsing();
    RunLoop::main().runUntilIdle();
    ASSERT_TRUE(f->responseDoc());
    EXPECT_EQ(f->responseDoc()->rootElement()->mapChildren()["b"]->innerText().value_or(""), "1");
}

// A peer's document nested 300,000 levels (a few MB, well under any reply cap): refused with a
// clear message and one "done", the partial tree kept no deeper than the bound and let go
// without exhausting the stack; the bound itself still parses.
TEST(XmlFile, NestingPastTheBoundFailsAndDeepTreesAreFreedWithoutRecursion) {
    auto nested = [](size_t depth) {
        std::string xml = "<?xml version='1.0' encoding='UTF-8'?>\r\n";
        for (size_t i = 0; i < depth; ++i) xml += "<serverInfo>";
        for (size_t i = 0; i < depth; ++i) xml += "</serverInfo>";
        return xml;
    };
    {
        // About 7.5 MB: each level takes 12 bytes for its start tag and 13 for its end tag.
        auto f = XmlFile::initWithData(std::string_view(nested(300000)));
        DoneRecorder done(f);
        f->beginParsing();
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(done.count, 1);
        EXPECT_TRUE(f->error());
        EXPECT_NE(f->errorMessage().find("nested deeper than 256 levels"), std::string::npos) << f->errorMessage();
        ASSERT_TRUE(done.userInfo.has_value());
        EXPECT_EQ(done.userInfo->get("errorMessage")->stringOr(""), f->errorMessage());
        size_t depth = 0;
        // Follows the first child downwards and counts the root as level 1. The partial tree must
        // reach exactly the bound, so nothing below it was attached.
        for (auto e = f->responseDoc()->rootElement(); e; e = e->children().empty() ? nullptr : e->children()[0]) ++depth;
        EXPECT_EQ(depth, XmlFile::kMaxDepth);
    }
    {
        // Exactly the permitted depth, which shows that the bound itself is still allowed.
        auto f = XmlFile::initWithData(std::string_view(nested(XmlFile::kMaxDepth)));
        f->beginParsing();
        RunLoop::main().runUntilIdle();
        EXPECT_FALSE(f->error()) << f->errorMessage();
    }
    // A tree built in memory, deeper than any stack could recurse through, is let go in order;
    // a subtree someone else still holds stays whole.
    auto root = XmlElement::elementWithName("root");
    XmlElementPtr kept;
    auto e = root;
    for (int i = 0; i < 1000000; ++i) {
        // Moves on to the new child each time, so the result is one chain and not a million
        // siblings.
        e = e->appendChild("e");
        if (i == 10) kept = e;
    }
    e->setInnerText(std::string("bottom"));
    // The second reference to the deepest element. It goes first, so that only the chain itself
    // holds that element when the root is released.
    e.reset();
    root.reset();
    // The parent of this element has been freed and has given up its reference, so the test is the
    // only owner left.
    ASSERT_EQ(kept.use_count(), 1);
    size_t depth = 0;
    XmlElementPtr bottom;
    for (auto n = kept; n; n = n->children().empty() ? nullptr : n->children()[0]) {
        ++depth;
        bottom = n;
    }
    // kept is the element made at i = 10, so the chain from it covers i = 10 to 999999, which is
    // 999990 elements.
    EXPECT_EQ(depth, 1000000u - 10u);
    EXPECT_EQ(bottom->innerText().value_or(""), "bottom");
}

// A peer's reply of three million empty elements (12 MB, under the reply cap) made a tree a
// hundred times its size: a document of more elements than the bound is refused with one "done"
// and its message, and what was read is let go; the bound itself still parses.
TEST(XmlFile, MoreElementsThanTheBoundFailAndAreLetGo) {
    auto flat = [](size_t children) {
        std::string xml = "<?xml version='1.0' encoding='UTF-8'?>\r\n<Playlist>";
        // Each "<e/>" takes 4 bytes, and the 16 extra leave room for the closing tag, so the
        // string does not grow in steps.
        xml.reserve(xml.size() + children * 4 + 16);
        for (size_t i = 0; i < children; ++i) xml += "<e/>";
        return xml + "</Playlist>";
    };
    {
        auto f = XmlFile::initWithData(std::string_view(flat(3000000)));
        DoneRecorder done(f);
        f->beginParsing();
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(done.count, 1);
        EXPECT_TRUE(f->error());
        EXPECT_EQ(f->errorMessage(), "The document holds more than " + std::to_string(XmlFile::kMaxElements) + " elements");
        ASSERT_TRUE(done.userInfo.has_value());
        EXPECT_EQ(done.userInfo->get("errorMessage")->stringOr(""), f->errorMessage());
        // Unlike a document nested too deeply, which keeps its partial tree, one with too many
        // elements leaves no tree at all.
        EXPECT_FALSE(f->responseDoc());
    }
    // The root counts as an element too, so kMaxElements - 1 children make exactly kMaxElements.
    auto f = XmlFile::initWithData(std::string_view(flat(XmlFile::kMaxElements - 1)));  // with the root: the bound
    f->beginParsing();
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(f->error()) << f->errorMessage();
    ASSERT_TRUE(f->responseDoc());
    EXPECT_EQ(f->responseDoc()->rootElement()->children().size(), XmlFile::kMaxElements - 1);
}
