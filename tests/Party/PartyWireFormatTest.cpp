// The party protocol's shared forms: header and query parsing, the multipart upload byte for
// byte, the reply documents, sizes, and the identity of found services.
#include <gtest/gtest.h>

#include <set>

#include "Networking/Party/HTTPUtilities.h"
#include "Networking/Party/PartyServerNetService.h"
#include "platform/foundation/Files.h"
#include "tests/support/TestSupport.h"

namespace {

// Each row pairs a header value and a parameter name with the expected result. A parameter that
// isn't there gives nullopt, so a caller can tell it from one that is present with an empty value.
TEST(PartyHeaders, ParametersAreSplitAtSemicolonsAndMatchedByWholeName) {
    struct Case {
        std::string value, name;
        std::optional<std::string> want;
    };
    // Names match without regard to case, as BOUNDARY shows, and the quotes around a value are not
    // part of the result. Splitting has to respect quotes: cutting "a;b" at every semicolon would
    // leave a broken value.
    const std::vector<Case> cases = {
        {"multipart/form-data; boundary=abc", "boundary", "abc"},
        {"multipart/form-data; boundary=\"abc\"", "boundary", "abc"},
        {"multipart/form-data; BOUNDARY=abc", "boundary", "abc"},
        {"multipart/form-data; boundary=abc; charset=utf-8", "boundary", "abc"},
        {"multipart/form-data", "boundary", std::nullopt},
        // "filename" written first must not be taken for "name".
        {"form-data; filename=\"a.zip\"; name=\"zipFile\"", "name", "zipFile"},
        {"form-data; name=\"zipFile\"; filename=\"a.zip\"", "filename", "a.zip"},
        {"form-data; name=\"audioFile\"", "filename", std::nullopt},
        // A quoted semicolon stays inside the value.
        {"form-data; name=\"a;b\"; filename=\"x\"", "name", "a;b"},
    };
    for (const auto& c : cases) EXPECT_EQ(stringForHTTPHeaderParameter(c.value, c.name), c.want) << c.value << " / " << c.name;
}

// Only the first colon divides name from value, so the one inside "a:b" survives. A line without a
// colon comes back whole, not empty, and trimming also removes the line's closing CR LF.
TEST(PartyHeaders, HeaderValueIsTheTrimmedTextAfterTheFirstColon) {
    EXPECT_EQ(stringForHTTPHeaderValue("Content-Type:  application/zip \r\n"), "application/zip");
    EXPECT_EQ(stringForHTTPHeaderValue("Content-Disposition: form-data; name=\"a:b\""), "form-data; name=\"a:b\"");
    EXPECT_EQ(stringForHTTPHeaderValue("no colon here"), "no colon here");
}

TEST(PartyQuery, ParametersAreSplitAndPercentDecoded) {
    struct Case {
        std::string uri;
        std::map<std::string, std::string> want;
    };
    // Splitting comes before percent decoding: a%26b%3Dc has to arrive as the single value a&b=c.
    // A value ends at a second "=" or "?", the last of two equal keys wins, and "flag" without "="
    // is dropped while "k=" gives an empty value. "+" stays a plus sign, and malformed escapes
    // such as %zz and %4 are kept as written.
    const std::vector<Case> cases = {
        {"/submitRating?itemHash=abc&udid=u1&rating=like", {{"itemHash", "abc"}, {"udid", "u1"}, {"rating", "like"}}},
        {"/submitRating", {}},
        {"/x?k=v=w", {{"k", "v"}}},
        {"/x?k=1&k=2", {{"k", "2"}}},
        {"/x?flag&k=", {{"k", ""}}},
        {"/x?a=1?b=2", {{"a", "1"}}},
        {"/x?hash=a%26b%3Dc&udid=%E2%82%AC+1", {{"hash", "a&b=c"}, {"udid", "\xE2\x82\xAC+1"}}},
        {"/x?bad=%zz%4", {{"bad", "%zz%4"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(dictionaryWithHTTPGetParameters(c.uri), c.want) << c.uri;
}

// The value "%41" has to come back as those three characters and not as "A", which works only if
// the encoder escapes the percent sign itself.
TEST(PartyQuery, EncodedValuesSurviveTheRoundTrip) {
    for (std::string v : {"plain", "a&b=c d", "ünïcode/€", "%41", ""}) {
        auto q = dictionaryWithHTTPGetParameters("/submitRating?itemHash=" + percentEncodeQueryValue(v));
        EXPECT_EQ(q["itemHash"], v);
    }
}

TEST(PartyUpload, BoundaryIsDrawnFromTheAlphabet) {
    const std::string alphabet = kBoundaryAlphabet;
    ASSERT_EQ(alphabet.size(), 62u);
    std::set<char> seen;
    // 200 boundaries of 16 characters make 3200 draws, about 52 for each of the 62 characters if
    // they are drawn evenly, so a generator stuck on part of the alphabet would miss the count
    // checked below.
    for (int i = 0; i < 200; ++i) {
        auto b = randomBoundaryWithLength(16);
        ASSERT_EQ(b.size(), 16u);
        for (char c : b) {
            EXPECT_NE(alphabet.find(c), std::string::npos);
            seen.insert(c);
        }
    }
    EXPECT_GT(seen.size(), 55u);  // 3200 draws cover nearly all 62
}

TEST(PartyUpload, BodyIsStandardMultipartWithTheZipFirst) {
    qvtest::TempDir dir;
    // The explicit length keeps the zero bytes, at which a plain C string would stop; the twelfth
    // byte is the literal's own terminator. The CR LF and dashes imitate the start of a delimiter,
    // so the data must pass through by length, unaltered.
    const std::string audio = std::string("RIFF\0\0\r\n--x", 12);
    ASSERT_TRUE(platform::files::writeAtomically(dir.file("song.wav"), audio.data(), audio.size()));
    HTTPRequest request;
    request.url = "http://127.0.0.2:5000/submitSong";
    // The order of the fields is the order of the parts in the body. A container sorted by name
    // would put audioFile ahead of zipFile.
    HTTPFormFields fields = {
        {"zipFile", HTTPPostFile::postFileWithFileName("song.zip", "application/zip", "PK-zip")},
        {"audioFile", HTTPPostFile::postFileWithFilePath(dir.file("song.wav"), "application/octet-stream")},
    };
    buildHTTPMultiPartPostRequest(request, fields, std::string("B0123456789abcde"));
    // The CR LF before a later delimiter belongs to the delimiter and not to the part's data, so
    // the first delimiter has none. The last one is marked by two more dashes. The file's part
    // takes its name from the last component of the path.
    const std::string want =
        "--B0123456789abcde\r\n"
        "Content-Disposition: form-data; name=\"zipFile\"; filename=\"song.zip\"\r\n"
        "Content-Type: application/zip\r\n\r\n"
        "PK-zip"
        "\r\n--B0123456789abcde\r\n"
        "Content-Disposition: form-data; name=\"audioFile\"; filename=\"song.wav\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        audio + "\r\n--B0123456789abcde--\r\n";
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("content-type"), "multipart/form-data; boundary=B0123456789abcde");
    // The announced length must count the file's bytes as well as the text around them, though the
    // file is not held in the request.
    EXPECT_EQ(request.header("Content-Length"), std::to_string(want.size()));
    EXPECT_EQ(request.contentLength(), want.size());
    EXPECT_EQ(request.bodyBytes(), want);
    // The file is streamed, not copied into the request.
    ASSERT_EQ(request.body.size(), 3u);
    // The middle piece refers to the file by path; the text before it, including the zip, and the
    // closing delimiter are the pieces on either side.
    EXPECT_EQ(request.body[1].filePath, dir.file("song.wav"));
}

TEST(PartyUpload, TextPartsAndUntypedFilesAndHostileNames) {
    HTTPRequest request;
    // A text field gets text/plain and no filename, and an empty type becomes
    // application/octet-stream. The quote, CR and LF each turn into an underscore, since a raw
    // quote would end the quoted name early and a line break would end the header line.
    buildHTTPMultiPartPostRequest(request,
                                  {{"note", std::string("hi")},
                                   {"f\"x", HTTPPostFile::postFileWithFileName("a\r\nb.bin", "", "1")}},
                                  std::string("b"));
    EXPECT_EQ(request.bodyBytes(),
              "--b\r\nContent-Disposition: form-data; name=\"note\"\r\nContent-Type: text/plain\r\n\r\nhi"
              "\r\n--b\r\nContent-Disposition: form-data; name=\"f_x\"; filename=\"a__b.bin\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n1\r\n--b--\r\n");
}

TEST(PartyUpload, AFileThatChangedSizeIsNotSentShort) {
    qvtest::TempDir dir;
    ASSERT_TRUE(platform::files::writeAtomically(dir.file("a.wav"), "12345", 5));
    HTTPRequest request;
    buildHTTPMultiPartPostRequest(request, {{"audioFile", HTTPPostFile::postFileWithFilePath(dir.file("a.wav"), "")}});
    // The request was built while the file held 5 bytes. With 2 left, the body can't match the
    // length already worked out, so reading it fails as a whole.
    ASSERT_TRUE(platform::files::writeAtomically(dir.file("a.wav"), "12", 2));
    EXPECT_FALSE(request.bodyBytes().has_value());
    // A missing file is reported when the field is made, as a null pointer, so check the result
    // before adding it to a form.
    EXPECT_EQ(HTTPPostFile::postFileWithFilePath(dir.file("missing.wav"), ""), nullptr);
}

TEST(PartyDocuments, ServerInfoBytes) {
    // A reason of 0 means songs are accepted, and the reason element is then left out; any number
    // written there comes with acceptingSongs 0, as in the second document. Whole numbers are
    // printed without a fraction: 2.0 becomes 2, while 320.5 stays as it is.
    EXPECT_EQ(PartyServerNetService::serverInfoDocument(2.0, {320, 45}, 0),
              "<?xml version='1.0' encoding='UTF-8'?>\r\n<serverInfo>\r\n\t<scale>2</scale>\r\n"
              "\t<loudnessImageSize>{320, 45}</loudnessImageSize>\r\n\t<acceptingSongs>1</acceptingSongs>\r\n"
              "</serverInfo>\r\n");
    EXPECT_EQ(PartyServerNetService::serverInfoDocument(1.0, {320.5, 45}, 1),
              "<?xml version='1.0' encoding='UTF-8'?>\r\n<serverInfo>\r\n\t<scale>1</scale>\r\n"
              "\t<loudnessImageSize>{320.5, 45}</loudnessImageSize>\r\n\t<acceptingSongs>0</acceptingSongs>\r\n"
              "\t<rejectSongsReason>1</rejectSongsReason>\r\n</serverInfo>\r\n");
}

TEST(PartyDocuments, SubmitSongBytes) {
    EXPECT_EQ(PartyServerNetService::submitSongDocument(0, "ok"),
              "<?xml version='1.0' encoding='UTF-8'?>\r\n<submitSong>\r\n\t<code>0</code>\r\n\t<message>ok</message>\r\n"
              "</submitSong>\r\n");
    // With the third argument, the two rejection elements are added ahead of the code; without it
    // they are absent.
    EXPECT_EQ(PartyServerNetService::submitSongDocument(-3, "Storage limit exceeded", 1),
              "<?xml version='1.0' encoding='UTF-8'?>\r\n<submitSong>\r\n\t<acceptingSongs>0</acceptingSongs>\r\n"
              "\t<rejectSongsReason>1</rejectSongsReason>\r\n\t<code>-3</code>\r\n"
              "\t<message>Storage limit exceeded</message>\r\n</submitSong>\r\n");
    // An empty failure text is a leaf with empty text; "&" is escaped.
    EXPECT_EQ(PartyServerNetService::submitSongDocument(-2, "a & b"),
              "<?xml version='1.0' encoding='UTF-8'?>\r\n<submitSong>\r\n\t<code>-2</code>\r\n"
              "\t<message>a &amp; b</message>\r\n</submitSong>\r\n");
}

TEST(PartyDocuments, NamesAndReasons) {
    // The names are spelled out here because both ends of a connection must agree on them; a
    // comparison with shared constants would not notice a change.
    EXPECT_EQ(PartyServerNetService::netServiceType(), "_kvr_wfp._tcp.");
    EXPECT_EQ(PartyServerNetService::netServiceDomain(), "local.");
    EXPECT_EQ(PartyServerNetService::submitSongRequestPath(), "/submitSong");
    EXPECT_EQ(PartyServerNetService::serverInfoRequestPath(), "/serverInfo");
    EXPECT_EQ(PartyServerNetService::currentPlaylistRequestPath(), "/currentPlaylist");
    EXPECT_EQ(PartyServerNetService::submitRatingRequestPath(), "/submitRating");
    const std::vector<std::pair<int, std::string>> reasons = {
        {0, "Not rejected"}, {1, "Storage limit exceeded"}, {2, "Connection limit exceeded"}, {3, ""}, {-1, ""}};
    // Numbers without a text of their own, here 3 and -1, give an empty string.
    for (const auto& [n, text] : reasons) EXPECT_EQ(PartyServerNetService::rejectReasonString(n), text);
}

TEST(PartyDocuments, SizesRoundTrip) {
    // 1e-3 has to be printed as 0.001, not with an exponent, and reading the text back must give
    // exactly the same size.
    const std::vector<std::pair<platform::Size, std::string>> cases = {
        {{320, 45}, "{320, 45}"}, {{0.5, 1e-3}, "{0.5, 0.001}"}, {{1024, 90}, "{1024, 90}"}};
    for (const auto& [size, text] : cases) {
        EXPECT_EQ(PartyServerNetService::sizeToString(size), text);
        EXPECT_EQ(PartyServerNetService::sizeFromString(text), size);
    }
    // Both the braces and the second number are required; otherwise there is no size at all, not a
    // partly filled one.
    EXPECT_FALSE(PartyServerNetService::sizeFromString("320, 45").has_value());
    EXPECT_FALSE(PartyServerNetService::sizeFromString("{320}").has_value());
}

TEST(PartyServices, AuthorityAndIdentity) {
    platform::ServiceRecord a{"Party", "_kvr_wfp._tcp.", "local.", "127.0.0.2", 5000, {}};
    EXPECT_EQ(httpURIAuthority(a), "http://127.0.0.2:5000");
    platform::ServiceRecord b = a;
    b.name = "Other name, same server";
    // The display name plays no part in identity, but the port does, as the next check shows.
    EXPECT_TRUE(isSameServer(a, b));
    b.port = 5001;
    EXPECT_FALSE(isSameServer(a, b));
    platform::ServiceRecord v6{"Party", "_kvr_wfp._tcp.", "local.", "::1", 5000, {}};
    EXPECT_FALSE(httpURIAuthority(v6).has_value());
    // A record without an authority is not the same server even as itself, so two unusable records
    // never count as a match.
    EXPECT_FALSE(isSameServer(v6, v6));
    platform::ServiceRecord named{"Party", "_kvr_wfp._tcp.", "local.", "host.local", 5000, {}};
    EXPECT_FALSE(httpURIAuthority(named).has_value());
    EXPECT_EQ(httpURIAuthority({"fe80::1", "10.1.2.3", "10.9.9.9"}, 80), "http://10.1.2.3:80");
}

TEST(PartyServices, LocalHostComparesEveryAddressOfEveryInterface) {
    // eth0 appears twice on purpose. A map keyed by interface name would keep just one of its
    // addresses and miss the other.
    const std::vector<std::pair<std::string, std::string>> local = {
        {"lo", "127.0.0.1"}, {"eth0", "192.0.2.10"}, {"eth0", "192.0.2.11"}, {"wlan0", "198.51.100.7"}};
    EXPECT_TRUE(isLocalHost({"192.0.2.10"}, local));  // not the interface's last address
    EXPECT_TRUE(isLocalHost({"192.0.2.11"}, local));
    // One matching address is enough, wherever it stands in the list; an empty list matches
    // nothing.
    EXPECT_TRUE(isLocalHost({"203.0.113.1", "198.51.100.7"}, local));
    EXPECT_FALSE(isLocalHost({"203.0.113.1"}, local));
    EXPECT_FALSE(isLocalHost({}, local));
    // The machine's own list holds its loopback address.
    auto mine = localHostAddresses();
    bool hasLoopback = false;
    for (const auto& [name, address] : mine) hasLoopback |= address == "127.0.0.1";
    EXPECT_TRUE(hasLoopback);
    // This form is given no list of local addresses, so the record is compared with the machine's
    // own.
    EXPECT_TRUE(isLocalHost(platform::ServiceRecord{"P", "_kvr_wfp._tcp.", "local.", "127.0.0.1", 1, {}}));
}

}  // namespace
