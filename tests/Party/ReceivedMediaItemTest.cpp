// Installing a received song package: what the track holds afterwards, names that never collide,
// a known song that moves nothing, and a text for every failure.
#include <gtest/gtest.h>

#include "Library/Playlist.h"
#include "Library/Playlists.h"
#include "Library/ZipArchive.h"
#include "Networking/Party/PartyServerNetService.h"
#include "Networking/Party/ReceivedMediaItem.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Party/PartyTestSupport.h"

namespace files = platform::files;
namespace paths = platform::paths;

namespace {

using partytest::readText;

// A description that installs as it stands, so a test sets only the fields it is about. Two
// default packages share the hash "h1", so to the library the second is the same song; a test that
// wants separate songs must give each its own hash.
struct Leaves {
    std::string fileName = "Song", suffix = "wav", hash = "h1", title = "Title", artist = "Artist", bpm = "",
                user = "Ann", userId = "dev-ann";
    std::vector<std::string> likes, dislikes;
};

// Empty text still puts a line break between the tags, so the parser meets whitespace that has to
// be read as an empty value. Nothing is escaped here: a caller writes XML entities itself, as in
// "Rock &amp;amp; Roll".
std::string leaf(const std::string& name, const std::string& text) {
    return text.empty() ? "\t<" + name + ">\r\n</" + name + ">\r\n" : "\t<" + name + ">" + text + "</" + name + ">\r\n";
}

// Writes the duration as a fixed 12.5, which is the value the first test expects back from the
// track.
std::string mediaItemXml(const Leaves& l) {
    std::string x = "<?xml version='1.0' encoding='UTF-8'?>\r\n<mediaItem>\r\n";
    x += leaf("title", l.title) + leaf("artist", l.artist) + leaf("fileName", l.fileName) + leaf("fileSuffix", l.suffix) +
         leaf("fileHash", l.hash) + leaf("duration", "12.5");
    // An empty bpm leaves the element out altogether, unlike the other empty texts, so hasBpm() is
    // tested against a missing leaf.
    if (!l.bpm.empty()) x += leaf("bpm", l.bpm);
    x += leaf("user", l.user) + leaf("userId", l.userId) + "\t<likes>\r\n";
    for (const auto& id : l.likes) x += "\t<like>" + id + "</like>\r\n";
    x += "</likes>\r\n\t<dislikes>\r\n";
    for (const auto& id : l.dislikes) x += "\t<dislike>" + id + "</dislike>\r\n";
    return x + "</dislikes>\r\n</mediaItem>\r\n";
}

// Both images have sizes that the installer accepts, and the text in each lets a test recognise
// its bytes after the install.
const std::string spectralPng = partytest::pngOf(300, 70, "SPECTRAL");
const std::string loudPng = partytest::pngOf(475, 54, "LOUD");

}  // namespace

// Each test gets a fresh party library. Packages and audio files are built in its work folder, and
// install() runs them through ReceivedMediaItem.
class ReceivedMediaItemTest : public ::testing::Test {
protected:
    std::unique_ptr<partytest::PartyLibrary> party;
    PlaylistsPtr library;
    // Numbers the uploads within a test, so a second upload does not overwrite the package or the
    // audio of the first.
    int n_ = 0;

    void SetUp() override {
        party = std::make_unique<partytest::PartyLibrary>();
        library = party->library;
    }
    // The fixture drops its own reference to the library before the party that supplied it is
    // destroyed.
    void TearDown() override {
        library.reset();
        party.reset();
    }
    const qvtest::TempDir& work() const { return party->work; }
    // An archive of the named entries.
    std::string zipOf(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
        // A single scratch file serves every entry: it is written, added under the entry's name,
        // then overwritten by the next text. The writing and the adding therefore have to stay
        // together inside the loop.
        std::string zipPath = work().file(name), entry = work().file("entry");
        auto zip = ZipArchive::create(zipPath);
        for (const auto& [entryName, text] : entries) {
            files::writeAtomically(entry, text);
            EXPECT_TRUE(zip->addFile(entry, entryName)) << entryName;
        }
        // The archive is closed before its path is handed out, because a zip's directory is
        // written at its end and a reader needs it.
        EXPECT_TRUE(zip->close());
        return zipPath;
    }

    // A package of the track's images and description, and an audio file; their paths.
    std::pair<std::string, std::string> upload(const Leaves& l, const std::string& audio = "AUDIO",
                                               std::vector<std::pair<std::string, std::string>> extra = {}) {
        std::string tag = std::to_string(++n_);
        std::string audioPath = work().file("audio" + tag);
        // The image entries use only the last part of the name, so "../../Song" still gives
        // "Song.si.png" and "Song.l.png" while the description keeps the full text.
        std::string base = paths::lastComponent(l.fileName);
        std::vector<std::pair<std::string, std::string>> entries = {{base + ".si.png", spectralPng}, {base + ".l.png", loudPng}};
        entries.insert(entries.end(), extra.begin(), extra.end());
        entries.push_back({"mediaItem.xml", mediaItemXml(l)});
        std::string zipPath = zipOf("pkg" + tag + ".zip", entries);
        // The text is wrapped as a WAVE file because audio that nothing could play is refused.
        // Different texts give different files, which shows later whose audio a track holds.
        files::writeAtomically(audioPath, partytest::wavOf(audio));
        return {zipPath, audioPath};
    }
    // The install has finished when begingAddingMediaItem() returns, so callers read the outcome
    // from the returned object without waiting.
    ReceivedMediaItem install(const std::pair<std::string, std::string>& files_) {
        ReceivedMediaItem r(files_.first, files_.second);
        r.begingAddingMediaItem();
        return r;
    }
    // Unpack folders live in this process's own temporary folder, beside its lock file.
    bool noUnpackFolders() const {
        // A folder that cannot be listed becomes an empty list, which differs from the lone lock
        // file, so that case gives false and does not pass as a clean folder.
        return files::list(Utils::getProcessTempFolder()).value_or(std::vector<std::string>{}) ==
               std::vector<std::string>{".owner.lock"};
    }
};

TEST_F(ReceivedMediaItemTest, ATrackArrivesWithWhatThePackageSays) {
    Leaves l;
    l.bpm = "";
    l.artist = "";  // an empty leaf, written with a line break
    // Written as XML text, since leaf() does not escape; the track must hold the decoded "&".
    l.title = "Rock &amp; Roll";
    l.likes = {"dev-ann", "dev-bob"};
    l.dislikes = {"dev-cat"};
    auto r = install(upload(l, "AUDIO BYTES"));
    ASSERT_TRUE(r.succeeded()) << r.errorMessage();
    auto t = r.mediaItem();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->title(), "Rock & Roll");
    EXPECT_EQ(t->artist(), "");
    EXPECT_FALSE(t->hasBpm());
    EXPECT_DOUBLE_EQ(t->duration(), 12.5);
    EXPECT_EQ(t->userName(), "Ann");
    EXPECT_EQ(t->userId(), "dev-ann");
    // Only the sender's own like counts.
    EXPECT_EQ(t->likeIds(), std::set<std::string>{"dev-ann"});
    // The package names "dev-cat" as disliking the song, yet the count stays at zero.
    EXPECT_EQ(t->dislikes(), 0u);
    EXPECT_TRUE(t->shared());
    EXPECT_TRUE(t->hasSpectralImage());
    EXPECT_TRUE(t->hasLoudnessImage());
    EXPECT_EQ(readText(t->filePath()), partytest::wavOf("AUDIO BYTES"));
    // The stored name is the description's fileName joined to its fileSuffix, whatever the
    // uploaded audio file was called.
    EXPECT_EQ(paths::lastComponent(t->filePath()), "Song.wav");
    // In "All Songs", the current playlist and at the end of "WiFi Party"; the library saved.
    EXPECT_TRUE(library->allTracks()->getFirstInstanceOfMediaItem(t));
    EXPECT_TRUE(library->currentPlaylist()->getFirstInstanceOfMediaItem(t));
    EXPECT_TRUE(library->partyPlaylist()->getFirstInstanceOfMediaItem(t));
    EXPECT_TRUE(files::exists(library->dataFilePath()));
    EXPECT_TRUE(noUnpackFolders());
}

// Both uploads use the default hash "h1" but carry different audio, so reading "FIRST" back proves
// that the stored file was not replaced.
TEST_F(ReceivedMediaItemTest, AKnownSongMovesNothingAndIsListedOnce) {
    Leaves l;
    auto first = install(upload(l, "FIRST"));
    ASSERT_TRUE(first.succeeded());
    auto again = upload(l, "SECOND");
    auto second = install(again);
    EXPECT_TRUE(second.succeeded()) << second.errorMessage();
    // Compares pointers: the second install hands back the track already in the library, not an
    // equal copy.
    EXPECT_EQ(second.mediaItem(), first.mediaItem());
    EXPECT_EQ(readText(first.mediaItem()->filePath()), partytest::wavOf("FIRST"));
    EXPECT_EQ(library->allTracks()->count(), 1u);
    EXPECT_EQ(library->partyPlaylist()->count(), 1u);
    EXPECT_TRUE(noUnpackFolders());
}

// Three songs with separate hashes all come down to the name "Song". The first keeps it and the
// next ones get "-2" and "-3" before the suffix.
TEST_F(ReceivedMediaItemTest, NamesNeverCollideWithAnotherTracksFiles) {
    Leaves a;
    a.hash = "ha";
    Leaves b = a;
    b.hash = "hb";  // another song under the same file name
    Leaves c = a;
    c.hash = "hc";
    // The folder parts must not lead out of the tracks folder. Only "Song" is left of this name,
    // which is taken twice by now, so the result is "Song-3.wav".
    c.fileName = "../../Song";
    auto ra = install(upload(a, "A"));
    auto rb = install(upload(b, "B"));
    auto rc = install(upload(c, "C"));
    ASSERT_TRUE(ra.succeeded() && rb.succeeded() && rc.succeeded()) << rb.errorMessage() << rc.errorMessage();
    EXPECT_EQ(paths::lastComponent(ra.mediaItem()->filePath()), "Song.wav");
    EXPECT_EQ(paths::lastComponent(rb.mediaItem()->filePath()), "Song-2.wav");
    EXPECT_EQ(paths::lastComponent(rc.mediaItem()->filePath()), "Song-3.wav");
    EXPECT_EQ(readText(ra.mediaItem()->filePath()), partytest::wavOf("A"));
    EXPECT_EQ(readText(rb.mediaItem()->filePath()), partytest::wavOf("B"));
    EXPECT_EQ(readText(rc.mediaItem()->filePath()), partytest::wavOf("C"));
    // The images followed the new names.
    EXPECT_TRUE(rb.mediaItem()->hasSpectralImage());
    // The image is looked up through the renamed track, so this fails if the audio alone had been
    // given the new name.
    EXPECT_EQ(readText(rb.mediaItem()->getSpectralPngImageFilePath()), spectralPng);
}

// What a guest names is cut where it enters: a 3.8 MB title (it compresses to a few KB in the
// package) keeps its first 256 characters, whole; ids longer than any device's are not taken.
TEST_F(ReceivedMediaItemTest, TextsFromTheGuestAreCappedWhereTheyEnter) {
    Leaves l;
    // A two-byte character shows whether the cap counts characters or bytes: 256 of them are 512
    // bytes, and a cut by bytes would keep only 128.
    std::string e = "\xc3\xa9";  // one character, two bytes
    l.title.clear();
    for (int i = 0; i < 1900000; ++i) l.title += e;
    l.artist = std::string(1000, 'a');
    // The two-byte character comes after 300 letters, beyond the cut, so only the first 256
    // letters are expected.
    l.user = std::string(300, 'n') + e;
    // At 200 characters this is over the limit of 128. Ids are dropped when too long, not
    // shortened like titles, since a shortened id would be a different id.
    const std::string longId(200, 'd');
    l.userId = longId;
    // The like carries the sender's own id, so it would count if the id were short enough; its
    // absence comes from the length alone.
    l.likes = {longId};
    // One character over the limit. The track must still end up with a hash, so the checks below
    // ask for a different one that is not empty and has at most 128 characters.
    l.hash = std::string(129, 'h');
    auto r = install(upload(l));
    ASSERT_TRUE(r.succeeded()) << r.errorMessage();
    auto t = r.mediaItem();
    std::string want;
    for (int i = 0; i < 256; ++i) want += e;
    EXPECT_EQ(t->title(), want);
    EXPECT_EQ(t->artist(), std::string(256, 'a'));
    EXPECT_EQ(t->userName(), std::string(256, 'n'));
    EXPECT_EQ(t->userId(), "");
    EXPECT_EQ(t->likes(), 0u);
    EXPECT_NE(t->fileHash(), l.hash);
    EXPECT_LE(t->fileHash().size(), 128u);
    EXPECT_FALSE(t->fileHash().empty());
    // The library file stays small.
    library->flushRequestedSaves();
    auto size = files::size(library->dataFilePath());
    ASSERT_TRUE(size);
    // The title alone was 3,800,000 bytes, so a library file under 64 KiB shows that the uncut
    // text was not stored anywhere in it.
    EXPECT_LT(*size, 64u * 1024);
    // An id of exactly the cap is an id.
    Leaves k;
    k.hash = std::string(128, 'k');
    k.fileName = "Other";
    k.userId = std::string(128, 'u');
    // The like is the sender's own, the kind that counts, so the expected 1 shows that an id of
    // 128 characters is accepted both as sender and as like.
    k.likes = {k.userId};
    auto rk = install(upload(k));
    ASSERT_TRUE(rk.succeeded()) << rk.errorMessage();
    EXPECT_EQ(rk.mediaItem()->fileHash(), k.hash);
    EXPECT_EQ(rk.mediaItem()->likes(), 1u);
}

// Installs leave the library's write to its save thread (one save for whatever arrived
// meanwhile); once it is written, the stored library lists every song and no install's mark is
// left on their files.
TEST_F(ReceivedMediaItemTest, InstallsAreStoredByTheSaveThread) {
    // The counter is compared with its value at the start, so saves made before the installs do
    // not matter.
    const uint64_t before = library->requestedSavesWritten();
    std::vector<std::string> hashes;
    for (int k = 0; k < 4; ++k) {
        Leaves l;
        l.fileName = "Batch" + std::to_string(k);
        l.hash = "hash-batch-" + std::to_string(k);
        hashes.push_back(l.hash);
        auto r = install(upload(l, "SONG" + std::to_string(k)));
        ASSERT_TRUE(r.succeeded()) << r.errorMessage();
    }
    library->flushRequestedSaves();
    EXPECT_GT(library->requestedSavesWritten(), before);
    // Four installs ask for at most four saves. Fewer are fine, as requests that arrive while one
    // is pending may share a write, so the test sets only the bounds.
    EXPECT_LE(library->requestedSavesWritten() - before, 4u);
    // Without plistutil the stored playlist is not inspected, but the checks around this block
    // still run.
    if (qvtest::haveProgram("plistutil")) {
        std::string xml;
        ASSERT_EQ(qvtest::runCommand("plistutil -i '" + library->dataFilePath() + "' -f xml -o -", &xml), 0);
        // The search for the hashes starts at the party playlist's name, so a hash that appears
        // only earlier in the file does not satisfy the test.
        size_t party = xml.find("<string>WiFi Party</string>");
        ASSERT_NE(party, std::string::npos) << xml;
        for (const std::string& hash : hashes) EXPECT_NE(xml.find("<string>" + hash + "</string>", party), std::string::npos) << hash;
    }
    for (const auto& name : files::list(MediaItem::documentsPath()).value_or(std::vector<std::string>{}))
        EXPECT_EQ(name.find(MediaItem::kStagingSuffix), std::string::npos) << name;
}

TEST_F(ReceivedMediaItemTest, EveryFailureHasAText) {
    struct Case {
        const char* what;
        // A function and not a ready pair, so each case's files are made just before its install.
        std::function<std::pair<std::string, std::string>()> make;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"not a zip", [&] {
             // Starts from a good upload and spoils one part of it, so the expected error can come
             // only from that part. The cases below that replace or remove the audio work the same
             // way.
             auto p = upload(Leaves{});
             files::writeAtomically(p.first, "not a zip");
             return p;
         }, "Failed to open Zip file"},
        {"no description", [&] {
             // This text is not playable audio either, but the missing description is the error
             // expected, so the description has to be examined first.
             files::writeAtomically(work().file("a"), "A");
             return std::make_pair(zipOf("noxml.zip", {{"Song.si.png", "x"}}), work().file("a"));
         }, "Missing XML file"},
        {"unsupported type", [&] {
             Leaves l;
             l.suffix = "exe";
             return upload(l);
         }, "Unsupported audio file type"},
        {"no file name", [&] {
             Leaves l;
             // A name that is only a parent folder leaves nothing to call the file.
             l.fileName = "..";
             return upload(l);
         }, "Failed to process track"},
        {"no audio file", [&] {
             auto p = upload(Leaves{});
             files::remove(p.second);
             return p;
         }, "Failed to process track"},
        // Audio parts nothing could play are refused, not listed as songs.
        {"an empty audio file", [&] {
             auto p = upload(Leaves{});
             files::writeAtomically(p.second, std::string());
             return p;
         }, "Failed to process track"},
        {"an audio file that is text", [&] {
             auto p = upload(Leaves{});
             files::writeAtomically(p.second, std::string("just some words, no sound at all\n"));
             return p;
         }, "Failed to process track"},
        {"a sound file cut after its header", [&] {
             auto p = upload(Leaves{});
             // The first 44 bytes are the usual length of a WAVE header, so the file says it is
             // sound but holds no samples.
             files::writeAtomically(p.second, partytest::wavOf("").substr(0, 44));
             return p;
         }, "Failed to process track"},
    };
    for (const auto& c : cases) {
        auto r = install(c.make());
        EXPECT_FALSE(r.succeeded()) << c.what;
        EXPECT_EQ(r.errorMessage(), c.error) << c.what;
        EXPECT_TRUE(noUnpackFolders()) << c.what;
    }
    // Malformed XML: the parser's reason follows the prefix.
    files::writeAtomically(work().file("a2"), "A");
    auto r = install({zipOf("bad.zip", {{"mediaItem.xml", "<mediaItem><title>x</mediaItem>"}}), work().file("a2")});
    EXPECT_FALSE(r.succeeded());
    // Searching backwards from position 0 can match only at the start, so this checks the prefix;
    // the next line checks that a reason follows it.
    EXPECT_EQ(r.errorMessage().rfind("XML parsing failure:", 0), 0u) << r.errorMessage();
    EXPECT_GT(r.errorMessage().size(), std::string("XML parsing failure:").size());
    // Checked after all the cases: no failed install may have left a track in the library or a
    // file in the tracks folder.
    EXPECT_EQ(library->allTracks()->count(), 0u);
    EXPECT_EQ(files::list(MediaItem::documentsPath()).value_or(std::vector<std::string>{}).size(), 0u);
}

// A package's images are taken only as PNGs of the sizes the application makes, each no larger
// than such an image may be; anything else in the package is never unpacked. Each refused image
// leaves the song installed without it.
TEST_F(ReceivedMediaItemTest, ImagesAreTakenOnlyAsImagesOfTheSizesTheApplicationMakes) {
    struct Case {
        const char* what;
        std::string spectral, loud;
        bool spectralTaken, loudTaken;
    };
    // Forty mebibytes of zeros pack into very little, so the packages stay small while their
    // unpacked entries are huge.
    const std::string zeros(40u * 1024 * 1024, '\0');
    const std::vector<Case> cases = {
        {"both of their sizes", spectralPng, loudPng, true, true},
        {"the largest loudness image of any edition", spectralPng, partytest::pngOf(475, 57, "L2"), true, true},
        {"a loudness image at twice its size", spectralPng, partytest::pngOf(950, 108, "L2"), true, false},
        {"not PNGs", "SPECTRAL", "LOUD", false, false},
        {"a strip of another height", partytest::pngOf(300, 71, "S"), loudPng, false, true},
        {"a strip wider than any track's", partytest::pngOf(65537, 70, "S"), loudPng, false, true},
        {"a loudness image larger than any the application makes", spectralPng, partytest::pngOf(2000, 54, "L"), true, false},
        {"16-bit samples", spectralPng, partytest::pngOf(475, 54, "L", 16), true, false},
        {"40 MiB after a small image's header", partytest::pngOf(300, 70, zeros), partytest::pngOf(475, 54, zeros), false,
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        Leaves l;
        l.fileName = "Img" + std::to_string(n);
        // The hash differs in each case. A repeated one would make the song a known one, and its
        // images would not be taken at all.
        l.hash = "hash-img-" + std::to_string(n++);
        auto files_ = upload(l, "AUDIO", {});
        // The package again, with the case's images.
        files::remove(files_.first);
        // The number has gone up by now, so "Img0" is packed in "case1.zip". Each package also
        // carries the 40 MiB filler, which must be passed over without failing the install.
        files_.first = zipOf("case" + std::to_string(n) + ".zip",
                             {{l.fileName + ".si.png", c.spectral}, {l.fileName + ".l.png", c.loud},
                              {"filler.bin", zeros}, {"mediaItem.xml", mediaItemXml(l)}});
        auto r = install(files_);
        ASSERT_TRUE(r.succeeded()) << c.what << ": " << r.errorMessage();
        auto t = r.mediaItem();
        // The track's flag and the file on disk are checked separately, so a flag set without its
        // image is noticed, and so is a file left behind by a refusal.
        EXPECT_EQ(t->hasSpectralImage(), c.spectralTaken) << c.what;
        EXPECT_EQ(files::exists(t->getSpectralPngImageFilePath()), c.spectralTaken) << c.what;
        EXPECT_EQ(files::exists(t->getLoudnessImageFilePathForScale(1.0)), c.loudTaken) << c.what;
        if (c.spectralTaken) {
            EXPECT_EQ(readText(t->getSpectralPngImageFilePath()), c.spectral) << c.what;
        }
        EXPECT_TRUE(noUnpackFolders()) << c.what;
        for (const auto& name : files::list(MediaItem::documentsPath()).value_or(std::vector<std::string>{}))
            EXPECT_EQ(name.find("filler"), std::string::npos) << c.what;
    }
}

// What a package unpacks to is weighed against the free space before it is unpacked: with the
// free space a little above the reserve, a package whose images would go below it is refused for
// its storage, and nothing of it is written.
TEST_F(ReceivedMediaItemTest, APackageThatWouldUnpackIntoTheReserveIsRefusedBeforeUnpacking) {
    const uint64_t reserve = PartyServerNetService::kStorageReserveBytes;
    // Leaves 100,000 bytes above the reserve: enough for the small package, too little for the big
    // image with its 600,000 zeros.
    PartyServerNetService::setFreeSpaceProbe([reserve] { return reserve + 100000; });
    Leaves small;
    small.fileName = "Small";
    small.hash = "hash-small";
    auto fits = install(upload(small));
    EXPECT_TRUE(fits.succeeded()) << fits.errorMessage();
    EXPECT_FALSE(fits.refusedForStorage());

    Leaves big;
    big.fileName = "Big";
    big.hash = "hash-big";
    auto files_ = upload(big);
    files::remove(files_.first);
    // The zeros compress to almost nothing, so the package itself would fit. Only the unpacked
    // size can cause the refusal.
    files_.first = zipOf("big.zip", {{"Big.si.png", partytest::pngOf(3000, 70, std::string(600000, '\0'))},
                                     {"mediaItem.xml", mediaItemXml(big)}});
    auto r = install(files_);
    // The probe is set through a static call and would outlast this test, so it is taken away as
    // soon as the last install has run.
    PartyServerNetService::setFreeSpaceProbe(nullptr);
    EXPECT_FALSE(r.succeeded());
    EXPECT_TRUE(r.refusedForStorage());
    EXPECT_EQ(r.errorMessage(), "Storage limit exceeded");
    EXPECT_TRUE(noUnpackFolders());
    // A refused song must not be known by its hash either, or a later upload of it would be taken
    // for a song already present.
    EXPECT_FALSE(library->getMediaItemForFileHash("hash-big"));
    for (const auto& name : files::list(MediaItem::documentsPath()).value_or(std::vector<std::string>{}))
        EXPECT_EQ(name.find("Big"), std::string::npos) << name;
}
