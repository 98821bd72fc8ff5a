// The video library in the real window: the built application under Xvfb, driven with xdotool
// from the main menu to a playlist's grid, whose thumbnails come from a loopback fixture server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "tests/Videos/VideosTestSupport.h"

namespace {

using qvtest::pixels;
using qvtest::python;



TEST(VideoLibraryWindowTest, APlaylistsGridShowsTheFixtureThumbnails) {
    if (!qvtest::haveProgram("xvfb-run") || !qvtest::haveProgram("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool missing";
    if (qvtest::runCommand(python() + " -c 'import PIL'") != 0) GTEST_SKIP() << "python3-pil missing";
    vtest::VideosEnvironment env;
    if (!env.service.running()) GTEST_SKIP() << "python3 fixture server did not start";
    qvtest::TempDir dir;

    // Six videos in "My Music Videos", each with an orange JPEG thumbnail on the fixture server.
    auto store = VideoPlaylistsManager::videoPlaylistsManager();
    VideoPlaylistPtr mine;
    for (const auto& p : store->allPlaylists())
        if (p->name == "My Music Videos") mine = p;
    ASSERT_TRUE(mine);
    // Ids new to this run, so no picture cached by an earlier run stands in for the fixture's.
    std::string run = Utils::newuuid().substr(0, 8);
    for (int i = 0; i < 6; ++i) {
        std::string id = "fx" + run + std::to_string(i);
        std::string jpeg = env.service.path("vi/" + id + "/hqdefault.jpg");
        platform::files::createDirectory(platform::paths::deletingLastComponent(jpeg), true, 0755);
        ASSERT_EQ(qvtest::runCommand(python() + " -c \"from PIL import Image; Image.new('RGB', (480, 360), (224, 64, 32)).save('" +
                                     jpeg + "', 'JPEG', quality=95)\""),
                  0);
        auto v = YoutubeVideo::init();
        v->videoId = id;
        v->title = "Fixture video " + std::to_string(i);
        v->largeThumbnail = Thumbnail::initWithUrl(env.service.server().url("/vi/" + id + "/hqdefault.jpg"), 480, 360, id);
        store->addVideo(v, mine);
    }
    // A seventh whose picture the server does not have (the default thumbnail stands in) and an
    // eighth without any thumbnail (the placeholder).
    auto missing = YoutubeVideo::init();
    missing->videoId = "nx" + run;
    missing->title = "Missing picture";
    missing->largeThumbnail =
        Thumbnail::initWithUrl(env.service.server().url("/vi/" + missing->videoId + "/hqdefault.jpg"), 480, 360, missing->videoId);
    store->addVideo(missing, mine);
    auto bare = YoutubeVideo::init();
    bare->videoId = "nt" + run;
    bare->title = "No thumbnail";
    store->addVideo(bare, mine);
    store->setDateLoadedServerPlaylists(platform::Date::now());
    ASSERT_TRUE(store->save());
    VideoPlaylistsManager::resetShared();

    // Offline network answers: the main menu's and the video library's network alerts are tapped
    // away first. Then: "Music Videos", the fourth playlist of the grid, "Browse" in its menu. The
    // screenshot once the six fixture thumbnails show and the missing picture has been asked for.
    const std::string alert = "'UIAlertView \"Cannot connect to the Internet\"'";
    std::string png = dir.file("screen.png");
    std::ostringstream script;
    script << "export QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0\n"
           << "LOG=" << dir.file("app.log") << "\n"
           << "launch " << QV_BINARY_DIR << "/quorvane --documents " << env.documents.path() << " --screenshot " << png
           << " --screenshot-delay 300\n"
           << "waitscreen " << alert << "\ntap 512 418\ntap 760 518\nwaitscreen VLibViewController\n"
           << "waitscreen " << alert << "\ntap 512 418\ntap 876 144\nwaitscreen CommandsController\ntap 876 331\n"
           << "PIXEL_TOLERANCE=12 waitpixels";
    for (auto [x, y] : {std::pair{135, 133}, {377, 133}, {619, 133}, {861, 133}, {135, 324}, {377, 324}})
        script << " " << x << " " << y << " 224 64 32";
    script << "\nwaitline '" << env.service.server().requestLog() << "' '^/vi/nx'\nscreenshot\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(script.str(), dir.file("run.sh"), &out), 0) << out;

    // The grid starts at y 64 (status bar and top toolbar), shelves are 191 high, the items'
    // left edges are 50 + 242 i; the shelf's own pixels come from the built picture.
    std::vector<int> shelf = pixels(std::string(QV_BINARY_DIR) + "/resources/shelf_tile_temp.png", {{135, 69}, {135, 180}});
    ASSERT_EQ(shelf.size(), 8u);
    struct Probe {
        const char* what;
        int x, y, r, g, b, tolerance;
    } probes[] = {
        {"first thumbnail", 135, 133, 224, 64, 32, 12},
        {"first thumbnail's frame", 52, 124, 26, 26, 30, 8},
        {"sixth thumbnail", 377, 324, 224, 64, 32, 12},
        {"default thumbnail of the seventh", 560, 285, 58, 62, 72, 8},
        {"placeholder of the eighth", 800, 285, 58, 62, 72, 8},
        {"placeholder's frame", 778, 315, 26, 26, 30, 8},
        {"empty third shelf's wall", 135, 515, shelf[2], shelf[3], shelf[4], 8},
        {"empty third shelf's plank", 135, 626, shelf[5], shelf[6], shelf[7], 8},
    };
    std::vector<std::pair<int, int>> points;
    for (const auto& p : probes) points.push_back({p.x, p.y});
    std::vector<int> got = pixels(png, points);
    ASSERT_EQ(got.size(), 2 + 3 * std::size(probes)) << out;
    EXPECT_EQ(got[0], 1024);
    EXPECT_EQ(got[1], 768);
    for (size_t i = 0; i < std::size(probes); ++i) {
        SCOPED_TRACE(probes[i].what);
        EXPECT_NEAR(got[2 + 3 * i], probes[i].r, probes[i].tolerance);
        EXPECT_NEAR(got[3 + 3 * i], probes[i].g, probes[i].tolerance);
        EXPECT_NEAR(got[4 + 3 * i], probes[i].b, probes[i].tolerance);
    }
    // Each thumbnail was asked for from the fixture server.
    EXPECT_EQ(env.requestsStartingWith("/vi/fx").size(), 6u);
    EXPECT_FALSE(env.requestsStartingWith("/vi/nx").empty());
}

}  // namespace
