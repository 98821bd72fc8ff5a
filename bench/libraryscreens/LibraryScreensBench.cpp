// The iPhone playlists tab over a library of 2000 tracks (generated records, no audio): the time
// from opening "All Songs" to its first drawn screen, one search keystroke (filter, reload, draw),
// and one scroll step of a screen (move, draw).
// Run: build with -DQV_BENCH=ON in a Release build folder, then
// build/<dir>/bench/libraryscreens/library_screens_bench (the built resources folder must exist:
// the track cell's layout comes from it).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "App/PlaylistViewController2.h"
#include "App/PlaylistsController.h"
#include "Library/Playlists.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Window.h"

namespace {

constexpr int kTracks = 2000;

struct Library {
    Library() {
        platform::RunLoop::setMainThread();
        platform::paths::setResourcesFolder(QV_BINARY_DIR "/resources");
        docs = platform::paths::tempBase() + "/library-screens-bench-" + platform::newUuid();
        platform::files::createDirectory(docs, true, 0700);
        platform::paths::setDocumentsFolder(docs);
        // The records enter as a new library's first tracks (one save), as an upgrade brings them.
        static const char* words[] = {"Night", "Drive", "Summer", "Love", "Dance", "Fire", "Blue", "Heart", "Road", "Star"};
        std::vector<MediaItemPtr> tracks;
        for (int i = 0; i < kTracks; ++i) {
            auto item = MediaItem::init();
            item->setTitle(std::string(words[i % 10]) + " " + words[(i / 10) % 10] + " " + std::to_string(i));
            item->setArtist(std::string("Artist ") + words[(i / 100) % 10]);
            item->setDuration(180.0 + i % 120);
            item->setBpm(float(90 + i % 60));
            item->setFileName(item->fileHash());
            item->setFileType(std::string("mp3"));
            tracks.push_back(item);
        }
        Playlists::setFormerPlaylistSource([tracks] { return tracks; });
        lib = Playlists::init();
        lib->load();
        Playlists::setAppPlaylists(lib);
        if (lib->allTracks()->count() != size_t(kTracks)) std::abort();
        platform::RunLoop::main().runUntilIdle();
        window = std::make_shared<platform::Window>(platform::Rect{0, 0, 320, 480});
        tab = std::make_shared<PlaylistsController>();
        window->setRootViewController(tab);
        window->makeKeyAndVisible();
        platform::RunLoop::main().runUntilIdle();
    }
    ~Library() {
        window.reset();
        tab.reset();
        Playlists::setAppPlaylists(nullptr);
        platform::RunLoop::main().runUntilIdle();
        platform::files::remove(docs);
    }
    std::string docs;
    PlaylistsPtr lib;
    std::shared_ptr<platform::Window> window;
    std::shared_ptr<PlaylistsController> tab;
};

Library& library() {
    static Library* l = new Library();
    return *l;
}

// Opening "All Songs" on a new screen until its first frame is drawn.
void BM_OpenAllSongsFirstDraw(benchmark::State& state) {
    auto& l = library();
    for (auto _ : state) {
        l.tab->popToRootViewControllerAnimated(false);
        auto screen = std::make_shared<PlaylistViewController2>();
        l.tab->pushViewController(screen, false);
        screen->prepare(l.lib->allTracks());
        auto image = l.window->snapshot(1.0);
        benchmark::DoNotOptimize(image);
    }
    state.counters["rows"] = double(l.lib->allTracks()->count());
}
BENCHMARK(BM_OpenAllSongsFirstDraw)->Unit(benchmark::kMillisecond);

// One keystroke in the search bar: the playlist filtered, the table reloaded, the screen drawn.
void BM_SearchKeystroke(benchmark::State& state) {
    auto& l = library();
    l.tab->popToRootViewControllerAnimated(false);
    l.tab->showPlaylist(l.lib->allTracks());
    auto screen = l.tab->playlistViewController();
    static const std::vector<std::string> typing = {"n", "ni", "nig", "nigh", "night", "night ", "night d", "night", "nig", "n", ""};
    size_t step = 0;
    for (auto _ : state) {
        screen->searchBar()->setText(typing[step++ % typing.size()]);
        auto image = l.window->snapshot(1.0);
        benchmark::DoNotOptimize(image);
    }
    screen->searchBar()->setText("");
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

// One scroll step of 80 points (a row) through the 2000 rows, then the screen drawn.
void BM_ScrollStep(benchmark::State& state) {
    auto& l = library();
    l.tab->popToRootViewControllerAnimated(false);
    l.tab->showPlaylist(l.lib->allTracks());
    auto* table = l.tab->playlistViewController()->table();
    double y = 0, end = 80.0 * kTracks - table->bounds().size.height;
    for (auto _ : state) {
        y = y + 80 > end ? 0 : y + 80;
        table->setContentOffset(platform::Point(0, y));
        auto image = l.window->snapshot(1.0);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
