// The library file's form: a value met many times (a play count, a date, a tempo, a flag, a
// track's hash) is written once and referred to from every place that holds it; a file written
// otherwise (every value an object of its own, as earlier versions wrote numbers and dates) is
// read all the same.
#include <gtest/gtest.h>

#include <string>

#include "Library/MediaItem.h"
#include "Library/Playlists.h"
#include "platform/foundation/Files.h"
#include "platform/media/MediaLibrary.h"
#include "tests/LibraryStore/LibraryTestSupport.h"

using namespace libtest;
namespace files = platform::files;

namespace {

// A binary property list with no value shared: every text, number, date and flag (the keys too)
// an object of its own. argv: the file, the number of tracks.
const char* kUnsharedWriter = R"PY(
import struct, sys
path, n = sys.argv[1], int(sys.argv[2])
class Date(float): pass
objs = []
def add(b):
    objs.append(b)
    return len(objs) - 1
def marker(t, n):
    return bytes([t | n]) if n < 15 else bytes([t | 15, 0x12]) + struct.pack('>I', n)
def refs(rs):
    return b''.join(struct.pack('>I', r) for r in rs)
def obj(v):
    if isinstance(v, bool): return add(bytes([0x09 if v else 0x08]))
    if isinstance(v, int): return add(b'\x13' + struct.pack('>q', v))
    if isinstance(v, Date): return add(b'\x33' + struct.pack('>d', v))
    if isinstance(v, float): return add(b'\x23' + struct.pack('>d', v))
    if isinstance(v, str):
        e = v.encode('ascii')
        return add(marker(0x50, len(e)) + e)
    me = add(None)
    if isinstance(v, list):
        objs[me] = marker(0xA0, len(v)) + refs([obj(x) for x in v])
    else:
        ks = [obj(k) for k in v]
        vs = [obj(x) for x in v.values()]
        objs[me] = marker(0xD0, len(v)) + refs(ks + vs)
    return me
tracks = [{'title': 'Song %d' % i, 'artist': 'Band %d' % (i % 3), 'fileName': 'file%d' % i, 'fileSuffix': 'mp3',
           'fileHash': 'hash-%d' % i, 'bpm': 124.0, 'playCount': 2, 'duration': 180.0,
           'dateLastPlayed': Date(-63114076800.0), 'dateCreated': Date(700000000.0),
           'hasLoudnessImage': False, 'promo': False} for i in range(n)]
root = {'mediaItems': tracks, 'currPlistName': 'All Songs',
        'items': [{'name': 'All Songs', 'items': ['hash-%d' % i for i in range(n)]}]}
obj(root)
out = bytearray(b'bplist00')
offsets = []
for o in objs:
    offsets.append(len(out))
    out += o
table = len(out)
for x in offsets: out += struct.pack('>Q', x)
out += bytes(6) + bytes([8, 4]) + struct.pack('>QQQ', len(objs), 0, table)
open(path, 'wb').write(out)
)PY";

// Reads a binary property list's object table as the format lays it out and prints the number of
// objects and the number of texts, numbers, dates, flags and data whose bytes an earlier object
// has already (a value written twice).
const char* kRepeatCounter = R"PY(
import sys
b = open(sys.argv[1], 'rb').read()
assert b[:8] == b'bplist00'
off_size, ref_size = b[-26], b[-25]
count = int.from_bytes(b[-24:-16], 'big')
table = int.from_bytes(b[-8:], 'big')
offsets = [int.from_bytes(b[table + i * off_size:table + (i + 1) * off_size], 'big') for i in range(count)]
def extent(o):
    m = b[o]
    t, l = m >> 4, m & 15
    if m in (0x08, 0x09): return b[o:o + 1]
    if t in (1, 2): return b[o:o + 1 + (1 << l)]
    if t == 3: return b[o:o + 9]
    if t in (4, 5, 6):
        p = o + 1
        if l == 15:
            w = 1 << (b[p] & 15)
            l = int.from_bytes(b[p + 1:p + 1 + w], 'big')
            p += 1 + w
        return b[o:p + l * (2 if t == 6 else 1)]
    return None
seen, repeated = set(), 0
for o in offsets:
    e = extent(o)
    if e is None: continue
    if e in seen: repeated += 1
    seen.add(e)
print(count, repeated)
)PY";

class LibraryFileTest : public ::testing::Test {
protected:
    qvtest::TempDir docs;
    std::shared_ptr<FakeLibraryServices> services = std::make_shared<FakeLibraryServices>();

    void SetUp() override {
        drainMain();
        platform::paths::setDocumentsFolder(docs.path());
        files::createDirectory(MediaItem::documentsPath());
        platform::media::MediaLibrary::defaultMediaLibrary().setMusicFolder("");
        LibraryServices::setShared(services);
        Playlists::setFormerPlaylistSource([] { return std::vector<MediaItemPtr>{}; });
    }
    void TearDown() override {
        drainMain();
        LibraryServices::setShared(nullptr);
        Playlists::setAppPlaylists(nullptr);
        Playlists::setFormerPlaylistSource(nullptr);
    }
    std::string dataFile() const { return docs.file("playlists.bin"); }
    // The object count and the repeated values of a file, as kRepeatCounter prints them.
    std::pair<long, long> objectsAndRepeats(const std::string& path) {
        const std::string script = docs.file("count.py");
        EXPECT_TRUE(files::writeAtomically(script, std::string(kRepeatCounter)));
        std::string out;
        EXPECT_EQ(qvtest::runCommand("python3 '" + script + "' '" + path + "' 2>&1", &out), 0) << out;
        long objects = -1, repeats = -1;
        std::sscanf(out.c_str(), "%ld %ld", &objects, &repeats);
        return {objects, repeats};
    }
};

}  // namespace

// A file of the earlier form loads whole; the next save writes each value once, and plistutil
// reads that file with every track in it.
TEST_F(LibraryFileTest, AnEarlierFileLoadsAndTheSaveWritesEachValueOnce) {
    if (!qvtest::haveProgram("python3") || !qvtest::haveProgram("plistutil")) GTEST_SKIP() << "python3, plistutil";
    constexpr int kTracks = 200;
    const std::string writer = docs.file("write.py");
    ASSERT_TRUE(files::writeAtomically(writer, std::string(kUnsharedWriter)));
    std::string out;
    ASSERT_EQ(qvtest::runCommand("python3 '" + writer + "' '" + dataFile() + "' " + std::to_string(kTracks) + " 2>&1", &out),
              0)
        << out;
    const auto before = objectsAndRepeats(dataFile());
    ASSERT_GT(before.second, 10 * kTracks) << "the earlier form repeats its values";

    auto lib = Playlists::init();
    lib->load();
    Playlists::setAppPlaylists(lib);
    drainMain();
    ASSERT_EQ(lib->mediaItems().size(), size_t(kTracks));
    auto first = lib->getMediaItemForFileHash("hash-7");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title(), "Song 7");
    EXPECT_EQ(first->playCount(), 2u);
    EXPECT_EQ(first->bpm(), 124.0f);
    EXPECT_EQ(lib->allTracks()->items().size(), size_t(kTracks));

    // A change, so that the save writes.
    first->setPlayCount(3);
    ASSERT_TRUE(lib->save());
    const auto after = objectsAndRepeats(dataFile());
    EXPECT_EQ(after.second, 0) << "no text, number, date or flag is written twice";
    EXPECT_GT(after.first, 0);
    EXPECT_LT(after.first, before.first / 2);

    ASSERT_EQ(qvtest::runCommand("plistutil -i '" + dataFile() + "' -f xml 2>&1", &out), 0) << out.substr(0, 2000);
    EXPECT_NE(out.find("<string>Song 199</string>"), std::string::npos);
    auto occurrences = [&out](const std::string& piece) {
        size_t n = 0;
        for (size_t at = out.find(piece); at != std::string::npos; at = out.find(piece, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(occurrences("<key>playCount</key>"), size_t(kTracks));
    EXPECT_EQ(occurrences("<key>bpm</key>"), size_t(kTracks));
    EXPECT_EQ(occurrences("<integer>3</integer>"), 1u);
    // And it is read back as it was written.
    Playlists::setAppPlaylists(nullptr);
    drainMain();
    auto again = Playlists::init();
    again->load();
    drainMain();
    EXPECT_EQ(again->mediaItems().size(), size_t(kTracks));
    ASSERT_TRUE(again->getMediaItemForFileHash("hash-7"));
    EXPECT_EQ(again->getMediaItemForFileHash("hash-7")->playCount(), 3u);
    EXPECT_EQ(again->getMediaItemForFileHash("hash-8")->playCount(), 2u);
}
