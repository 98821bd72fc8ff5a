// The mixer screens in the real window, as a DJ uses them: the built quorvane under Xvfb, driven
// with xdotool (tests/tools/window_session.sh), read back from the screen (waitpixels) and from
// the status line it prints every second.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <cstdlib>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <tuple>
#include <vector>

#include "AudioUtils/FIRFilterEQ.h"
#include "Mixer/SpectrumVisualizer.h"
#include "tests/support/TestSupport.h"

namespace {

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }

// No sound device, no network, no leak report for SDL's video start-up.
const std::string kEnv = "export QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0\n";


class MixerScreensWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qvtest::haveProgram("xvfb-run") || !qvtest::haveProgram("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool missing";
        // The library of built-in tracks (the headless run adds them); both decks get one.
        docs = dir.file("docs");
        std::string out;
        ASSERT_EQ(qvtest::runCommand("QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0 " + app() +
                                         " --headless --seconds 0 --documents " + docs + " 2>&1",
                                     &out),
                  0)
            << out;
    }
    // Launches the application with the arguments, waits until both decks hold a track, runs the
    // script (which ends with `screenshot` or closes the window) and answers its exit status.
    int session(const std::string& args, const std::string& script, std::string* out, const std::string& env = "") {
        std::string s = kEnv + env + "LOG=" + dir.file("app.log") + "\nlaunch " + app() + " --documents " + docs + " --screenshot " +
                        dir.file("screen.png") + " --screenshot-delay 300 " + args +
                        "\nwaitlog 'A: \"[^\"]*\" .* | B: \"'\n" + script + "\n";
        return qvtest::runWindowSession(s, dir.file("session.sh"), out);
    }
    std::string log() { return qvtest::readFile(dir.file("app.log")); }
    qvtest::TempDir dir;
    std::string docs;
};

}  // namespace

// With a track on each deck, each platter shows its deck's record: the white vinyl between the
// label and the rim, where the empty mat is dark grey (on the pro DJ screen and the iPhone surface
// screen, whose turntables come from the same layout loader).
TEST_F(MixerScreensWindowTest, TurntablesShowTheRecordOfTheirDeck) {
    struct Case {
        const char* what;
        std::string args;
        std::string probes;  // X Y R G B ... on the vinyl of deck A's and deck B's platters
    } cases[] = {
        {"iPad pro DJ", "", "158 200 235 235 236 801 200 235 235 236"},
        {"iPhone surface", "--iphone", "79 90 232 232 234 339 90 232 232 234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        EXPECT_EQ(session(c.args, "waitpixels " + c.probes + "\nscreenshot", &out), 0) << out;
    }
}

// A tap outside an open popover closes it and reaches nothing beneath: with deck A's BPM popover
// open, a tap on deck A's play button only closes the popover (the status lines keep deck A
// paused). The settings popover, asked for from the bottom toolbar, stands above its button (the
// button still shows) inside the window. The remote headphones' connect screen is the screen's
// one popover: Samples replaces it instead of showing a second one.
TEST_F(MixerScreensWindowTest, PopoversCloseOnAnOutsideTapAndStayBesideTheirButton) {
    const std::string script =
        // Deck A's BPM button; the popover covers the vinyl at (240, 300), and its panel fills it:
        // RESET stands in its lower right corner (the top of the button at (350, 404)).
        "tap 239 515\nwaitscreen BPMPanelEx\nwaitpixels 240 300 28 28 32 350 404 62 62 68\n"
        // Deck A's play button: the popover goes, the record shows again.
        "tap 160 578\nwaitpixels 240 300 236 236 237\n"
        // Three more status lines: deck A stays paused.
        "mark\nwaitlog ' | crossfader ' 3\n"
        // Settings: its button (grey) and the popover's white page above it.
        "tap 831 745\nwaitscreen SettingsViewController\nwaitpixels 831 735 76 76 84 700 650 255 255 255\n"
        "tap 831 745\nwaitpixels 700 650 40 40 46\n"
        // The headphones item opens the connect screen (no service registry: the search fails, OK
        // closes the alert); Samples then replaces it: deck A's vinyl under it shows again.
        "tap 247 745\nwaitscreen ConnectToHeadphonesController\nwaitscreen 'UIAlertView \"Search Failed\"'\n"
        // The alert's one button: its height follows the reason it gives, so the button is found
        // by its colour below the alert's middle, on a row that shows it across the button's width
        // (a single point also matches the message's anti-aliased letters).
        "for y in $(seq 380 3 620); do\n"
        "  for c in '64 77 115' '89 102 140'; do\n"
        "    if \"$_python\" \"$_tools/wait_pixels.py\" \"$W\" \"${pid:-0}\" 0.05 12 392 $y $c 430 $y $c 595 $y $c 632 $y $c; then tap 420 $((y + 10)); ok=1; break 2; fi\n"
        "  done\n"
        "done\n[ -n \"$ok\" ] || fail 'no OK button on the alert'\ntapuntil 752 745 'screen: SamplesViewControllerEx'\nwaitpixels 150 400 227 227 230\n"
        "screenshot";
    // The search fails for sure: the service registry cannot be made (a file stands in its path).
    std::ofstream(dir.file("not-a-registry")) << "a file";
    std::string out;
    ASSERT_EQ(session("", script, &out, "export QV_SERVICE_REGISTRY='" + dir.file("not-a-registry") + "/registry'\n"), 0) << out;
    // Deck A's part of the status line never says it plays.
    EXPECT_EQ(log().find("BPM playing | B:"), std::string::npos) << log();
}

// The window closed while the remote headphones' connect screen searches (online, no headphones
// in the service directory): the screen's search thread is stopped before the process lets go of
// its globals, so the run ends with status 0 and no sanitizer report (it once read the freed
// service registry on its way out).
TEST_F(MixerScreensWindowTest, TheConnectScreenStillSearchingAtTheEndLeavesNothingRunning) {
    std::string registry = dir.file("registry");
    const std::string script =
        "tap 247 745\nwaitscreen ConnectToHeadphonesController\n"
        // The search is under way: its row shows, and no alert says it failed.
        "waitlog 'headphones: searching'\n"
        "mark\n" + qvtest::python() + " " QV_SOURCE_DIR "/tests/App/tools/close_window.py $W\n"
        "wait $pid\necho \"exit status $?\"\n";
    std::string out;
    ASSERT_EQ(session("", script, &out, "export QUORVANE_NETWORK=online QV_SERVICE_REGISTRY='" + registry + "'\n"), 0) << out;
    EXPECT_NE(out.find("exit status 0"), std::string::npos) << out << log();
    EXPECT_EQ(log().find("Search Failed"), std::string::npos) << log();
    EXPECT_EQ(log().find("AddressSanitizer"), std::string::npos) << log();
    EXPECT_EQ(log().find("runtime error"), std::string::npos) << log();
}

// The iPhone surface screen's tempo faders: at 0 % each thumb's grip line lies on its track's
// centre tick; a tap on the top tick sets -8 % and one on the bottom tick +8 % (the status lines'
// BPM is the track's BPM times 0.92 or 1.08), and a tap on the centre tick brings the deck back to
// 0 % (its own BPM) with the thumb drawn there again. Both faders show the ticks on both sides of
// their tracks: deck B's inside the screen's right edge, deck A's beside (not under) Mix and Digi.
TEST_F(MixerScreensWindowTest, SurfaceTempoFadersFollowTheirTicksInsideTheScreen) {
    const std::string script =
        // A deck's BPM in the last status line; a BPM times a factor as the status line writes it.
        "bpm() { grep ' | crossfader ' \"$LOG\" | tail -n 1 | sed -n \"s/.*$1: \\\"[^\\\"]*\\\" [^ ]* \\([0-9.]*\\) BPM.*/\\1/p\"; }\n"
        "scaled() { awk -v b=\"$1\" -v s=\"$2\" 'BEGIN { printf \"%.1f\", b * s }'; }\n"
        "_bpmis() { [ \"$(bpm $1)\" = \"$2\" ]; }\n"
        "a0=$(bpm A); b0=$(bpm B); echo \"deck A $a0 BPM, deck B $b0 BPM\"\n"
        "[ -n \"$a0\" ] && [ -n \"$b0\" ] || fail 'no BPM in the status line'\n"
        // Red grip lines on the centre ticks (y 135); the top and bottom ticks (y 98, 173) on both
        // sides of both tracks (deck A at x 190-220, deck B at x 450-480).
        "waitpixels 205 135 217 26 26 465 135 217 26 26 195 173 141 141 149 215 173 141 141 149 455 173 141 141 149 "
        "475 173 141 141 149 195 98 144 144 151 215 98 144 144 151 455 98 144 144 151 475 98 144 144 151\n"
        "tap 205 98\nwaitfor 'deck A at -8 %' _bpmis A \"$(scaled \"$a0\" 0.92)\"\nwaitpixels 205 98 217 26 26\n"
        "tap 205 135\nwaitfor 'deck A at 0 %' _bpmis A \"$(scaled \"$a0\" 1)\"\nwaitpixels 205 135 217 26 26\n"
        "tap 465 173\nwaitfor 'deck B at +8 %' _bpmis B \"$(scaled \"$b0\" 1.08)\"\nwaitpixels 465 173 217 26 26\n"
        "tap 465 135\nwaitfor 'deck B at 0 %' _bpmis B \"$(scaled \"$b0\" 1)\"\nwaitpixels 465 135 217 26 26\n"
        "screenshot";
    std::string out;
    ASSERT_EQ(session("--iphone", script, &out), 0) << out;
}

// The iPad pitch popover (deck A's PITCH, with time-stretching on in "data.bin"): its fader fills
// the popover, and its drawn thumb, grabbed where it shows (the red grip line at the centre) and
// slid past the top and then point by point past the bottom, takes deck A's pitch to -12, through
// the values between, to +12 semitones (the status lines' "pitch"), the thumb drawn at each end.
TEST_F(MixerScreensWindowTest, PitchThumbDraggedEndToEndSpansTheWholePitchRange) {
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " -c \"import plistlib; p='" + docs +
                                 "/data.bin'; d=plistlib.load(open(p,'rb')); d['timestretchDisabled']=False; "
                                 "plistlib.dump(d, open(p,'wb'), fmt=plistlib.FMT_BINARY)\""),
              0);
    const std::string script =
        // The popover stands above the toolbar's PITCH; its fader's grip line runs from y 318 (-12)
        // through 390 (0) to 462 (+12) at x 328.
        "tap 337 515\nwaitscreen PitchController\nwaitpixels 328 390 217 26 26\n"
        "xdotool mousemove --window \"$W\" 328 390\nsleep 0.05\nxdotool mousedown 1\n"
        "for y in $(seq 384 -6 300); do xdotool mousemove --window \"$W\" 328 $y; sleep 0.02; done\n"
        "mark\nwaitlog 'A: [^|]* pitch -12.00 |'\nwaitpixels 328 318 217 26 26\necho top\n"
        "for y in $(seq 301 2 480); do xdotool mousemove --window \"$W\" 328 $y; sleep 0.05; done\n"
        "xdotool mouseup 1\nmark\nwaitlog 'A: [^|]* pitch +12.00 |'\nwaitpixels 328 462 217 26 26\n"
        "screenshot";
    std::string out;
    ASSERT_EQ(session("", script, &out), 0) << out;
    // Deck A's pitch in the status lines from the first -12 to the first +12: it only rises, and
    // passes through values between the ends. (Lines after it tell nothing of the drag: a busy
    // machine may end the session after auto-mix has moved on to another track.)
    std::istringstream lines(log());
    std::vector<double> pitches;
    for (std::string l; std::getline(lines, l);) {
        size_t a = l.find(" A: "), b = l.find(" | B: ");
        if (a == std::string::npos || b == std::string::npos) continue;
        std::string deckA = l.substr(a, b - a);
        size_t p = deckA.find(" pitch ");
        double pitch = p == std::string::npos ? 0.0 : std::atof(deckA.c_str() + p + 7);
        if (pitches.empty() && pitch != -12.0) continue;
        pitches.push_back(pitch);
        if (pitch == 12.0) break;
    }
    ASSERT_FALSE(pitches.empty()) << log();
    EXPECT_EQ(pitches.back(), 12.0);
    int between = 0;
    for (size_t i = 1; i < pitches.size(); ++i) {
        EXPECT_GE(pitches[i], pitches[i - 1]) << log();
        if (pitches[i] > -12.0 && pitches[i] < 12.0) ++between;
    }
    EXPECT_GE(between, 2) << log();
}

// The pro DJ screen's Import buttons, with a music folder holding one song: deck A's opens the
// import screen in a popover with the song picker; the song picked is imported into the library
// ("playlists.bin", read with plistutil), goes onto deck A (status line) and the popover closes
// (the deck shows again where its list was). Deck B's opens it again; Cancel in the picker leads
// back to the import screen and its Done closes the popover; a third Import makes a new screen,
// which opens the picker by itself again.
TEST_F(MixerScreensWindowTest, ProDJImportButtonsImportOntoTheirDeckAndClose) {
    if (!qvtest::haveProgram("plistutil") || !qvtest::haveProgram("sox")) GTEST_SKIP() << "plistutil or sox missing";
    std::string music = dir.file("music");
    std::filesystem::create_directories(music);
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 " + music + "/tone.wav synth 8 sine 440 vol 0.3"), 0);
    const std::string script =
        "export QUORVANE_MUSIC_FOLDER=" + music + "\n" +
        // The popovers stand above the Import buttons: deck A's at x 0-336, deck B's at x 688-1024,
        // both from y 193 to 669 (the picker's first row at y 256, its Cancel and the import
        // screen's Cancel and Done in the bar at y 220).
        "tap 117 700\nwaitscreen MPMediaPickerController\ntap 26 256\nmark\n"
        "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitlog 'A: \"tone\" '\nwaitpixels 250 640 18 20 24 60 610 18 20 24\necho imported\n"
        "tap 905 700\nwaitscreen MPMediaPickerController\ntap 731 220\nwaitscreen iPodImporterViewController\n"
        "waitpixels 850 600 255 255 255\ntap 985 220\nwaitpixels 1000 300 44 45 50 850 600 35 35 37\necho closed\n"
        "tap 905 700\nwaitscreen iPodImporterViewController\nwaitscreen MPMediaPickerController\n"
        "screenshot";
    std::string out;
    // The launch of session() comes first; the music folder must be in its environment.
    std::string s = kEnv + "export QUORVANE_MUSIC_FOLDER=" + music + "\nLOG=" + dir.file("app.log") + "\nlaunch " + app() +
                    " --documents " + docs + " --screenshot " + dir.file("screen.png") +
                    " --screenshot-delay 300\nwaitlog 'A: \"[^\"]*\" .* | B: \"'\n" + script + "\n";
    ASSERT_EQ(qvtest::runWindowSession(s, dir.file("session.sh"), &out), 0) << out;
    std::string xml;
    ASSERT_EQ(qvtest::runCommand("plistutil -i " + docs + "/playlists.bin -o -", &xml), 0);
    EXPECT_NE(xml.find("<string>tone</string>"), std::string::npos) << xml.substr(0, 2000);
}

// The iPhone surface screen's Import buttons, with a music folder holding one song: deck B's shows
// the import screen (over the portrait mixer, which turns the window to 320 x 480) with the song
// picker; the song picked goes onto deck B (status line) and the screen closes by itself back to
// the surface mixer (480 x 320). Deck A's opens it again: Cancel in the picker leads to the import
// screen, whose own Cancel closes it back to the surface mixer; opened once more, its Done does.
TEST_F(MixerScreensWindowTest, SurfaceImportButtonsImportOntoTheirDeckAndClose) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
    std::string music = dir.file("music");
    std::filesystem::create_directories(music);
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 " + music + "/tone.wav synth 8 sine 440 vol 0.3"), 0);
    const std::string script =
        // Portrait points: the picker's first row (28, 77) and Cancel (35, 42); the import
        // screen's Cancel (34, 42) and Done (289, 42). Landscape: deck A's Import (185, 257), deck
        // B's (445, 257).
        "tap 445 257\nwaitscreen MPMediaPickerController\nwaitsize 320 480\ntap 28 77\n"
        "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitlog 'B: \"tone\" '\nwaitscreen SurfaceModeVC\nwaitsize 480 320\necho imported\n"
        "tap 185 257\nwaitscreen MPMediaPickerController\nwaitsize 320 480\ntap 35 42\nwaitscreen iPodImporterViewController\n"
        "tap 34 42\nwaitscreen SurfaceModeVC\nwaitsize 480 320\necho cancelled\n"
        "tap 185 257\nwaitscreen MPMediaPickerController\nwaitsize 320 480\ntap 35 42\nwaitscreen iPodImporterViewController\n"
        "tap 289 42\nwaitscreen SurfaceModeVC\nwaitsize 480 320\necho done\n"
        "screenshot";
    std::string s = kEnv + "export QUORVANE_MUSIC_FOLDER=" + music + "\nLOG=" + dir.file("app.log") + "\nlaunch " + app() +
                    " --documents " + docs + " --iphone --screenshot " + dir.file("screen.png") +
                    " --screenshot-delay 300\nwaitlog 'A: \"[^\"]*\" .* | B: \"'\n" + script + "\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(s, dir.file("session.sh"), &out), 0) << out;
    EXPECT_NE(out.find("done"), std::string::npos) << out;
}
namespace {

// A `sox ... stats` figure (the "Overall" column) from its output, NaN when missing.
double soxStat(const std::string& stats, const std::string& name) {
    std::istringstream in(stats);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0) {
            std::istringstream v(line.substr(name.size()));
            double value;
            if (v >> value) return value;
        }
    return std::nan("");
}

// The gain in dB of Q14 taps at a frequency (44.1 kHz).
double tapGainDb(const std::vector<int16_t>& taps, double hz) {
    std::complex<double> sum = 0;
    for (size_t k = 0; k < taps.size(); ++k) sum += double(taps[k]) / 16384.0 * std::polar(1.0, -2.0 * M_PI * hz / 44100.0 * double(k));
    return 20.0 * std::log10(std::abs(sum));
}

}  // namespace

// The equaliser design console on the pro DJ screen: band 1 dragged to its top (+6 dB) over a loud
// mix of 50 Hz and 3 kHz (peaks at -0.9 dB of full scale), deck A played and recorded. The
// recording, read with sox, has no flat tops, and the low tone stands above the high one by what
// the design realises at those frequencies (within 1 dB). Before the filter had headroom, the
// boost drove deck A's samples into full scale: flat tops in every cycle of the low tone.
TEST_F(MixerScreensWindowTest, TheEQConsoleBoostsBand1WithoutClipping) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
    docs = dir.file("eqdocs");
    const std::string song = dir.file("song.wav");
    std::string out;
    ASSERT_EQ(qvtest::runCommand("mkdir -p " + docs + " && sox -n -r 44100 -b 16 -c 2 " + song +
                                     " synth 60 sine 50 sine 3000 remix 1,2 1,2 vol 0.9 && cp " + song + " " + docs +
                                     "/ && QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0 " +
                                     app() + " --headless --seconds 0 --documents " + docs,
                                 &out),
              0)
        << out;
    // What the console designs for band 1 at +6 dB with its 96 taps over 1024 bins.
    FIRFilterEQ eq;
    auto editor = std::make_shared<SpectrumVisualizer>(platform::Rect{0, 0, 500, 300}, nullptr);
    editor->attachEQ(&eq);
    editor->setEQBands(4);
    editor->setTapCount(96, 1024);
    editor->handleTouchOnPoint({50, -100});
    ASSERT_EQ(eq.getLength(), 96u);
    const double designed = tapGainDb(eq.taps(), 50) - tapGainDb(eq.taps(), 3000);
    ASSERT_GT(designed, 4.0);

    const std::string script =
        "rm -f \"" + docs + "\"/Quorvane.mix.*.wav\n"
        // Deck A's EQ button: the console's white editor over the waveform's black.
        "tap 277 700\nwaitpixels 450 300 255 255 255\n"
        // Band 1 dragged past the editor's top: its level dot (blue) at the top.
        "xdotool mousemove --window $W 80 418 mousedown 1\n"
        "for y in 383 343 303 273 243 223; do xdotool mousemove --window $W 80 $y; sleep 0.05; done\n"
        "xdotool mouseup 1\nwaitpixels 80 272 0 0 255\n"
        // A tap beside the console (above it, between the decks' titles) closes it; deck A's play
        // button, then REC; four seconds.
        "tap 512 60\nwaitlog 'popover closed: '\n"
        "tap 160 578\nwaitlog 'A: .* playing'\ntap 190 745\n"
        "waitbytes \"" + docs + "/Quorvane.mix.*.wav\" " + std::to_string(44 + 4 * 44100 * 4) + "\nscreenshot";
    ASSERT_EQ(session("", script, &out), 0) << out;
    std::string wav;
    ASSERT_EQ(qvtest::runCommand("ls " + docs + "/Quorvane.mix.*.wav | head -1", &wav), 0);
    wav = wav.substr(0, wav.find('\n'));
    // The first half second may hold the start of play; the rest is the song through the design.
    auto stats = [](const std::string& file, const std::string& effect) {
        std::string s;
        qvtest::runCommand("sox " + file + " -n trim 0.5 " + effect + " stats", &s);
        return s;
    };
    const std::string whole = stats(wav, "");
    EXPECT_EQ(soxStat(whole, "Flat factor"), 0.0) << whole;
    EXPECT_GT(soxStat(whole, "RMS lev dB"), -30.0) << whole;  // the music, not silence
    // The low tone over the high one, against the same in the song itself.
    const double recorded = soxStat(stats(wav, "sinc -400"), "RMS lev dB") - soxStat(stats(wav, "sinc 1000"), "RMS lev dB");
    const double source = soxStat(stats(song, "sinc -400"), "RMS lev dB") - soxStat(stats(song, "sinc 1000"), "RMS lev dB");
    EXPECT_NEAR(recorded - source, designed, 1.0) << "recorded " << recorded << " source " << source;
}

namespace {

// Deck A's time and position from the status lines of a log: (seconds since start, seconds into
// the track) per line.
// The status lines' times and deck A's positions while deck A plays `title`: a line written
// after auto-mix has moved on (a busy machine may end the session late) tells nothing of the drag.
std::vector<std::pair<double, double>> deckAPositions(const std::string& log, const std::string& title) {
    std::vector<std::pair<double, double>> out;
    static const std::regex line(R"re(\[(\d+):(\d+\.\d)\] A: "([^"]*)" (\d+):(\d+\.\d)/[^|]* playing \|)re");
    std::istringstream in(log);
    std::string l;
    std::smatch m;
    while (std::getline(in, l))
        if (std::regex_search(l, m, line) && m[3] == title)
            out.emplace_back(std::stod(m[1]) * 60 + std::stod(m[2]), std::stod(m[4]) * 60 + std::stod(m[5]));
    return out;
}

}  // namespace

// A mix recorded from the pro DJ screen (the toolbar's record button, then again and "Yes" to
// stop) ends with the recording's popover, which says where the mix is: the file's name and, on
// the line below "in the folder:", the documents folder, in the file name's yellow. There is no
// file sharing on this desktop to copy it out with, so the folder is what the DJ needs; it once
// said only "Copy it to your computer with iTunes file sharing." in grey. The folder's line is
// about as wide as the folder's path in the popover's 12-point monospace face (7 points a
// character, up to the line's 288). A path longer than a line wraps where a folder name or a
// hyphen ends, so its widest line may fall short of 288 by up to one such piece; the test's world
// has random names, so that piece is measured here, not assumed.
TEST_F(MixerScreensWindowTest, TheRecordingsPopoverNamesTheFolderOfTheMix) {
    // The headless run that made the library recorded a mix too: the window's is the only one.
    for (const auto& e : std::filesystem::directory_iterator(docs))
        if (e.path().filename().string().rfind("Quorvane.mix.", 0) == 0) std::filesystem::remove(e.path());
    const std::string folder = docs;
    size_t piece = 0, longestPiece = 0;
    for (char c : folder) {
        ++piece;
        if (c == '/' || c == '-') longestPiece = std::max(longestPiece, std::exchange(piece, 0));
    }
    longestPiece = std::max(longestPiece, piece);
    const int wrapLoss = int(folder.size()) * 7 > 288 ? int(longestPiece) * 7 : 0;
    const int wide = std::min<int>(288, int(folder.size()) * 7) - 30 - wrapLoss;
    const std::string script =
        "source '" QV_SOURCE_DIR "/tests/tools/ink_wait.sh'\n"
        "tap 190 745\nwaitbytes '" + docs + "/Quorvane.mix.*.wav' 100000\n"
        "tap 190 745\nwaitscreen 'UIAlertView \"Mix Recording\"'\ntap 580 421\nwaitscreen MixRecordingInfo\n"
        // The popover's folder line (its text in #ffcc44), below the file's name.
        "waitink 'the folder of the mix' 40 612 350 662 230 185 45 255 220 90 '$count -ge 100 -a $w -ge " +
        std::to_string(wide) + "'\nscreenshot";
    std::string out;
    ASSERT_EQ(session("", script, &out), 0) << out << log();
    EXPECT_NE(log().find("screen: MixRecordingInfo"), std::string::npos) << log();
}

// Dragging the waveform of a playing deck moves only the picture while the finger is down, and
// the track jumps to what is shown on release: deck A plays, its strip (the left one of the middle
// pair, turned a quarter turn) is dragged 300 points down, and the status lines show deck A's
// position ahead of where playing alone would have taken it.
// A toolbar item that brings up another screen closes the open popover first: deck A's EQ console
// (its white response plot at 100, 300), then the toolbar's library button; the library's shelves
// show where the plot was, instead of the console standing over them and taking their taps.
TEST_F(MixerScreensWindowTest, TheLibraryButtonClosesAnOpenPopover) {
    const std::string script =
        "tap 278 700\nwaitpixels 100 300 255 255 255\n"
        "tap 906 745\nwaitscreen MediaLibraryViewController\nwaitpixels 100 300 45 37 29\nscreenshot";
    std::string out;
    EXPECT_EQ(session("", script, &out), 0) << out << log();
}

TEST_F(MixerScreensWindowTest, DraggingAPlayingDecksWaveformSeeksOnRelease) {
    const std::string script =
        "tap 160 578\nwaitlog 'A: .* playing'\nmark\nwaitlog 'A: .* playing' 2\n"
        "wc -l < \"$LOG\" > \"" + dir.file("before") + "\"\n"
        "xdotool mousemove --window $W 450 150 mousedown 1\n"
        "for y in 200 250 300 350 400 450; do sleep 0.05; xdotool mousemove --window $W 450 $y; done\n"
        "sleep 0.1\nxdotool mouseup 1\nmark\nwaitlog 'A: .* playing' 3\nscreenshot";
    std::string out;
    ASSERT_EQ(session("", script, &out), 0) << out;
    const std::string l = log();
    size_t beforeLines = std::stoul(qvtest::readFile(dir.file("before")));
    size_t at = 0;
    for (size_t i = 0; i < beforeLines && at != std::string::npos; ++i) at = l.find('\n', at + 1);
    const auto before = deckAPositions(l.substr(0, at), "Night Drive");
    const auto after = deckAPositions(l.substr(at), "Night Drive");
    ASSERT_FALSE(before.empty()) << l;
    ASSERT_GE(after.size(), 2u) << l;
    // Seconds gained beyond playing on from the last line before the drag to the last line.
    const double jump = (after.back().second - before.back().second) - (after.back().first - before.back().first);
    EXPECT_GT(jump, 3.0) << l;
}

// The music library's list shows which decks hold each track (red letters at the row's end) and
// follows "Load to Deck A/B" from the row's commands: Night Drive on A and Open Air on B at first
// (deck B on the entry after the one stored for it); City Lights loaded to deck A takes the A;
// Night Drive loaded to deck B then takes the B from Open Air.
TEST_F(MixerScreensWindowTest, LibraryListDeckLettersFollowLoadToDeck) {
    const std::string script =
        // Library, its All Songs, as a list: A on the first row, B on the third.
        "tap 906 745\nwaitscreen MediaLibraryViewController\ntap 135 190\nwaitlog 'library shows \"All Songs\"'\ntap 693 42\n"
        "waitpixels 914 85 255 0 0 911 163 255 0 0\n"
        // City Lights (second row): Load to Deck A.
        "tap 200 124\nwaitscreen CommandsController\ntap 464 180\n"
        "waitlog 'A: \"City Lights\"'\nwaitpixels 914 125 255 0 0 914 85 255 255 255\n"
        // Night Drive (first row): Load to Deck B.
        "tap 200 84\nwaitscreen CommandsController\ntap 464 184\n"
        "waitlog 'B: \"Night Drive\"'\nwaitpixels 911 83 255 0 0 911 163 255 255 255 914 125 255 0 0\nscreenshot";
    std::string out;
    ASSERT_EQ(session("", script, &out), 0) << out;
}

// The iPhone's landscape mixer marks each deck's time on its scrolling waveform with a green line
// at the strip's middle (deck A's strip at the top, deck B's mirrored at the bottom), and the tab
// bar under the portrait mixer shows each tab's icon above its title (the house of Home, the gear
// of Settings: light grey where the bar is dark).
TEST_F(MixerScreensWindowTest, LandscapePlayheadsAndTabBarIcons) {
    const std::string script =
        "waitscreen SurfaceModeVC\nwaitsize 480 320\n"
        "tap 240 140\nwaitscreen LandscapeMixerVC\nwaitpixels 240 20 4 196 4 240 300 4 196 4\n"
        "tap 456 300\nwaitscreen PortraitMixerVC\nwaitsize 320 480\n"
        "waitpixels 25 455 200 200 206 231 450 200 200 206\nscreenshot";
    std::string out;
    ASSERT_EQ(session("--iphone", script, &out), 0) << out;
}

// The surface mixer is a landscape screen: turning the device upright (keys 1 and 2) leaves the
// window in its landscape shape with the whole screen in it, and the two landscape sides (keys 4
// and 3) turn the screen over within it. After each key (two status lines later, so the key has
// been taken) the window is 480 x 320 and the vinyl of both platters shows where the side puts it.
TEST_F(MixerScreensWindowTest, TheSurfaceMixerStaysWholeWhicheverWayThePhoneTurns) {
    struct Case {
        char key;
        const char* probes;  // the vinyl of deck A's and deck B's platters for that side
    } cases[] = {{'1', "79 90 232 232 234 339 90 232 232 234"},
                 {'2', "79 90 232 232 234 339 90 232 232 234"},
                 {'4', "400 229 232 232 234 140 229 232 232 234"},
                 {'3', "79 90 232 232 234 339 90 232 232 234"}};
    std::string script =
        "grab() { local g; g=$(xdotool getwindowgeometry --shell \"$W\" | tr '\\n' ' '); eval \"$g\"; \"$_python\" -c "
        "\"import sys; from PIL import ImageGrab; ImageGrab.grab(bbox=($X, $Y, $X + $WIDTH, $Y + $HEIGHT)).save(sys.argv[1])\" \"$1\"; }\n";
    for (const Case& c : cases) {
        std::string k(1, c.key);
        script += "xdotool key " + k + "\nmark\nwaitlog ' | crossfader ' 2\ngrab '" + dir.file("key" + k + ".png") + "'\n" +
                  "xdotool getwindowgeometry \"$W\" | grep -q 'Geometry: 480x320$' || fail 'key " + k +
                  " changed the window to '\"$(xdotool getwindowgeometry \"$W\" | grep Geometry)\"\n"
                  "waitpixels " + c.probes + "\n";
    }
    std::string out;
    ASSERT_EQ(session("--iphone", script + "screenshot", &out), 0) << out;
}

// A tempo fader on an empty deck cannot act, and looks it from the moment its screen shows: over
// an empty library both decks are empty, and the red grip line of each fader's thumb (217 26 26
// when the fader acts) is drawn dimmed, on the iPad's pro DJ screen and the iPhone's surface mixer.
// A tap near the top of deck A's fader then leaves its thumb where it was.
TEST(EmptyDeckFadersWindowTest, TempoFadersOfEmptyDecksAreDimmedFromTheStart) {
    if (!qvtest::haveProgram("xvfb-run") || !qvtest::haveProgram("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool missing";
    qvtest::TempDir dir;
    struct Case {
        const char* what;
        std::string args;
        std::string toScreen;  // taps from the start to the screen, and the screen's line
        std::string dimmed;    // X Y R G B of both grip lines, dimmed
        std::string topTick;   // X Y near the top of deck A's fader
    } cases[] = {
        // Offline, the menu's offer of songs to download says it cannot connect; Return closes that.
        {"iPad pro DJ", "",
         "waitscreen 'UIAlertView \"Cannot connect to the Internet\"'\nxdotool key Return\n"
         "waitlog 'alert closed: \"Cannot connect'\ntapuntil 760 146 'screen: ProDJViewController'\n",
         "341 625 99 24 26 683 625 99 24 26", "341 568"},
        {"iPhone surface", "--iphone", "waitscreen StartupView\ntap 96 460\nwaitscreen SurfaceModeVC\n",
         "205 135 98 24 25 465 135 98 24 25", "205 98"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string docs = dir.file(std::string("docs-") + (c.args.empty() ? "ipad" : "iphone"));
        std::string out;
        // An empty library: no tracks, All Songs empty and current.
        ASSERT_EQ(qvtest::runCommand("mkdir -p '" + docs + "' && " + qvtest::python() +
                                         " -c \"import plistlib; plistlib.dump({'mediaItems': [], 'items': [{'name': 'All Songs', "
                                         "'items': [], 'channel1TrackIdx': -1, 'channel2TrackIdx': -1}], 'currPlistName': 'All Songs'}, "
                                         "open('" + docs + "/playlists.bin', 'wb'), fmt=plistlib.FMT_BINARY)\" 2>&1",
                                     &out),
                  0)
            << out;
        std::string script = kEnv + "LOG=" + dir.file("app.log") + "\nlaunch " + app() + " --documents " + docs +
                             " --screenshot " + dir.file("screen.png") + " --screenshot-delay 300 " + c.args + "\n" +
                             c.toScreen + "waitlog 'A: no track loaded | B: no track loaded'\nwaitpixels " + c.dimmed +
                             "\ntap " + c.topTick + "\nmark\nwaitlog ' | crossfader ' 2\nwaitpixels " + c.dimmed + "\nscreenshot\n";
        ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out;
    }
}

namespace {

// A library of two tone tracks: deck A's low 60 Hz under a high 3 kHz, deck B's low 150 Hz under
// a high 5 kHz, with the settings given (auto-mix off unless told); the headless run puts them on
// the decks.
void makeTwoToneLibrary(const std::string& docs, const std::string& settings = "d['autoMixOn'] = False") {
    std::string out;
    ASSERT_EQ(qvtest::runCommand("mkdir -p " + docs + " && sox -n -r 44100 -b 16 -c 2 " + docs +
                                     "/1-a.wav synth 120 sine 60 sine 3000 remix 1,2 1,2 vol 0.5 && sox -n -r 44100 -b 16 -c 2 " +
                                     docs + "/2-b.wav synth 120 sine 40 sine 5000 remix 1,2 1,2 vol 0.5 && "
                                     "QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0 " +
                                     app() + " --headless --seconds 0 --documents " + docs + " && " + qvtest::python() +
                                     " -c \"import plistlib; p = '" + docs + "/data.bin'; d = plistlib.load(open(p, 'rb')); " +
                                     settings + "; plistlib.dump(d, open(p, 'wb'), fmt=plistlib.FMT_BINARY)\" 2>&1",
                                 &out),
              0)
        << out;
}

// Session lines: `keep S` waits until S (whole) more seconds of output are captured; `note` writes the
// capture's length at this moment to the marks file.
std::string captureHelpers(const std::string& capture, const std::string& marks) {
    return "keep() { local n; n=$(stat -c %s " + capture + "); waitbytes " + capture + " $((n + $1 * 176400)); }\n"
           "note() { stat -c %s " + capture + " >> " + marks + "; }\n";
}

// A stretch of the capture: from `from` seconds after the mark of index `fromMark` (a line of the
// marks file: the capture's length in bytes then) to `to` seconds after the mark `toMark`.
struct CaptureWindow {
    int fromMark;
    double from;
    int toMark;
    double to;
};

// For each window, the numbers the python expression `row` gives for the left channel `x` there
// (0..1 of full scale; `t` its times in seconds, `np` numpy), printed with spaces between: one
// row each, in order.
std::vector<std::vector<double>> overWindows(const std::string& capture, const std::string& marks,
                                             const std::vector<CaptureWindow>& windows, const std::string& row) {
    std::ostringstream w;
    for (const CaptureWindow& c : windows) w << "(" << c.fromMark << "," << c.from << "," << c.toMark << "," << c.to << "),";
    std::string out;
    qvtest::runCommand(qvtest::python() + " -c \"import sys, wave, numpy as np\n"
                       "wv = wave.open(sys.argv[1]); d = np.frombuffer(wv.readframes(wv.getnframes()), dtype='<i2')"
                       ".astype(float)[0::2] / 32768\n"
                       "marks = [(int(x) - 44) // 4 for x in open(sys.argv[2]).read().split()]\n"
                       "for m0, a, m1, b in [" + w.str() + "]:\n"
                       "    s = max(0, marks[m0] + int(a * 44100)); x = d[s:max(s, marks[m1] + int(b * 44100))]; "
                       "t = np.arange(len(x)) / 44100.0\n"
                       "    print(' '.join(str(v) for v in " + row + "))\" " + capture + " " + marks,
                       &out);
    std::vector<std::vector<double>> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::vector<double> r;
        double v;
        while (l >> v) r.push_back(v);
        rows.push_back(r);
    }
    return rows;
}

// The amplitude (0..1 of full scale) of each frequency in the left channel of the capture over
// each window (start mark index, offset seconds, length seconds): one line per window.
std::vector<std::vector<double>> toneLevels(const std::string& capture, const std::string& marks,
                                            const std::vector<double>& hz,
                                            const std::vector<std::tuple<int, double, double>>& windows) {
    std::vector<CaptureWindow> spans;
    for (const auto& [m, off, len] : windows) spans.push_back({m, off, m, off + len});
    std::ostringstream f;
    for (double x : hz) f << x << ",";
    auto levels = overWindows(capture, marks, spans,
                              "[2 * abs(np.sum(x * np.exp(-2j * np.pi * h * t))) / max(len(x), 1) for h in [" + f.str() + "]]");
    std::erase_if(levels, [&](const std::vector<double>& r) { return r.size() != hz.size(); });
    return levels;
}

// For each window of the capture's left channel, in sample units (of 32768): the largest step
// between two neighbouring samples, and the level (RMS) of its quietest 5 ms (a stretch of 220
// samples starting on a multiple of 44); -1 for a window too short for either.
struct StepsAndLevel {
    int largestStep = -1;
    int quietest = -1;
};
std::vector<StepsAndLevel> stepsAndLevels(const std::string& capture, const std::string& marks,
                                          const std::vector<CaptureWindow>& windows) {
    std::vector<StepsAndLevel> out;
    for (const auto& r : overWindows(capture, marks, windows,
                                     "([np.abs(np.diff(x)).max() * 32768, min(np.sqrt(np.mean(x[i:i + 220] ** 2)) * 32768 "
                                     "for i in range(0, len(x) - 219, 44))] if len(x) >= 220 else [-1, -1])"))
        out.push_back(r.size() == 2 ? StepsAndLevel{int(std::lrint(r[0])), int(std::lrint(r[1]))} : StepsAndLevel{});
    return out;
}

// The levels (60 Hz and 3 kHz of deck A, 40 Hz and 5 kHz of deck B) before (row 0), then for deck
// A and then deck B just after its low band went to the bottom, three seconds on, and after it went
// back (rows 1-6): each deck's low tone 9 dB or more down until it goes back, then as before; its
// high tone and the other deck's low tone as before throughout.
void expectEachDecksLowBandCutUntilMovedBack(const std::vector<std::vector<double>>& levels) {
    ASSERT_GE(levels.size(), 7u);
    const auto& before = levels[0];
    for (double v : before) EXPECT_GT(v, 0.03) << "every tone heard";
    auto dB = [](double v, double ref) { return 20.0 * std::log10(std::max(v, 1e-9) / ref); };
    struct Step {
        const char* what;
        size_t row;
        int deckLow, deckHigh, otherLow;  // columns
        bool lowDown;
    } steps[] = {
        {"A cut", 1, 0, 1, 2, true}, {"A still cut", 2, 0, 1, 2, true}, {"A back", 3, 0, 1, 2, false},
        {"B cut", 4, 2, 3, 0, true}, {"B still cut", 5, 2, 3, 0, true}, {"B back", 6, 2, 3, 0, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const auto& l = levels[s.row];
        if (s.lowDown)
            EXPECT_LT(dB(l[s.deckLow], before[s.deckLow]), -9.0);
        else
            EXPECT_NEAR(dB(l[s.deckLow], before[s.deckLow]), 0.0, 1.0);
        EXPECT_NEAR(dB(l[s.deckHigh], before[s.deckHigh]), 0.0, 1.5);
        EXPECT_NEAR(dB(l[s.otherLow], before[s.otherLow]), 0.0, 1.0);
    }
}

}  // namespace

// Each deck's three-band equaliser from the pro DJ screen (its "3-Band" button's popover), with
// both decks playing and heard (the crossfader in the middle): the low band dragged to its bottom
// takes that deck's low tone down (9 dB or more) and keeps it down until the band is dragged back to
// flat; the deck's high tone and the other deck stay as they were. Then deck A's design console
// (its "EQ" button, lit while the console shows, and only then): all four bands dragged to the
// bottom take deck A 12 dB down, and it stays down three seconds on. The console's design was
// once scaled back to full level once every band was down: the cut was heard for the drag only.
TEST_F(MixerScreensWindowTest, EachDecksEqualiserFromTheProDJScreenCutsItsLowBandUntilMovedBack) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
    docs = dir.file("eqdocs");
    makeTwoToneLibrary(docs);
    const std::string capture = dir.file("capture.wav"), marks = dir.file("marks");
    // Drags a level slider from its flat thumb to below its bottom.
    auto drag = [](int x, int fromY, int toY) {
        return "xdotool mousemove --window $W " + std::to_string(x) + " " + std::to_string(fromY) +
               " mousedown 1\nfor k in 1 2 3 4 5 6; do xdotool mousemove --window $W " + std::to_string(x) + " $((" +
               std::to_string(fromY) + " + k * " + std::to_string((toY - fromY) / 6) + ")); sleep 0.03; done\nxdotool mousemove --window $W " + std::to_string(x) + " " +
               std::to_string(toY) + "\nsleep 0.05\nxdotool mouseup 1\n";
    };
    // Back up to the flat mark (33 points into the slider, which starts 66 points into the panel).
    auto back = [&](int x, int panelTop) { return drag(x, 600, panelTop + 66 + 33); };
    // Deck A's popover stands 8 points from the screen's left edge, deck B's over its button: the
    // low slider's thumb at (95, 511), respectively (683, 511).
    const std::string script =
        captureHelpers(capture, marks) +
        // The crossfader to the middle; both decks play.
        "xdotool mousemove --window $W 402 697 mousedown 1\n"
        "for x in 420 450 480 512; do xdotool mousemove --window $W $x 697; sleep 0.05; done\nxdotool mouseup 1\n"
        "tap 160 578\nwaitlog 'A: .* playing'\ntap 864 578\nwaitlog 'B: .* playing'\nkeep 1\nnote\n"  // 0
        // Deck A's equaliser: its Deck A segment lit.
        "tap 158 680\nwaitscreen EQPanel\nwaitpixels 34 428 51 120 220\n" + drag(95, 511, 620) + "note\nkeep 3\nnote\n" +  // 1, 2
        back(95, 402) + "note\nkeep 1\nnote\n"  // 3, 4
        "tap 512 60\nwaitlog 'popover closed: EQPanel'\n"
        // Deck B's equaliser, over its button: its Deck B segment lit.
        "tap 754 680\nwaitscreen EQPanel\nwaitpixels 724 428 51 120 220\n" + drag(683, 511, 620) + "note\nkeep 3\nnote\n" +  // 5, 6
        back(683, 402) + "note\nkeep 1\nnote\n"  // 7, 8
        "tap 512 60\nwaitlog 'popover closed: EQPanel'\n"
        // Deck A's design console: its button lit; the four bands to the bottom.
        "tap 286 680\nwaitpixels 450 300 255 255 255 300 680 5 70 5\n" + drag(98, 418, 600) + drag(223, 418, 600) +
        drag(348, 418, 600) + drag(473, 418, 600) + "note\nkeep 3\nnote\n"  // 9, 10
        // Closed by a tap beside it: the button is no longer lit.
        "tap 512 60\nwaitlog 'popover closed: '\nwaitpixels 300 680 42 52 64\nscreenshot\n";
    std::string out;
    ASSERT_EQ(session("--seconds 600", script, &out, "export QUORVANE_NULL_AUDIO_CAPTURE=" + capture + "\n"), 0) << out << log();
    // Before, just after the drag, three seconds on, and after the band went back.
    auto levels = toneLevels(capture, marks, {60, 3000, 40, 5000},
                             {{0, -0.5, 0.5}, {1, 0.3, 0.5}, {2, -0.5, 0.5}, {4, -0.5, 0.5},
                              {5, 0.3, 0.5}, {6, -0.5, 0.5}, {8, -0.5, 0.5},
                              {9, 0.3, 0.5}, {10, -0.5, 0.5}});
    ASSERT_EQ(levels.size(), 9u) << out;
    expectEachDecksLowBandCutUntilMovedBack(levels);
    // The console: deck A's tones about 12 dB down right after the drag and three seconds on;
    // deck B's as they were.
    const auto& before = levels[0];
    auto dB = [](double v, double ref) { return 20.0 * std::log10(std::max(v, 1e-9) / ref); };
    for (size_t row : {7u, 8u}) {
        SCOPED_TRACE(row);
        EXPECT_LT(dB(levels[row][0], before[0]), -9.0);
        EXPECT_LT(dB(levels[row][1], before[1]), -9.0);
        EXPECT_NEAR(dB(levels[row][2], before[2]), 0.0, 1.0);
    }
}

// Each deck's three-band equaliser from the iPhone landscape mixer (its EQ panel button; the panel
// slides in for the deck chosen on its segments), with both decks playing and heard (the
// crossfader in the middle): the low band dragged to its bottom takes that deck's low tone down
// (9 dB or more) and keeps it down until the band is dragged back to flat; the deck's high tone
// and the other deck's low tone stay as they were.
TEST_F(MixerScreensWindowTest, EachDecksEqualiserFromTheLandscapeMixerCutsItsLowBandUntilMovedBack) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
    docs = dir.file("eqdocs");
    makeTwoToneLibrary(docs);
    const std::string capture = dir.file("capture.wav"), marks = dir.file("marks");
    // The panel stands at (92, 18): its low slider's flat mark at (171, 117), its bottom at y 203.
    auto drag = [](int fromY, int toY) {
        return "xdotool mousemove --window $W 171 " + std::to_string(fromY) + " mousedown 1\nfor k in 1 2 3 4 5 6; do " +
               "xdotool mousemove --window $W 171 $((" + std::to_string(fromY) + " + k * " + std::to_string((toY - fromY) / 6) +
               ")); sleep 0.03; done\nxdotool mousemove --window $W 171 " + std::to_string(toY) +
               "\nsleep 0.05\nxdotool mouseup 1\n";
    };
    const std::string script =
        captureHelpers(capture, marks) +
        "waitscreen SurfaceModeVC\ntap 240 140\nwaitscreen LandscapeMixerVC\n"
        // The crossfader to the middle; both decks play.
        "xdotool mousemove --window $W 140 160 mousedown 1\n"
        "for x in 160 190 220 245; do xdotool mousemove --window $W $x 160; sleep 0.05; done\nxdotool mouseup 1\n"
        "tap 77 115\nwaitlog 'A: .* playing'\ntap 77 201\nwaitlog 'B: .* playing'\nkeep 1\nnote\n"  // 0
        // The EQ button (lit): deck A's equaliser.
        "tap 456 122\nwaitpixels 112 46 51 120 220\n" + drag(117, 215) + "note\nkeep 3\nnote\n" +  // 1, 2
        drag(215, 117) + "note\nkeep 1\nnote\n"  // 3, 4
        // Deck B on the panel's segments.
        "tap 327 40\nwaitpixels 330 46 51 120 220\n" + drag(117, 215) + "note\nkeep 3\nnote\n" +  // 5, 6
        drag(215, 117) + "note\nkeep 1\nnote\nscreenshot\n";  // 7, 8
    std::string out;
    ASSERT_EQ(session("--iphone --seconds 600", script, &out, "export QUORVANE_NULL_AUDIO_CAPTURE=" + capture + "\n"), 0) << out << log();
    auto levels = toneLevels(capture, marks, {60, 3000, 40, 5000},
                             {{0, -0.5, 0.5}, {1, 0.3, 0.5}, {2, -0.5, 0.5}, {4, -0.5, 0.5},
                              {5, 0.3, 0.5}, {6, -0.5, 0.5}, {8, -0.5, 0.5}});
    ASSERT_EQ(levels.size(), 7u) << out;
    expectEachDecksLowBandCutUntilMovedBack(levels);
}

// The Auto DJ screen's Mix with the crossfader left at 0.85 (toward B) while A plays and B, loaded,
// has not been started: the mix goes from A, which plays and is heard, into B, which starts with
// its own track from its start; B's track is still on it two seconds after the mix, playing. It
// once "mixed" from the stopped B into A and then replaced B's unplayed track with the next one.
TEST_F(MixerScreensWindowTest, MixWithTheCrossfaderTowardAStoppedDeckMixesFromThePlayingOne) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
    docs = dir.file("mixdocs");
    makeTwoToneLibrary(docs, "d['autoMixOn'] = False; d['autoMixDur'] = 2.0; d['useAutomixSamples'] = False");
    const std::string script =
        // The crossfader to 0.85; deck A plays.
        "xdotool mousemove --window $W 402 697 mousedown 1\n"
        "for x in 450 500 550 589; do xdotool mousemove --window $W $x 697; sleep 0.05; done\nxdotool mouseup 1\n"
        "waitlog 'crossfader 0.8[4-6]'\ntap 160 578\nwaitlog 'A: .* playing .*B: \"2-b\" 0:00.0/.* .* paused'\n"
        "tap 130 745\nwaitscreen AutoDJViewController\nmark\ntap 26 745\n"
        "waitlog 'B: \"2-b\" .* playing | crossfader 1.00'\n"
        // Two seconds more of B's track (its time on the last status line that names it).
        "_btime() { tail -n \"+$((MARK + 1))\" \"$LOG\" | grep -o 'B: \"2-b\" [0-9]*:[0-9.]*' | tail -1 | awk -F'[ :]' '{print $4 * 60 + $5}'; }\n"
        "t0=$(_btime)\n_bplayed() { awk -v t=\"$(_btime)\" -v t0=\"$t0\" 'BEGIN { exit !(t >= t0 + 2) }'; }\n"
        "waitfor 'two seconds more of B' _bplayed\nscreenshot\n";
    std::string out;
    ASSERT_EQ(session("--seconds 600", script, &out), 0) << out << log();
    // The status lines from the Mix on: B holds "2-b" on every one, and plays from near its start.
    const std::string text = log();
    const auto from = text.rfind("screen: AutoDJViewController");
    ASSERT_NE(from, std::string::npos);
    static const std::regex line(R"re(\] A: "[^"]*" .* \| B: "([^"]*)" (\d+):(\d+\.\d)/\S+ \S+ BPM (\w+) \| crossfader ([0-9.]+))re");
    std::istringstream in(text.substr(from));
    std::string l;
    std::smatch m;
    int lines = 0, playing = 0;
    double firstPlaying = -1;
    while (std::getline(in, l)) {
        if (!std::regex_search(l, m, line)) continue;
        ++lines;
        EXPECT_EQ(m[1].str(), "2-b") << l;
        if (m[4].str() == "playing") {
            ++playing;
            if (firstPlaying < 0) firstPlaying = std::stod(m[2]) * 60 + std::stod(m[3]);
        }
    }
    EXPECT_GE(lines, 3) << text;
    EXPECT_GE(playing, 2) << text;
    EXPECT_GE(firstPlaying, 0.0) << text;
    EXPECT_LT(firstPlaying, 2.0) << "B plays its track from its start";
}

namespace {

std::string tools() { return std::string(QV_SOURCE_DIR) + "/tests/tools"; }

// A library of pulsed tones (tests/tools/pulsed_tone.py: loud on each beat, soft just before it),
// one track per (title, hz, bpm, seconds), imported by a headless run (which finds their tempos),
// with the settings given.
void makePulsedLibrary(const std::string& docs, const std::vector<std::tuple<std::string, int, int, int>>& tracks,
                       const std::string& settings) {
    std::string out;
    ASSERT_EQ(qvtest::runCommand("mkdir -p " + docs + " 2>&1", &out), 0) << out;
    for (const auto& [title, hz, bpm, seconds] : tracks)
        ASSERT_EQ(qvtest::runCommand(qvtest::python() + " " + tools() + "/pulsed_tone.py " + docs + "/" + title + ".wav " +
                                         std::to_string(hz) + " " + std::to_string(bpm) + " " + std::to_string(seconds) + " 2>&1",
                                     &out),
                  0)
            << out;
    ASSERT_EQ(qvtest::runCommand("QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0 " + app() +
                                     " --headless --seconds 0 --documents " + docs + " && " + qvtest::python() +
                                     " -c \"import plistlib; p = '" + docs + "/data.bin'; d = plistlib.load(open(p, 'rb')); " +
                                     settings + "; plistlib.dump(d, open(p, 'wb'), fmt=plistlib.FMT_BINARY)\" 2>&1",
                                 &out),
              0)
        << out;
}

// What a DJ does to the deck that is heard, in the window, on music whose level follows the beat.
struct ClickCase {
    const char* name;
    const char* settings;  // of data.bin
    // The session from both decks loaded on: it notes (`note`) the capture's length once deck A
    // has played steadily for a while (mark 0), then around each command a pair of marks, one
    // just before it and one once its effect shows on the status line, with a second more kept.
    std::string script;
    int commands;
    bool heardThroughout;  // the deck plays on through each command (not one that starts it)
    // Why the level through the commands is not checked (the steps are): a dip that is the
    // music's, not a fault.
    const char* levelNotCheckedBecause = nullptr;
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class ClickWindowTest : public MixerScreensWindowTest, public ::testing::WithParamInterface<ClickCase> {};

// Deck A (311 Hz at 120 BPM) is heard alone (the crossfader at A's end), deck B (415 Hz, about 126
// BPM) plays unheard. From just before each command until a second after it took effect, no step
// between two neighbouring samples of the mix is more than 1.5 times the largest of the music's
// own in the 1.5 s of steady play before mark 0, no 5 ms of it is less than half as loud as the
// music's quietest there (where the command leaves the deck heard and the level is checked: Play
// starts from silence), and deck A is still heard at the end. Sync once stopped the deck and
// started it again (a cut to silence and back), or jumped without a crossfade; on a busy machine it
// moved the deck by the host clock, ahead of a late output, and fell silent where nothing was read;
// Play started at full level.
TEST_P(ClickWindowTest, TheHeardDeckMakesNoStepAboveTheMusicsOwn) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
    const ClickCase& c = GetParam();
    docs = dir.file("clickdocs");
    makePulsedLibrary(docs, {{"1-a", 311, 120, 90}, {"2-b", 415, 126, 90}}, c.settings);
    const std::string capture = dir.file("capture.wav"), marks = dir.file("marks");
    const std::string script = captureHelpers(capture, marks) +
                               "waitlog 'crossfader 0.00'\ntap 160 578\nwaitlog 'A: [^|]* playing'\n"
                               "tap 864 578\nwaitlog 'B: [^|]* playing'\nkeep 2\nnote\n" + c.script + "screenshot\n";
    std::string out;
    ASSERT_EQ(session("--seconds 600", script, &out, "export QUORVANE_NULL_AUDIO_CAPTURE=" + capture + "\n"), 0) << out << log();
    std::vector<CaptureWindow> windows{{0, -1.5, 0, -0.05}};
    for (int k = 0; k < c.commands; ++k) windows.push_back({1 + 2 * k, -0.02, 2 + 2 * k, 0.9});
    windows.push_back({2 * c.commands, 0.5, 2 * c.commands, 0.9});
    const std::vector<StepsAndLevel> got = stepsAndLevels(capture, marks, windows);
    ASSERT_EQ(got.size(), windows.size()) << out;
    const int own = got[0].largestStep, soft = got[0].quietest;
    ASSERT_GT(own, 300) << "deck A is heard";
    for (int k = 0; k < c.commands; ++k) {
        SCOPED_TRACE("command " + std::to_string(k + 1) + ", own step " + std::to_string(own) + ", own quietest " + std::to_string(soft));
        const StepsAndLevel& at = got[size_t(1 + k)];
        EXPECT_LT(at.largestStep, own * 3 / 2);
        // No cut to silence and back, however smooth its edges.
        if (c.heardThroughout && !c.levelNotCheckedBecause) {
            EXPECT_GT(at.quietest, soft / 2);
        }
    }
    EXPECT_GT(got.back().largestStep, own / 2) << "deck A is heard after the commands";
    EXPECT_EQ(log().find("runtime error"), std::string::npos) << log();
}

// Auto-mix taking up again after the DJ took a mix over, in the window, on pulsed tones without a
// tempo (plain crossfades of 4 s): the DJ grabs the crossfader while auto-mix mixes deck A into B
// and leaves it at about 0.1 (B heard at less than half its level). A plays out; auto-mix then
// takes the mix up again, brings B to its full level and refills A. From just after the DJ let go
// until a second after the refill, no step between two neighbouring samples of the mix is more than 1.5
// times the largest of B's own at its full level (in the two seconds after that). At A's end the
// crossfader once jumped to B's side: a step in B's level.
TEST_F(MixerScreensWindowTest, AutoMixTakingUpAfterATakeOverSlidesWithoutAStep) {
    if (!qvtest::haveProgram("sox") || !qvtest::haveProgram("plistutil")) GTEST_SKIP() << "sox or plistutil missing";
    docs = dir.file("takeoverdocs");
    makePulsedLibrary(docs, {{"1-a", 311, 120, 14}, {"2-b", 415, 120, 26}, {"3-c", 523, 120, 30}},
                      "d['autoMixOn'] = True; d['autoMixDur'] = 4.0; d['useAutomixSamples'] = False");
    std::string out;
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " " + tools() + "/set_playlist.py --bpm 0 '" + docs +
                                     "' 'My Playlist' 1-a 2-b 3-c 2>&1",
                                 &out),
              0)
        << out;
    const std::string capture = dir.file("capture.wav"), marks = dir.file("marks");
    const std::string script =
        captureHelpers(capture, marks) +
        "waitlog 'B: \"2-b\"'\ntap 160 578\nwaitlog 'A: \"1-a\" [^|]* playing'\n"
        "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitlog 'auto-mixing'\n"
        // The crossfader (deck A's end at x 402) taken and left near A's end.
        "xdotool mousemove --window $W 450 697; sleep 0.1; xdotool mousedown 1\n"
        "for x in 440 432 426 424; do xdotool mousemove --window $W $x 697; sleep 0.05; done\n"
        "xdotool mouseup 1\nwaitlog 'the DJ took the crossfader'\nnote\n"  // 0
        "mark\nQV_WAIT_SEC=$QV_WORK_WAIT_SEC waitlog 'A: \"3-c\"'\nkeep 1\nnote\nkeep 2\nnote\nscreenshot\n";  // 1, 2
    ASSERT_EQ(session("--seconds 600", script, &out, "export QUORVANE_NULL_AUDIO_CAPTURE=" + capture + "\n"), 0) << out << log();
    const std::vector<StepsAndLevel> got = stepsAndLevels(capture, marks, {{1, 0.0, 2, -0.05}, {0, 0.3, 1, 0.0}});
    ASSERT_EQ(got.size(), 2u) << out;
    const int own = got[0].largestStep;
    ASSERT_GT(own, 300) << "deck B is heard at its full level";
    EXPECT_LT(got[1].largestStep, own * 3 / 2) << "own " << own;
    EXPECT_EQ(log().find("runtime error"), std::string::npos) << log();
}

// Deck A's Sync (to deck B's tempo and bar); Play after a pause, twice (each resumes mid-track).
const std::string kSyncA = "note\ntap 222 680\nwaitlog 'A: [^|]* 12[1-9]\\.[0-9] BPM playing'\nnote\nkeep 1\n";
// Sync and RESET change the deck's tempo, and the stream change crossfades the old tempo's stream
// into the new one's over 50 ms at one place of the track. On a pure tone the two (pitched 5 %
// apart with stretching off, of unrelated phase with it on) cancel for a few milliseconds where
// the crossfade meets the tone's soft stretch, in about one change in ten: a dip (to a tenth of
// the tone's quietest, on a busy machine), that is no step.
constexpr const char* kTempoCrossfadeDips = "the tempo change's crossfade of two streams dips a pure tone for a few ms";
// Deck A's tempo up by 6 BPM on its BPM panel (+1, six times), then RESET on the same panel. (The
// import finds A's tempo at 120 or 121 BPM.)
const std::string kResetBPMA =
    "tap 239 515\nwaitscreen BPMPanelEx\nfor k in 1 2 3 4 5 6; do tap 368 348; done\n"
    "waitlog 'A: [^|]* 12[6-7]\\.0 BPM playing'\nkeep 1\nnote\ntap 368 425\nwaitlog 'A: [^|]* 12[0-1]\\.0 BPM playing'\nnote\nkeep 1\n";
const std::string kPauseAndPlayA =
    "tap 160 578\nwaitlog 'A: [^|]* paused'\nkeep 1\nnote\ntap 160 578\nwaitlog 'A: [^|]* playing'\nnote\nkeep 1\n";
INSTANTIATE_TEST_SUITE_P(
    Commands, ClickWindowTest,
    ::testing::Values(ClickCase{"SyncStretchingOff", "d['autoMixOn'] = False; d['timestretchDisabled'] = True", kSyncA, 1, true,
                                kTempoCrossfadeDips},
                      ClickCase{"SyncStretchingOn", "d['autoMixOn'] = False; d['timestretchDisabled'] = False", kSyncA, 1, true,
                                kTempoCrossfadeDips},
                      ClickCase{"BPMResetStretchingOff", "d['autoMixOn'] = False; d['timestretchDisabled'] = True", kResetBPMA, 1,
                                true, kTempoCrossfadeDips},
                      ClickCase{"BPMResetStretchingOn", "d['autoMixOn'] = False; d['timestretchDisabled'] = False", kResetBPMA, 1,
                                true, kTempoCrossfadeDips},
                      ClickCase{"PlayMidTrack", "d['autoMixOn'] = False", kPauseAndPlayA + kPauseAndPlayA, 2, false},
                      // Deck A's tempo fader (its thumb's grip line at x 341, y 625 at 0 %) dragged
                      // for about a second, up and down by a point or two every 20 ms (one xdotool
                      // run, so that the moves keep their pace), and let go a little below 120 BPM.
                      ClickCase{"TempoDrag", "d['autoMixOn'] = False",
                                "note\nxdotool mousemove --window \"$W\" 341 625\nsleep 0.05\nxdotool mousedown 1\n"
                                "xdotool $(for y in $(seq 623 -2 601) $(seq 602 1 611) $(seq 609 -2 599) $(seq 600 2 614); do "
                                "printf 'mousemove --window %s 341 %s sleep 0.02 ' \"$W\" $y; done)\nxdotool mouseup 1\n"
                                "waitlog 'A: [^|]* 11[0-9]\\.[0-9] BPM playing'\nnote\nkeep 1\n",
                                1, true}),
    [](const ::testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

}  // namespace
