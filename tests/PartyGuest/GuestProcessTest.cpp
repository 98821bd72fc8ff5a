// The built application joined to a party as a guest (--party-guest), as a user runs it: it finds
// the DJ through the loopback registry, sends the music library's songs one at a time, shows
// the DJ's playlist, and says what went wrong when the DJ is gone.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "PartyDjFixture.h"
#include "tests/support/TestSupport.h"

using namespace qvtest;

namespace {

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }

std::vector<std::string> lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

struct GuestRun {
    int status = -1;
    std::string output;
};

GuestRun runGuest(const std::string& registry, const std::string& music, const std::string& extra = "") {
    TempDir docs;
    GuestRun run;
    run.status = runCommand("QV_SERVICE_REGISTRY='" + registry + "' QUORVANE_MUSIC_FOLDER='" + music +
                                "' QUORVANE_NULL_AUDIO=1 timeout 240 '" + app() + "' --documents '" + docs.path() +
                                "' --party-guest Alice " + extra + " 2>&1",
                            &run.output);
    return run;
}

// A guest whose music library holds one song, a tone of the given seconds, sending it to the DJ.
GuestRun runGuestWithOneSong(const PartyDjFixture& dj, int seconds) {
    TempDir music;
    if (runCommand("sox -n -r 44100 -c 2 -b 16 '" + music.file("track1.wav") + "' synth " + std::to_string(seconds) +
                   " sine 330") != 0)
        return {};
    return runGuest(dj.registry(), music.path());
}

}  // namespace

// A guest run on a machine where no service directory answers (no avahi-daemon) says at once that
// it cannot search for parties, and why, and exits 1: it used to wait out its 30 s search and
// then say that no party was found.
TEST(GuestProcess, WithoutAServiceDirectoryItSaysItCannotSearch) {
    TempDir docs, music;
    std::string out;
    int status = runCommand(NoServiceDirectory::shellAssignments() + " QUORVANE_MUSIC_FOLDER='" + music.path() +
                                "' QUORVANE_NULL_AUDIO=1 timeout 60 '" + app() + "' --documents '" + docs.path() +
                                "' --party-guest Alice 2>&1",
                            &out);
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(lines(out, "party: "), std::vector<std::string>{"party: cannot search for parties: The local network's "
                                                              "service directory (avahi-daemon) is not running."})
        << out;
}

// With the one-machine registry a DJ on 127.0.0.1 is at an address the guest takes for its own,
// and passed over: the guest's line says so and what to give the DJ instead.
TEST(GuestProcess, ADjOnTheGuestsOwnAddressIsNamedWhenNoPartyIsFound) {
    if (!haveProgram("python3")) GTEST_SKIP() << "python3 missing";
    PartyDjFixture dj({"--host", "127.0.0.1"});
    ASSERT_TRUE(dj.running());
    TempDir music;
    GuestRun run = runGuest(dj.registry(), music.path(), "--seconds 4");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(lines(run.output, "party: "),
              std::vector<std::string>{"party: no party found: \"Fixture Party\" at http://127.0.0.1:" + std::to_string(dj.port()) +
                                       " listens on an address of this machine, which a guest takes for its own party and"
                                       " passes over; start the DJ with --party-address on another loopback address, such as"
                                       " 127.0.0.2"})
        << run.output;
    EXPECT_TRUE(dj.requests().empty()) << "the guest asked the DJ nothing";
}

TEST(GuestProcess, SendsThreeSongsOneAtATimeAndShowsThePlaylist) {
    if (!haveProgram("python3") || !haveProgram("sox")) GTEST_SKIP() << "python3 or sox missing";
    PartyDjFixture dj;
    ASSERT_TRUE(dj.running());
    TempDir music;
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(runCommand("sox -n -r 44100 -c 2 -b 16 '" + music.file("track" + std::to_string(i) + ".wav") +
                             "' synth 2 sine 330"), 0);
    GuestRun run = runGuest(dj.registry(), music.path());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(lines(run.output, "party: found").size(), 1u) << run.output;
    EXPECT_EQ(lines(run.output, "song "), (std::vector<std::string>{
                                                "song added: \"track1\"", "song added: \"track2\"", "song added: \"track3\"",
                                                "song started: \"track1\"", "song done: \"track1\"",
                                                "song started: \"track2\"", "song done: \"track2\"",
                                                "song started: \"track3\"", "song done: \"track3\""}))
        << run.output;
    EXPECT_EQ(lines(run.output, "queue done"), std::vector<std::string>{"queue done: 3 of 3 songs sent"});
    EXPECT_EQ(lines(run.output, "playlist:"), std::vector<std::string>{"playlist: 3 songs"}) << run.output;
    auto items = lines(run.output, "playlist item:");
    ASSERT_EQ(items.size(), 3u);
    for (auto& item : items) EXPECT_NE(item.find("| Added by Alice | 1 request"), std::string::npos) << item;
}

// A music folder holding, beside a song, an MP4 of atoms nested 60,000 deep (a tag library reading
// it recurses once a level and overflowed the guest's stack): the guest reads no tag of that
// file, saying why, says the file cannot be sent, sends the song and ends with the status of a
// run that could not send every song.
TEST(GuestProcess, AFileOfAtomsNestedPastAnyRealFileIsRefusedAndTheRestSent) {
    if (!haveProgram("python3") || !haveProgram("sox")) GTEST_SKIP() << "python3 or sox missing";
    PartyDjFixture dj;
    ASSERT_TRUE(dj.running());
    TempDir music;
    ASSERT_EQ(runCommand("sox -n -r 44100 -c 2 -b 16 '" + music.file("track1.wav") + "' synth 2 sine 330"), 0);
    ASSERT_EQ(runCommand("/usr/bin/python3 -c 'import struct, sys; sys.path.insert(0, sys.argv[1]); import hostile_audio as h\n"
                         "deep = h.nested(60000, lambda inner: struct.pack(\">I\", inner + 8) + b\"moov\")\n"
                         "open(sys.argv[2], \"wb\").write(h.atom(b\"ftyp\", b\"M4A \\0\\0\\0\\0M4A isom\") + deep)' '" QV_SOURCE_DIR
                         "/tests/tools' '" + music.file("deep.m4a") + "'"),
              0);
    GuestRun run = runGuest(dj.registry(), music.path());
    EXPECT_EQ(run.status, 1) << run.output;  // as any run that could not send every song ends
    EXPECT_EQ(run.output.find("AddressSanitizer"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("the tags of \"deep.m4a\" are not read: its MP4 atoms nest more than 16 deep"), std::string::npos)
        << run.output;
    EXPECT_EQ(lines(run.output, "song failed"), std::vector<std::string>{"song failed (type 1): \"deep\" Missing audio data"})
        << run.output;
    EXPECT_EQ(lines(run.output, "queue done"), std::vector<std::string>{"queue done: 1 of 2 songs sent"}) << run.output;
    EXPECT_EQ(lines(run.output, "playlist item:").size(), 1u) << run.output;
}

// A DJ at screen scale 3 asks for a loudness image no package carries (a package holds the one
// of scale 1 or 2): every song failed with "Failed to package song". The guest renders at the
// nearest scale a package carries, 2, and the song reaches the DJ with its ".l@2x.png" in the
// package (read with unzip).
TEST(GuestProcess, ADjAtScaleThreeGetsItsSongsAtScaleTwo) {
    if (!haveProgram("python3") || !haveProgram("sox") || !haveProgram("unzip")) GTEST_SKIP() << "python3, sox or unzip missing";
    PartyDjFixture dj({"--scale", "3"});
    ASSERT_TRUE(dj.running());
    GuestRun run = runGuestWithOneSong(dj, 2);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(lines(run.output, "party: DJ takes songs"),
              std::vector<std::string>{"party: DJ takes songs: yes (scale 2, loudness image {320, 45})"})
        << run.output;
    EXPECT_EQ(lines(run.output, "queue done"), std::vector<std::string>{"queue done: 1 of 1 songs sent"}) << run.output;
    std::string entries;
    ASSERT_EQ(runCommand("cd '" + dj.storeFolder() + "' && for z in *.zip; do unzip -Z1 \"$z\"; done", &entries), 0);
    EXPECT_NE(entries.find(".l@2x.png"), std::string::npos) << entries;
    EXPECT_NE(entries.find("mediaItem.xml"), std::string::npos) << entries;
}

// A DJ's playlist longer than a guest reads (5000 songs) is shown from its start, and the guest
// says that it shows the first 5000 only; one of exactly 5000 is shown whole, without a word.
TEST(GuestProcess, APlaylistLongerThanTheGuestReadsIsSaidToBeShownFromItsStart) {
    if (!haveProgram("python3")) GTEST_SKIP() << "python3 missing";
    struct Case {
        const char* tracks;
        const char* line;
    } cases[] = {
        {"5001", "playlist: 5000 songs (the first 5000 of the DJ's playlist; the rest are not shown)"},
        {"5000", "playlist: 5000 songs"},
    };
    TempDir music;  // no songs to send
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tracks);
        PartyDjFixture dj({"--many-tracks", c.tracks});
        ASSERT_TRUE(dj.running());
        GuestRun run = runGuest(dj.registry(), music.path());
        EXPECT_EQ(run.status, 0) << run.output.substr(0, 4000);
        EXPECT_EQ(lines(run.output, "playlist:"), std::vector<std::string>{c.line}) << run.output.substr(0, 4000);
        auto items = lines(run.output, "playlist item:");
        ASSERT_EQ(items.size(), 5000u);
        EXPECT_EQ(items.front().rfind("playlist item: \"DJ track 1\" - ", 0), 0u) << items.front();
        EXPECT_EQ(items.back().rfind("playlist item: \"DJ track 5000\" - ", 0), 0u) << items.back();
    }
}

TEST(GuestProcess, ADjThatCannotBeReachedEndsTheRunWithTheDisconnectionAlert) {
    if (!haveProgram("python3")) GTEST_SKIP() << "python3 missing";
    TempDir music;
    PartyDjFixture dj;
    ASSERT_TRUE(dj.running());
    std::string registry = dj.registry();
    // The DJ's device goes away without withdrawing its party: its entry stays, with the
    // fixture's process id replaced by this one's so the entry does not count as stale.
    dj.kill();
    ASSERT_EQ(runCommand("cd '" + registry + "' && for f in *.json; do sed -i 's/\"pid\": [0-9]*/\"pid\": " +
                         std::to_string(getpid()) + "/' \"$f\"; done"), 0);
    GuestRun run = runGuest(registry, music.path());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(lines(run.output, "party: cannot reach the DJ").size(), 1u) << run.output;
    EXPECT_EQ(lines(run.output, "alert:"), std::vector<std::string>{"alert: WiFi Party: The connection with the DJ has failed."})
        << run.output;
}

// The real window (iPhone) under Xvfb, driven with xdotool: the home menu's share-music row, "Get
// Started", the party found, "Add a Song", the first song of the picker; the DJ receives it and
// the song screen lists it as added, with its check mark. The DJ holds its server information back until the song is
// picked, as a quick user beats its answer: the song is imported with the device's own image size.
// On a quick machine the song may reach the DJ before the guest has even asked for that
// information (asked 1 s after the party is picked): the session waits for both requests, in
// whichever order they come.
TEST(GuestProcess, TheGuestScreensInTheRealWindow) {
    if (!haveProgram("xvfb-run") || !haveProgram("xdotool") || !haveProgram("python3") || !haveProgram("sox"))
        GTEST_SKIP() << "xvfb-run, xdotool, python3 or sox missing";
    TempDir music, work;
    std::string gate = work.file("info-gate");
    PartyDjFixture dj({"--name", "Window Party", "--hold-info", gate});
    ASSERT_TRUE(dj.running());
    ASSERT_EQ(runCommand("sox -n -r 44100 -c 2 -b 16 '" + music.file("song1.wav") + "' synth 2 sine 330"), 0);
    std::string png = work.file("screen.png");
    std::ostringstream script;
    script << "export QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0 QV_SERVICE_REGISTRY='"
           << dj.registry() << "' QUORVANE_MUSIC_FOLDER='" << music.path() << "'\n"
           << "source '" << QV_SOURCE_DIR << "/tests/tools/ink_wait.sh'\n"
           << "LOG='" << work.file("app.log") << "'\n"
           << "launch '" << app() << "' --iphone --documents '" << work.file("docs") << "' --screenshot '" << png
           << "' --screenshot-delay 300\nwaitscreen StartupView\n"
           << "tap 100 90\nwaitscreen SendStartupVC\n"          // the home menu's first row: share music
           << "tap 160 386\nwaitscreen SendDevicePickerVC\n"    // "Get Started"
           << "waitpixels 300 165 255 255 255\n"                  // the party found: its row
           << "tap 160 165\nwaitscreen SendPickSongsVC\n"       // the party
           << "tap 80 92\nwaitscreen MPMediaPickerController\n" // "Add a Song"
           << "tap 100 86\nwaitscreen SendPickSongsVC\n"        // the picker's first song, under its one bar
           << "touch '" << gate << "'\n"                          // the DJ answers its server information now
           // The DJ has it: the song is imported, packed and sent first, which is work, not a screen.
           << "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitfile '" << dj.storeFolder() << "/*.zip'\n"
           << "waitline '" << dj.requestLog() << "' '^GET /serverInfo'\n"
           // The DJ's answer has reached the guest, which then lets go of the song's files.
           << "_sentfilesgone() { [ -z \"$(ls -A '" << work.file("docs") << "/tracks' 2>/dev/null)\" ]; }\n"
           << "waitfor 'the files of the sent song deleted' _sentfilesgone\n"
           << "waitpixels 300 300 30 30 35 300 200 255 255 255\n"
           // The song the DJ accepted shows its check mark at the row's right end, over the
           // row's progress background.
           << "waitink 'check mark of the sent song' 286 100 318 300 40 65 115 75 105 155 '$count -ge 15'\n"
           << "screenshot\n";
    std::string out;
    auto asked = [&dj] {
        std::string text = "\n--- the DJ's requests:\n";
        for (const auto& r : dj.requests()) text += r + "\n";
        return text;
    };
    ASSERT_EQ(runWindowSession(script.str(), work.file("run.sh"), &out), 0) << out << asked();
    // The one song, and the server information asked for (again, when a busy machine made the
    // guest give up waiting for the held answer); nothing else.
    auto requests = dj.requests();
    size_t songs = 0, infos = 0;
    for (const auto& r : requests) {
        songs += r == "POST /submitSong zipFile,audioFile";
        infos += r == "GET /serverInfo";
    }
    EXPECT_EQ(songs, 1u) << asked();
    EXPECT_GE(infos, 1u) << asked();
    EXPECT_EQ(songs + infos, requests.size()) << asked();
    // Imported once: the guest keeps nothing of a song the DJ has, and an import that failed (and
    // was tried again) would have left its files behind.
    std::string left;
    runCommand("ls -A '" + work.file("docs") + "/tracks' 2>&1", &left);
    EXPECT_EQ(left, "");
    // The song screen's dark background, and the white row of the song that was sent.
    std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::string pixels;
    ASSERT_EQ(runCommand(python + " -c \"from PIL import Image; im = Image.open('" + png +
                             "').convert('RGB'); print(*im.getpixel((300, 300)), *im.getpixel((300, 200)))\"",
                         &pixels), 0) << pixels;
    std::istringstream in(pixels);
    std::vector<int> v;
    for (int n; in >> n;) v.push_back(n);
    ASSERT_EQ(v.size(), 6u) << pixels;
    EXPECT_NEAR(v[0], 30, 3);
    EXPECT_NEAR(v[1], 30, 3);
    EXPECT_NEAR(v[2], 35, 3);
    EXPECT_EQ(v[3] + v[4] + v[5], 3 * 255);
}

// Two processes of the application on one machine: a DJ serving a party on 127.0.0.2 and a guest
// that finds it through the loopback registry and sends three songs; the DJ's library then holds
// them, analysed, in "WiFi Party" (read back with plistutil).
TEST(GuestProcess, AGuestSendsThreeSongsToADjProcess) {
    if (!haveProgram("sox") || !haveProgram("plistutil")) GTEST_SKIP() << "sox or plistutil missing";
    TempDir registry, djDocs, music, work;
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(runCommand("sox -n -r 44100 -c 2 -b 16 '" + music.file("track" + std::to_string(i) + ".wav") +
                             "' synth 3 sine " + std::to_string(220 * i)), 0);
    std::string pidFile = work.file("dj.pid"), djLog = work.file("dj.log");
    ASSERT_EQ(runCommand("QV_SERVICE_REGISTRY='" + registry.path() + "' QUORVANE_NULL_AUDIO=1 '" + app() +
                         "' --headless --party 'Loopback Party' --party-address 127.0.0.2 --documents '" + djDocs.path() +
                         "' --seconds 600 > '" + djLog + "' 2>&1 & echo $! > '" + pidFile + "'"), 0);
    std::string pidText;
    runCommand("cat '" + pidFile + "'", &pidText);
    pid_t dj = pid_t(std::atol(pidText.c_str()));
    ASSERT_GT(dj, 0);
    // The party is published once the DJ has started (which a busy machine may take a while over).
    std::string listing;
    for (int i = 0; i < 1200 && listing.find(".json") == std::string::npos; ++i) {
        listing.clear();
        runCommand("ls '" + registry.path() + "'", &listing);
        usleep(100000);
    }
    if (listing.find(".json") == std::string::npos) {
        kill(dj, SIGTERM);
        FAIL() << "the DJ published no party within 120 s:\n" << readFile(djLog);
    }
    GuestRun run = runGuest(registry.path(), music.path());
    kill(dj, SIGTERM);
    // Its library is read once it has ended (saving it may take a busy machine a while).
    runCommand("for i in $(seq 600); do kill -0 " + std::to_string(dj) + " 2>/dev/null || exit 0; sleep 0.1; done");
    EXPECT_EQ(run.status, 0) << run.output << "\n--- the DJ:\n" << readFile(djLog);
    EXPECT_EQ(lines(run.output, "song done").size(), 3u) << run.output;
    EXPECT_EQ(lines(run.output, "queue done"), std::vector<std::string>{"queue done: 3 of 3 songs sent"});
    // The DJ's library: three tracks from Alice, each with its images, in the party playlist.
    std::string xml;
    ASSERT_EQ(runCommand("plistutil -i '" + djDocs.path() + "/playlists.bin' -f xml", &xml), 0);
    size_t from = 0;
    int fromAlice = 0;
    while ((from = xml.find("<string>Alice</string>", from)) != std::string::npos) {
        ++fromAlice;
        ++from;
    }
    EXPECT_EQ(fromAlice, 3) << xml.substr(0, 4000);
    EXPECT_NE(xml.find("<string>WiFi Party</string>"), std::string::npos);
    std::string strips;
    runCommand("ls '" + djDocs.path() + "/tracks' | grep -c '\\.si\\.png$'", &strips);
    EXPECT_GE(std::atoi(strips.c_str()), 3);
    // The guest's songs (WAVE files without tags) were exported as Apple M4A: each ".m4a" the DJ
    // stored is AAC in an MPEG-4 container, as ffprobe reads it, not WAVE bytes under that name.
    if (haveProgram("ffprobe")) {
        std::string m4a;
        runCommand("for f in '" + djDocs.path() + "'/tracks/*.m4a; do ffprobe -v error -select_streams a:0 -show_entries "
                   "format=format_name:stream=codec_name -of default=nw=1:nk=1 \"$f\" | tr '\\n' ' '; echo; done", &m4a);
        std::vector<std::string> kinds = lines(m4a, "");
        EXPECT_EQ(kinds.size(), 3u) << m4a;
        for (const std::string& k : kinds) EXPECT_EQ(k, "aac mov,mp4,m4a,3gp,3g2,mj2 ") << m4a;
    }
    // What the guest saw of the DJ's playlist holds the three songs, each asked for once.
    int mine = 0;
    for (auto& item : lines(run.output, "playlist item:")) mine += item.find("| Added by Alice | 1 request") != std::string::npos;
    EXPECT_EQ(mine, 3) << run.output;
}

// A hostile DJ answering with 300,000 nested elements (2 MB, under the reply cap): the guest
// refuses the document with a clear message and exits 1, whichever of its requests got it; the
// process neither crashes nor leaves a sanitizer report.
TEST(GuestProcess, ADjAnsweringDeeplyNestedXmlIsRefusedWithAMessage) {
    if (!haveProgram("python3") || !haveProgram("sox")) GTEST_SKIP() << "python3 or sox missing";
    struct Case {
        const char* route;
        const char* depth;  // a song's reply is capped at 1 MiB: it nests as deep as fits
        const char* line;   // the guest's line that says what happened
    } cases[] = {
        {"serverInfo", "300000", "party: cannot reach the DJ: XML error at line 2, column "},
        {"currentPlaylist", "300000", "playlist: Failed to load playlist (XML error at line 2, column "},
        {"submitSong", "120000", "song failed (type "},
    };
    TempDir music;
    ASSERT_EQ(runCommand("sox -n -r 44100 -c 2 -b 16 '" + music.file("track1.wav") + "' synth 1 sine 330"), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        PartyDjFixture dj({"--nested", c.route, "--depth", c.depth});
        ASSERT_TRUE(dj.running());
        GuestRun run = runGuest(dj.registry(), music.path());
        EXPECT_EQ(run.status, 1) << run.output;
        auto said = lines(run.output, c.line);
        ASSERT_EQ(said.size(), 1u) << run.output;
        if (std::string(c.route) != "submitSong")
            EXPECT_NE(said[0].find("elements nested deeper than 256 levels"), std::string::npos) << said[0];
        else
            EXPECT_NE(said[0].find("Invalid DJ response"), std::string::npos) << said[0];
        EXPECT_EQ(run.output.find("AddressSanitizer"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("runtime error"), std::string::npos) << run.output;
    }
}

// A DJ answering three million empty elements side by side (12 MB, under the reply cap) raised a
// guest's memory to 848 MiB: a document of more elements than a reply may hold is refused with a
// message, whichever request got it, and the guest exits 1 without a sanitizer report.
TEST(GuestProcess, ADjAnsweringMillionsOfEmptyElementsIsRefusedWithAMessage) {
    if (!haveProgram("python3") || !haveProgram("sox")) GTEST_SKIP() << "python3 or sox missing";
    struct Case {
        const char* route;
        const char* line;
    } cases[] = {
        {"serverInfo", "party: cannot reach the DJ: The document holds more than "},
        {"currentPlaylist", "playlist: Failed to load playlist (The document holds more than "},
    };
    TempDir music;
    ASSERT_EQ(runCommand("sox -n -r 44100 -c 2 -b 16 '" + music.file("track1.wav") + "' synth 1 sine 330"), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        PartyDjFixture dj({"--wide", c.route, "--depth", "3000000"});
        ASSERT_TRUE(dj.running());
        GuestRun run = runGuest(dj.registry(), music.path());
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_EQ(lines(run.output, c.line).size(), 1u) << run.output;
        EXPECT_EQ(run.output.find("AddressSanitizer"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("runtime error"), std::string::npos) << run.output;
    }
}

namespace {

// Starts the guest against a DJ that trickles its answer to one route, waits (bounded) until
// that request has reached the DJ, sends the signal and waits at most `bound` seconds for the
// guest to end. Answers the script's report: "ended: STATUS" or "still running".
std::string signalGuestWaitingOn(const PartyDjFixture& dj, const TempDir& music, const TempDir& work,
                                 const std::string& request, int signal, int bound) {
    std::ostringstream script;
    script << "QV_SERVICE_REGISTRY='" << dj.registry() << "' QUORVANE_MUSIC_FOLDER='" << music.path()
           << "' QUORVANE_NULL_AUDIO=1 '" << app() << "' --documents '" << work.file("docs")
           << "' --party-guest Alice > '" << work.file("guest.out") << "' 2>&1 &\npid=$!\n"
           << "for i in $(seq 1800); do grep -q '^" << request << "' '" << dj.requestLog()
           << "' 2>/dev/null && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done\n"
           << "grep -q '^" << request << "' '" << dj.requestLog() << "' || echo 'never asked: " << request << "'\n"
           << "kill -" << signal << " $pid\n"
           << "for i in $(seq " << bound * 10 << "); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done\n"
           << "if kill -0 $pid 2>/dev/null; then echo 'still running'; kill -KILL $pid; wait $pid; exit 0; fi\n"
           << "wait $pid\necho \"ended: $?\"\n";
    std::ofstream(work.file("signal.sh")) << script.str();
    std::string out;
    runCommand("bash '" + work.file("signal.sh") + "'", &out);
    return out + "\n--- the guest:\n" + readFile(work.file("guest.out"));
}

}  // namespace

// A DJ that answers a byte a second, whichever request it trickles: Ctrl-C (and SIGTERM) end the
// guest within 5 s, the request under way cancelled, without a sanitizer report.
TEST(GuestProcess, ASignalEndsAGuestWaitingOnATricklingDjWithinFiveSeconds) {
    if (!haveProgram("python3") || !haveProgram("sox")) GTEST_SKIP() << "python3 or sox missing";
    struct Case {
        const char* route;
        const char* request;  // the line of the DJ's log once the guest waits on it
        int signal;
    } cases[] = {
        {"submitSong", "POST /submitSong", SIGINT},
        {"serverInfo", "GET /serverInfo", SIGTERM},
        {"currentPlaylist", "GET /currentPlaylist", SIGINT},
    };
    TempDir music;
    ASSERT_EQ(runCommand("sox -n -r 44100 -c 2 -b 16 '" + music.file("track1.wav") + "' synth 1 sine 330"), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        PartyDjFixture dj({"--trickle", c.route});
        ASSERT_TRUE(dj.running());
        TempDir work;
        std::string out = signalGuestWaitingOn(dj, music, work, c.request, c.signal, 5);
        EXPECT_EQ(out.find("never asked"), std::string::npos) << out;
        EXPECT_EQ(out.find("still running"), std::string::npos) << out;
        EXPECT_NE(out.find("ended: 1"), std::string::npos) << out;
        EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
        EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    }
}

// The DJ takes the song and then trickles its reply for ever: the guest gives up on it after the
// reply's deadline (tried twice), says so, and ends on its own with status 1 (the run's own
// `timeout 240` would end it otherwise).
TEST(GuestProcess, ADjTricklingItsReplyToASongIsGivenUpOn) {
    if (!haveProgram("python3") || !haveProgram("sox")) GTEST_SKIP() << "python3 or sox missing";
    PartyDjFixture dj({"--trickle", "submitSong"});
    ASSERT_TRUE(dj.running());
    GuestRun run = runGuestWithOneSong(dj, 1);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(lines(run.output, "song failed (type 3): \"track1\" Failed to send song - the DJ did not answer within 30 s"),
              std::vector<std::string>{"song failed (type 3): \"track1\" Failed to send song - the DJ did not answer within 30 s"})
        << run.output;
    EXPECT_EQ(lines(run.output, "queue done"), std::vector<std::string>{"queue done: 0 of 1 songs sent"}) << run.output;
}

// The window's Join WiFi Party with the hostile DJ of 300,000 nested elements: the party picked,
// its server information refused (tried twice), the disconnection alert shown; the application
// goes on, ends with its window (status 0) and leaves no sanitizer report.
TEST(GuestProcess, TheWindowsJoinWiFiPartySurvivesADeeplyNestedDj) {
    if (!haveProgram("xvfb-run") || !haveProgram("xdotool") || !haveProgram("python3") || !haveProgram("sox"))
        GTEST_SKIP() << "xvfb-run, xdotool, python3 or sox missing";
    TempDir music, work;
    PartyDjFixture dj({"--name", "Window Party", "--nested", "serverInfo"});
    ASSERT_TRUE(dj.running());
    ASSERT_EQ(runCommand("sox -n -r 44100 -c 2 -b 16 '" + music.file("song1.wav") + "' synth 2 sine 330"), 0);
    std::ostringstream script;
    script << "export QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0 QV_SERVICE_REGISTRY='"
           << dj.registry() << "' QUORVANE_MUSIC_FOLDER='" << music.path() << "'\n"
           << "LOG='" << work.file("app.log") << "'\n"
           << "launch '" << app() << "' --iphone --seconds 300 --documents '" << work.file("docs") << "'\n"
           << "waitscreen StartupView\n"
           << "tap 100 90\nwaitscreen SendStartupVC\n"          // the home menu's first row: share music
           << "tap 160 386\nwaitscreen SendDevicePickerVC\n"    // "Get Started"
           << "waitpixels 300 165 255 255 255\n"                  // the party found: its row
           << "tap 160 165\nwaitscreen SendPickSongsVC\n"       // the party
           << "waitline '" << dj.requestLog() << "' '^GET /serverInfo'\n"
           // Two refused answers in a row (the second 10 s after the first) make the link fail.
           << "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitscreen 'UIAlertView \"WiFi Party\"'\n"
           << "python3 '" << QV_SOURCE_DIR << "/tests/App/tools/close_window.py' $W\n"
           << "wait $pid\necho \"exit status $?\"\n";
    std::string out;
    ASSERT_EQ(runWindowSession(script.str(), work.file("run.sh"), &out), 0) << out;
    std::string log = readFile(work.file("app.log"));
    EXPECT_NE(out.find("exit status 0"), std::string::npos) << out << log;
    EXPECT_NE(log.find("elements nested deeper than 256 levels"), std::string::npos) << log;
    EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
}

// A song whose first try fails is tried once more at once; the guest used to print "song started"
// for each try alike, which read as one start told twice. The second try is told as such, with
// why the first failed; a song whose tries both fail is told failed once, a song sent at the
// first try is told started once.
TEST(GuestProcess, ASecondTryOfASongIsToldAsOne) {
    if (!haveProgram("python3") || !haveProgram("sox")) GTEST_SKIP() << "python3 or sox missing";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> said;
    } cases[] = {
        {{}, {"song added: \"track1\"", "song started: \"track1\"", "song done: \"track1\""}},
        {{"--reply", "fail"},
         {"song added: \"track1\"", "song started: \"track1\"",
          "song started again: \"track1\" (the first try failed: DJ response: Install failed)",
          "song failed (type 5): \"track1\" DJ response: Install failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "ok" : c.args.back());
        PartyDjFixture dj(c.args);
        ASSERT_TRUE(dj.running());
        GuestRun run = runGuestWithOneSong(dj, 2);
        EXPECT_EQ(lines(run.output, "song "), c.said) << run.output;
    }
}
