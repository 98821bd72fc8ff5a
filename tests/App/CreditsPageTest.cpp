// The credits page bundled with the application: it names every library the built program links
// (read from the program itself with readelf, and from the libraries it loads by name at run
// time), each with its licence; and the About popover's "Music and software credits" shows it in
// the window.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace {

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }

// The page's rows: each library file's name without its version ("libtag.so") to the row's cells
// (the files, the project, the licence, the notice).
std::map<std::string, std::vector<std::string>> creditRows(const std::string& html) {
    std::map<std::string, std::vector<std::string>> rows;
    static const std::regex row("<tr>(.*?)</tr>"), cell("<td>(.*?)</td>"), file("(lib[A-Za-z0-9_.+-]*?\\.so)");
    for (auto r = std::sregex_iterator(html.begin(), html.end(), row); r != std::sregex_iterator(); ++r) {
        std::vector<std::string> cells;
        std::string body = (*r)[1];
        for (auto c = std::sregex_iterator(body.begin(), body.end(), cell); c != std::sregex_iterator(); ++c) cells.push_back((*c)[1]);
        if (cells.empty()) continue;
        for (auto f = std::sregex_iterator(cells[0].begin(), cells[0].end(), file); f != std::sregex_iterator(); ++f) rows[(*f)[1]] = cells;
    }
    return rows;
}

// "libSoundTouch.so.1" -> "libSoundTouch.so".
std::string unversioned(const std::string& soname) { return soname.substr(0, soname.find(".so") + 3); }

}  // namespace

// Every library the built program needs (its NEEDED entries) and every one it loads by name at
// run time (the names given to LoadedLibraries in the sources) has a row of the bundled page with
// its project and licence.
TEST(CreditsPageTest, TheBundledPageNamesEveryLibraryTheProgramLinks) {
    if (!qvtest::haveProgram("readelf")) GTEST_SKIP() << "readelf missing";
    std::string elf, loaded;
    ASSERT_EQ(qvtest::runCommand("readelf -d '" + app() + "' 2>&1", &elf), 0) << elf;
    std::set<std::string> libraries;
    static const std::regex needed("\\(NEEDED\\)[^\\[]*\\[([^\\]]+)\\]");
    for (auto m = std::sregex_iterator(elf.begin(), elf.end(), needed); m != std::sregex_iterator(); ++m) libraries.insert(unversioned((*m)[1]));
    ASSERT_GE(libraries.size(), 5u) << elf;
    ASSERT_EQ(qvtest::runCommand("grep -rhoE -A2 'LoadedLibraries[^;]*' '" + std::string(QV_SOURCE_DIR) + "/platform' '" +
                                     std::string(QV_SOURCE_DIR) + "/src' 2>&1",
                                 &loaded),
              0)
        << loaded;
    static const std::regex byName("\"(lib[A-Za-z0-9_.+-]*?\\.so)");
    size_t linked = libraries.size();
    for (auto m = std::sregex_iterator(loaded.begin(), loaded.end(), byName); m != std::sregex_iterator(); ++m) libraries.insert((*m)[1]);
    ASSERT_GT(libraries.size(), linked) << loaded;
    for (const char* known : {"libSoundTouch.so", "libtag.so", "libavformat.so"}) EXPECT_EQ(libraries.count(known), 1u) << known;

    const std::string page = qvtest::readFile(std::string(QV_BINARY_DIR) + "/resources/credits.htm");
    auto rows = creditRows(page);
    for (const auto& library : libraries) {
        SCOPED_TRACE(library);
        auto row = rows.find(library);
        ASSERT_NE(row, rows.end()) << "no row names " << library;
        ASSERT_GE(row->second.size(), 4u);
        EXPECT_FALSE(row->second[1].empty()) << "no project";
        EXPECT_FALSE(row->second[2].empty()) << "no licence";
        EXPECT_FALSE(row->second[3].empty()) << "no notice";
    }
    if (qvtest::haveProgram("xmllint")) {
        std::string out;
        EXPECT_EQ(qvtest::runCommand("xmllint --html --noout '" + std::string(QV_BINARY_DIR) + "/resources/credits.htm' 2>&1", &out), 0)
            << out;
        EXPECT_EQ(out, "");
    }
}

// The About popover's "Music and software credits" opens the bundled page in the window, without
// any web service or connection: its title in the bar and its rows on the screen.
TEST(CreditsPageTest, AboutOpensTheCreditsPageInTheWindow) {
    if (!qvtest::haveProgram("xvfb-run") || !qvtest::haveProgram("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool missing";
    qvtest::TempDir dir;
    const std::string env = "QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0 QUORVANE_WEBSITE_URL=http://127.0.0.1:9/";
    std::string docs = dir.file("docs"), texts = dir.file("texts.txt"), shot = dir.file("credits.png"), out;
    ASSERT_EQ(qvtest::runCommand("export " + env + "; " + app() + " --headless --seconds 0 --documents " + docs + " 2>&1", &out), 0) << out;
    // The About popover (iPad, scale 1) stands above its button, its rows 44 points apart; the
    // credits row at y 595-639.
    std::ostringstream script;
    script << "export " << env << " QUORVANE_TEXT_LOG=" << texts << "\nLOG=" << dir.file("app.log") << "\n"
           << "launch " << app() << " --documents " << docs << " --screenshot " << shot << " --screenshot-delay 600\n"
           << "waitscreen ProDJViewController\ntap 46 745\nwaitscreen MainMenuViewController\n"
           << "tap 128 740\nwaitline " << texts << " 'Music and software credits'\n"
           << "tapuntil 176 617 'screen: iPadWebViewController'\n"
           << "waitlog 'titled \"Music and software credits\"'\n"
           << "waitline " << texts << " 'libSoundTouch.so SoundTouch LGPL-2.1-or-later'\n"
           << "screenshot\necho finished\n";
    ASSERT_EQ(qvtest::runWindowSession(script.str(), dir.file("session.sh"), &out), 0) << out << qvtest::readFile(dir.file("app.log"));
    EXPECT_NE(out.find("finished"), std::string::npos) << out;
    const std::string record = qvtest::readFile(texts);
    for (const char* shown : {"FFmpeg", "TagLib", "GPL-2.0-or-later"}) EXPECT_NE(record.find(shown), std::string::npos) << shown << "\n" << record;
    EXPECT_EQ(record.find("This page opens in your web browser"), std::string::npos) << record;
    EXPECT_EQ(qvtest::runCommand("test -s " + shot), 0) << "no screenshot of the page";
}
