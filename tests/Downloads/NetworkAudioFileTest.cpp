// One track's download: the audio file, its properties and its assets land in the tracks folder
// under the track's names; failures end the download with a text and leave no file behind.
#include <gtest/gtest.h>

#include "Library/MediaItem.h"
#include "Networking/NetworkAudioFile.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Downloads/DownloadsTestSupport.h"
#include "tests/Downloads/ProcessingListener.h"

namespace {

// Downloads one track at a time from a local web service and checks the files left in the tracks
// folder and what the listener heard. A test first puts audio and assets on the service, then
// calls run(), which makes a new listener and download, starts it and turns the main run loop
// until the listener has ended. The assertions then read the listener's steps, progress,
// properties and failures, and look up files through track(). Each run() replaces the listener and
// the download, so results must be read before the next one.
class NetworkAudioFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!service.running()) GTEST_SKIP() << "python3 fixture server did not start";
        platform::files::createDirectory(MediaItem::documentsPath(), true, 0755);
    }
    // The default initialisers let a test give just the leading assets: {"a/l.png"} sets the
    // loudness image and leaves the other URLs empty.
    struct Assets {
        std::string loudness{}, spectral{}, beats{}, cover{}, squareCover{};
    };
    void run(const std::string& name, const std::string& type, const std::string& audioRel, const Assets& a) {
        listener = std::make_shared<dltest::ProcessingListener>();
        // The audio goes in as a full URL but the assets as paths relative to the service, so the
        // download itself has to complete those.
        download = NetworkAudioFile::initWithUrl(service.server().baseUrl() + audioRel, "hash-" + name, type, name,
                                                 listener, a.loudness, a.spectral, a.beats, a.cover, a.squareCover, true);
        download->startDownloading();
        ASSERT_TRUE(qvtest::runMainUntil([this] { return listener->ended(); }, 30.0));
        // Lets work still queued on the main loop run after the end was reported, so that a late
        // second outcome would be seen too.
        platform::RunLoop::main().runUntilIdle();
    }
    std::string track(const std::string& file) const { return platform::paths::append(MediaItem::documentsPath(), file); }
    // A property that was never set counts as false, the same as one set to false.
    bool flag(const char* key) const { return listener->props.get(key) && listener->props.get(key)->boolOr(false); }

    dltest::Service service;
    std::shared_ptr<dltest::ProcessingListener> listener;
    NetworkAudioFilePtr download;
};

TEST_F(NetworkAudioFileTest, FetchesTheAudioAndEveryAssetUnderTheTracksNames) {
    service.putWav("t/full.wav", 22050, 2.0);
    // Each asset has its own content, so two assets saved under each other's names would fail the
    // comparison.
    service.put("a/l.png", "loudness");
    service.put("a/s.png", "spectral");
    service.put("a/b.html", "beats");
    service.put("a/c.png", "cover");
    service.put("a/q.png", "square");
    run("fullTrack", "wav", "t/full.wav", {"a/l.png", "a/s.png", "a/b.html", "a/c.png", "a/q.png"});
    ASSERT_TRUE(listener->finished);
    EXPECT_TRUE(listener->failures.empty());
    struct File {
        const char* name;
        std::string content;
    } files[] = {{"fullTrack.l.png", "loudness"}, {"fullTrack.si.png", "spectral"}, {"fullTrack.html", "beats"},
                 {"fullTrack.cover.png", "cover"}, {"fullTrack.sq.cover.png", "square"}};
    for (const auto& f : files) EXPECT_EQ(platform::files::readText(track(f.name)).value_or("<none>"), f.content) << f.name;
    // Compared byte for byte with the served file: the audio must be stored unchanged.
    EXPECT_EQ(platform::files::read(track("fullTrack.wav")), platform::files::read(service.path("t/full.wav")));
    EXPECT_TRUE(flag("hasImageFile"));
    EXPECT_TRUE(flag("hasSpectralImageFile"));
    EXPECT_TRUE(flag("hasBeatsFile"));
    // A 22050 Hz file of 44100 frames lasts 2 s: the file's own rate counts.
    ASSERT_TRUE(listener->props.get("duration"));
    // Counted at 44100 Hz, the same frames would come to 1 s, far outside the tolerance of 0.001.
    EXPECT_NEAR(listener->props.get("duration")->realOr(0), 2.0, 1e-3);
    EXPECT_NEAR(listener->props.get("estimatedDuration")->realOr(0), 2.0, 1e-3);
    // Compares the whole list, so the order of the steps matters as well as their texts;
    // properties are read before any asset is fetched.
    EXPECT_EQ(listener->steps, (std::vector<std::string>{"Downloading audio file...", "Reading track properties...",
                                                          "Downloading track loudness image...", "Downloading track visuals...",
                                                          "Downloading track beats info...", "Downloading cover image...",
                                                          "Downloading cover art...", "Downloading done"}));
    // At least three entries are needed for the first, the last and the one before it to be
    // different reports.
    ASSERT_GE(listener->progresses.size(), 3u);
    EXPECT_EQ(listener->progresses.front(), 0.0f);
    EXPECT_EQ(listener->progresses.back(), 1.0f);
    // The report just before the final 1 lies outside the range 0 to 1, so a listener must not
    // treat every value as a fraction.
    EXPECT_EQ(listener->progresses[listener->progresses.size() - 2], -1.0f);
}

TEST_F(NetworkAudioFileTest, MissingOrFailedAssetsSetNoFlagAndLeaveNoFile) {
    service.putWav("t/x.wav", 44100, 0.5);
    service.put("a/s.png", "spectral");
    // Loudness 404, spectral fine, beats 500, cover empty URL (skipped), square cover 404.
    run("partial", "wav", "t/x.wav", {"a/missing.png", "a/s.png", "status/500", "", "a/none.png"});
    // Asset failures are not fatal: the track finishes with whatever could be fetched.
    ASSERT_TRUE(listener->finished);
    EXPECT_FALSE(flag("hasImageFile"));
    EXPECT_TRUE(flag("hasSpectralImageFile"));
    EXPECT_FALSE(flag("hasBeatsFile"));
    for (const char* f : {"partial.l.png", "partial.html", "partial.cover.png", "partial.sq.cover.png"})
        EXPECT_FALSE(platform::files::exists(track(f))) << f;
    // An empty URL skips the step altogether, so not even its text is announced.
    EXPECT_EQ(std::count(listener->steps.begin(), listener->steps.end(), "Downloading cover image..."), 0);

    // With no asset URLs at all the track still finishes, on its audio alone.
    run("bare", "wav", "t/x.wav", {});
    ASSERT_TRUE(listener->finished);
    for (const char* key : {"hasImageFile", "hasSpectralImageFile", "hasBeatsFile"}) EXPECT_FALSE(flag(key)) << key;
}

TEST_F(NetworkAudioFileTest, AudioFailuresEndWithATextAndNoFile) {
    service.put("t/notaudio.mp3", "<html>this is an error page, not audio</html>");
    struct Case {
        const char* name;
        std::string rel;
        std::string text;
    } cases[] = {
        {"missing", "t/none.wav", "Download failed. File not found on server."},
        {"serverError", "status/500", "Download failed. Server is down."},
        {"notAudio", "t/notaudio.mp3", NetworkAudioFile::kUnreadableAudio},
    };
    for (const auto& c : cases) {
        std::string name = c.name;
        // The type given here, not the URL's extension, names the local file: "t/none.wav" would
        // be stored as missing.mp3.
        run(name, "mp3", c.rel, {"a/l.png"});
        EXPECT_FALSE(listener->finished) << c.name;
        ASSERT_EQ(listener->failures.size(), 1u) << c.name;
        EXPECT_EQ(listener->failures[0], c.text) << c.name;
        EXPECT_FALSE(platform::files::exists(track(name + ".mp3"))) << c.name;
        // The partial file must be gone as well, not just the finished one.
        EXPECT_FALSE(platform::files::exists(track(name + ".mp3.part"))) << c.name;
    }
}

TEST_F(NetworkAudioFileTest, UnusableNamesFailBeforeAnyFetch) {
    // Taken before the run, so an equal count afterwards shows that the name was refused without
    // any request reaching the server.
    size_t before = service.requests().size();
    run("../outside", "wav", "t/x.wav", {});
    ASSERT_EQ(listener->failures.size(), 1u);
    EXPECT_EQ(listener->failures[0], NetworkAudioFile::kBadName);
    EXPECT_EQ(service.requests().size(), before);
}

TEST(AudioFilePropertiesTest, MpegFilesGetAnEstimateAndNoExactDuration) {
    qvtest::TempDir dir;
    std::string mp3 = dir.file("tone.mp3");
    // Needs ffmpeg on the machine; when the command fails the test is skipped, not failed.
    if (qvtest::runCommand("ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=3 -metadata title=Tagged "
                           "-metadata artist=Someone -y '" + mp3 + "'") != 0)
        GTEST_SKIP() << "ffmpeg could not make an MP3";
    platform::Value p = NetworkAudioFile::getAudioFileProperties(mp3, "mp3");
    EXPECT_FALSE(p.get("duration"));
    ASSERT_TRUE(p.get("estimatedDuration"));
    // The length of an MP3 is only estimated, hence a tolerance of 0.1 s against 0.001 s for the
    // WAVE file.
    EXPECT_NEAR(p.get("estimatedDuration")->realOr(0), 3.0, 0.1);
    EXPECT_EQ(p.get("title") ? p.get("title")->stringOr("") : "", "Tagged");
    EXPECT_EQ(p.get("artist") ? p.get("artist")->stringOr("") : "", "Someone");
    // A file that cannot be opened gives an empty set of properties, which callers can tell by its
    // size of 0.
    EXPECT_TRUE(NetworkAudioFile::getAudioFileProperties(dir.file("none.mp3"), "mp3").size() == 0);
}

}  // namespace
