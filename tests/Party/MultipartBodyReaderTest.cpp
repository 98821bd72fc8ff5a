// The streamed multipart reader: the same body read in pieces of every size gives the same files,
// in both part orders and both framings (with and without the line break before a delimiter),
// and broken bodies are refused.
#include <gtest/gtest.h>

#include <random>

#include "Networking/Party/HTTPUtilities.h"
#include "Networking/Party/MultipartBodyReader.h"
#include "platform/foundation/Files.h"
#include "tests/support/TestSupport.h"

namespace files = platform::files;

namespace {

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    // Plant near-delimiters: the boundary's start after a line break, and a last byte that
    // begins a delimiter. (A part that ends in CR LF cannot be told apart from the line break of
    // a delimiter in the compact framing, so none does here.)
    if (n > 40) {
        s.replace(5, 6, "\r\n--B0");
        s.replace(n / 2, 3, "--B");
        s.replace(n - 4, 4, "\r\n\r-");
    }
    return s;
}

std::string readFile(const std::string& path) {
    auto d = files::read(path);
    return d ? std::string(d->begin(), d->end()) : "<missing>";
}

// Without the line break before a part's delimiter, as an older sender writes it.
std::string compactBody(const std::vector<std::pair<std::string, std::string>>& parts, const std::string& b) {
    std::string body;
    for (const auto& [name, bytes] : parts)
        body += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + name +
                ".bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes;
    return body + "\r\n--" + b + "--\r\n";
}

std::string standardBody(const std::vector<std::pair<std::string, std::string>>& parts, const std::string& b) {
    HTTPRequest r;
    HTTPFormFields fields;
    for (const auto& [name, bytes] : parts) fields.push_back({name, HTTPPostFile::postFileWithFileName(name + ".bin", "", bytes)});
    buildHTTPMultiPartPostRequest(r, fields, b);
    return *r.bodyBytes();
}

struct Read {
    std::map<std::string, std::string> files;
    bool ok = false;
    std::string error;
};

Read readInPieces(const std::string& body, const std::string& boundary, size_t piece, const std::string& dir) {
    MultipartBodyReader reader(boundary, dir);
    for (size_t at = 0; at < body.size(); at += piece) reader.addData(body.data() + at, std::min(piece, body.size() - at));
    Read r;
    r.ok = reader.finish();
    r.error = reader.error();
    for (const auto& f : reader.fields())
        if (auto* file = dynamic_cast<FileFormField*>(f.get())) r.files[f->fieldName()] = readFile(file->filePath());
    return r;
}

TEST(MultipartBodyReader, EveryPieceSizeBothOrdersBothFramings) {
    qvtest::TempDir dir;
    const std::string b = "B0123456789abcde";
    const std::string zip = randomBytes(5000, 1), audio = randomBytes(70001, 2);
    struct Framing {
        const char* name;
        std::string (*make)(const std::vector<std::pair<std::string, std::string>>&, const std::string&);
    };
    const Framing framings[] = {{"standard", standardBody}, {"compact", compactBody}};
    const std::vector<std::vector<std::pair<std::string, std::string>>> orders = {
        {{"zipFile", zip}, {"audioFile", audio}}, {{"audioFile", audio}, {"zipFile", zip}}};
    for (const auto& framing : framings)
        for (const auto& parts : orders) {
            std::string body = framing.make(parts, b);
            for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(17), size_t(19), size_t(32768), body.size()}) {
                Read r = readInPieces(body, b, piece, dir.path());
                SCOPED_TRACE(std::string(framing.name) + " " + parts[0].first + " first, pieces of " + std::to_string(piece));
                EXPECT_TRUE(r.ok) << r.error;
                EXPECT_TRUE(r.files["zipFile"] == zip);
                EXPECT_TRUE(r.files["audioFile"] == audio);
            }
        }
    // Nothing is left behind once the readers are gone.
    EXPECT_TRUE(files::list(dir.path()).value_or(std::vector<std::string>{"?"}).empty());
}

TEST(MultipartBodyReader, DelimiterSplitAtEveryPoint) {
    qvtest::TempDir dir;
    const std::string b = "xyz";
    std::string body = standardBody({{"a", "hello-"}, {"b", "world\r\n"}}, b);
    for (size_t split = 1; split < body.size(); ++split) {
        MultipartBodyReader reader(b, dir.path());
        reader.addData(body.data(), split);
        reader.addData(body.data() + split, body.size() - split);
        ASSERT_TRUE(reader.finish()) << split;
        ASSERT_EQ(reader.fields().size(), 2u) << split;
        EXPECT_EQ(readFile(static_cast<FileFormField&>(*reader.fields()[0]).filePath()), "hello-") << split;
        EXPECT_EQ(readFile(static_cast<FileFormField&>(*reader.fields()[1]).filePath()), "world\r\n") << split;
    }
}

TEST(MultipartBodyReader, FieldsNamesAndTextParts) {
    qvtest::TempDir dir;
    HTTPRequest r;
    buildHTTPMultiPartPostRequest(r,
                                  {{"note", std::string("a text")},
                                   {"zipFile", HTTPPostFile::postFileWithFileName("../../etc/evil.zip", "", "Z")},
                                   {"zipFile", HTTPPostFile::postFileWithFileName("second.zip", "", "Z2")}},
                                  std::string("bb"));
    MultipartBodyReader reader("bb", dir.path());
    auto body = *r.bodyBytes();
    reader.addData(body.data(), body.size());
    ASSERT_TRUE(reader.finish());
    auto note = std::dynamic_pointer_cast<TextFormField>(reader.namedField("note"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->fieldData(), "a text");
    auto zip = std::dynamic_pointer_cast<FileFormField>(reader.namedField("zipFile"));
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->fileName(), "second.zip");  // the later field of a name wins
    auto first = std::dynamic_pointer_cast<FileFormField>(reader.fields()[1]);
    EXPECT_EQ(first->fileName(), "evil.zip");  // reduced to its last component
    // Files get names of their own inside the folder, never the client's.
    for (const auto& f : reader.fields())
        if (auto* file = dynamic_cast<FileFormField*>(f.get())) {
            EXPECT_EQ(platform::paths::lastComponent(file->filePath()).find("zip"), std::string::npos);
            EXPECT_EQ(file->filePath().rfind(dir.path() + "/", 0), 0u);
        }
}

TEST(MultipartBodyReader, BrokenBodies) {
    qvtest::TempDir dir;
    const std::string good = standardBody({{"zipFile", "Z"}, {"audioFile", "A"}}, "bb");
    struct Case {
        const char* what;
        std::string boundary, body;
        bool ok;
    };
    std::string manyParts;
    for (int i = 0; i < 9; ++i) manyParts += "--bb\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nx\r\n";
    manyParts += "--bb--\r\n";
    const std::vector<Case> cases = {
        {"good", "bb", good, true},
        {"cut before the closing delimiter", "bb", good.substr(0, good.size() - 8), false},
        {"no boundary", "", good, false},
        {"another boundary", "cc", good, false},
        {"header block too long", "bb", "--bb\r\nX-Long: " + std::string(9000, 'x') + "\r\n\r\nA\r\n--bb--\r\n", false},
        {"too many parts", "bb", manyParts, false},
        {"text part too long", "bb",
         "--bb\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\n" + std::string(70000, 't') + "\r\n--bb--\r\n", false},
        {"epilogue ignored", "bb", good + "junk\r\n\r\nmore", true},
        // RFC 2046 allows 70 characters at most.
        {"a boundary of 70 characters", std::string(70, 'b'), standardBody({{"zipFile", "Z"}}, std::string(70, 'b')), true},
        {"a boundary of 71 characters", std::string(71, 'b'), standardBody({{"zipFile", "Z"}}, std::string(71, 'b')), false},
    };
    for (const auto& c : cases) {
        MultipartBodyReader reader(c.boundary, dir.path());
        reader.addData(c.body.data(), c.body.size());
        EXPECT_EQ(reader.finish(), c.ok) << c.what << ": " << reader.error();
    }
    EXPECT_TRUE(files::list(dir.path()).value_or(std::vector<std::string>{"?"}).empty());
}

// Empty lines before a part's header block are skipped however many arrive, in pieces that cut
// them anywhere (the flood's cost per byte is measured by the party bench); a header line that
// follows them is still held to the header block's cap, and a delimiter line inside a header
// block still breaks the body.
TEST(MultipartBodyReader, EmptyLinesBeforeAHeaderBlockAreSkipped) {
    qvtest::TempDir dir;
    std::string lines;
    for (int i = 0; i < 300001; ++i) lines += "\r\n";
    const std::string body = "--bb\r\n" + lines + "Content-Disposition: form-data; name=\"t\"\r\n\r\nhello\r\n--bb\r\n" +
                             lines + "Content-Disposition: form-data; name=\"u\"\r\n\r\nworld\r\n--bb--\r\n";
    for (size_t piece : {size_t(1) << 15, size_t(7), size_t(1460)}) {
        MultipartBodyReader reader("bb", dir.path());
        for (size_t at = 0; at < body.size(); at += piece) reader.addData(body.data() + at, std::min(piece, body.size() - at));
        ASSERT_TRUE(reader.finish()) << piece << ": " << reader.error();
        auto t = std::dynamic_pointer_cast<TextFormField>(reader.namedField("t"));
        auto u = std::dynamic_pointer_cast<TextFormField>(reader.namedField("u"));
        ASSERT_TRUE(t && u) << piece;
        EXPECT_EQ(t->fieldData(), "hello");
        EXPECT_EQ(u->fieldData(), "world");
    }
    const std::string broken[] = {
        "--bb\r\n" + lines + "X-Long: " + std::string(9000, 'x') + "\r\n\r\nA\r\n--bb--\r\n",
        "--bb\r\n" + lines + "X-A: 1\r\n--bb\r\n\r\nA\r\n--bb--\r\n",
    };
    for (const auto& b : broken) {
        MultipartBodyReader reader("bb", dir.path());
        for (size_t at = 0; at < b.size(); at += 32768) reader.addData(b.data() + at, std::min<size_t>(32768, b.size() - at));
        EXPECT_FALSE(reader.finish());
    }
}

}  // namespace
