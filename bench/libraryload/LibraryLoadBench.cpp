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
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"

namespace {

using platform::Value;

std::string gBase;

// A documents folder holding a library of `tracks` records, all in "All Songs", ten in
// "My Playlist" (the current one).
std::string makeLibrary(int tracks) {
    std::string docs = gBase + "/lib-" + std::to_string(tracks);
    platform::files::createDirectory(docs, true, 0700);
    std::string folder = docs + "/tracks";
    platform::files::createDirectory(folder, true, 0700);
    std::string audio;
    Value records = Value::array(), all = Value::array(), mine = Value::array();
    for (int i = 0; i < tracks; ++i) {
        if (i % 50000 == 0) {  // ext4 allows 65,000 links to one file
            audio = folder + "/audio-" + std::to_string(i / 50000) + ".source";
            platform::files::writeAtomically(audio, std::string_view());
        }
        std::string uuid = platform::newUuid();
        std::string file = folder + "/" + uuid + ".wav";
        if (link(audio.c_str(), file.c_str()) != 0) std::perror("link");
        Value d = Value::dict();
        d.set("title", "Song number " + std::to_string(i));
        d.set("artist", "Artist " + std::to_string(i % 400));
        d.set("fileName", uuid);
        d.set("fileSuffix", std::string("wav"));
        d.set("dateCreated", platform::Date::now());
        d.set("fileHash", uuid);
        d.set("fileInResourceBundle", false);
        d.set("hasLoudnessImage", false);
        d.set("hasBeatsFile", false);
        d.set("hasSpectralImage", false);
        d.set("duration", 20.0);
        d.set("bpm", 120.0);
        d.set("playCount", int64_t(0));
        d.set("promo", false);
        d.set("dateLastPlayed", platform::Date::distantPast());
        d.set("userCuePointPosition", 0.0);
        d.set("shared", false);
        records.push(std::move(d));
        all.push(uuid);
        if (i < 10) mine.push(uuid);
    }
    auto playlist = [](const std::string& name, Value entries) {
        Value p = Value::dict();
        p.set("name", name);
        p.set("items", std::move(entries));
        p.set("channel1TrackIdx", int64_t(-1));
        p.set("channel2TrackIdx", int64_t(-1));
        return p;
    };
    Value lists = Value::array();
    lists.push(playlist("All Songs", all));
    lists.push(playlist("My Playlist", mine));
    lists.push(playlist("WiFi Party", Value::array()));
    Value root = Value::dict();
    root.set("mediaItems", std::move(records));
    root.set("items", std::move(lists));
    root.set("currPlistName", std::string("My Playlist"));
    platform::plist::writeBinaryFile(docs + "/playlists.bin", root, 0600);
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
