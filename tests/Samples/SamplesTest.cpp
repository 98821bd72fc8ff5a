// The sample catalogue: its sections without and with the effects pack, the effect tracks it
// makes, and the built-in effect files the build generates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "AudioUtils/ExtendedAudioFileProvider.h"
#include "AudioUtils/MixSample.h"
#include "AudioUtils/RewindEffect.h"
#include "AudioUtils/Samples.h"
#include "AudioUtils/SimpleSample.h"
#include "Library/MediaItem.h"
#include "Support/UserData.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TestSupport.h"

namespace {

// What the tests compare of one catalogue section. shapeOf and the two tables below fill it by
// position, so the order of the fields matters.
struct SectionShape {
    std::string name;
    size_t rows;
    int type;
};

// Copies the sections that are valid at this moment into plain values, in their order, so a shape
// already taken does not change when the catalogue grows later.
std::vector<SectionShape> shapeOf(const Samples& s) {
    std::vector<SectionShape> shape;
    for (const auto& section : s.validSections()) shape.push_back({section->sectionName(), section->count(), section->sectionType()});
    return shape;
}

// The section must exist: effectsPack1() answers null while the pack is not installed, and the
// pointer is used here unchecked.
std::vector<std::string> namesOf(const SamplesSectionPtr& section) {
    std::vector<std::string> names;
    for (const auto& s : section->samples()) names.push_back(s->name());
    return names;
}

// The sizes are asserted first because the loop indexes both lists by the same number. A failed
// ASSERT leaves only this helper: the test that called it goes on with its next line.
void expectShape(const Samples& s, const std::vector<SectionShape>& expected) {
    auto shape = shapeOf(s);
    ASSERT_EQ(shape.size(), expected.size());
    for (size_t i = 0; i < shape.size(); ++i) {
        EXPECT_EQ(shape[i].name, expected[i].name) << i;
        EXPECT_EQ(shape[i].rows, expected[i].rows) << expected[i].name;
        EXPECT_EQ(shape[i].type, expected[i].type) << expected[i].name;
    }
}

// The 13 rows of the first section are 6 rewinds and 7 mix samples.
const std::vector<SectionShape> kWithoutPack = {
    {"Spinbacks and rewinds", 13, 2}, {"Scratches", 3, 1}, {"Sirens and horns", 6, 1}, {"Spoken word", 3, 1}};
// The pack adds a section of 9 rows in front and lengthens three others: 10 more rewinds make 13
// into 23, 5 more sirens make 6 into 11, and 5 more spoken words make 3 into 8. The scratches stay
// as they are.
const std::vector<SectionShape> kWithPack = {{"Pro effects pack", 9, 1},
                                             {"Spinbacks and rewinds", 23, 2},
                                             {"Scratches", 3, 1},
                                             {"Sirens and horns", 11, 1},
                                             {"Spoken word", 8, 1}};

// The samples' files read by the application's own reader while it lives.
struct FileReader {
    FileReader() {
        // The factory is one setting for all media items, so two readers must not live at once:
        // the first to go would take the factory from the other. The provider is handed out before
        // the file is opened, so the caller's pointer is set even when openFile answers an error
        // code, which is the factory's own result.
        MediaItem::setAudioProviderFactory([](const std::string& path, std::shared_ptr<ChannelAudioProvider>& out) -> int32_t {
            auto provider = std::make_shared<ExtendedAudioFileProvider>();
            out = provider;
            return provider->openFile(path);
        });
    }
    // Clears the factory instead of putting back an earlier one.
    ~FileReader() { MediaItem::setAudioProviderFactory(nullptr); }
};

// The pack setting outlives a test, so it is turned off on both sides of each one. TearDown also
// runs after a failed ASSERT, so a test that stopped halfway with the pack on does not change the
// sections the next one sees.
class SamplesTest : public ::testing::Test {
protected:
    void SetUp() override { UserData::userData()->setEffectsPackInstalled(false); }
    void TearDown() override { UserData::userData()->setEffectsPackInstalled(false); }
};

TEST_F(SamplesTest, AFreshInstallationShowsFourSections) {
    auto s = Samples::init();
    expectShape(*s, kWithoutPack);
    EXPECT_EQ(s->validSectionCount(), 4u);
    EXPECT_EQ(s->effectsPack1(), nullptr);

    // The spinbacks: six rewinds, then the seven mix samples that also form the auto-mix pool.
    auto spinbacks = s->spinbackSamples()->samples();
    // The pool is compared with the spinback rows below by pointer, so the rows must be the very
    // same sample objects and not equal copies: row 6 + 0 is the first of the pool and row 6 + 6 =
    // 12 the last of the 13.
    auto pool = s->mixSamples()->samples();
    ASSERT_EQ(pool.size(), 7u);
    for (size_t i = 0; i < 6; ++i) EXPECT_NE(std::dynamic_pointer_cast<RewindEffect>(spinbacks[i]), nullptr) << i;
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(spinbacks[6 + i], pool[i]) << i;
    EXPECT_EQ(namesOf(s->spinbackSamples()),
              (std::vector<std::string>{"Spinback (short)", "Spinback (medium)", "Spinback (longer)",
                                        "Touch record and rewind (short)", "Touch record and rewind (medium)",
                                        "Touch record and rewind (long)", "Spinback and mix (short)",
                                        "Spinback and mix (medium)", "Spinback and mix (long)",
                                        "Touch record and mix (short)", "Touch record and mix (medium)",
                                        "Touch record and mix (long)", "Drum roll mix"}));
    // The name shown and the file played are separate: the row called "Spinback (medium)" plays
    // the file "Spinback".
    EXPECT_EQ(spinbacks[1]->sample()->fileName(), "Spinback");
    EXPECT_EQ(spinbacks[3]->sample()->fileName(), "hand_on_record1");
    EXPECT_EQ(pool[6]->sample()->fileName(), "fast_drum_cut");
    EXPECT_EQ(namesOf(s->sirensSamples()), (std::vector<std::string>{"Party horn", "Aliens horn", "Long horn",
                                                                      "Long horn 1", "Ship horn", "Low ship horn"}));
    EXPECT_EQ(s->sirensSamples()->objectAtIndex(3)->sample()->fileName(), "Horn 2.1");
    EXPECT_EQ(namesOf(s->spokenWordSamples()),
              (std::vector<std::string>{"Yo", "This DJ is out of his mind", "This one for all the sexy ladies"}));
    for (const auto& x : s->scratchSamples()->samples()) EXPECT_NE(std::dynamic_pointer_cast<SimpleSample>(x), nullptr);

    // Out of range answers nothing.
    EXPECT_EQ(s->getSection(4), nullptr);
    // Section 0 has rows 0 to 12, so 13 is the first index past its end; section 9 does not exist
    // at all. Both answer null instead of failing.
    EXPECT_EQ(s->getSampleFromSection(0, 13), nullptr);
    EXPECT_EQ(s->getSampleFromSection(9, 0), nullptr);
    EXPECT_EQ(s->getSampleFromSection(1, 2)->name(), "Synth scratch (very fast)");
    EXPECT_EQ(s->rewindEffectsCount(), 6u);
    EXPECT_EQ(s->mixSampleEffectsCount(), 7u);

    // The set holds bare pointers, which stay valid because pool keeps the samples alive. Twenty
    // draws check that each answer comes from the pool, not that every member gets drawn.
    std::set<Sample*> members;
    for (const auto& m : pool) members.insert(m.get());
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(members.count(s->getRandomMixSample().get()));
}

TEST_F(SamplesTest, BuiltinEffectTracksAreResourcesOfTheirCatalogueDurations) {
    auto s = Samples::init();
    auto items = s->arrMediaItems();
    // This counts tracks and not rows: the four sections show 13 + 3 + 6 + 3 = 25 rows.
    ASSERT_EQ(items.size(), 19u);
    EXPECT_EQ(items[0]->title(), "Drum cut");
    EXPECT_EQ(items[18]->title(), "This one for all the sexy ladies");
    // Must be exactly the double 2.54; the length of the generated file is compared with a
    // tolerance in the next test.
    EXPECT_EQ(items[16]->duration(), 2.54);
    for (const auto& item : items) {
        EXPECT_TRUE(item->fileInResourceBundle());
        EXPECT_EQ(item->artist(), "");
        EXPECT_EQ(item->fileType(), "m4a");
        EXPECT_EQ(item->fileHash(), "1");
    }
}

// The build synthesises the effect files; each must be where its track points, in the catalogue's
// format and of its duration (AAC adds a few milliseconds of padding at most).
TEST_F(SamplesTest, GeneratedEffectFilesMatchTheCatalogue) {
    if (!qvtest::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    auto s = Samples::init();
    for (const auto& item : s->arrMediaItems()) {
        std::string path = item->filePath();
        ASSERT_TRUE(platform::files::exists(path)) << path;
        std::string out;
        // The path is quoted because effect names contain spaces. The chosen output format prints
        // bare key=value lines without section marks, which is what the searches below rely on.
        ASSERT_EQ(qvtest::runCommand("ffprobe -v error -show_entries format=duration:stream=codec_name,sample_rate "
                                     "-of default=nw=1 '" + path + "'", &out),
                  0)
            << out;
        EXPECT_NE(out.find("codec_name=aac"), std::string::npos) << path;
        auto at = out.find("duration=");
        ASSERT_NE(at, std::string::npos) << out;
        // Steps over the nine characters of "duration="; atof then reads up to the end of the
        // number, so "duration=2.540000" gives 2.54.
        double seconds = std::atof(out.c_str() + at + 9);
        // For a track of 2.54 s this accepts about 2.49 to 2.59 s.
        EXPECT_NEAR(seconds, item->duration(), 0.05) << path;
    }
}

// Where each transition sample's sound begins and ends is found one sample a call, by whoever
// asks (auto-mix's periodic test, on the mixer's work thread): the main thread, whose loop runs
// here once the catalogue is made, reads none of the files.
TEST_F(SamplesTest, TransitionSamplesAreMeasuredOneACallNotOnTheMainThread) {
    // Declared before the catalogue and so destroyed after it: the factory is in place for as long
    // as a sample may want to read its file.
    FileReader reader;
    auto s = Samples::init();
    std::vector<std::shared_ptr<MixSample>> mixes;
    for (const auto& sample : s->mixSamples()->samples()) mixes.push_back(std::dynamic_pointer_cast<MixSample>(sample));
    ASSERT_EQ(mixes.size(), 7u);
    // Counts afresh at each call, a measured sample adding 1 and an unmeasured one 0.
    auto measured = [&] {
        size_t n = 0;
        for (const auto& m : mixes) n += m->audiblePartMeasured();
        return n;
    };
    // Lets whatever the catalogue queued on the main loop run first. Without this the zero below
    // could merely mean that the work was still waiting.
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(measured(), 0u) << "measured on the main thread";
    // After call number i exactly i samples are measured, so a call neither skips its turn nor
    // does two: 1 after the first, 7 after the last.
    for (size_t i = 1; i <= mixes.size(); ++i) {
        EXPECT_TRUE(s->measureNextMixSample());
        EXPECT_EQ(measured(), i);
    }
    // The eighth call finds nothing left to measure, and false tells the caller so.
    EXPECT_FALSE(s->measureNextMixSample());
    // Each was read: the spinbacks end well before their files do.
    EXPECT_LT(mixes[2]->audibleEndPosition(), 0.95);
}

// Between a transition sample's first sound and the moment the other deck comes in (its audible
// end less the lead), only the sample is heard: both decks are stopped. Its sound never drops to
// dead air there: decoded by ffmpeg, no run of 20 ms or more stays below -50 dBFS on both sides.
TEST_F(SamplesTest, TransitionSamplesSoundWithoutDeadAirUntilTheHandOver) {
    if (!qvtest::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    // One raw file in this folder serves all the samples; the -y option lets ffmpeg overwrite it
    // each time round.
    qvtest::TempDir dir;
    FileReader reader;
    auto s = Samples::init();
    for (const auto& sample : s->mixSamples()->samples()) {
        auto mix = std::dynamic_pointer_cast<MixSample>(sample);
        ASSERT_NE(mix, nullptr);
        SCOPED_TRACE(mix->name());
        const std::string raw = dir.file("decoded.raw");
        std::string out;
        // Decodes to headerless 16-bit little-endian stereo at 44100 frames a second, the layout
        // that all the arithmetic below assumes. The redirection brings ffmpeg's messages into
        // out, so a failure shows them.
        ASSERT_EQ(qvtest::runCommand("ffmpeg -v error -y -i '" + mix->sample()->filePath() +
                                         "' -f s16le -ac 2 -ar 44100 '" + raw + "' 2>&1",
                                     &out),
                  0)
            << out;
        std::ifstream in(raw, std::ios::binary);
        // The stream buffer iterators take each byte as it is; formatted reading would skip those
        // that look like white space.
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Two bytes make one value and two values one frame, so a second of sound is 176400 bytes,
        // 88200 values and 44100 frames. The copy takes the bytes in the host's own order, which
        // has to be little-endian to match.
        std::vector<int16_t> pcm(bytes.size() / 2);
        std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
        const size_t total = pcm.size() / 2;
        ASSERT_GT(total, 44100u / 2);
        const double rate = 44100.0;
        // Audible positions are fractions of the whole file: a start of 0.02 in 88200 frames is
        // frame 1764.
        const size_t from = size_t(mix->audibleStartPosition() * double(total));
        // The end fraction becomes seconds before the lead is taken off: 0.9 of 132300 frames is
        // 119070 frames or 2.7 s, and the hand-over comes kFinishLeadSec before that.
        const double handOverSec = mix->audibleEndPosition() * double(total) / rate - MixSample::kFinishLeadSec;
        // A lead longer than the audible part gives a negative time, which must be raised to zero
        // before it is converted to an unsigned number. The upper bound keeps the frame index
        // inside pcm.
        const size_t to = std::min(total, size_t(std::max(0.0, handOverSec) * rate));
        // At least 0.3 s, about 13230 frames, must remain to be examined. With an empty or tiny
        // range the loop would find no silence and the test would pass without having checked
        // anything. Adding to from, instead of subtracting it from to, avoids unsigned
        // wrap-around.
        ASSERT_GT(to, from + size_t(0.3 * rate)) << "the sample is heard for " << (double(to) - double(from)) / rate << " s";
        size_t run = 0, longest = 0, longestAt = 0;
        for (size_t f = from; f < to; ++f) {
            // 100 of 32768 is about 0.003, or -50.3 dBFS. One channel above that is enough for the
            // frame to count as sound.
            const bool quiet = std::abs(int(pcm[2 * f])) <= 100 && std::abs(int(pcm[2 * f + 1])) <= 100;
            run = quiet ? run + 1 : 0;
            // A run of 3 frames that ends at frame 12 began at 12 + 1 - 3 = 10. The strict
            // comparison keeps the earliest of several equally long runs.
            if (run > longest) longest = run, longestAt = f + 1 - run;
        }
        // 20 ms is 882 frames: a run of 881 passes and one of 882 fails.
        EXPECT_LT(double(longest) / rate, 0.020) << "dead air of " << double(longest) / rate * 1000.0 << " ms at "
                                                  << double(longestAt) / rate << " s (heard from " << double(from) / rate << " s to "
                                                  << double(to) / rate << " s of " << double(total) / rate << " s)";
    }
}

TEST_F(SamplesTest, WithThePackInstalledItsSectionComesFirst) {
    // Comes before Samples::init() because the catalogue looks at the setting when it is made; the
    // next test covers a setting that changes afterwards.
    UserData::userData()->setEffectsPackInstalled(true);
    auto s = Samples::init();
    expectShape(*s, kWithPack);
    EXPECT_EQ(namesOf(s->effectsPack1()),
              (std::vector<std::string>{"Low rider", "Ohhh", "Reggae drum fill", "Breaking glass 1", "Breaking glass 2",
                                        "Drill baby drill", "Jet 1", "Rotating blades", "Vinyl static"}));
    auto spinbacks = namesOf(s->spinbackSamples());
    // The added rows follow the built-in ones, whose places stay the same. The ten are "Alien
    // alarm" and the nine effects of the pack's own section.
    EXPECT_EQ(std::vector<std::string>(spinbacks.begin() + 13, spinbacks.end()),
              (std::vector<std::string>{"Alien alarm", "Low rider", "Ohhh", "Reggae drum fill", "Breaking glass 1",
                                        "Breaking glass 2", "Drill baby drill", "Jet 1", "Rotating blades",
                                        "Vinyl static"}));
    auto sirens = namesOf(s->sirensSamples());
    EXPECT_EQ(std::vector<std::string>(sirens.begin() + 6, sirens.end()),
              (std::vector<std::string>{"Alien alarm", "Aliens", "Laser gun", "intel", "Ray gun"}));
    auto spoken = namesOf(s->spokenWordSamples());
    EXPECT_EQ(std::vector<std::string>(spoken.begin() + 3, spoken.end()),
              (std::vector<std::string>{"Remix", "This is serious", "Yes", "Your funky DJ", "Let the bass kick"}));
    // The pack adds no transition samples, while the rewinds grow from 6 to 6 + 10 = 16.
    EXPECT_EQ(s->mixSamples()->count(), 7u);
    EXPECT_EQ(s->rewindEffectsCount(), 16u);

    auto items = s->arrMediaItems();
    // The 19 built-in tracks and 19 new ones: 9 effects, 5 sirens and 5 spoken words. The ten new
    // rewinds bring no tracks of their own.
    ASSERT_EQ(items.size(), 38u);
    const MediaItemPtr& jet = items[19 + 15];
    EXPECT_EQ(jet->title(), "Jet 1");
    // A pack track carries its folder in its file name and lies under the documents folder, not
    // among the resources; its path is that folder, the file name and the type as extension.
    EXPECT_EQ(jet->fileName(), "effectsPack1/Jet 1");
    EXPECT_FALSE(jet->fileInResourceBundle());
    EXPECT_EQ(jet->duration(), 10.0);
    EXPECT_EQ(jet->filePath(), MediaItem::documentsPath() + "/effectsPack1/Jet 1.m4a");
    // The rewind and the plain sample of one pack effect share its track.
    EXPECT_EQ(s->spinbackSamples()->objectAtIndex(13)->sample(), s->sirensSamples()->objectAtIndex(6)->sample());
}

TEST_F(SamplesTest, ThePackIsAddedOnceWhenItsDownloadCompletes) {
    auto s = Samples::init();
    // A failed download: the notification comes, the setting stays off.
    platform::NotificationCenter::defaultCenter().post("effectsPackDownloadComplete");
    // The shape is read straight after the post without turning the main loop, so the catalogue
    // has to react within the post itself. It goes by the setting, not by the mere arrival of the
    // notification.
    expectShape(*s, kWithoutPack);

    UserData::userData()->setEffectsPackInstalled(true);
    platform::NotificationCenter::defaultCenter().post("effectsPackDownloadComplete");
    expectShape(*s, kWithPack);
    // A repeated notification must change nothing: adding the pack again would give 38 + 19 = 57
    // tracks.
    platform::NotificationCenter::defaultCenter().post("effectsPackDownloadComplete");
    expectShape(*s, kWithPack);
    EXPECT_EQ(s->arrMediaItems().size(), 38u);
}

TEST(SampleTest, ReverseDirectionTwiceReturnsToDeckA) {
    auto item = MediaItem::init();
    item->setDuration(2.54);
    auto s = Sample::init(item, "Yo");
    EXPECT_EQ(s->sourceChannelNumber(), 0);
    s->reverseDirection();
    EXPECT_EQ(s->sourceChannelNumber(), 1);
    s->reverseDirection();
    EXPECT_EQ(s->sourceChannelNumber(), 0);
    // A number that is neither deck goes to 0: 7 becomes 0, where computing 1 - 7 would give -6.
    s->setSourceChannelNumber(7);
    s->reverseDirection();
    EXPECT_EQ(s->sourceChannelNumber(), 0);
    EXPECT_EQ(s->durationString(), item->durationString());
    // A sample can be made without a track; it then has no duration text, rather than an empty or
    // zero one.
    EXPECT_EQ(Sample::init(nullptr, "none")->durationString(), std::nullopt);
}

}  // namespace
