// What the iPad's menu and the screens it opens show, in the real window (Xvfb, xdotool, the
// screen read back through tests/tools/ink_box.py, and the texts the window drew, which
// QUORVANE_TEXT_LOG records with how each was shown: whole, shortened with an ellipsis, or cut).
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/TestSupport.h"

namespace {

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }

// No sound device, no network, no leak report for SDL's video start-up.
const std::string kEnv = "QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0";

class MenuLooksWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qvtest::haveProgram("xvfb-run") || !qvtest::haveProgram("xdotool"))
            GTEST_SKIP() << "xvfb-run or xdotool missing";
    }
    std::string log() { return qvtest::readFile(dir.file("app.log")); }
    // A session's start: the window (iPad) on the documents folder `docs` with the settings `env`,
    // the main menu, and Start WiFi Party's popover.
    std::string openPartyPopover(const std::string& docs, const std::string& env) {
        return "source " + std::string(QV_SOURCE_DIR) + "/tests/tools/ink_wait.sh\nexport " + kEnv + " " + env + "\nLOG=" +
               dir.file("app.log") + "\nlaunch " + app() + " --documents " + docs + "\nwaitscreen ProDJViewController\n"
               "tap 46 745\nwaitscreen MainMenuViewController\ntap 760 580\nwaitscreen PartyIntro\n";
    }
    qvtest::TempDir dir;
};

// The popovers' arrow (their edge's colour) and their dark body, as colour ranges for waitink.
const std::string arrowColour = " 105 107 118 125 127 138 ";
const std::string popoverBody = " 18 18 24 34 34 40 ";

// The lines of the drawn-text record that hold `text` exactly.
std::vector<std::string> shown(const std::string& record, const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(record);
    for (std::string line; std::getline(in, line);) {
        auto tab = line.find('\t');
        if (tab != std::string::npos && line.substr(tab + 1) == text) lines.push_back(line);
    }
    return lines;
}

}  // namespace

// One run through the menu as a user goes:
// - Start WiFi Party's popover stands left of the button column, its arrow (the popover's edge
//   colour, a light grey, in the gap before the column) pointing at the button's row, and every
//   row of the column shows its whole button; About's popover stands above its button, its arrow
//   below it.
// - The video library's shelf names its four playlists whole or shortened with an ellipsis, never
//   with words left out in silence; the own-library playlist under the application's name.
// - About's rows, the shelf and the headphones' WiFi alert call the application Quorvane; no text
//   drawn anywhere on the way says Kelvora.
TEST_F(MenuLooksWindowTest, PopoversPointAtTheirButtonsAndTextsNameTheApplication) {
    std::string docs = dir.file("docs"), texts = dir.file("texts.txt"), out;
    ASSERT_EQ(qvtest::runCommand("export " + kEnv + "; " + app() + " --headless --seconds 0 --documents " + docs + " 2>&1", &out), 0)
        << out;
    // The menu (iPad, scale 1): rows 62 points apart from y 120, 52 high, at x 560-960, its
    // buttons (46,74,122) on (16,24,40), eight rows shown; Start WiFi Party in the eighth (y 554-606). The
    // popovers' arrows have the colour of their edge (115,117,128), apart from the menu's own colours.
    const std::string button = " 36 64 112 56 84 132 ";
    const std::string popover = arrowColour;
    std::ostringstream script;
    script << openPartyPopover(docs, "QUORVANE_TEXT_LOG=" + texts)
           // The popover ends at x 546; its arrow fills the gap up to the column (x 560).
           << "waitink 'the arrow before Start WiFi Party' 548 550 560 610" << popover
           << "'$count -ge 60 -a $x1 -ge 555 -a $y0 -ge 565 -a $y1 -le 595'\n"
           << "waitink 'no arrow beside the other rows' 548 120 560 550" << popover << "'$count -eq 0'\n";
    for (int row = 0; row < 8; ++row)
        script << "waitink 'row " << row + 1 << " whole' 560 " << 120 + 62 * row << " 960 " << 172 + 62 * row << button
               << "'$count -ge 12000'\n";
    // About: its popover above the button (40-216, y 720-760), the arrow in the 13 points between.
    script << "tap 900 40\ntap 128 720\nwaitline " << texts << " 'Quorvane on the web'\n"
           << "waitink 'the arrow above About' 100 708 160 720" << popover << "'$count -ge 80 -a $x0 -ge 112 -a $x1 -le 144'\n"
           // The video library: the offline alert's OK, then the shelf.
           << "tap 900 40\ntap 760 518\nwaitscreen VLibViewController\n"
           << "waitscreen 'UIAlertView \"Cannot connect to the Internet\"'\ntap 512 418\n"
           << "waitline " << texts << " 'My Music Videos'\n"
           // The headphones need the WiFi network: the alert says what to run on the other device.
           << "tap 43 42\nwaitink 'the menu again' 560 120 960 172" << button << "'$count -ge 12000'\ntap 704 720\nwaitscreen 'UIAlertView \"No WiFi Connection\"'\n"
           << "waitline " << texts << " 'device running Quorvane to use the remote headphones feature'\n"
           << "inkdone\n"
           << qvtest::python() << " " << QV_SOURCE_DIR << "/tests/App/tools/close_window.py $W\nwait $pid\necho finished\n";
    ASSERT_EQ(qvtest::runWindowSession(script.str(), dir.file("session.sh"), &out), 0) << out << log();
    EXPECT_NE(out.find("finished"), std::string::npos) << out;

    const std::string record = qvtest::readFile(texts);
    EXPECT_EQ(record.find("Kelvora"), std::string::npos) << record;
    for (const char* name : {"iPod library songs", "Quorvane songs", "iTunes best selling songs", "My Music Videos"}) {
        auto lines = shown(record, name);
        EXPECT_FALSE(lines.empty()) << name << " is not on the shelf\n" << record;
        for (const auto& line : lines) EXPECT_NE(line.rfind("cut\t", 0), 0u) << line;
    }
    for (const char* row : {"Quorvane on the web", "Quorvane blog"}) EXPECT_FALSE(shown(record, row).empty()) << row << "\n" << record;
}

// The menu's popovers leave its titles whole, with the WiFi network there (the headphones start):
// - Start WiFi Party's popover, left of the column, stays above the row of small buttons at the
//   bottom (it reached down over Website and Demo Videos and cut "Demo Videos" to "os").
// - Use as Headphones (the bottom row, under the column): the popover stands left of its button,
//   its arrow in the gap before the button, in line with it; nothing of it lies over the column's
//   titles (it stood above the button, over the column's middle), and Website's title, which it
//   covers, is covered whole.
TEST_F(MenuLooksWindowTest, PopoversLeaveTheMenusTitlesWhole) {
    std::string docs = dir.file("docs"), out;
    ASSERT_EQ(qvtest::runCommand("export " + kEnv + "; " + app() + " --headless --seconds 0 --documents " + docs + " 2>&1", &out), 0)
        << out;
    // The small buttons' row: y 720-760 (About 40-216, Website 232-408, Demo Videos 424-600, Use as
    // Headphones 616-792); the column x 560-960 from y 120, its titles from x 604 on.
    std::ostringstream script;
    script << openPartyPopover(docs, "QUORVANE_NETWORK=online")
           << "waitink 'the popover above the small buttons' 200 713 560 768" << popoverBody << "'$count -eq 0'\n"
           << "waitink 'the popover still there' 220 300 540 700" << popoverBody << "'$count -ge 10000'\n"
           << "tap 900 40\n"
           << "tap 704 740\nwaitscreen HeadphonesModeController\n"
           << "waitink 'the arrow before Use as Headphones' 605 700 618 768" << arrowColour
           << "'$count -ge 60 -a $x1 -ge 612 -a $y0 -ge 722 -a $y1 -le 758'\n"
           << "waitink 'nothing over the column titles' 604 100 960 712" << popoverBody << "'$count -eq 0'\n"
           << "waitink 'the headphones popover left of the column' 200 300 560 700" << popoverBody << "'$count -ge 10000'\n"
           << "waitink 'Website covered whole' 285 725 355 755" << popoverBody << "'$count -ge 2000'\n"
           << "inkdone\n"
           << qvtest::python() << " " << QV_SOURCE_DIR << "/tests/App/tools/close_window.py $W\nwait $pid\necho finished\n";
    ASSERT_EQ(qvtest::runWindowSession(script.str(), dir.file("session.sh"), &out), 0) << out << log();
    EXPECT_NE(out.find("finished"), std::string::npos) << out;
}
