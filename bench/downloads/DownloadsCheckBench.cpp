// What the main thread spends on one "Checking for downloads..." of the Downloads screen, with a
// library of no songs and of 100,000 songs: the screen's whole check (the request, the wait for the
// list, which turns the main run loop, the list handed back and the rows made), against a list of
// 50 songs, and of 100,000 songs (read through on the list's own thread, the first 2,000 new ones
// kept), of which the first 10 are in the 100,000-song library. The list is served by python3's
// http.server from a temporary folder, outside this process.
//
// The figure is the main thread's CPU time per check (manual time); the wall time per check is a
// counter beside it (with the long list, mostly the list's reading). What grows with the library on
// the main thread shows as the difference between the two library sizes.
// Run: build with -DQV_BENCH=ON (Release), then build/<dir>/bench/downloads/downloads_check_bench.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Library/MediaItem.h"
#include "Library/Playlists.h"
#include "Networking/DownloadsViewController.h"
#include "Networking/NetworkPlaylist.h"
#include "Support/NetworkStatus.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "bench/support/LargeLibrary.h"
#include "bench/support/LoopbackPort.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"

extern char** environ;

namespace {

constexpr int kHeldSongs = 10;

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

bool answers(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// A temporary folder with the libraries' documents folders and the web service's files, and the
// web service serving them.
struct Fixture {
    std::string base, site;
    pid_t server = -1;
    std::map<int, std::string> docs;  // by library size

    Fixture() {
        platform::RunLoop::setMainThread();
        char tmpl[] = "/tmp/qv-downloads-check-bench-XXXXXX";
        base = mkdtemp(tmpl);
        site = base + "/site";
        platform::files::createDirectory(site, true, 0700);
        int port = qvbench::freeLoopbackPort();
        std::vector<std::string> args = {"python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(port),
                                         "--directory", site};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&server, "python3", &actions, nullptr, argv.data(), environ) != 0) server = -1;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 200 && server > 0 && !answers(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        UserData::setWebServiceBaseUrl("http://127.0.0.1:" + std::to_string(port));
        NetworkStatus::setFakeStatuses(NetworkStatuses{2, 2, 2});
        Utils::setAlertPresenter([](const std::string&, const std::string&) {});
        Playlists::installInUserData();
    }
    ~Fixture() {
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
        }
        std::system(("rm -rf '" + base + "'").c_str());
    }

    // Makes the library of `tracks` songs the settings store's, and serves a list of `listSongs`
    // songs whose first kHeldSongs are songs of the largest library.
    PlaylistsPtr use(int tracks, int listSongs) {
        auto& folder = docs[tracks];
        if (folder.empty()) {
            folder = base + "/docs-" + std::to_string(tracks);
            platform::files::createDirectory(folder, true, 0700);
            qvbench::writeLargeLibrary(folder, tracks, [](const std::string& path) {
                platform::files::writeAtomically(path, std::string_view());
            });
        }
        UserData::discardShared();
        platform::paths::setDocumentsFolder(folder);
        PlaylistsPtr library = UserData::userData()->playlists();
        if (library && library->trackCount() > 0) {
            heldHashes.clear();
            for (const auto& [hash, track] : library->mediaItems()) {
                heldHashes.push_back(hash);
                if (heldHashes.size() == size_t(kHeldSongs)) break;
            }
        }
        std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<items>";
        for (int i = 0; i < listSongs; ++i) {
            std::string hash = i < int(heldHashes.size()) ? heldHashes[size_t(i)] : "new-song-" + std::to_string(i);
            xml += "<item><title>Song " + std::to_string(i) + "</title><filename>song" + std::to_string(i) +
                   "</filename><filetype>mp3</filetype><filehash>" + hash + "</filehash></item>";
        }
        xml += "</items>";
        platform::files::writeAtomically(site + "/gpls.ashx", std::string_view(xml));
        return library;
    }
    std::vector<std::string> heldHashes;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_CheckForDownloads(benchmark::State& state) {
    Fixture& fx = fixture();
    if (fx.server <= 0) {
        state.SkipWithError("python3 http.server did not start");
        return;
    }
    // The largest library first: its songs' hashes are the held ones of the list.
    if (fx.heldHashes.empty()) fx.use(100000, 0);
    const int tracks = int(state.range(0)), listSongs = int(state.range(1));
    PlaylistsPtr library = fx.use(tracks, listSongs);
    if (!library || library->trackCount() != size_t(tracks)) {
        state.SkipWithError("the library did not load whole");
        return;
    }
    const size_t rows = std::min(size_t(tracks > 0 ? listSongs - kHeldSongs : listSongs), NetworkPlaylist::kMaxListItems);
    auto screen = DownloadsViewController::init();
    // What the library's load left for the main thread, and a first check (connection, first
    // records), are not part of the figure.
    platform::RunLoop::main().runUntilIdle();
    screen->checkForDownloads();
    platform::RunLoop::main().runUntilIdle();
    double wall = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        double cpu0 = threadCpuSeconds();
        screen->checkForDownloads();
        double cpu = threadCpuSeconds() - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(cpu);
        if (screen->arrDownloads().size() != rows) {
            state.SkipWithError(("the check listed " + std::to_string(screen->arrDownloads().size()) + " rows").c_str());
            break;
        }
    }
    state.counters["wall_ms"] = benchmark::Counter(wall * 1000.0 / double(state.iterations()));
    screen.reset();
    platform::RunLoop::main().runUntilIdle();
}
BENCHMARK(BM_CheckForDownloads)
    ->ArgsProduct({{0, 100000}, {50, 100000}})
    ->ArgNames({"library", "list"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
