// Votes at a party: GET /submitRating, which records the vote and answers the whole current
// playlist with every voter's id ("Playlist" document). 136 tracks in the playlist; each
// iteration is one vote by a new device on the next track, so the reply grows as at a party
// (after 20,000 votes it is about 3 MB). Figures are the party server thread's time per vote
// (the reply made, not sent); note `uptime` with them.
// - BM_Vote/20000: 20,000 votes in a row, per vote;
// - BM_CurrentPlaylist: the reply asked again with no vote in between (a guest's refresh);
// - BM_VoteAtReplySize/MiB: one vote by a new device of the longest id a vote may carry, the
//   playlist's votes already making a reply of about that many MiB (16: as long as a guest reads),
//   per vote, with votes_per_s; the reply's time against its size.
// Run: build with -DQV_BENCH=ON (Release), then build/<dir>/bench/party/vote_bench.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Library/MediaItem.h"
#include "Library/Playlist.h"
#include "Library/Playlists.h"
#include "Networking/Party/PartyServerHTTPConnection.h"
#include "Networking/Party/PartyServerNetService.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"

namespace {

constexpr int kTracks = 136;

struct Party {
    std::string base;
    PlaylistsPtr library;
    std::vector<MediaItemPtr> tracks;
    Party() {
        platform::RunLoop::setMainThread();
        char tmpl[] = "/tmp/qv-vote-bench-XXXXXX";
        base = mkdtemp(tmpl);
        platform::paths::setDocumentsFolder(base);
        Playlists::setFormerPlaylistSource([] { return std::vector<MediaItemPtr>{}; });
        library = Playlists::init();
        library->load();
        Playlists::setAppPlaylists(library);
        for (int i = 0; i < kTracks; ++i) {
            auto item = MediaItem::init();
            item->setTitle("Track " + std::to_string(i));
            item->setArtist("Artist " + std::to_string(i % 17));
            item->setFileName("track" + std::to_string(i));
            item->setFileType("mp3");
            item->setDuration(180.0 + i);
            item->setBpm(120.0f + float(i % 10));
            library->addMediaItem(item, false);
            tracks.push_back(item);
        }
        platform::RunLoop::main().runUntilIdle();
    }
    ~Party() {
        Playlists::setAppPlaylists(nullptr);
        library.reset();
        std::system(("rm -rf '" + base + "'").c_str());
    }
};

void BM_Vote(benchmark::State& state) {
    Party party;
    // A server not listening: its reply cache is what a vote's reply is made with.
    auto server = PartyServerNetService::initWithName("Bench");
    PartyServerHTTPConnection connection(server);
    int vote = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        const auto& track = party.tracks[size_t(vote % kTracks)];
        // A device id as long as a phone's.
        char udid[64];
        std::snprintf(udid, sizeof udid, "device-%08d-0000-4000-8000-%012d", vote, vote);
        std::string uri = "/submitRating?itemHash=" + track->fileHash() + "&udid=" + udid + "&rating=" + (vote % 3 ? "like" : "dislike");
        bytes = connection.submitRatingResponseForPath(uri)->size();
        ++vote;
        if (vote % 1000 == 0) {
            state.PauseTiming();
            platform::RunLoop::main().runUntilIdle();  // the "trackUpdated" notifications
            state.ResumeTiming();
        }
    }
    state.counters["reply_MB"] = double(bytes) / 1e6;
    state.counters["ms_per_vote"] =
        benchmark::Counter(1.0 / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Vote)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_CurrentPlaylist(benchmark::State& state) {
    Party party;
    // A server not listening: its reply cache is what a vote's reply is made with.
    auto server = PartyServerNetService::initWithName("Bench");
    PartyServerHTTPConnection connection(server);
    for (int v = 0; v < 20000; ++v) {
        const auto& track = party.tracks[size_t(v % kTracks)];
        connection.submitRatingResponseForPath("/submitRating?itemHash=" + track->fileHash() + "&udid=d" + std::to_string(v) + "&rating=like");
    }
    for (auto _ : state) benchmark::DoNotOptimize(connection.currentPlaylistResponse());
}
BENCHMARK(BM_CurrentPlaylist)->Unit(benchmark::kMicrosecond);

// A device id of the longest a vote may carry, numbered.
std::string longId(int n) {
    std::string id = "device-" + std::to_string(n) + "-";
    id.resize(128, 'x');
    return id;
}

void BM_VoteAtReplySize(benchmark::State& state) {
    Party party;
    // A server not listening: its reply cache is what a vote's reply is made with.
    auto server = PartyServerNetService::initWithName("Bench");
    PartyServerHTTPConnection connection(server);
    // An element holds about 140 bytes per vote of such an id.
    const size_t target = size_t(state.range(0)) << 20;
    const int perTrack = int(target / (kTracks * 140));
    int vote = 0;
    for (int v = 0; v < perTrack; ++v)
        for (const auto& track : party.tracks) track->onLikeEvent(longId(vote++));
    platform::RunLoop::main().runUntilIdle();
    size_t bytes = connection.currentPlaylistResponse()->size();
    for (auto _ : state) {
        const auto& track = party.tracks[size_t(vote % kTracks)];
        bytes = connection.submitRatingResponseForPath("/submitRating?itemHash=" + track->fileHash() + "&udid=" + longId(vote) +
                                                        "&rating=like")->size();
        ++vote;
    }
    state.counters["reply_MB"] = double(bytes) / 1e6;
    state.counters["votes_per_s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_VoteAtReplySize)->Arg(1)->Arg(4)->Arg(16)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
