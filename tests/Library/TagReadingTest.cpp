// Tag reading: ID3 text in each encoding (UTF-16 big-endian unread by the import), ID3v2.4 and
// v2.2 tags, ID3v1 tags, damaged ID3 tags, pictures in ID3 and MPEG-4 tags with their size cap,
// MPEG-4 items, and the file types.
// The fixtures are written here with ffmpeg and python3 mutagen; two ID3 tags that mutagen will
// not write (UTF-8 and UTF-16 big-endian text in an ID3v2.3 tag) are put together byte by byte.
#include <gtest/gtest.h>

#include "Library/AudioFileUtils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/TagScan.h"
#include "platform/media/TagReader.h"
#include "tests/support/TestSupport.h"

using namespace qvtest;

namespace {

const char* kFixtureScript = R"PY(
import io, shutil, sys, zlib
from PIL import Image
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TBPM, APIC
from mutagen.mp4 import MP4, MP4Cover

folder = sys.argv[1]
def path(name): return folder + "/" + name
def png(w, h):
    out = io.BytesIO()
    Image.new("RGB", (w, h), (255, 0, 0)).save(out, format="PNG")
    return out.getvalue()

def id3(name, frames, version):
    shutil.copy(path("base.mp3"), path(name))
    tags = ID3()
    for f in frames: tags.add(f)
    tags.save(path(name), v2_version=version)

id3("utf16.mp3", [TIT2(encoding=1, text="\u00dcn\u00efc\u00f8d\u00e9 \u2603 title"), TPE1(encoding=1, text="\u00c4rtist")], 3)
id3("latin1.mp3", [TIT2(encoding=0, text="Caf\u00e9 au lait"), TPE1(encoding=0, text="Beyonc\u00e9"),
                   TALB(encoding=0, text="Album"), TBPM(encoding=0, text="128"),
                   APIC(encoding=0, mime="image/png", type=3, desc="", data=png(24, 16))], 3)
id3("bigcover.mp3", [TIT2(encoding=0, text="Big"),
                     APIC(encoding=0, mime="image/png", type=3, desc="", data=png(5000, 2))], 3)
id3("v24.mp3", [TIT2(encoding=3, text="Vier \u2713"),
                APIC(encoding=3, mime="image/png", type=3, desc="", data=png(24, 16))], 4)

def frame(fid, payload): return fid + len(payload).to_bytes(4, "big") + b"\0\0" + payload
def raw_id3v23(name, frames):
    body = b"".join(frames)
    n = len(body)
    size = bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
    with open(path("base.mp3"), "rb") as f: audio = f.read()
    with open(path(name), "wb") as f: f.write(b"ID3\x03\x00\x00" + size + body + audio)

def id3v1(title, artist=b"", album=b"", genre=17):
    return b"TAG" + title.ljust(30, b"\0") + artist.ljust(30, b"\0") + album.ljust(30, b"\0") + b"2000" + b"\0" * 30 + bytes([genre])
def raw_tag(name, body, version=3, tail=b""):
    n = len(body)
    size = bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
    with open(path("base.mp3"), "rb") as f: audio = f.read()
    with open(path(name), "wb") as f: f.write((b"ID3" + bytes([version, 0, 0]) + size + body if body else b"") + audio + tail)
def zframe(fid, payload, flags=b"\0\x80"):
    return fid + (4 + len(zlib.compress(payload))).to_bytes(4, "big") + flags + len(payload).to_bytes(4, "big") + zlib.compress(payload)

# Tags as other programs write them.
raw_tag("v1only.mp3", b"", tail=id3v1(b"One Title", b"One Artist", b"One Album"))
raw_tag("v1andv2.mp3", frame(b"TIT2", b"\0Two Title"), tail=id3v1(b"One Title", b"One Artist"))
raw_tag("twice.mp3", frame(b"TIT2", b"\0First") + frame(b"TIT2", b"\0Second") + frame(b"TCON", b"\0(17)") +
        frame(b"TBPM", b"\0" + b"120"))
raw_tag("nul.mp3", frame(b"TIT2", b"\0One\0Two") + frame(b"TPE1", b"\0" + b"x" * 1500))
raw_tag("v22.mp3", b"TT2" + (6).to_bytes(3, "big") + b"\0Older" + b"PIC" + (len(png(6, 4)) + 6).to_bytes(3, "big") +
        b"\0PNG\x03\0" + png(6, 4), version=2)
raw_tag("zipped.mp3", zframe(b"TIT2", b"\0Packed title") + zframe(b"APIC", b"\0image/png\0\x03\0" + png(20, 10)))

raw_id3v23("utf8.mp3", [frame(b"TIT2", b"\x03" + "Gr\u00fc\u00dfe \u2713".encode("utf-8"))])
raw_id3v23("utf16be.mp3", [frame(b"TIT2", b"\x02" + "Big End".encode("utf-16-be") + b"\0\0"),
                           frame(b"TPE1", b"\x00" + b"Plain")])

def mp4(name, items):
    shutil.copy(path("base.m4a"), path(name))
    f = MP4(path(name))
    for k, v in items.items(): f[k] = v
    f.save()

mp4("tags.m4a", {"\xa9nam": ["Titel \u2713"], "\xa9ART": ["Artist"], "tmpo": [128],
                 "covr": [MP4Cover(png(24, 16), imageformat=MP4Cover.FORMAT_PNG)]})
mp4("bigcover.m4a", {"\xa9nam": ["Big"], "covr": [MP4Cover(png(5000, 2), imageformat=MP4Cover.FORMAT_PNG)]})
)PY";

class TagReading : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        std::string d = dir_->path();
        ready_ = haveProgram("ffmpeg") &&
                 runCommand("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=1 -ac 2 -ar 44100 -c:a libmp3lame "
                            "-id3v2_version 0 '" + d + "/base.mp3'") == 0 &&
                 runCommand("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=1 -ac 2 -ar 44100 -c:a aac '" + d +
                            "/base.m4a'") == 0 &&
                 platform::files::writeAtomically(d + "/fixtures.py", std::string(kFixtureScript));
        std::string out;
        ready_ = ready_ && runCommand("/usr/bin/python3 '" + d + "/fixtures.py' '" + d + "'", &out) == 0 &&
                 runCommand("python3 '" QV_SOURCE_DIR "/tests/tools/damaged_id3.py' '" + d + "/base.mp3' '" + d + "'", &out) == 0;
        if (!ready_) fprintf(stderr, "fixtures failed: %s\n", out.c_str());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << "ffmpeg or python3 mutagen missing";
    }
    static std::string file(const std::string& name) { return dir_->file(name); }
    // The named cases of tests/tools/hostile_audio.py (compressed frames inflating to 8 MiB).
    static void makeHostile(const std::string& names) {
        std::string out;
        ASSERT_EQ(runCommand("/usr/bin/python3 '" QV_SOURCE_DIR "/tests/tools/hostile_audio.py' --inflate-mb 8 '" +
                                 file("base.mp3") + "' '" + file("base.m4a") + "' '" + dir_->path() + "' " + names,
                             &out),
                  0)
            << out;
    }
    static std::string text(const platform::Value& dict, const char* key) {
        const auto* v = dict.get(key);
        return v ? v->stringOr("<not text>") : "<none>";
    }

    static TempDir* dir_;
    static bool ready_;
};

TempDir* TagReading::dir_ = nullptr;
bool TagReading::ready_ = false;

}  // namespace

TEST_F(TagReading, ID3TitleInEachEncoding) {
    struct Case {
        const char* file;
        const char* title;
        const char* artist;
    };
    const Case cases[] = {
        {"utf16.mp3", "\u00dcn\u00efc\u00f8d\u00e9 \u2603 title", "\u00c4rtist"},
        {"latin1.mp3", "Caf\u00e9 au lait", "Beyonc\u00e9"},
        {"utf8.mp3", "Gr\u00fc\u00dfe \u2713", "<none>"},
        {"utf16be.mp3", "<none>", "Plain"},  // big-endian UTF-16 text is not read
        {"v24.mp3", "Vier \u2713", "<none>"},
    };
    for (const auto& c : cases) {
        auto dict = AudioFileUtils::dictionaryWithID3FileProperties(file(c.file));
        EXPECT_EQ(text(dict, "title"), c.title) << c.file;
        EXPECT_EQ(text(dict, "artist"), c.artist) << c.file;
        EXPECT_EQ(dict.get("genre"), nullptr) << c.file;
    }
}

TEST_F(TagReading, ID3AlbumTempoAndPicture) {
    auto dict = AudioFileUtils::dictionaryWithID3FileProperties(file("latin1.mp3"));
    EXPECT_EQ(text(dict, "album"), "Album");
    EXPECT_EQ(text(dict, "tempo"), "128");
    auto cover = AudioFileUtils::imageFromTagValue(dict.get("coverArt"));
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->pixelWidth(), 24);
    EXPECT_EQ(cover->pixelHeight(), 16);
    // A picture wider than the cap is not decoded.
    // ID3v2.4 pictures too (through TagLib).
    EXPECT_TRUE(AudioFileUtils::imageFromTagValue(AudioFileUtils::dictionaryWithID3FileProperties(file("v24.mp3")).get("coverArt")));
    auto big = AudioFileUtils::dictionaryWithID3FileProperties(file("bigcover.mp3"));
    EXPECT_EQ(text(big, "title"), "Big");
    EXPECT_EQ(big.get("coverArt"), nullptr);
}

// Tags as other programs write them are read as they always have been: the import takes each
// name's last frame, the music library its first; an ID3v1 tag fills what the ID3v2 tag lacks; an
// ISO-8859-1 text of an ID3v2.3 tag is its first string, cut at 1024 bytes; compressed frames and
// ID3v2.2 tags are read.
TEST_F(TagReading, ID3TagsAsOtherProgramsWriteThem) {
    struct Case {
        const char* file;
        const char* title;        // the import's
        const char* artist;
        const char* album;
        const char* libraryTitle;  // the music library's
        const char* genre;
        int pictureWidth;          // 0: none
    };
    const std::string longArtist(1024, 'x');
    const Case cases[] = {
        {"v1only.mp3", "One Title", "One Artist", "One Album", "One Title", "(17)", 0},
        {"v1andv2.mp3", "Two Title", "One Artist", "<none>", "Two Title", "(17)", 0},
        {"twice.mp3", "Second", "<none>", "<none>", "First", "(17)", 0},
        {"nul.mp3", "One", longArtist.c_str(), "<none>", "One", "", 0},
        {"v22.mp3", "Older", "<none>", "<none>", "Older", "", 6},
        {"zipped.mp3", "Packed title", "<none>", "<none>", "Packed title", "", 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto dict = AudioFileUtils::dictionaryWithID3FileProperties(file(c.file));
        EXPECT_EQ(text(dict, "title"), c.title);
        EXPECT_EQ(text(dict, "artist"), c.artist);
        EXPECT_EQ(text(dict, "album"), c.album);
        auto cover = AudioFileUtils::imageFromTagValue(dict.get("coverArt"));
        EXPECT_EQ(cover ? cover->pixelWidth() : 0, c.pictureWidth);
        auto tags = platform::media::readFileTags(file(c.file));
        EXPECT_EQ(tags.title, c.libraryTitle);
        EXPECT_EQ(tags.genre, c.genre);
        EXPECT_EQ(tags.hasArtwork, c.pictureWidth > 0);
        EXPECT_EQ(platform::media::readArtwork(file(c.file)).has_value(), c.pictureWidth > 0);
    }
    EXPECT_EQ(text(AudioFileUtils::dictionaryWithID3FileProperties(file("twice.mp3")), "tempo"), "120");
    EXPECT_EQ(platform::media::readFileTags(file("twice.mp3")).beatsPerMinute, 120.0);
}

// Damaged ID3 tags (made by tests/tools/damaged_id3.py: frames that do not inflate or state a
// false size, an encrypted frame, one grouped without its group byte, one running past the tag, a
// picture that does not inflate) are read without harm by every reader: the damaged frame gives
// nothing (a frame that inflates whatever size it states gives what it holds), and the intact
// frame after it is read unless an empty frame ends the tag's frames.
TEST_F(TagReading, DamagedID3TagsAreReadWithoutHarm) {
    struct Case {
        const char* file;
        const char* title;
        const char* artist;
    };
    const Case cases[] = {
        {"bad_zlib.mp3", "<none>", "Kept"},       {"lying_size.mp3", "Liar", "Kept"},
        {"empty_compressed.mp3", "<none>", "<none>"}, {"encrypted.mp3", "<none>", "Kept"},
        {"no_group_byte.mp3", "<none>", "<none>"}, {"past_the_tag.mp3", "<none>", "Kept"},
        {"bad_compressed_picture.mp3", "<none>", "Kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto dict = AudioFileUtils::dictionaryWithID3FileProperties(file(c.file));
        EXPECT_EQ(text(dict, "title"), c.title);
        EXPECT_EQ(text(dict, "artist"), c.artist);
        EXPECT_EQ(dict.get("coverArt"), nullptr);
        auto tags = platform::media::readFileTags(file(c.file));
        EXPECT_EQ(tags.title, text(dict, "title") == "<none>" ? "" : c.title);
        EXPECT_GT(tags.durationSec.value_or(0), 0.5);
        EXPECT_FALSE(platform::media::readArtwork(file(c.file)).has_value());
    }
}

TEST_F(TagReading, MP4Items) {
    auto dict = AudioFileUtils::dictionaryWithMP4FileProperties(file("tags.m4a"));
    EXPECT_EQ(text(dict, "title"), "Titel \u2713");
    EXPECT_EQ(text(dict, "artist"), "Artist");
    ASSERT_TRUE(dict.get("tempo"));
    EXPECT_EQ(dict.get("tempo")->asInt().value_or(-1), 128);
    auto cover = AudioFileUtils::imageFromTagValue(dict.get("coverArt"));
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->pixelWidth(), 24);
    EXPECT_EQ(dict.get("genre"), nullptr);
    EXPECT_EQ(dict.get("album"), nullptr);
    // An oversized picture gives no image; the item still stands, as an empty text.
    auto big = AudioFileUtils::dictionaryWithMP4FileProperties(file("bigcover.m4a"));
    EXPECT_EQ(AudioFileUtils::imageFromTagValue(big.get("coverArt")), nullptr);
    EXPECT_EQ(text(big, "coverArt"), "");
}

// Tags that would cost memory without bound (made by tests/tools/hostile_audio.py): a hundred
// title frames keep sixteen; a compressed title inflating to 8 MiB is not read (the artist after
// it is); a tag claiming 256 MiB in an 80 KB file is read as far as the file goes; a WAVE title and
// an MPEG-4 title of 3,000 characters keep 1,024; a CAF title of bytes that are no UTF-8 holds
// U+FFFD for them.
TEST_F(TagReading, TagsAreReadWithinBoundsAndAsCheckedText) {
    std::string out;
    ASSERT_EQ(runCommand("/usr/bin/python3 '" QV_SOURCE_DIR "/tests/tools/hostile_audio.py' --inflate-mb 8 '" +
                             file("base.mp3") + "' '" + file("base.m4a") + "' '" + dir_->path() +
                             "' title_repeats.mp3 zlib_title.mp3 claimed_size.mp3 long_title.wav bad_utf8.caf",
                         &out),
              0)
        << out;
    using platform::media::readFileTags;
    auto repeats = platform::media::readID3Tags(file("title_repeats.mp3"), 0);
    EXPECT_EQ(repeats.texts["TIT2"].size(), 16u);
    EXPECT_EQ(readFileTags(file("title_repeats.mp3")).title, "Repeat 0");
    EXPECT_EQ(text(AudioFileUtils::dictionaryWithID3FileProperties(file("title_repeats.mp3")), "title"), "Repeat 15");

    auto zlibTitle = readFileTags(file("zlib_title.mp3"));
    EXPECT_EQ(zlibTitle.title, "");
    EXPECT_EQ(zlibTitle.artist, "Kept");
    EXPECT_GT(zlibTitle.durationSec.value_or(0), 0.5);
    EXPECT_EQ(text(AudioFileUtils::dictionaryWithID3FileProperties(file("zlib_title.mp3")), "title"), "<none>");

    EXPECT_EQ(readFileTags(file("claimed_size.mp3")).title, "Claimed");
    EXPECT_EQ(readFileTags(file("long_title.wav")).title, "Long" + std::string(1020, 'x'));
    // An MPEG-4 title as the import reads it: the same bound.
    ASSERT_EQ(runCommand("/usr/bin/python3 -c \"import shutil, sys; from mutagen.mp4 import MP4; shutil.copy(sys.argv[1], "
                         "sys.argv[2]); s = MP4(sys.argv[2]); s['\\xa9nam'] = 'Long' + 'x' * 2996; s.save()\" '" +
                             file("base.m4a") + "' '" + file("long_title.m4a") + "'",
                         &out),
              0)
        << out;
    EXPECT_EQ(text(AudioFileUtils::dictionaryWithMP4FileProperties(file("long_title.m4a")), "title"), "Long" + std::string(1020, 'x'));
    EXPECT_EQ(readFileTags(file("bad_utf8.caf")).title,
              "Half\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDMoon\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(TagReading, UnreadableFilesGiveEmptyDictionaries) {
    ASSERT_TRUE(platform::files::writeAtomically(file("junk.mp3"), std::string("not audio at all")));
    for (const auto& name : {"missing.mp3", "junk.mp3"}) {
        EXPECT_EQ(AudioFileUtils::dictionaryWithID3FileProperties(file(name)).size(), 0u) << name;
        EXPECT_EQ(AudioFileUtils::dictionaryWithMP4FileProperties(file(name)).size(), 0u) << name;
    }
}

TEST(TagFileTypes, RecognisedByExtension) {
    struct Case {
        const char* path;
        bool mp3, mp4;
    };
    const Case cases[] = {
        {"/x/a.mp3", true, false},  {"/x/a.MP3", true, false},   {"/x/a.m4a", false, true},
        {"/x/a.M4A", false, false}, {"/x/a.mp4", false, true},   {"/x/a.m4v", false, true},
        {"/x/a.aac", false, false}, {"/x.mp3/a", false, false},  {"/x/a", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AudioFileUtils::isValidMP3FileType(c.path), c.mp3) << c.path;
        EXPECT_EQ(AudioFileUtils::isValidMP4FileType(c.path), c.mp4) << c.path;
    }
}

// Tags past a bound anywhere in a file (made by tests/tools/hostile_audio.py), each refused before
// any library reads it, with its reason: atoms nested 60,000 deep, ID3 chapters nested 20,000 deep
// in the ID3 chunk of an AIFF and a WAVE, a compressed title there inflating past its bound,
// floods split over three chunks (none past the bound alone) of an AIFF, a WAVE, a CAF and a FLAC,
// an MP4 flood without a leading file type, a flood behind 70,000 empty chunks, an Ogg vendor text
// of 70,000 bytes.
TEST_F(TagReading, TagsPastABoundAnywhereInAFileAreRefused) {
    ASSERT_NO_FATAL_FAILURE(makeHostile("deep.m4a flood_noftyp.m4a chapters.aif chapters.wav ztit2.aif ztit2.wav split.aif "
                                        "split.wav split.caf split.flac after_empty.aif vendor.ogg"));
    struct Case {
        const char* file;
        const char* why;
    };
    const Case cases[] = {
        {"deep.m4a", "its MP4 atoms nest more than 16 deep"},
        {"flood_noftyp.m4a", "its MP4 item list holds more than 4096 entries"},
        {"chapters.aif", "a CHAP frame of its AIFF's ID3 chunk is out of bounds: its chapter frames nest more than 4 deep"},
        {"chapters.wav", "a CHAP frame of its WAVE's ID3 chunk is out of bounds: its chapter frames nest more than 4 deep"},
        {"ztit2.aif", "a TIT2 frame of its AIFF's ID3 chunk is out of bounds: it inflates to more than 64 KB"},
        {"ztit2.wav", "a TIT2 frame of its WAVE's ID3 chunk is out of bounds: it inflates to more than 64 KB"},
        {"split.aif", "its AIFF's ID3 chunk holds more than 4096 entries"},
        {"split.wav", "its WAVE's ID3 chunk holds more than 4096 entries"},
        {"split.caf", "its CAF's info chunk holds more than 4096 entries"},
        {"split.flac", "its FLAC's Vorbis comment holds more than 4096 entries"},
        {"after_empty.aif", "it holds more than 65536 chunks"},
        {"vendor.ogg", "its Ogg stream's comment header states a vendor text of 70000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = file(c.file);
        EXPECT_EQ(platform::tagsOutOfProportion(path, platform::leadingID3v2Tags(path).bytes).find(c.why), 0u)
            << platform::tagsOutOfProportion(path, platform::leadingID3v2Tags(path).bytes);
        EXPECT_FALSE(platform::media::tagsInProportion(path));
        EXPECT_EQ(platform::media::readFileTags(path).title, "");
    }
}

// An ID3 tag a file begins with is read rebuilt of the frames read here when a frame of any kind
// is out of its bounds: chapters nested 20,000 deep, a compressed TXXX, COMM or PRIV frame
// inflating past its bound (in an MP3, and in a FLAC that begins with an ID3 tag); the title is
// read, and the log says what was not.
TEST_F(TagReading, ALeadingTagWithAFrameOutOfBoundsIsReadRebuilt) {
    ASSERT_NO_FATAL_FAILURE(makeHostile("chapters.mp3 ztxxx.mp3 zcomm.mp3 zpriv.mp3 ztxxx.flac"));
    struct Case {
        const char* file;
        const char* title;
        const char* said;
    };
    const Case cases[] = {
        {"chapters.mp3", "Chaptered", "the ID3 tag of \"chapters.mp3\": 1 of its chapter frames nest more than 4 deep"},
        {"ztxxx.mp3", "Packed", "the ID3 tag of \"ztxxx.mp3\": 1 of its frames are larger than 64 KB"},
        {"zcomm.mp3", "Packed", "the ID3 tag of \"zcomm.mp3\": 1 of its frames are larger than 64 KB"},
        {"zpriv.mp3", "Packed", "the ID3 tag of \"zpriv.mp3\": 4 of its frames are larger than 64 KB"},
        {"ztxxx.flac", "Packed", "the ID3 tag of \"ztxxx.flac\": 1 of its frames are larger than 64 KB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        testing::internal::CaptureStderr();
        const platform::media::FileTags tags = platform::media::readFileTags(file(c.file));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(tags.title, c.title);
        EXPECT_GT(tags.durationSec.value_or(0), 0.5);
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
    }
}

namespace {

// Texts that are not UTF-8 whole, or that hold control characters, in each container the
// application reads; the bytes FF FE stand where a title's two bad bytes are.
const char* kTextScript = R"PY(
import shutil, struct, subprocess, sys, zlib
from mutagen.flac import FLAC
from mutagen.mp4 import MP4
from mutagen.oggvorbis import OggVorbis

folder, mp3, m4a = sys.argv[1], sys.argv[2], sys.argv[3]
def path(name): return folder + "/" + name
def syncsafe(n): return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
def tag(version, frames):
    body = b"".join(fid + (syncsafe(len(p)) if version == 4 else len(p).to_bytes(4, "big")) + b"\0\0" + p for fid, p in frames)
    return b"ID3" + bytes([version, 0, 0]) + syncsafe(len(body)) + body
def chunk(cid, body, big):
    return cid + len(body).to_bytes(4, "big" if big else "little") + body + (b"\0" if len(body) & 1 else b"")
pcm = bytes(4 * 4410)
bad = b"\x03Bad\xff\xfeTitle"
with open(mp3, "rb") as f: audio = f.read()
open(path("bad_utf8.mp3"), "wb").write(tag(4, [(b"TIT2", bad)]) + audio)
open(path("lone_surrogate.mp3"), "wb").write(tag(3, [(b"TIT2", b"\x01\xff\xfe" + "Lone".encode("utf-16-le") + b"\x00\xd8" + "x".encode("utf-16-le"))]) + audio)
open(path("control.mp3"), "wb").write(tag(3, [(b"TIT2", b"\0Esc\x1b[31mRed\x01")]) + audio)
fmt = struct.pack("<HHIIHH", 1, 2, 44100, 44100 * 4, 4, 16)
def wave(extra):
    body = b"WAVE" + chunk(b"fmt ", fmt, False) + chunk(b"data", pcm, False) + extra
    return b"RIFF" + len(body).to_bytes(4, "little") + body
open(path("latin1_info.wav"), "wb").write(wave(chunk(b"LIST", b"INFO" + chunk(b"INAM", b"Caf\xe9\0", False), False)))
open(path("bad_chunk.wav"), "wb").write(wave(chunk(b"id3 ", tag(4, [(b"TIT2", bad)]), False)))
comm = struct.pack(">hIh", 2, 4410, 16) + b"\x40\x0e\xac\x44" + bytes(6)
body = b"AIFF" + chunk(b"COMM", comm, True) + chunk(b"SSND", bytes(8) + pcm, True) + chunk(b"ID3 ", tag(4, [(b"TIT2", bad)]), True)
open(path("bad_chunk.aif"), "wb").write(b"FORM" + len(body).to_bytes(4, "big") + body)
# The same title compressed: in ID3v2.3 its inflated size before the zlib data; in ID3v2.4 that
# size (syncsafe) is the data length indicator its flags announce with the compression.
def zipped(version, fid, payload):
    packed = zlib.compress(payload)
    if version == 3:
        data = len(payload).to_bytes(4, "big") + packed
        return fid + len(data).to_bytes(4, "big") + b"\0\x80" + data
    data = syncsafe(len(payload)) + packed
    return fid + syncsafe(len(data)) + b"\0\x09" + data
def zipped_tag(version, frames):
    body = b"".join(zipped(version, fid, p) for fid, p in frames)
    return b"ID3" + bytes([version, 0, 0]) + syncsafe(len(body)) + body
body = b"AIFF" + chunk(b"COMM", comm, True) + chunk(b"SSND", bytes(8) + pcm, True) + chunk(b"ID3 ", zipped_tag(3, [(b"TIT2", bad)]), True)
open(path("zipped_bad_chunk.aif"), "wb").write(b"FORM" + len(body).to_bytes(4, "big") + body)
open(path("zipped_bad_chunk.wav"), "wb").write(wave(chunk(b"ID3 ", zipped_tag(4, [(b"TIT2", bad)]), False)))
open(path("zipped_bad.mp3"), "wb").write(zipped_tag(3, [(b"TIT2", bad)]) + audio)
def patched(name, make):
    make(path(name))
    data = open(path(name), "rb").read()
    assert data.count(b"BadXXTitle") == 1
    open(path(name), "wb").write(data.replace(b"BadXXTitle", b"Bad\xff\xfeTitle"))
def m4a_title(p):
    shutil.copy(m4a, p); s = MP4(p); s["\xa9nam"] = "BadXXTitle"; s.save()
def vorbis(kind):
    def make(p):
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", "-ac", "2"] +
                       (["-c:a", "libvorbis"] if kind == "ogg" else []) + ["-map_metadata", "-1", p], check=True)
        s = (FLAC if kind == "flac" else OggVorbis)(p)
        if s.tags is None: s.add_tags()
        s["title"] = "BadXXTitle"; s.save()
    return make
patched("bad.m4a", m4a_title)
patched("bad.flac", vorbis("flac"))
patched("bad.ogg", vorbis("ogg"))
subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac",
                "-metadata", "title=AAC title", "-write_id3v2", "1", path("title.aac")], check=True)
)PY";

}  // namespace

// A title with bytes that are no UTF-8 (or a lone UTF-16 surrogate) keeps its text with U+FFFD for
// them in every container, where the library reading it drops the whole text; a WAVE INFO text in
// ISO-8859-1 reads as such; control characters read as spaces; an AAC stream's ID3 title is read.
// A compressed title is mended as a stored one is (in an MP3's tag and in an AIFF's and a
// WAVE's ID3 chunk, ID3v2.3 and 2.4).
TEST_F(TagReading, TitlesWithBytesThatAreNoTextKeepTheRest) {
    ASSERT_TRUE(platform::files::writeAtomically(file("texts.py"), std::string(kTextScript)));
    std::string out;
    ASSERT_EQ(runCommand("/usr/bin/python3 '" + file("texts.py") + "' '" + dir_->path() + "' '" + file("base.mp3") + "' '" +
                             file("base.m4a") + "'",
                         &out),
              0)
        << out;
    const std::string R = "\xEF\xBF\xBD", bad = "Bad" + R + R + "Title";
    struct Case {
        const char* file;
        std::string title;
    };
    const Case cases[] = {
        {"bad_utf8.mp3", bad},        {"lone_surrogate.mp3", "Lone" + R + "x"}, {"control.mp3", "Esc [31mRed "},
        {"bad.m4a", bad},             {"latin1_info.wav", "Caf\xC3\xA9"},       {"bad_chunk.wav", bad},
        {"bad_chunk.aif", bad},       {"bad.flac", bad},                        {"bad.ogg", bad},
        {"title.aac", "AAC title"},   {"zipped_bad_chunk.aif", bad},            {"zipped_bad_chunk.wav", bad},
        {"zipped_bad.mp3", bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(platform::media::readFileTags(file(c.file)).title, c.title);
        // As the import reads the formats it reads itself.
        if (AudioFileUtils::isValidMP3FileType(file(c.file))) {
            EXPECT_EQ(text(AudioFileUtils::dictionaryWithID3FileProperties(file(c.file)), "title"), c.title);
        }
        if (AudioFileUtils::isValidMP4FileType(file(c.file))) {
            EXPECT_EQ(text(AudioFileUtils::dictionaryWithMP4FileProperties(file(c.file)), "title"), c.title);
        }
    }
}
