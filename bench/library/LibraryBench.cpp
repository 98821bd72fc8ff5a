// The iPad media library over a library of 2000 tracks (generated records, no audio): the time
// from making the screen to its first drawn frame (grid and list display of All Songs, and the
// playlists' grid), one scroll step of the grid, and one search keystroke (the filter over all
// entries, the reload and the next frame).
// Run: build with -DQV_BENCH=ON in a Release build folder, then
// build/<dir>/bench/library/library_bench (the built resources folder must exist: the layouts
// and the shelf pictures come from it).
#include <benchmark/benchmark.h>

#include <string>

#include "App/MediaLibraryViewController.h"
#include "App/QuorvaneAppDelegate.h"
#include "App/ShellScreens.h"
#include "Library/AllTracks.h"
#include "Library/MediaItem.h"
#include "Library/Playlists.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Context.h"
#include "platform/ui/Application.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Window.h"

namespace {

constexpr int kTracks = 2000;
constexpr int kArtists = 150;

// A documents folder whose "playlists.bin" holds the generated library, loaded once per process.
struct Library {
    Library() {
        platform::RunLoop::setMainThread();
        platform::paths::setResourcesFolder(QV_BINARY_DIR "/resources");
        platform::layout::addSearchFolder(QV_BINARY_DIR "/resources/layouts");
        docs = platform::paths::tempBase() + "/library-bench-" + platform::newUuid();
        platform::files::createDirectory(docs, true, 0700);
        platform::paths::setDocumentsFolder(docs);
        platform::files::createDirectory(MediaItem::documentsPath());

        // Written as the library writes it, in one go (adding 2000 tracks one by one would save
        // the whole library 2000 times).
        auto all = AllTracks::init();
        platform::Value tracks = platform::Value::array();
        for (int i = 0; i < kTracks; ++i) {
            auto item = MediaItem::init();
            item->setTitle("Song number " + std::to_string(i) + (i % 7 ? " remix" : " live"));
            item->setArtist("Artist " + std::to_string(i % kArtists));
            item->setFileName(item->fileHash());
            item->setFileType(std::string("mp3"));
            // An empty file stands for the audio: the library drops tracks whose audio is missing.
            platform::files::writeAtomically(item->filePath(), std::string_view());
            all->addMediaItem(item);
            tracks.push(item->toDict());
        }
        platform::Value root = platform::Value::dict();
        root.set("mediaItems", std::move(tracks));
        platform::Value lists = platform::Value::array();
        lists.push(all->toDict());
        root.set("items", std::move(lists));
        root.set("currPlistName", std::string("All Songs"));
        auto bytes = platform::plist::writeBinary(root);
        platform::files::writeAtomically(platform::paths::append(docs, "playlists.bin"), *bytes);

        UserData::discardShared();
        Playlists::installInUserData();
        registerShellClasses();
        platform::Application::shared().configure(platform::DeviceIdiom::Pad, 1);
        window = std::make_shared<platform::Window>(platform::Application::shared().screenBounds());
        window->makeKeyAndVisible();
        context = platform::Context::createBitmap(1024, 768);
    }
    ~Library() { platform::files::remove(docs); }

    std::shared_ptr<MediaLibraryViewController> open(bool grid, bool playlists = false) {
        auto screen = MediaLibraryViewController::initWithNibName("MediaLibraryViewController");
        screen->view();
        if (!grid) {
            screen->segmentControl()->setSelectedSegmentIndex(1);
            screen->onViewTypeValueChanged();
        }
        if (!playlists) screen->showPlaylist(QuorvaneAppDelegate::playlists()->allTracks());
        screen->animateLibraryInParentView(window.get(), MediaLibraryViewController::kNoChannel);
        return screen;
    }
    void draw() { window->renderInContext(*context); }

    std::string docs;
    std::shared_ptr<platform::Window> window;
    std::unique_ptr<platform::Context> context;
};

Library& library() {
    static Library* l = new Library();
    return *l;
}

void firstDraw(benchmark::State& state, bool grid, bool playlists) {
    Library& lib = library();
    if (QuorvaneAppDelegate::playlists()->allTracks()->count() != size_t(kTracks)) {
        state.SkipWithError("the generated library did not load");
        return;
    }
    for (auto _ : state) {
        auto screen = lib.open(grid, playlists);
        lib.draw();
        state.PauseTiming();
        screen->view()->removeFromSuperview();
        screen.reset();
        platform::RunLoop::main().runUntilIdle();
        state.ResumeTiming();
    }
}

void BM_FirstDrawGridAllSongs(benchmark::State& state) { firstDraw(state, true, false); }
void BM_FirstDrawListAllSongs(benchmark::State& state) { firstDraw(state, false, false); }
void BM_FirstDrawGridPlaylists(benchmark::State& state) { firstDraw(state, true, true); }

// One grid row further down, and the next frame.
void BM_ScrollGridOneRow(benchmark::State& state) {
    Library& lib = library();
    auto screen = lib.open(true);
    lib.draw();
    auto* table = screen->table();
    const double maxY = table->contentSize().height - table->bounds().height();
    double y = 0;
    for (auto _ : state) {
        y += MediaLibraryViewController::kGridRowHeightPt;
        if (y > maxY) y = 0;
        table->setContentOffset(platform::Point(0, y));
        lib.draw();
    }
    screen->view()->removeFromSuperview();
}

// Typing "Song number 1" one character at a time in the list display: each keystroke filters the
// 2000 entries, reloads the table and draws the next frame.
void BM_SearchKeystroke(benchmark::State& state) {
    Library& lib = library();
    auto screen = lib.open(state.range(0) != 0);
    lib.draw();
    const std::string typed = "Song number 1";
    size_t n = 0;
    for (auto _ : state) {
        n = n % typed.size() + 1;
        screen->searchBar()->setText(typed.substr(0, n));
        lib.draw();
    }
    screen->searchBar()->setText("");
    screen->view()->removeFromSuperview();
}

}  // namespace

BENCHMARK(BM_FirstDrawGridAllSongs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstDrawListAllSongs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstDrawGridPlaylists)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollGridOneRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystroke)->Arg(0)->Arg(1)->ArgName("grid")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
