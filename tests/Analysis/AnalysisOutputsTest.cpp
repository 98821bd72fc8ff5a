// The whole analysis of a track file, as an import runs it, pinned to what it wrote when it was
// known to be right: the pixels of the loudness image and of the spectral strip's PNG (as an
// independent reader, python3's PIL, decodes them: how the PNG compresses them is free), the
// exact bytes of the strip's raw copy and of the beat grid found beside the tempo, and the tempo,
// for a few sox-made files (sox -R makes the same noise on every run). A faster analysis must
// keep every pixel and byte. Several analyses at once must give the same as one alone.
//
// The digests hold for our Debian build (FFmpeg and SoundTouch of the packages) on any x86-64
// machine: no step depends on the CPU's vector extensions or on the build's optimisation level
// (no fused multiply-adds without -march).
#include <gtest/gtest.h>

#include <thread>

#include "Library/AnalysisFileProvider.h"
#include "Library/MediaItem.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Files.h"
#include "tests/support/TestSupport.h"

using namespace qvtest;

namespace {
struct Fixture {
    const char* name;
    const char* soxArgs;  // after "sox -R -n"
    float bpm;
    const char* loudnessPixelsSha;  // width, height, mode and RGBA bytes as PIL decodes the PNG
    const char* stripPngPixelsSha;
    const char* stripDatSha;
    const char* beatsSha;  // "none": no tempo, no grid
};

// Music-like (a bass line, a pulse and pink noise), a mono kick pattern over brown noise, and a
// 24-bit track that starts and ends with silence and whose length divides into neither the
// columns nor the strip's blocks (the detector finds no tempo in it: 0 leaves the record's own).
const Fixture kFixtures[] = {
    {"music", "-r 44100 -c 2 -b 16 {} synth 20 sine 55 synth 20 pinknoise mix tremolo 2.1333 80 vol 0.5", 128.0f,
     "950x108 RGBA e48a45e5b548e7fc98f649fc2672b5fcdfd18dacfde9112c6f286d139133cc65",
     "1723x70 RGBA 7c8ff8adad1f350b1b04872d6c26a5ede0270e79b5c1b4e5f94ba1be2cd7ef10",
     "17cb498f4f001731bd8a2f62025f8b72e28cb9b5ac5f52f3afccdf04cd84af1b",
     "10879ec31df491add1de28d01df2d4e6b57ae736fb9e588419a28e07e0cfcdaa"},
    {"kicks", "-r 44100 -c 1 -b 16 {} synth 15 brownnoise vol 0.1 synth 15 sine mix 60 tremolo 2.3333 90", 182.0f,
     "950x108 RGBA 835e3d9c10219617921c930a9b49e572c9bc8d30fbaa8e6c4d6c5dfa4a0b25de",
     "1292x70 RGBA d5f80bd3a14b7bb696a6b3b3be0681be545b0f0b50245058d6407c91732a0bbe",
     "3ff2bf5d85f223e41f94e7d7b53d6cf33018e884a2fffe21fa0e8483f06fba2b",
     "17cf3f4d691d3c28bd53bfbe90390b5d8cc0534a13b4703d3cb11120ef1fc3c3"},
    {"quiet-ends", "-r 44100 -c 2 -b 24 {} synth 7.3 pinknoise synth 7.3 sine mix 80 vol 0.3 pad 1.5 0.2", 0.0f,
     "950x108 RGBA 507deeecae6f8770550b14de555f78b3d5ec356590b791a9020a51096a39020a",
     "776x70 RGBA 46704e9003ca9bff9e0becd75def79416678364523c1d615d3dd87639d145d53",
     "ce07fc8f7c495236ca1cdd2757689384c718124d48fd21476ddb99c8649b8309", "none"},
};

struct Outputs {
    float bpm = 0;
    std::string loudnessPixelsSha, stripPngPixelsSha, stripDatSha, beatsSha;
};

// "<width>x<height> <mode> <sha256 of the decoded pixels>" of a PNG as PIL reads it; "none"
// without the file, the reader's complaint when it cannot read it.
std::string pngPixelsSha(const std::string& path) {
    if (!platform::files::exists(path)) return "none";
    std::string out;
    runCommand("/usr/bin/python3 -c \"import hashlib, sys; from PIL import Image; i = Image.open(sys.argv[1]); "
               "print('%dx%d %s %s' % (i.width, i.height, i.mode, hashlib.sha256(i.tobytes()).hexdigest()))\" '" +
                   path + "' 2>&1",
               &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

bool pythonHasPIL() { return runCommand("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0; }

std::string makeFixture(const TempDir& dir, const Fixture& f) {
    std::string path = dir.file(std::string(f.name) + ".wav");
    std::string args = f.soxArgs;
    args.replace(args.find("{}"), 2, "'" + path + "'");
    std::string out;
    EXPECT_EQ(runCommand("sox -R -n " + args + " 2>&1", &out), 0) << out;
    return path;
}

// The import's analysis of one file into a record of its own name.
Outputs analyse(const std::string& wav, const std::string& recordName) {
    Outputs o;
    auto item = MediaItem::init();
    item->setFileName(recordName);
    std::shared_ptr<AnalysisFileProvider> provider;
    EXPECT_EQ(AnalysisFileProvider::open(wav, provider), 0);
    if (!provider) return o;
    EXPECT_EQ(item->createLoudnessAndSpectralImages(*provider, {475, 54}, 2.0), 0);
    o.bpm = item->bpm();
    o.loudnessPixelsSha = pngPixelsSha(item->getLoudnessImageFilePathForScale(2.0));
    o.stripPngPixelsSha = pngPixelsSha(item->getSpectralPngImageFilePath());
    o.stripDatSha = platform::sha256OfFile(item->getSpectralBpmImageFilePath()).value_or("none");
    o.beatsSha = platform::sha256OfFile(item->getBeatsFilePath()).value_or("none");
    return o;
}

void expectPinned(const Fixture& f, const Outputs& o) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(o.bpm, f.bpm);
    EXPECT_EQ(o.loudnessPixelsSha, f.loudnessPixelsSha);
    EXPECT_EQ(o.stripPngPixelsSha, f.stripPngPixelsSha);
    EXPECT_EQ(o.stripDatSha, f.stripDatSha);
    EXPECT_EQ(o.beatsSha, f.beatsSha);
}
}  // namespace

TEST(AnalysisOutputs, EveryFileGivesThePinnedBytesAndTempo) {
    if (!haveProgram("sox") || !pythonHasPIL()) GTEST_SKIP() << "sox or python3's PIL missing";
    platform::files::createDirectory(MediaItem::documentsPath());
    TempDir dir;
    for (const auto& f : kFixtures) expectPinned(f, analyse(makeFixture(dir, f), std::string("pinned-") + f.name));
}

TEST(AnalysisOutputs, SeveralAnalysesAtOnceGiveTheSameBytesAsOneAlone) {
    if (!haveProgram("sox") || !pythonHasPIL()) GTEST_SKIP() << "sox or python3's PIL missing";
    platform::files::createDirectory(MediaItem::documentsPath());
    TempDir dir;
    std::vector<std::string> wavs;
    for (const auto& f : kFixtures) wavs.push_back(makeFixture(dir, f));
    constexpr int kRounds = 2;  // every file twice, all at the same time
    std::vector<Outputs> outputs(wavs.size() * kRounds);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < outputs.size(); ++i)
        threads.emplace_back([&, i] {
            outputs[i] = analyse(wavs[i % wavs.size()], "together-" + std::to_string(i));
        });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < outputs.size(); ++i) expectPinned(kFixtures[i % wavs.size()], outputs[i]);
}
