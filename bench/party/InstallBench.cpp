// Installing a song a party guest sent (ReceivedMediaItem: the package unpacked, checked, its
// files moved into the tracks folder, the track added to the library and to "WiFi Party") into
// libraries of 100 and 10,000 tracks (bench/support/LargeLibrary.h). The package and the audio are
// made outside the timing. Figures are wall time per song; the machine's load is part of them:
// note `uptime` with them.
// - BM_InstallReceivedSong: one install, what the party server's thread spends on it before it
//   answers the guest;
// - BM_InstallReceivedSongs: 50 installs in a row and the wait until the library holding them
//   all is written (the saves they asked for), per song.
// Run: build with -DQV_BENCH=ON (Release), then build/<dir>/bench/party/install_bench.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "Library/Playlists.h"
#include "Library/ZipArchive.h"
#include "Networking/Party/ReceivedMediaItem.h"
#include "bench/support/LargeLibrary.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"

namespace {

namespace files = platform::files;
using platform::Value;

std::string gBase;
int gSong = 0;

// A small mono 8-bit WAVE: a tenth of a second.
std::string wav() {
    std::string samples(4410, char(0x80));
    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xff);
        return s;
    };
    const uint32_t n = uint32_t(samples.size());
    return "RIFF" + le(36 + n, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(44100, 4) + le(44100, 4) +
           le(1, 2) + le(8, 2) + "data" + le(n, 4) + samples;
}

// The package a guest sends (images and description) and its audio file.
std::pair<std::string, std::string> package() {
    std::string name = "Sent" + std::to_string(++gSong);
    std::string dir = gBase + "/upload";
    files::createDirectory(dir, true, 0700);
    std::string xml = "<?xml version='1.0' encoding='UTF-8'?>\r\n<mediaItem>\r\n\t<title>Song " + name +
                      "</title>\r\n\t<artist>Guest</artist>\r\n\t<fileName>" + name +
                      "</fileName>\r\n\t<fileSuffix>wav</fileSuffix>\r\n\t<fileHash>hash-" + name +
                      "</fileHash>\r\n\t<duration>0.1</duration>\r\n\t<user>Ann</user>\r\n\t<userId>dev-ann</userId>\r\n"
                      "</mediaItem>\r\n";
    std::string zipPath = dir + "/" + name + ".zip", entry = dir + "/entry";
    auto zip = ZipArchive::create(zipPath);
    for (const auto& [entryName, text] : std::map<std::string, std::string>{
             {name + ".si.png", "SPECTRAL"}, {name + ".l.png", "LOUD"}, {"mediaItem.xml", xml}}) {
        files::writeAtomically(entry, text);
        zip->addFile(entry, entryName);
    }
    zip->close();
    std::string audio = dir + "/" + name + ".audio";
    files::writeAtomically(audio, wav());
    return {zipPath, audio};
}

// A documents folder with a library of `tracks` records and an empty "WiFi Party", loaded and
// made the application's library.
PlaylistsPtr library(int tracks) {
    if (gBase.empty()) {
        platform::RunLoop::setMainThread();
        char tmpl[] = "/tmp/qv-install-bench-XXXXXX";
        gBase = mkdtemp(tmpl);
        std::atexit([] { std::system(("rm -rf '" + gBase + "'").c_str()); });
        Playlists::setFormerPlaylistSource([] { return std::vector<MediaItemPtr>{}; });
    }
    std::string docs = gBase + "/lib-" + std::to_string(tracks) + "-" + std::to_string(gSong);
    files::createDirectory(docs, true, 0700);
    const std::string audio = wav();
    qvbench::writeLargeLibrary(
        docs, tracks, [&](const std::string& path) { files::writeAtomically(path, audio); },
        [](Value& playlists, const Value&) { playlists.push(qvbench::storedPlaylist("WiFi Party", Value::array())); });
    platform::paths::setDocumentsFolder(docs);
    PlaylistsPtr lib = Playlists::init();
    lib->load();
    Playlists::setAppPlaylists(lib);
    return lib;
}

void done(PlaylistsPtr& lib) {
    lib->flushRequestedSaves();
    platform::RunLoop::main().runUntilIdle();
    Playlists::setAppPlaylists(nullptr);
    lib.reset();
}

void BM_InstallReceivedSong(benchmark::State& state) {
    PlaylistsPtr lib = library(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto sent = package();
        ReceivedMediaItem received(sent.first, sent.second);
        state.ResumeTiming();
        received.begingAddingMediaItem();
        state.PauseTiming();
        if (!received.succeeded()) state.SkipWithError(received.errorMessage().c_str());
        platform::RunLoop::main().runUntilIdle();
        state.ResumeTiming();
    }
    done(lib);
}

void BM_InstallReceivedSongs(benchmark::State& state) {
    constexpr int kSongs = 50;
    PlaylistsPtr lib = library(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::pair<std::string, std::string>> sent;
        for (int k = 0; k < kSongs; ++k) sent.push_back(package());
        state.ResumeTiming();
        for (const auto& s : sent) {
            ReceivedMediaItem received(s.first, s.second);
            received.begingAddingMediaItem();
            if (!received.succeeded()) state.SkipWithError(received.errorMessage().c_str());
        }
        lib->flushRequestedSaves();
        state.PauseTiming();
        platform::RunLoop::main().runUntilIdle();
        state.ResumeTiming();
    }
    state.counters["per_song_ms"] =
        benchmark::Counter(double(kSongs) / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    done(lib);
}

}  // namespace

BENCHMARK(BM_InstallReceivedSong)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InstallReceivedSongs)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
