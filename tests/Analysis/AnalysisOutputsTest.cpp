// The whole analysis of a track file, as an import runs it, pinned to the exact bytes it wrote
// when it was known to be right: the loudness image, the spectral strip's PNG and raw copy, the
// beat grid found beside the tempo, and the tempo, for a few sox-made files (sox -R makes the same noise on every run). A faster
// analysis must keep every byte. Several analyses at once must give the same bytes as one alone.
//
// The digests hold for our Debian build (zlib, libpng, FFmpeg and SoundTouch of the packages) on
// any x86-64 machine: no step depends on the CPU's vector extensions or on the build's
// optimisation level (no fused multiply-adds without -march).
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
    const char* loudnessSha;
    const char* stripPngSha;
    const char* stripDatSha;
    const char* beatsSha;  // "none": no tempo, no grid
};

// Music-like (a bass line, a pulse and pink noise), a mono kick pattern over brown noise, and a
// 24-bit track that starts and ends with silence and whose length divides into neither the
// columns nor the strip's blocks (the detector finds no tempo in it: 0 leaves the record's own).
const Fixture kFixtures[] = {
    {"music", "-r 44100 -c 2 -b 16 {} synth 20 sine 55 synth 20 pinknoise mix tremolo 2.1333 80 vol 0.5", 128.0f,
     "3db3fdeb33185267a0a1c52ef07bdb81c7239153bdf183f1769cb18d6fc8c329",
     "cbdcfc03a94b96e1fcaafc7f468b0c92519fc3ca59e2af9cf5699b1cddcd93b5",
     "17cb498f4f001731bd8a2f62025f8b72e28cb9b5ac5f52f3afccdf04cd84af1b",
     "10879ec31df491add1de28d01df2d4e6b57ae736fb9e588419a28e07e0cfcdaa"},
    {"kicks", "-r 44100 -c 1 -b 16 {} synth 15 brownnoise vol 0.1 synth 15 sine mix 60 tremolo 2.3333 90", 182.0f,
     "4790440fb08bded87730f813d73242a932ace28900b35346bca8d9853f4e4997",
     "6839540e5649bc3ea5cc01dd640ba20f94674dd5f3ff4311e6c9fd6b348920a9",
     "3ff2bf5d85f223e41f94e7d7b53d6cf33018e884a2fffe21fa0e8483f06fba2b",
     "17cf3f4d691d3c28bd53bfbe90390b5d8cc0534a13b4703d3cb11120ef1fc3c3"},
    {"quiet-ends", "-r 44100 -c 2 -b 24 {} synth 7.3 pinknoise synth 7.3 sine mix 80 vol 0.3 pad 1.5 0.2", 0.0f,
     "10e422362707838bb69e22105d5fcd7717a9accd74632785a746dfd1ccb13441",
     "d16959583207929653971456124cff336eab1fa5d23cc05469e13e1b039a6bec",
     "ce07fc8f7c495236ca1cdd2757689384c718124d48fd21476ddb99c8649b8309", "none"},
};

struct Outputs {
    float bpm = 0;
    std::string loudnessSha, stripPngSha, stripDatSha, beatsSha;
};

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
    std::shared_ptr<AnalysisFileProvider> provider, stripProvider;
    EXPECT_EQ(AnalysisFileProvider::open(wav, provider), 0);
    EXPECT_EQ(AnalysisFileProvider::open(wav, stripProvider), 0);
    if (!provider || !stripProvider) return o;
    EXPECT_EQ(item->createLoudnessAndSpectralImages(*provider, *stripProvider, {475, 54}, 2.0), 0);
    o.bpm = item->bpm();
    o.loudnessSha = platform::sha256OfFile(item->getLoudnessImageFilePathForScale(2.0)).value_or("none");
    o.stripPngSha = platform::sha256OfFile(item->getSpectralPngImageFilePath()).value_or("none");
    o.stripDatSha = platform::sha256OfFile(item->getSpectralBpmImageFilePath()).value_or("none");
    o.beatsSha = platform::sha256OfFile(item->getBeatsFilePath()).value_or("none");
    return o;
}

void expectPinned(const Fixture& f, const Outputs& o) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(o.bpm, f.bpm);
    EXPECT_EQ(o.loudnessSha, f.loudnessSha);
    EXPECT_EQ(o.stripPngSha, f.stripPngSha);
    EXPECT_EQ(o.stripDatSha, f.stripDatSha);
    EXPECT_EQ(o.beatsSha, f.beatsSha);
}
}  // namespace

TEST(AnalysisOutputs, EveryFileGivesThePinnedBytesAndTempo) {
    if (!haveProgram("sox")) GTEST_SKIP() << "sox missing";
    platform::files::createDirectory(MediaItem::documentsPath());
    TempDir dir;
    for (const auto& f : kFixtures) expectPinned(f, analyse(makeFixture(dir, f), std::string("pinned-") + f.name));
}

TEST(AnalysisOutputs, SeveralAnalysesAtOnceGiveTheSameBytesAsOneAlone) {
    if (!haveProgram("sox")) GTEST_SKIP() << "sox missing";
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
