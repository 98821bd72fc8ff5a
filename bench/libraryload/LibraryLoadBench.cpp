// Loading the library as the application's start does (UserData's makeAndLoadLibrary: read
// "playlists.bin", make the records and playlists, the start-up clean-up of the tracks folder),
// in process, on libraries of 10,000 and 100,000 tracks made the way bench/startup makes them
// (every track with its own audio file in the tracks folder: hard links to one empty file), and
// the property-list read alone. Figures are wall time of the main thread; the machine's load is
// part of them: note `uptime` with them.
// Run: build with -DQV_BENCH=ON (Release), then build/<dir>/bench/libraryload/library_load_bench.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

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
// empty "WiFi Party" besides; the audio files are links to one empty file.
std::string makeLibrary(int tracks) {
    std::string docs = gBase + "/lib-" + std::to_string(tracks);
    platform::files::createDirectory(docs, true, 0700);
    qvbench::writeLargeLibrary(
        docs, tracks, [](const std::string& path) { platform::files::writeAtomically(path, std::string_view()); },
        [](Value& playlists, const Value&) { playlists.push(qvbench::storedPlaylist("WiFi Party", Value::array())); });
    return docs;
}

const std::string& library(int tracks) {
    static std::map<int, std::string> made;
    if (gBase.empty()) {
        platform::RunLoop::setMainThread();
        char tmpl[] = "/tmp/qv-library-load-bench-XXXXXX";
        gBase = mkdtemp(tmpl);
        std::atexit([] { std::system(("rm -rf '" + gBase + "'").c_str()); });
        UserData::discardShared();
        Playlists::installInUserData();
    }
    auto it = made.find(tracks);
    if (it == made.end()) it = made.emplace(tracks, makeLibrary(tracks)).first;
    platform::paths::setDocumentsFolder(it->second);
    return it->second;
}

// The whole load as the start makes it.
void BM_LoadLibrary(benchmark::State& state) {
    const int tracks = int(state.range(0));
    library(tracks);
    for (auto _ : state) {
        PlaylistsPtr loaded = UserData::libraryHooks().makeAndLoadLibrary();
        state.PauseTiming();
        if (loaded->trackCount() != size_t(tracks)) state.SkipWithError("the library did not load whole");
        Playlists::setAppPlaylists(nullptr);
        loaded.reset();
        state.ResumeTiming();
    }
    state.counters["tracks_per_s"] = benchmark::Counter(double(tracks), benchmark::Counter::kIsIterationInvariantRate);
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
BENCHMARK(BM_ReadLibraryFile)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
