// Memory of the engine:
// - BufferPools: the heap the engine allocates when the mixer is made and its graph started (the
//   two decks' raw and two stretched buffer sets and the sample player's raw set, and everything
//   else a mixer holds), beside the figure the pools should come to: 3 x 123 x 65576 B per deck
//   plus 42 x 65576 B for the sample player (51.1 MB); the pools' own size as their managers
//   count it; and the resident memory after both decks have played stretched for a while.
// - AutoMixSoak: the headless application's session: a library of the built-in tracks, the mixer
//   on the null backend in real time, deck A playing and auto-mix on, so the decks keep fading
//   across and being refilled with the next track. The resident memory is sampled every second:
//   reported at the start, its maximum, at the end, and the slope of a least-squares line through
//   the samples (MB per minute, also over the samples after the first minute, once the caches
//   have warmed up), with the number of mixes done.
//
// Run: build with -DQV_BENCH=ON (Release), then build/<dir>/bench/engine/engine_memory_bench.
// QV_SOAK_MINUTES sets the soak's length (default 3, 0.5 .. 30); QV_SOAK_TRACE=1 prints the
// resident memory and the heap every 30 s on stderr.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AudioUtils/AppServices.h"
#include "AudioUtils/AutoMix.h"
#include "AudioUtils/BufferManager.h"
#include "AudioUtils/Channel.h"
#include "AudioUtils/MusicMixer.h"
#include "AudioUtils/ProcessingBufferManager.h"
#include "AudioUtils/ReadingBufferManager.h"
#include "AudioUtils/Samples.h"
#include "EngineBenchSupport.h"
#include "Library/MediaItem.h"
#include "Library/Playlists.h"
#include "Support/UserData.h"
#include "platform/foundation/PropertyList.h"

using namespace enginebench;

namespace {

constexpr double kMB = 1e6;

double heapInUse() {
    struct mallinfo2 m = mallinfo2();
    return double(m.uordblks) + double(m.hblkhd);
}

// The built-in demo tracks as the application lists them (BuiltinTracks.plist in the resources).
std::vector<MediaItemPtr> builtinTracks() {
    std::vector<MediaItemPtr> items;
    std::string path = platform::paths::resourcePath("BuiltinTracks.plist");
    if (path.empty()) return items;
    auto root = platform::plist::readFile(path, nullptr);
    if (!root || !root->isArray()) return items;
    for (const platform::Value& d : *root->asArray()) {
        const platform::Value* fileName = d.get("fileName");
        const platform::Value* title = d.get("title");
        if (!fileName || !title) continue;
        auto item = MediaItem::init();
        item->setTitle(title->stringOr(""));
        if (const platform::Value* v = d.get("artist")) item->setArtist(v->stringOr(""));
        item->setFileName(fileName->stringOr(""));
        const platform::Value* suffix = d.get("fileSuffix");
        item->setFileType(suffix ? suffix->stringOr("m4a") : std::string("m4a"));
        if (const platform::Value* v = d.get("duration")) item->setDuration(v->realOr(0));
        if (const platform::Value* v = d.get("bpm")) item->setBpm(float(v->realOr(0)));
        if (const platform::Value* v = d.get("firstCommonBeat")) item->setFirstCommonBeat(int(v->intOr(0)));
        if (const platform::Value* v = d.get("hasBeatsFile")) item->setHasBeatsFile(v->boolOr(false));
        item->setFileInResourceBundle(true);
        item->setFileHash("builtin-" + item->fileName());
        items.push_back(item);
    }
    return items;
}

double poolBytesOf(Channel& c) {
    double buffers = c.rawAudioBufferManager().bufferCount();
    // A deck's two stretched sets are made alike; the current one stands for both.
    if (ProcessingBufferManager* s = c.currentStretchedAudioBufferManager()) buffers += 2.0 * s->bufferCount();
    return buffers * BufferManager::byteCostOfSingleBuffer;
}

void BufferPools(benchmark::State& state) {
    const std::vector<MediaItemPtr> tracks = builtinTracks();
    if (tracks.size() < 2) {
        state.SkipWithError("no built-in tracks in the resources folder");
        return;
    }
    for (auto _ : state) {
        Channel::setTimeStretchDisabled(false);
        malloc_trim(0);
        const double heap0 = heapInUse(), rss0 = residentBytes();
        std::shared_ptr<platform::NullAudioBackend> backend;
        MusicMixerPtr mixer = nullBackendMixer(&backend);
        const double heap1 = heapInUse(), rss1 = residentBytes();
        double pools = 0;
        for (int i = 0; i < 3; ++i)
            if (Channel* c = mixer->getChannel(i)) pools += poolBytesOf(*c);
        const double expected = (2.0 * 3.0 * BufferManager::buffersNecessaryForAudioDuration(45.0) +
                                 BufferManager::buffersNecessaryForAudioDuration(15.0)) *
                                BufferManager::byteCostOfSingleBuffer;

        // Both decks play stretched long enough for their read threads to fill the pools.
        for (int i = 0; i < 2; ++i) {
            Channel* d = mixer->getChannel(i);
            d->loadTrack(tracks[size_t(i)]);
            d->changeTempo(6.0f);
            d->play(true);
        }
        runFor(8.0, 0.1, [](double) {});
        const double heap2 = heapInUse(), rss2 = residentBytes();

        state.counters["expected_pools_MB"] = expected / kMB;
        state.counters["pools_by_managers_MB"] = pools / kMB;
        state.counters["heap_at_mixer_start_MB"] = (heap1 - heap0) / kMB;
        state.counters["rss_at_mixer_start_MB"] = (rss1 - rss0) / kMB;
        state.counters["heap_after_play_MB"] = (heap2 - heap0) / kMB;
        state.counters["rss_after_play_MB"] = (rss2 - rss0) / kMB;
        mixer->stopMixer();
        mixer.reset();
        platform::RunLoop::main().runUntilIdle();
        state.counters["heap_left_after_mixer_MB"] = (heapInUse() - heap0) / kMB;
    }
    Channel::setTimeStretchDisabled(true);
}
BENCHMARK(BufferPools)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// What the engine asks of the application: the mixer (auto-mix's transition samples reach it
// here) and the unconnected headphones.
class Services : public AppServices {
public:
    explicit Services(Headphones& headphones) : headphones_(headphones) {}
    Headphones& headphones() override { return headphones_; }
    MusicMixer* getMusicMixer() override { return mixer_.load(); }
    void setMusicMixer(MusicMixer* m) { mixer_.store(m); }

private:
    Headphones& headphones_;
    std::atomic<MusicMixer*> mixer_{nullptr};
};

void AutoMixSoak(benchmark::State& state) {
    const double minutes = envNumber("QV_SOAK_MINUTES", 3, 0.5, 30);
    for (auto _ : state) {
        Playlists::installInUserData();
        auto settings = UserData::userData();
        auto services = std::make_shared<Services>(AppServices::appDelegate().headphones());
        AppServices::setAppDelegate(services);
        PlaylistsPtr library = Playlists::appPlaylists();
        if (!library) {
            state.SkipWithError("the library could not be made");
            return;
        }
        if (library->mediaItems().empty())
            for (const MediaItemPtr& item : builtinTracks()) library->addMediaItem(item);
        if (library->mediaItems().size() < 2) {
            state.SkipWithError("no built-in tracks in the library");
            return;
        }

        std::shared_ptr<platform::NullAudioBackend> backend;
        std::shared_ptr<AutoMix> autoMix;
        MusicMixer::Options o;
        o.backendFactory = [&backend]() -> std::shared_ptr<platform::AudioBackend> {
            backend = std::make_shared<platform::NullAudioBackend>();
            return backend;
        };
        MusicMixerPtr mixer = MusicMixer::create(std::move(o));
        AutoMix::Options autoMixOptions;
        autoMixOptions.autoMixOn = [] { return true; };
        autoMix = AutoMix::create(mixer, autoMixOptions);
        mixer->initializeAudio();
        services->setMusicMixer(mixer.get());
        Samples::getSamples();
        library->loadCurrentPlaylistItemsToMixer();
        platform::RunLoop::main().runUntilIdle();
        mixer->setFaderPosition(0.0f);
        Channel* a = mixer->getChannel(0);
        if (!a || !a->mediaItem()) {
            state.SkipWithError("deck A has no track");
            return;
        }
        a->setPlaybackPositionPercent(0.0);
        a->play(true);

        // The heap in use beside the resident memory: a leak grows both, while pages the
        // allocator keeps after freeing grow only the resident memory.
        std::vector<double> t, rss, heap;
        const size_t samples = size_t(minutes * 60.0) + 2;  // made room for up front, so the samples do not grow the heap
        t.reserve(samples);
        rss.reserve(samples);
        heap.reserve(samples);
        const bool trace = std::getenv("QV_SOAK_TRACE") != nullptr;
        auto sample = [&](double s) {
            t.push_back(s / 60.0);
            rss.push_back(residentBytes() / kMB);
            heap.push_back(heapInUse() / kMB);
            if (trace && int(s) % 30 == 0)
                std::fprintf(stderr, "soak %6.1f s: rss %.2f MB, heap %.2f MB, mixes %d\n", s, rss.back(), heap.back(),
                             autoMix->completedMixes());
        };
        runFor(minutes * 60.0, 1.0, sample);
        sample(minutes * 60.0);

        std::vector<double> tLate, rssLate, heapLate;
        for (size_t i = 0; i < t.size(); ++i)
            if (t[i] >= 1.0) {
                tLate.push_back(t[i]);
                rssLate.push_back(rss[i]);
                heapLate.push_back(heap[i]);
            }
        state.counters["minutes"] = minutes;
        state.counters["rss_start_MB"] = rss.front();
        state.counters["rss_max_MB"] = *std::max_element(rss.begin(), rss.end());
        state.counters["rss_end_MB"] = rss.back();
        state.counters["slope_MB_per_min"] = slope(t, rss);
        state.counters["slope_after_1min_MB_per_min"] = slope(tLate, rssLate);
        state.counters["heap_start_MB"] = heap.front();
        state.counters["heap_end_MB"] = heap.back();
        state.counters["heap_slope_MB_per_min"] = slope(t, heap);
        state.counters["heap_slope_after_1min_MB_per_min"] = slope(tLate, heapLate);
        state.counters["mixes"] = autoMix->completedMixes();
        state.counters["A_underruns"] = double(mixer->getChannel(0)->shortReadCycles());
        state.counters["B_underruns"] = double(mixer->getChannel(1)->shortReadCycles());

        services->setMusicMixer(nullptr);
        mixer->stopMixer();
        platform::RunLoop::main().runUntilIdle();
        autoMix.reset();
        mixer.reset();
        platform::RunLoop::main().runUntilIdle();
        settings->save();
    }
}
BENCHMARK(AutoMixSoak)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    platform::RunLoop::setMainThread();
    makeDocuments("engine-memory-bench");
    installFileProviders();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    removeDocuments();
    return 0;
}
