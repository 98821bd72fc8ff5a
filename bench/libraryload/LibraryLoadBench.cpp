// Loading the library as the application's start does (UserData's makeAndLoadLibrary: read
// "playlists.bin", make the records and playlists, the start-up clean-up of the tracks folder),
// in process, on libraries of 10,000 and 100,000 tracks made the way bench/startup makes them
// (every track with its own audio file in the tracks folder: hard links to one empty file), and
// the property-list read alone. Figures are wall time of the main thread; the machine's load is
// part of them: note `uptime` with them.
// Run: build with -DQV_BENCH=ON (Release), then build/<dir>/bench/libraryload/library_load_bench.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Library/MediaItem.h"
#include "Library/Playlists.h"
#include "Support/UserData.h"
#include "bench/support/LargeLibrary.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"

namespace {

using platform::Value;

std::string gBase;

// A documents folder holding a library of `tracks` records (qvbench::writeLargeLibrary) with an
// empty "WiFi Party" besides; the audio files are links to one empty file. With `artists` artists
// in turn; with side files (four per track, as the images an import makes) and `lost` tracks'
// audio files removed, when asked.
std::string makeLibrary(int tracks, int artists = 400, bool sideFiles = false, int lost = 0) {
    std::string docs = gBase + "/lib-" + std::to_string(tracks) + "-" + std::to_string(artists) + "-" +
                       std::to_string(sideFiles) + "-" + std::to_string(lost);
    platform::files::createDirectory(docs, true, 0700);
    qvbench::writeLargeLibrary(
        docs, tracks, [](const std::string& path) { platform::files::writeAtomically(path, std::string_view()); },
        [](Value& playlists, const Value&) { playlists.push(qvbench::storedPlaylist("WiFi Party", Value::array())); },
        artists);
    if (sideFiles || lost > 0) {
        const std::string folder = docs + "/tracks";
        auto names = platform::files::list(folder).value_or(std::vector<std::string>{});
        int removed = 0;
        for (const std::string& name : names) {
            if (name.size() != 40 || name.compare(36, 4, ".wav") != 0) continue;
            const std::string base = folder + "/" + name.substr(0, 36);
            if (sideFiles)
                for (const char* side : {".loudness.png", ".loudness@2x.png", ".spectral.png", ".cover.png"})
                    platform::files::writeAtomically(base + side, std::string_view());
            if (removed < lost && platform::files::remove(folder + "/" + name)) ++removed;
        }
    }
    return docs;
}

const std::string& library(int tracks, int artists = 400, bool sideFiles = false, int lost = 0) {
    static std::map<std::tuple<int, int, bool, int>, std::string> made;
    if (gBase.empty()) {
        platform::RunLoop::setMainThread();
        char tmpl[] = "/tmp/qv-library-load-bench-XXXXXX";
        gBase = mkdtemp(tmpl);
        std::atexit([] { std::system(("rm -rf '" + gBase + "'").c_str()); });
        UserData::discardShared();
        Playlists::installInUserData();
    }
    const auto key = std::make_tuple(tracks, artists, sideFiles, lost);
    auto it = made.find(key);
    if (it == made.end()) it = made.emplace(key, makeLibrary(tracks, artists, sideFiles, lost)).first;
    platform::paths::setDocumentsFolder(it->second);
    return it->second;
}

// The whole load as the start makes it, of the library last asked for, once per iteration.
void loadEachIteration(benchmark::State& state, int tracks) {
    for (auto _ : state) {
        PlaylistsPtr loaded = UserData::libraryHooks().makeAndLoadLibrary();
        state.PauseTiming();
        if (loaded->trackCount() != size_t(tracks)) state.SkipWithError("the library did not load whole");
        Playlists::setAppPlaylists(nullptr);
        loaded.reset();
        state.ResumeTiming();
    }
}

void BM_LoadLibrary(benchmark::State& state) {
    const int tracks = int(state.range(0));
    library(tracks);
    loadEachIteration(state, tracks);
    state.counters["tracks_per_s"] = benchmark::Counter(double(tracks), benchmark::Counter::kIsIterationInvariantRate);
}

// The first open of the library screen: the artists' index made from a loaded library (all
// tracks of one artist, or spread over 400).
void BM_FirstArtistsIndex(benchmark::State& state) {
    const int tracks = int(state.range(0)), artists = int(state.range(1));
    library(tracks, artists);
    for (auto _ : state) {
        state.PauseTiming();
        PlaylistsPtr loaded = UserData::libraryHooks().makeAndLoadLibrary();
        state.ResumeTiming();
        auto index = loaded->getArtists();
        state.PauseTiming();
        if (index.size() != size_t(std::min(tracks, artists))) state.SkipWithError("not every artist");
        index.clear();
        Playlists::setAppPlaylists(nullptr);
        loaded.reset();
        state.ResumeTiming();
    }
}

// The whole load of 10,000 tracks with four side files each, 1,000 of them without their audio.
void BM_LoadLibraryWithLostAudio(benchmark::State& state) {
    const int tracks = int(state.range(0)), lost = int(state.range(1));
    library(tracks, 400, true, lost);
    loadEachIteration(state, tracks);
}

// Only the file's read into values.
void BM_ReadLibraryFile(benchmark::State& state) {
    const std::string& docs = library(int(state.range(0)));
    for (auto _ : state) {
        auto root = platform::plist::readFile(docs + "/playlists.bin");
        if (!root) state.SkipWithError("unreadable");
        benchmark::DoNotOptimize(root);
    }
}

}  // namespace

BENCHMARK(BM_LoadLibrary)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstArtistsIndex)
    ->Args({10000, 400})
    ->Args({10000, 1})
    ->Args({100000, 400})
    ->Args({100000, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LoadLibraryWithLostAudio)->Args({10000, 0})->Args({10000, 1000})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadLibraryFile)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
