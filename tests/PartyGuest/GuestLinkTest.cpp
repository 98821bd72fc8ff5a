// The guest's side of a party against a DJ that speaks the protocol (the python fixture): finding
// DJs, the link's server information, sending songs one at a time, the DJ's answers, a DJ that
// goes away, votes and the DJ's playlist.
#include <gtest/gtest.h>

#include <sstream>

#include <unistd.h>

#include <fstream>
#include <thread>
#include <set>

#include "Library/MediaItem.h"
#include "Library/ShareMusicServerInfo.h"
#include "Networking/Party/PartyServerBrowser.h"
#include "Networking/Party/PlaylistBrowserText.h"
#include "Networking/Party/PartyServerNetService.h"
#include "Networking/Party/PlaylistRequest.h"
#include "Networking/Party/SharedSong.h"
#include "GuestTestSupport.h"
#include "PartyDjFixture.h"
#include "Support/XmlFile.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MediaLibrary.h"
#include "platform/net/LoopbackServiceRegistry.h"
#include "platform/ui/Alert.h"
#include "tests/support/TestSupport.h"

using namespace qvtest;

namespace {

// Points the music library at a folder of generated songs for one test.
class MusicFolder {
public:
    // Song i is two seconds of stereo sine at 200 * i Hz, so three songs sound at 200, 400 and 600
    // Hz and their files differ. The library is pointed at the folder only after the files exist.
    // With zero songs the folder is empty, and a test can put its own file there.
    explicit MusicFolder(int songs, const std::string& extension = "wav") {
        auto& library = platform::media::MediaLibrary::defaultMediaLibrary();
        saved_ = library.musicFolder();
        for (int i = 1; i <= songs; ++i)
            runCommand("sox -n -r 44100 -c 2 -b 16 '" + dir_.file("song" + std::to_string(i) + "." + extension) +
                       "' synth 2 sine " + std::to_string(200 * i));
        library.setMusicFolder(dir_.path());
    }
    // The earlier folder is restored in the destructor's body, which runs before dir_ is
    // destroyed, so the library does not keep pointing at a folder whose owner has gone.
    ~MusicFolder() { platform::media::MediaLibrary::defaultMediaLibrary().setMusicFolder(saved_); }
    std::vector<platform::media::MediaLibraryItemPtr> songs() const {
        return platform::media::MediaLibrary::defaultMediaLibrary().items();
    }
    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string saved_;
};

// Everything the link posted, in order.
struct LinkEvent {
    // Fields that a notification does not carry keep their defaults: no song, no text and type 0.
    std::string name, song, text;
    int type = 0;
};

// Takes the link's notifications in the order they are delivered. Delivery needs the main loop to
// run, so tests wait with runMainUntil() before reading the events.
class LinkRecorder {
public:
    // Observes this link alone, so posts from another link in the same process are not mixed in.
    // It has to exist before the action under test, as earlier posts are not replayed.
    explicit LinkRecorder(const std::shared_ptr<ShareMusicServerInfo>& link) : link_(link) {
        auto& center = platform::NotificationCenter::defaultCenter();
        for (const char* name : {"ssNewServer", "ssServerInfo", "ssAdded", "ssStarted", "ssUpdated", "ssFailed", "ssDone",
                                 "ssQDone", "ssNoMostPlayed", "ssNoTopRated"}) {
            center.addObserver(this, name, link.get(), [this](const platform::Notification& n) {
                LinkEvent e;
                e.name = n.name;
                // The value may be missing or may be an object other than a song; the event is
                // recorded all the same, with an empty song name.
                if (const platform::Value* v = n.info("value"))
                    if (auto song = std::dynamic_pointer_cast<SharedSong>(v->asObject())) e.song = song->displayName();
                if (const platform::Value* t = n.info("type")) e.type = int(t->intOr(0));
                if (const platform::Value* m = n.info("errorMessage")) e.text = m->stringOr("");
                events.push_back(e);
            });
        }
    }
    // The handlers hold a plain pointer to this recorder, so they have to be removed before its
    // events are destroyed.
    ~LinkRecorder() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
    int count(const std::string& name) const {
        int n = 0;
        for (auto& e : events) n += e.name == name;
        return n;
    }
    // "ssStarted song1" lines of the named notifications, in order.
    std::vector<std::string> sequence(const std::set<std::string>& names) const {
        std::vector<std::string> out;
        for (auto& e : events)
            if (names.count(e.name)) out.push_back(e.song.empty() ? e.name : e.name + " " + e.song);
        return out;
    }
    std::vector<LinkEvent> events;

private:
    // Keeps the link alive as long as the recorder, because the observers are registered against
    // its raw address. Resetting only the test's own pointer does not end the link.
    std::shared_ptr<ShareMusicServerInfo> link_;
};

platform::ServiceRecord djAt(int port, const std::string& host = "127.0.0.2", const std::string& name = "Fixture Party") {
    platform::ServiceRecord r;
    r.name = name;
    r.type = "_kvr_wfp._tcp.";
    r.domain = "local.";
    r.host = host;
    r.port = uint16_t(port);
    return r;
}

// A port on 127.0.0.2 where nothing listens.
int closedPort() {
    // A real DJ is started to be given a port, which is read before the DJ is killed; afterwards
    // nobody answers there.
    PartyDjFixture gone;
    int port = gone.port();
    gone.kill();
    return port;
}

std::vector<std::string> alertTexts() {
    std::vector<std::string> out;
    for (auto& a : platform::AlertView::visibleAlerts()) out.push_back(a->title() + ": " + a->message());
    return out;
}

class GuestLinkTest : public ::testing::Test {
protected:
    // When a tool is missing, the test body is skipped but TearDown still runs, so it has to cope
    // with members that were not set.
    void SetUp() override {
        if (!haveProgram("python3") || !haveProgram("sox") || !haveProgram("ffprobe"))
            GTEST_SKIP() << "python3, sox or ffprobe missing";
        environment = std::make_unique<GuestTestEnvironment>();
    }
    // The recorder goes first because it shares ownership of the link. The environment goes last,
    // as the queued notifications delivered in between may still need it.
    void TearDown() override {
        recorder.reset();
        link.reset();
        // Notifications still queued can hold the link: deliver them while everything is alive,
        // not at process exit after the main loop has gone.
        platform::RunLoop::main().runUntilIdle();
        environment.reset();
    }
    // A link that knows the DJ's server information.
    void join(const PartyDjFixture& dj) {
        // The recorder is attached before setServer(), which starts the request for the server
        // information; the other way round, the first notifications could be missed.
        link = ShareMusicServerInfo::init();
        link->setSharerName("Alice");
        recorder = std::make_unique<LinkRecorder>(link);
        link->setServer(djAt(dj.port()));
        ASSERT_TRUE(runMainUntil([&] { return recorder->count("ssServerInfo") > 0; }, 15));
    }
    // Both conditions are needed: the notification has been delivered and the link is no longer
    // working on its queue. The count covers the recorder's whole life, so this waits for the
    // first finished queue only; a second run needs a new recorder.
    bool waitForQueue(double timeoutSec = 60) {
        return runMainUntil([&] { return recorder->count("ssQDone") > 0 && !link->processingQueue(); }, timeoutSec);
    }
    std::unique_ptr<GuestTestEnvironment> environment;
    std::shared_ptr<ShareMusicServerInfo> link;
    std::unique_ptr<LinkRecorder> recorder;
};

}  // namespace

TEST_F(GuestLinkTest, ThreeSongsAreSentOneAtATimeAndTheGuestKeepsNoCopy) {
    PartyDjFixture dj;
    ASSERT_TRUE(dj.running());
    MusicFolder music(3);
    join(dj);
    EXPECT_FALSE(link->connectionFailed());
    EXPECT_TRUE(link->canAcceptSongs());
    // These three values come from the fixture's answer, and the scale of 2 is why the packages
    // below carry a "@2x" loudness image.
    EXPECT_EQ(link->targetScreenScale(), 2.0);
    EXPECT_EQ(link->loudnessImageSize().width, 320.0);
    EXPECT_EQ(link->loudnessImageSize().height, 45.0);

    link->addSongsToQueue(music.songs());
    link->addSongToQueue(music.songs().front());  // already queued: not again
    // Three songs plus the repeated first one still make three, so the queue refuses a song it
    // already holds.
    EXPECT_EQ(link->songsQueue().size(), 3u);
    ASSERT_TRUE(waitForQueue());
    // All songs are announced as added before the first one starts, and each is done before the
    // next starts. The end of the queue comes once, last.
    EXPECT_EQ(recorder->sequence({"ssAdded", "ssStarted", "ssDone", "ssQDone", "ssFailed"}),
              (std::vector<std::string>{"ssAdded song1", "ssAdded song2", "ssAdded song3", "ssStarted song1",
                                        "ssDone song1", "ssStarted song2", "ssDone song2", "ssStarted song3",
                                        "ssDone song3", "ssQDone"}));
    for (auto& song : link->songsQueue()) {
        EXPECT_TRUE(song->shared());
        EXPECT_EQ(song->displayState(), "Done - Succeeded");
        EXPECT_EQ(song->sharingStatus(), "Song successfully added");
    }
    // The package first, then the audio, once per song.
    EXPECT_EQ(dj.requests(), (std::vector<std::string>{"GET /serverInfo", "POST /submitSong zipFile,audioFile",
                                                       "POST /submitSong zipFile,audioFile",
                                                       "POST /submitSong zipFile,audioFile"}));
    // What the DJ stored reads with the standard tools: the package holds the description and
    // the images at the DJ's scale; the audio (WAVE songs without tags, exported as the device
    // exports them) is a whole Apple M4A file: AAC in an MPEG-4 container, as long as the song.
    int zips = 0, audio = 0;
    // The DJ's folder holds one package and one audio file per song. Whatever does not end in
    // "zip" is examined as audio.
    for (const std::string& name : platform::files::list(dj.storeFolder()).value_or(std::vector<std::string>{})) {
        std::string path = dj.storeFolder() + "/" + name;
        if (platform::paths::extension(name) == "zip") {
            ++zips;
            std::string listing;
            // Testing the archive makes unzip read every entry and check its checksum, which a
            // mere listing would not do.
            EXPECT_EQ(runCommand("unzip -t '" + path + "'"), 0) << name;
            runCommand("unzip -l '" + path + "'", &listing);
            EXPECT_NE(listing.find("mediaItem.xml"), std::string::npos);
            EXPECT_NE(listing.find(".l@2x.png"), std::string::npos) << listing;
            EXPECT_NE(listing.find(".si.png"), std::string::npos);
            std::string xml;
            runCommand("unzip -p '" + path + "' mediaItem.xml", &xml);
            // "Alice" is the sharer's name set in join(); it has to travel in the description for
            // the DJ to show who sent the song.
            EXPECT_NE(xml.find("<user>Alice</user>"), std::string::npos) << xml;
            // The song leaves the guest with a like already on it, so sending a song also counts
            // as a vote for it.
            EXPECT_NE(xml.find("<like>guest-device-1</like>"), std::string::npos) << xml;
        } else {
            ++audio;
            std::string facts;
            EXPECT_EQ(runCommand("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name:format=format_name,duration "
                                 "-of default=nw=1:nk=1 '" + path + "' | tr '\\n' ' '", &facts),
                      0)
                << name;
            // The probe prints codec, format and duration on separate lines, which tr joined with
            // spaces. The format's list of names has commas but no spaces, so it is read as one
            // word.
            std::istringstream in(facts);
            std::string codec, format;
            double duration = 0;
            in >> codec >> format >> duration;
            EXPECT_EQ(codec, "aac") << name << ": " << facts;
            EXPECT_EQ(format, "mov,mp4,m4a,3gp,3g2,mj2") << name << ": " << facts;
            // The tones were made two seconds long; the margin allows for the padding that AAC
            // encoding adds in whole frames.
            EXPECT_NEAR(duration, 2.0, 0.05) << name << ": " << facts;
        }
    }
    EXPECT_EQ(zips, 3);
    EXPECT_EQ(audio, 3);
    // The guest's tracks folder holds nothing of the songs it sent.
    for (const std::string& name : platform::files::list(MediaItem::documentsPath()).value_or(std::vector<std::string>{}))
        for (auto& song : link->songsQueue())
            if (auto item = song->mediaItem()) {
                // A name that begins with the song's base name would be its audio or one of its
                // images, so the comparison covers every file kept for it.
                EXPECT_NE(name.rfind(item->baseName(), 0), 0u) << name;
            }
}

// Each case starts its own DJ with one kind of bad answer and sends two songs. Both must fail,
// which shows that the first failure does not stop the queue.
TEST_F(GuestLinkTest, AnswersThatEndASongAsFailedAfterOneRetryAndTheQueueGoesOn) {
    struct Case {
        std::vector<std::string> djArgs;
        int type;
        std::string text;
        int posts;  // uploads the DJ saw
    } cases[] = {
        {{"--reply", "nocode"}, SharedSong::kFailureResponse, "Invalid DJ response", 2},
        {{"--reply", "garbage"}, SharedSong::kFailureResponse, "Invalid DJ response", 2},
        {{"--reply", "status413"}, SharedSong::kFailureResponse, "DJ Server returned \"request too large\"", 2},
        {{"--reply", "fail"}, SharedSong::kFailureResponse, "DJ response: Install failed", 2},
        {{"--refuse"}, SharedSong::kFailureRefused, "DJ response: Storage limit exceeded", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.djArgs.front());
        PartyDjFixture dj(c.djArgs);
        ASSERT_TRUE(dj.running());
        MusicFolder music(2);
        join(dj);
        link->addSongsToQueue(music.songs());
        ASSERT_TRUE(waitForQueue());
        // One notification per song, not per attempt: the retry happens without a failure being
        // posted for the first try.
        ASSERT_EQ(recorder->count("ssFailed"), 2);
        for (auto& e : recorder->events) {
            if (e.name != "ssFailed") continue;
            EXPECT_EQ(e.type, c.type);
            EXPECT_EQ(e.text, c.text);
        }
        for (auto& song : link->songsQueue()) {
            EXPECT_EQ(song->endState(), SharedSong::kStateFailed);
            EXPECT_EQ(song->failureRetries(), 1u);
            EXPECT_EQ(song->sharingStatus(), c.text);
        }
        int posts = 0;
        // Requests for the server information are in the list too, so only those that begin with
        // "POST" are counted.
        for (auto& r : dj.requests()) posts += r.rfind("POST", 0) == 0;
        // The case's number is per song: a first try and one retry. Two songs therefore make four
        // uploads.
        EXPECT_EQ(posts, 2 * c.posts);
        // A refusal is shown once per link, however many songs are refused.
        auto alerts = alertTexts();
        if (c.type == SharedSong::kFailureRefused) {
            // The alert may appear only after the queue has ended, so the main loop runs until one
            // is visible or two seconds have passed.
            runMainUntil([] { return !platform::AlertView::visibleAlerts().empty(); }, 2);
            // Both songs were refused, yet exactly one alert is expected, and its text is the DJ's
            // own reason.
            EXPECT_EQ(alertTexts(), std::vector<std::string>{"WiFi Party: Failed to add song to the party: Storage limit exceeded"});
        } else {
            EXPECT_TRUE(alerts.empty());
        }
        // Visible alerts are shared by the whole process, so they are cleared here; otherwise the
        // next case would find this one's.
        dismissAlerts();
        link.reset();
        recorder.reset();
    }
}

TEST_F(GuestLinkTest, ADjThatGoesAwayIsTriedOnceMoreThenTheLinkCountsAsFailed) {
    PartyDjFixture dj;
    ASSERT_TRUE(dj.running());
    MusicFolder music(1);
    join(dj);
    // The DJ is killed after its information has arrived, so it is the sending that fails and not
    // the joining.
    dj.kill();
    link->addSongsToQueue(music.songs());
    ASSERT_TRUE(waitForQueue());
    ASSERT_EQ(recorder->count("ssFailed"), 1);
    // This points into the recorder's vector, so it is used only before the main loop runs again:
    // another event could move the elements.
    const LinkEvent* failed = nullptr;
    for (auto& e : recorder->events)
        if (e.name == "ssFailed") failed = &e;
    EXPECT_EQ(failed->type, SharedSong::kFailureConnection);
    // Only the beginning is compared, because the rest is the reason given for the broken
    // connection and may vary.
    EXPECT_EQ(failed->text.rfind("Failed to send song - ", 0), 0u) << failed->text;
    EXPECT_TRUE(link->connectionFailed());
    // Each attempt counts against the link, so one song with one retry makes two failures, while
    // the song itself counts one retry.
    EXPECT_EQ(link->failureCount(), 2u);
    EXPECT_EQ(link->songsQueue().front()->failureRetries(), 1u);
    // The screens then show the disconnection alert, once.
    link->showDisconnectionAlert();
    link->showDisconnectionAlert();
    runMainUntil([] { return !platform::AlertView::visibleAlerts().empty(); }, 2);
    // The condition is never true, so the loop runs for the whole 0.05 seconds and gives a second
    // alert the chance to appear.
    runMainUntil([] { return false; }, 0.05);
    EXPECT_EQ(alertTexts(), std::vector<std::string>{"WiFi Party: The connection with the DJ has failed."});
}

TEST_F(GuestLinkTest, ServerInformationThatCannotBeHadIsAskedForAgainThenReported) {
    // A DJ nobody answers for, a DJ whose answer is not a document, and one whose answer is a
    // web page (a document, but not the DJ's information: it was taken as one, and songs were
    // sent): each is asked twice, then the screens are told once.
    struct Case {
        // The option decides what a living DJ answers. It makes no difference in the unreachable
        // case, where the DJ is killed before the link is told about it.
        const char* what;
        bool unreachable;
        const char* option;
    } cases[] = {{"no answer", true, "--bad-info"}, {"unreadable answer", false, "--bad-info"},
                 {"a web page", false, "--html-info"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PartyDjFixture dj({c.option});
        ASSERT_TRUE(dj.running());
        int port = dj.port();
        if (c.unreachable) dj.kill();
        link = ShareMusicServerInfo::init();
        recorder = std::make_unique<LinkRecorder>(link);
        link->setServer(djAt(port));
        // This notification is posted for a failure as well as for a success, so the link's state
        // has to be read to tell which it was.
        ASSERT_TRUE(runMainUntil([&] { return recorder->count("ssServerInfo") > 0; }, 15));
        // Waits on for half a second after the first notification, so that a repeated one would be
        // counted below.
        runMainUntil([] { return false; }, 0.5);
        EXPECT_EQ(recorder->count("ssServerInfo"), 1);
        EXPECT_EQ(recorder->count("ssNewServer"), 1);
        EXPECT_TRUE(link->connectionFailed());
        // The first request and the one that follows it have both failed; the link then counts as
        // failed and accepts no songs.
        EXPECT_EQ(link->failureCount(), 2u);
        EXPECT_FALSE(link->canAcceptSongs());
        EXPECT_FALSE(link->lastError().empty());
        // The requests can be counted only at a DJ that received them, so the unreachable case
        // relies on the failure count alone.
        if (!c.unreachable) {
            EXPECT_EQ(dj.requests(), (std::vector<std::string>{"GET /serverInfo", "GET /serverInfo"}));
        }
        link.reset();
        recorder.reset();
    }
}

TEST_F(GuestLinkTest, WhatTheDjAsksForIsKeptWithinBounds) {
    // Scales come down to 1 or 2: 10 and 3 give 2, 1.4 gives 1, and 0.25 gives 1. Sizes are held
    // between 0 and 4096 by 1024, so {100000, 99999} becomes 4096 by 1024 and a width of -5
    // becomes 0. Values that are not finite numbers give scale 1 and size 0.
    struct Case {
        std::string children;
        double scale, width, height;
    } cases[] = {
        {"<scale>2</scale><loudnessImageSize>{320, 45}</loudnessImageSize>", 2, 320, 45},
        {"<scale>10</scale><loudnessImageSize>{100000, 99999}</loudnessImageSize>", 2, 4096, 1024},
        // The scale nearest the DJ's whose loudness image a package carries: 1 or 2.
        {"<scale>3</scale>", 2, 0, 0},
        {"<scale>1.4</scale>", 1, 0, 0},
        {"<scale>1.6</scale>", 2, 0, 0},
        {"<scale>0.25</scale><loudnessImageSize>{-5, 45}</loudnessImageSize>", 1, 0, 45},
        {"<scale>nan</scale><loudnessImageSize>not a size</loudnessImageSize>", 1, 0, 0},
        {"<scale>-inf</scale><loudnessImageSize>{inf, nan}</loudnessImageSize>", 1, 0, 0},
        {"<acceptingSongs>1</acceptingSongs>", 1, 0, 0},  // missing children leave the values as they were
    };
    for (const Case& c : cases) {
        // A new link for each case, so values left by the one before cannot pass for a result. The
        // last case shows the starting values: scale 1 and no size.
        auto link = ShareMusicServerInfo::init();
        auto xml = XmlFile::initWithData("<?xml version='1.0'?><serverInfo>" + c.children + "</serverInfo>");
        xml->beginParsing();
        ASSERT_TRUE(xml->responseDoc()) << c.children;
        // The document is passed in directly, so the limits are tested without a DJ or a network
        // request.
        link->readServerInfo(*xml->responseDoc());
        EXPECT_EQ(link->targetScreenScale(), c.scale) << c.children;
        EXPECT_EQ(link->loudnessImageSize().width, c.width) << c.children;
        EXPECT_EQ(link->loudnessImageSize().height, c.height) << c.children;
    }
}

TEST_F(GuestLinkTest, PickingTheSameDjKeepsTheQueueAnotherOneEmptiesIt) {
    // A protected song fails at once (after its one retry) without reaching any DJ.
    MusicFolder music(0);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the library lists the folder.
    std::ofstream(music.path() + "/locked.m4p") << "protected";
    auto songs = music.songs();
    ASSERT_EQ(songs.size(), 1u);
    link = ShareMusicServerInfo::init();
    recorder = std::make_unique<LinkRecorder>(link);
    // No DJ answers at this port. The song still has to fail for its own type, which shows that it
    // is checked before anything is sent.
    int port = closedPort();
    link->setServer(djAt(port));
    link->addSongToQueue(songs.front());
    ASSERT_TRUE(waitForQueue(10));
    ASSERT_EQ(recorder->count("ssFailed"), 1);
    // The queue's end must come after the song's failure, since a screen that reacts to it expects
    // every song to be settled.
    EXPECT_EQ(recorder->events.back().name, "ssQDone");
    for (auto& e : recorder->events)
        if (e.name == "ssFailed") {
            EXPECT_EQ(e.type, SharedSong::kFailureImport);
            EXPECT_EQ(e.text, "Failed to add protected audio file. Only M4As and MP3s are supported");
        }
    // Records a connection failure by hand, so that the zero expected after picking the DJ again
    // shows a reset and not a count that was zero all along.
    link->onServerConnectionError("x");
    link->setServer(djAt(port));  // the same DJ
    EXPECT_EQ(link->songsQueue().size(), 1u);
    EXPECT_EQ(link->failureCount(), 0u);
    // Picking the same DJ again is not announced as a new server, so the count stays at one.
    EXPECT_EQ(recorder->count("ssNewServer"), 1);
    // Same port, but another host and name, so this is a different DJ: its queue starts empty,
    // because the earlier songs were meant for someone else.
    link->setServer(djAt(port, "127.0.0.3", "Other Party"));
    EXPECT_TRUE(link->songsQueue().empty());
    // The queue is emptied at once, but the notification arrives through the main loop and has to
    // be waited for.
    EXPECT_TRUE(runMainUntil([&] { return recorder->count("ssNewServer") == 2; }, 2));
    EXPECT_EQ(link->serverName(), "Other Party");
}

TEST_F(GuestLinkTest, AutomaticPicksFromAnEmptyMusicLibraryQueueNothing) {
    MusicFolder music(0);
    link = ShareMusicServerInfo::init();
    recorder = std::make_unique<LinkRecorder>(link);
    // The return value is the number of songs queued. With none, the link also posts a
    // notification of its own for each kind of pick, so that a screen can say why nothing
    // happened.
    EXPECT_EQ(link->addMostPlayedSongs(), 0);
    EXPECT_EQ(link->addTopRatedSongs(), 0);
    EXPECT_TRUE(runMainUntil([&] { return recorder->count("ssNoMostPlayed") == 1 && recorder->count("ssNoTopRated") == 1; }, 2));
    EXPECT_TRUE(link->songsQueue().empty());
}

TEST_F(GuestLinkTest, VoteAddressesCarryPercentEncodedValues) {
    link = ShareMusicServerInfo::init();
    EXPECT_EQ(link->currentPlaylistRequestURL(), "");  // no DJ yet
    link->setServer(djAt(4567));
    // The identifier and the hash contain characters that would end or split a query value, so an
    // unencoded one would change the address's meaning.
    MediaItem::setDeviceUniqueIdentifier("my device&1");
    auto item = MediaItem::init();
    item->setFileHash("a&b=c d");
    // A space becomes %20 and not a plus sign, "&" becomes %26 and "=" becomes %3D. Rating 1 is a
    // like and 2 a dislike; another number, such as 7, leaves the rating's value empty.
    struct Case {
        int rating;
        std::string url;
    } cases[] = {
        {1, "http://127.0.0.2:4567/submitRating?itemHash=a%26b%3Dc%20d&udid=my%20device%261&rating=like"},
        {2, "http://127.0.0.2:4567/submitRating?itemHash=a%26b%3Dc%20d&udid=my%20device%261&rating=dislike"},
        {7, "http://127.0.0.2:4567/submitRating?itemHash=a%26b%3Dc%20d&udid=my%20device%261&rating="},
    };
    for (auto& c : cases) EXPECT_EQ(link->urlStringForRatingSong(*item, c.rating), c.url);
    EXPECT_EQ(link->currentPlaylistRequestURL(), "http://127.0.0.2:4567/currentPlaylist");
    // A DJ without an IPv4 address cannot be asked anything.
    link->setServer(djAt(4567, "fe80::1"));
    // An empty address stands for "no request possible", the same answer as before a DJ was
    // chosen.
    EXPECT_EQ(link->submitSongRequestURL(), "");
}

namespace {
// Collects what a playlist request reports. The two overloads differ by their second argument: a
// text is an error and ends the request, a track is one more song and does not.
struct PlaylistOutcome : PlaylistRequestDelegate {
    void playlistRequest(PlaylistRequest&, const std::string& e) override {
        error = e;
        ended = true;
    }
    void playlistRequest(PlaylistRequest&, const MediaItemPtr& item) override { added.push_back(item); }
    void playlistRequestLoaded(PlaylistRequest& r) override {
        // The final list is kept apart from the songs reported one by one, so a test can check
        // that both have the same number.
        items = r.receivedMediaItems();
        ended = true;
    }
    bool ended = false;
    std::string error;
    std::vector<MediaItemPtr> added, items;
};

// The request is started on another thread, which is joined before the main loop runs and delivers
// the answers. After 15 seconds without an end the outcome is returned as it is, with "ended"
// false and no error, so callers also have to check the items.
std::shared_ptr<PlaylistOutcome> loadPlaylist(const std::string& url) {
    auto outcome = std::make_shared<PlaylistOutcome>();
    std::thread([url, outcome] { PlaylistRequest::initWithUrlString(url, outcome); }).join();
    runMainUntil([&] { return outcome->ended; }, 15);
    return outcome;
}
}  // namespace

TEST_F(GuestLinkTest, TheDjsPlaylistAndALike) {
    // The second title contains an ampersand, which must come through the playlist's XML as a
    // plain character.
    PartyDjFixture dj({"--track", "DJ Tune", "--track", "Second & Last"});
    ASSERT_TRUE(dj.running());
    link = ShareMusicServerInfo::init();
    link->setServer(djAt(dj.port()));
    auto outcome = loadPlaylist(link->currentPlaylistRequestURL());
    ASSERT_TRUE(outcome->error.empty()) << outcome->error;
    ASSERT_EQ(outcome->items.size(), 2u);
    EXPECT_EQ(outcome->added.size(), 2u);
    EXPECT_EQ(outcome->items[1]->title(), "Second & Last");
    EXPECT_EQ(playlistAddedByText(*outcome->items[0]), "Added by the party DJ");
    // Taken before the vote, so the like found afterwards can only come from the vote.
    EXPECT_FALSE(outcome->items[0]->likedByUDID(kGuestDeviceId));
    EXPECT_EQ(playlistSongCountText(outcome->items.size()), "2 songs");

    // The vote's answer is the playlist as it now stands.
    auto voted = loadPlaylist(link->urlStringForRatingSong(*outcome->items[0], 1));
    ASSERT_EQ(voted->items.size(), 2u);
    EXPECT_TRUE(voted->items[0]->likedByUDID(kGuestDeviceId));
    EXPECT_EQ(voted->items[0]->partyLikesDispString(), "1 request");
    // The other song must stay without a like, which shows that the vote reached the song named by
    // its hash.
    EXPECT_FALSE(voted->items[1]->likedByUDID(kGuestDeviceId));

    dj.kill();
    auto failed = loadPlaylist(link->currentPlaylistRequestURL());
    // An ended request with an error shows that the failure was reported, not that the wait ran
    // out.
    EXPECT_TRUE(failed->ended);
    EXPECT_FALSE(failed->error.empty());
}

// A DJ's title is a peer's text for the guest: cut to a sane length before the list shows it.
TEST_F(GuestLinkTest, TheDjsLongTitlesAreCutForTheList) {
    PartyDjFixture dj({"--track", std::string(5000, 't')});
    ASSERT_TRUE(dj.running());
    link = ShareMusicServerInfo::init();
    link->setServer(djAt(dj.port()));
    auto outcome = loadPlaylist(link->currentPlaylistRequestURL());
    ASSERT_TRUE(outcome->error.empty()) << outcome->error;
    ASSERT_EQ(outcome->items.size(), 1u);
    // The title is made of one-byte characters, so the character limit is also the expected length
    // in bytes.
    EXPECT_EQ(outcome->items[0]->title(), std::string(PartyServerNetService::kMaxPeerTextCharacters, 't'));
}

// One song is spelled out as a word while zero and the rest use digits, so the case of one cannot
// be made by dropping the plural "s".
TEST(PlaylistBrowserTexts, SongCountsAndSubmitters) {
    struct Case {
        size_t count;
        const char* text;
    } cases[] = {{0, "0 songs"}, {1, "One song"}, {2, "2 songs"}, {3, "3 songs"}};
    for (auto& c : cases) EXPECT_EQ(playlistSongCountText(c.count), c.text);
    auto item = MediaItem::init();
    // Without a user name the song is put down to the DJ; a name replaces that text, as the next
    // lines check.
    EXPECT_EQ(playlistAddedByText(*item), "Added by the party DJ");
    item->setUserName("Bob");
    EXPECT_EQ(playlistAddedByText(*item), "Added by Bob");
}

TEST(PartyServerBrowserTest, ListsResolvedPartiesButNeverThisMachinesOwn) {
    TempDir registry;
    // Set before the browser is created, so that it looks in this test's folder and not at parties
    // announced elsewhere on the machine.
    setenv("QV_SERVICE_REGISTRY", registry.path().c_str(), 1);
    platform::LoopbackServiceRegistry writer(registry.path());
    auto record = [](const std::string& name, const std::string& host) {
        platform::ServiceRecord r;
        r.name = name;
        r.type = "_kvr_wfp._tcp.";
        r.domain = "local.";
        r.host = host;
        r.port = 4000;
        return r;
    };
    auto own = record("My Own Party", "127.0.0.1");
    auto other = record("Friday Party", "127.0.0.2");
    // This service has another type, so it must not be found at all, while the machine's own party
    // is found and then left out of the list.
    auto headphones = record("Headphones", "127.0.0.4");
    headphones.type = "_kelvora-earphone._tcp.";
    for (auto& r : {own, other, headphones}) {
        // Each record carries this process's id, which belongs to a living process for as long as
        // the test runs. The temporary stream closes at once, so the browser reads whole records.
        std::ofstream(writer.pathForRecord(r)) << platform::LoopbackServiceRegistry::formatRecord(r, long(getpid()));
    }
    auto browser = PartyServerBrowser::init();
    // The vector's address also serves as the observer's key, and the handler writes to it by
    // reference, so the observer is removed before the test ends.
    std::vector<bool> moreComing;
    platform::NotificationCenter::defaultCenter().addObserver(
        &moreComing, "partyServerListUpdated", browser.get(),
        [&](const platform::Notification& n) { moreComing.push_back(n.info("partyServerMoreComing")->boolOr(false)); });
    browser->start();
    EXPECT_TRUE(browser->browserStarted());
    ASSERT_TRUE(runMainUntil([&] { return !browser->services().empty(); }, 5));
    runMainUntil([] { return false; }, 0.5);  // time for the own party to resolve as well
    ASSERT_EQ(browser->services().size(), 1u);
    EXPECT_EQ(browser->services()[0].name, "Friday Party");
    // Two were found, the own party and the other one, but only the other is offered: the own
    // party was seen and left out on purpose.
    EXPECT_EQ(browser->foundServices().size(), 2u);
    // A party that ends leaves the list.
    std::remove(writer.pathForRecord(other).c_str());
    ASSERT_TRUE(runMainUntil([&] { return browser->services().empty(); }, 5));
    browser->stop();
    runMainUntil([] { return false; }, 0.1);
    EXPECT_FALSE(browser->browserStarted());
    // Stops the test when no update came, because front() and back() need at least one element.
    ASSERT_FALSE(moreComing.empty());
    // The first update announces that more will follow and the last one that none will, so a
    // screen knows when the list has settled.
    EXPECT_TRUE(moreComing.front());
    EXPECT_FALSE(moreComing.back());
    platform::NotificationCenter::defaultCenter().removeObserver(&moreComing);
    // The variable belongs to the whole process, so it is removed to keep later tests away from
    // this folder.
    unsetenv("QV_SERVICE_REGISTRY");
}
