/*
 * Drives AudioGraph through offline, null and SDL backends and compares its output with sums
 * worked out independently here. A test sets a backend, input callbacks and volumes, then calls
 * initialize and start; with the offline backend it then pulls frames, and each cycle calls the
 * bus callbacks and hands back interleaved 16-bit stereo. Synthetic input depends only on bus,
 * frame and channel, so an output frame can be checked from its index alone. Other tests cover
 * volume glides, the monitor source, notification order, time stamps, status codes, stopping
 * during a cycle and losing the device.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/audio/AudioGraph.h"
#include "platform/audio/NullAudioBackend.h"
#include "platform/audio/OfflineAudioBackend.h"
#include "platform/audio/RenderThread.h"
#include "platform/audio/SdlAudioBackend.h"
#include "platform/audio/WaveFileWriter.h"
#include "platform/audio/AudioSession.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Clock.h"
#include "tests/audio/AudioTestUtil.h"
#include "tests/audio/RenderAllocationHook.h"

using namespace platform;

namespace {

// Bus b, frame f, channel c of the synthetic input: distinct per bus, channel and frame.
int16_t busSample(uint32_t bus, int64_t f, int c) {
    // The ranges stay inside 16 bits before mixing: bus 0 runs from -10000 to 10005 and bus 2 from
    // -1501 to 1500. Only the mix can overflow, so clipping seen at the output comes from summing.
    switch (bus) {
        case 0: return int16_t(((f * 37) % 20001) - 10000 + c * 5);
        case 1: return int16_t(c == 0 ? 30000 : -30000);  // loud: sums saturate
        default: return int16_t(((f * 11) % 3001) - 1500 - c);
    }
}

// Supplies busSample data as a continuous stream per bus. The callback holds a bare this pointer,
// so the Synth has to stay at the same address for as long as a graph may call it.
struct Synth {
    std::vector<int64_t> framesServed = std::vector<int64_t>(3, 0);
    RenderInputCallback callback() {
        return [this](const AudioTimeStamp& ts, uint32_t bus, uint32_t n, int16_t* out) {
            for (uint32_t i = 0; i < n; ++i) {
                int64_t f = framesServed[bus] + i;
                out[2 * i] = busSample(bus, f, 0);
                out[2 * i + 1] = busSample(bus, f, 1);
            }
            // The position moves on after the whole block is written, so the next cycle continues
            // at the following frame. That is what makes the output independent of the cycle size.
            framesServed[bus] += n;
            return kAudioNoErr;
        };
    }
};

// Sums in double, applies the master volume, rounds once and clamps last. At frame 0 with all
// volumes 1, the left channel is -10000 + 30000 - 1500 = 18500, while the right is -9995 - 30000 -
// 1501 = -41496 and clamps to -32768. With a master of 0.5 the right becomes -20748; clamping
// before the master would give -16384 instead.
int16_t expectedMix(int64_t f, int c, const float vol[3], float master) {
    double acc = 0;
    for (uint32_t b = 0; b < 3; ++b) acc += double(busSample(b, f, c)) * double(vol[b]);
    double r = std::round(acc * double(master));
    return int16_t(std::clamp(r, -32768.0, 32767.0));
}

// Bus 0 of the graph plays a steady level on both channels.
void feedSteadyLevel(AudioGraph& graph, int16_t level) {
    // The level is captured by value because the callback is called long after this function has
    // returned.
    graph.setInputCallback(0, [level](const AudioTimeStamp&, uint32_t, uint32_t n, int16_t* out) {
        for (uint32_t i = 0; i < 2 * n; ++i) out[i] = level;
        return kAudioNoErr;
    });
}

// A three-bus graph wired to an offline backend but neither initialized nor started, so a test can
// still set volumes, replace a callback or add notifications first.
struct OfflineGraph {
    AudioGraph graph{3};
    std::shared_ptr<OfflineAudioBackend> backend = std::make_shared<OfflineAudioBackend>();
    Synth synth;
    OfflineGraph() {
        graph.setBackend(backend);
        // The three callbacks share one Synth; the bus number passed at render time selects the
        // frame counter.
        for (uint32_t b = 0; b < 3; ++b) graph.setInputCallback(b, synth.callback());
    }
};

TEST(AudioGraph, OfflineRenderMixesExactly) {
    struct Case {
        float vol[3];
        float master;
        uint32_t cycle;
    } cases[] = {
        {{1, 1, 1}, 1, 512},         // bus 1 alone is 30000: with bus 0 the sum saturates
        {{1, 1, 1}, 0.5f, 1000},     // saturation comes after the master volume
        {{0.7f, 0.3f, 1}, 0.9f, 4096},
        {{0, 0, 1}, 1, 333},
        {{2, -1, 1}, 3, 64},          // clamped to 1, 0, 1 and 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cycle);
        // A fresh graph for each case puts the frame counters back at 0, so output frame f lines
        // up with busSample frame f.
        OfflineGraph g;
        for (uint32_t b = 0; b < 3; ++b) g.graph.setBusVolume(b, c.vol[b]);
        g.graph.setOutputVolume(c.master);
        float vol[3];
        // The expectation uses the volumes read back from the graph, not those requested, so the
        // out-of-range case is checked against the clamped values.
        for (uint32_t b = 0; b < 3; ++b) vol[b] = g.graph.busVolume(b);
        float master = g.graph.outputVolume();
        ASSERT_EQ(g.graph.initialize(), kAudioNoErr);
        ASSERT_EQ(g.graph.start(), kAudioNoErr);
        const uint64_t frames = 10000;
        std::vector<int16_t> out(frames * 2);
        // The output buffer is allocated before counting begins, leaving the pull itself to show
        // zero allocations.
        qvtest::RenderAllocationCounter allocations;
        ASSERT_EQ(g.backend->pull(frames, c.cycle, out.data()), frames);
        EXPECT_EQ(allocations.allocations(), 0u);
        // Mismatches are counted and checked once, so a broken mixer gives one failure per case
        // rather than up to 20000.
        int mismatches = 0;
        bool saturated = false;
        for (uint64_t f = 0; f < frames; ++f)
            for (int ch = 0; ch < 2; ++ch) {
                int16_t want = expectedMix(int64_t(f), ch, vol, master);
                if (out[f * 2 + ch] != want) ++mismatches;
                if (want == 32767 || want == -32768) saturated = true;
            }
        EXPECT_EQ(mismatches, 0);
        if (c.cycle == 512) {
            EXPECT_TRUE(saturated);
        }
        // 10000 frames are not a whole number of 512-frame cycles: 19 cycles make 9728 and leave
        // 272. The sample time must count the frames delivered, not 10240.
        EXPECT_EQ(g.graph.sampleTime(), double(frames));
        EXPECT_EQ(g.graph.stop(), kAudioNoErr);
    }
    AudioGraph g;
    EXPECT_EQ(g.busVolume(0), 1.0f);
    // NaN compares false with both limits, so a plain clamp would pass it on and spoil the whole
    // sum; the graph has to store 0.
    g.setBusVolume(0, std::nanf(""));
    EXPECT_EQ(g.busVolume(0), 0.0f);
    EXPECT_EQ(g.setBusVolume(3, 1), kAudioErrParam);
}

// The monitor source is heard at the output (added to the mix times the output volume, then
// saturated) but the mixer's post-render notifications, where a recorder takes the mix, never
// see it; a failing monitor leaves the output as the mix.
// A volume changed between cycles (a crossfader move, the master volume) glides from where the last
// cycle left it over the first frames of the next instead of stepping the music by the change,
// and then holds exactly; the cycle size does not matter. A steady input of 20,000 on bus 0.
TEST(AudioGraph, AVolumeChangeGlidesIntoTheNextCycle) {
    // The sizes cover a cycle longer than the glide, one shorter than it, and the largest slice
    // the graph renders.
    for (uint32_t cycle : {512u, 100u, 4096u}) {
        SCOPED_TRACE(cycle);
        AudioGraph graph(1);
        auto backend = std::make_shared<OfflineAudioBackend>();
        graph.setBackend(backend);
        feedSteadyLevel(graph, 20000);
        ASSERT_EQ(graph.initialize(), kAudioNoErr);
        ASSERT_EQ(graph.start(), kAudioNoErr);
        std::vector<int16_t> out;
        // Parts are appended to one buffer so that the joins between pulls, where a jump would
        // show, are measured too. A failed ASSERT in here leaves only the lambda, not the test.
        auto pull = [&](uint32_t frames) {
            std::vector<int16_t> part(size_t(frames) * 2);
            ASSERT_EQ(backend->pull(frames, cycle, part.data()), frames);
            out.insert(out.end(), part.begin(), part.end());
        };
        // Each setting gets two cycles: the first may glide and the second must hold steady.
        pull(2 * cycle);
        graph.setBusVolume(0, 0.2f);  // the crossfader away from the deck
        pull(2 * cycle);
        // Both changes land in the same cycle, so the level goes from 4000 to 20000 * 1.0 * 0.5 =
        // 10000.
        graph.setOutputVolume(0.5f);
        graph.setBusVolume(0, 1.0f);  // and back at once
        pull(2 * cycle);
        int largest = 0;
        // Samples two apart belong to the same channel in neighbouring frames. The limit checked
        // next is 16000 / 256 + 1 = 63 for the two longer cycles and 16000 / 100 + 1 = 161 for the
        // 100-frame one.
        for (size_t i = 2; i < out.size(); ++i) largest = std::max(largest, std::abs(int(out[i]) - int(out[i - 2])));
        // 16,000 over the glide's 256 frames (or a shorter cycle) is at most 160 a frame.
        EXPECT_LE(largest, 16000 / int(std::min(cycle, AudioGraph::kVolumeGlideFrames)) + 1);
        // Frame 4 * cycle - 1 is the last of the second pull, and doubling it gives its left
        // sample: frame 2047, index 4094, for cycles of 512. The level there is 20000 * 0.2 =
        // 4000.
        EXPECT_EQ(out[2 * (4 * size_t(cycle) - 1)], 4000) << "the cycle after a change holds its volume";
        EXPECT_EQ(out.back(), 10000);
        graph.stop();
    }
}

// The four cases expect an output of 21000, 10500, 32767 (clamped from 50000) and 20000. In the
// last one the callback fills its buffer but returns an error, so what it wrote must be dropped.
TEST(AudioGraph, TheMonitorSourceIsHeardButNotInTheMix) {
    struct Case {
        int16_t monitor;
        float master;
        OSStatus status;
    } cases[] = {{1000, 1.0f, kAudioNoErr}, {1000, 0.5f, kAudioNoErr}, {30000, 1.0f, kAudioNoErr}, {1000, 1.0f, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.monitor);
        AudioGraph graph(1);
        auto backend = std::make_shared<OfflineAudioBackend>();
        graph.setBackend(backend);
        feedSteadyLevel(graph, 20000);
        ASSERT_EQ(graph.setMonitorCallback([&](const AudioTimeStamp&, uint32_t, uint32_t n, int16_t* out) {
                      for (uint32_t i = 0; i < 2 * n; ++i) out[i] = c.monitor;
                      return c.status;
                  }),
                  kAudioNoErr);
        std::vector<int16_t> mixed;
        // Room is taken up front and the notification appends only while the data fits, so the
        // vector never grows during a cycle and adds nothing to the allocation count. The test
        // needs 1024 of the 4096 samples.
        mixed.reserve(4096);
        graph.addMixerRenderNotify([&](RenderPhase phase, const AudioTimeStamp&, uint32_t, uint32_t n, const int16_t* data) {
            if (phase == RenderPhase::PostRender && mixed.size() + 2 * n <= mixed.capacity()) mixed.insert(mixed.end(), data, data + 2 * n);
        });
        graph.setOutputVolume(c.master);
        ASSERT_EQ(graph.initialize(), kAudioNoErr);
        ASSERT_EQ(graph.start(), kAudioNoErr);
        std::vector<int16_t> out(512 * 2);
        qvtest::RenderAllocationCounter allocations;
        ASSERT_EQ(backend->pull(512, 256, out.data()), 512u);
        EXPECT_EQ(allocations.allocations(), 0u);
        const double mix = std::round(20000.0 * c.master);
        const double heard = c.status == kAudioNoErr ? std::clamp(mix + c.monitor * double(c.master), -32768.0, 32767.0) : mix;
        ASSERT_EQ(mixed.size(), out.size());
        for (size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(mixed[i], int16_t(mix)) << i;
            ASSERT_EQ(out[i], int16_t(heard)) << i;
        }
        EXPECT_EQ(graph.stop(), kAudioNoErr);
        // A null callback removes the monitor, which is accepted here because the graph has
        // stopped.
        EXPECT_EQ(graph.setMonitorCallback(nullptr), kAudioNoErr);
    }
}

TEST(AudioGraph, CycleOrderTimeStampsAndSlicing) {
    auto clock = std::make_shared<VirtualClock>(5'000'000'000ull);
    // The shared clock is global state, so it is replaced before the graph is built and taken out
    // again at the end of the test.
    Clock::setShared(clock);
    OfflineGraph g;
    std::vector<std::string> events;
    std::vector<AudioTimeStamp> stamps;
    std::vector<uint32_t> sizes;
    events.reserve(1000);
    stamps.reserve(100);
    sizes.reserve(100);
    g.graph.addGraphRenderNotify([&](RenderPhase ph, const AudioTimeStamp& ts, uint32_t, uint32_t n, const int16_t* d) {
        events.push_back(ph == RenderPhase::PreRender ? "graph-pre" : "graph-post");
        if (ph == RenderPhase::PreRender) {
            stamps.push_back(ts);
            sizes.push_back(n);
            EXPECT_EQ(d, nullptr);
        }
    });
    g.graph.addMixerRenderNotify([&](RenderPhase ph, const AudioTimeStamp&, uint32_t, uint32_t, const int16_t* d) {
        events.push_back(ph == RenderPhase::PreRender ? "mixer-pre" : "mixer-post");
        if (ph == RenderPhase::PostRender) {
            EXPECT_NE(d, nullptr);
        }
    });
    // Only bus 1 logs an event; the other two keep their Synth callbacks. One cycle therefore
    // gives five events, and two cycles give the ten expected below.
    g.graph.setInputCallback(1, [&](const AudioTimeStamp&, uint32_t, uint32_t n, int16_t* out) {
        events.push_back("bus1");
        // The render thread mark must be on inside a callback, yet off for the test's own thread
        // once start has returned.
        EXPECT_TRUE(isRenderThread());
        std::fill(out, out + n * 2, int16_t(0));
        return kAudioNoErr;
    });
    ASSERT_EQ(g.graph.initialize(), kAudioNoErr);
    ASSERT_EQ(g.graph.start(), kAudioNoErr);
    EXPECT_FALSE(isRenderThread());
    ASSERT_EQ(g.backend->pull(2 * 4096, 4096), 8192u);
    EXPECT_EQ(events.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 5),
              (std::vector<std::string>{"graph-pre", "mixer-pre", "bus1", "mixer-post", "graph-post"}));
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_EQ(stamps[0].mFlags, 3u);
    EXPECT_EQ(stamps[0].mSampleTime, 0);
    EXPECT_EQ(stamps[1].mSampleTime, 4096);
    EXPECT_EQ(stamps[0].mHostTime, 5'000'000'000ull);
    // 4096 frames at 44100 Hz last 92879818.59 ns, which the cast cuts to 92879818. Host time thus
    // follows the audio position exactly, without depending on real time.
    EXPECT_EQ(stamps[1].mHostTime - stamps[0].mHostTime, uint64_t(4096 / 44100.0 * 1e9));
    // The virtual clock moved with the audio.
    EXPECT_EQ(clock->hostTime(), 5'000'000'000ull + uint64_t(8192 / 44100.0 * 1e9));

    // A direct render larger than a slice is cut into cycles of at most 4096.
    sizes.clear();
    std::vector<int16_t> big(10000 * 2);
    {
        EXPECT_EQ(g.graph.render(10000, big.data(), clock->hostTime()), kAudioNoErr);
    }
    // The remainder, 10000 - 2 * 4096 = 1808, is rendered as a short cycle and not padded to a
    // full slice.
    EXPECT_EQ(sizes, (std::vector<uint32_t>{4096, 4096, 1808}));
    g.graph.stop();
    Clock::setShared(nullptr);
}

TEST(AudioGraph, LifeCycleStatuses) {
    AudioGraph g;
    EXPECT_EQ(g.initialize(), kAudioErrNoBackend);
    EXPECT_EQ(g.start(), kAudioErrNotInitialized);
    EXPECT_EQ(statusText(g.start()), "!ini");
    auto backend = std::make_shared<OfflineAudioBackend>();
    g.setBackend(backend);
    EXPECT_EQ(g.setBusCount(0), kAudioErrParam);
    EXPECT_EQ(g.setBusCount(2), kAudioNoErr);
    EXPECT_EQ(g.initialize(), kAudioNoErr);
    // The bus count is fixed from initialize onward; this status comes back even though start has
    // not been called.
    EXPECT_EQ(g.setBusCount(3), kAudioErrRunning);
    EXPECT_EQ(g.start(), kAudioNoErr);
    EXPECT_TRUE(g.isRunning());
    EXPECT_EQ(g.setInputCallback(0, nullptr), kAudioErrRunning);
    // The graph is running here as well, so getting the parameter error shows that the bus range
    // is checked before the running state.
    EXPECT_EQ(g.setInputCallback(5, nullptr), kAudioErrParam);
    EXPECT_EQ(g.stop(), kAudioNoErr);
    EXPECT_EQ(backend->pull(100, 100), 0u);  // stopped: nothing renders
    EXPECT_EQ(g.uninitialize(), kAudioNoErr);
    EXPECT_FALSE(g.isInitialized());
    EXPECT_EQ(g.dispose(), kAudioNoErr);
    // Dispose is final: the graph reports that it is disposed instead of initializing again.
    EXPECT_EQ(g.initialize(), kAudioErrDisposed);

    // A failing bus is silent and its status is reported.
    AudioGraph h(1);
    auto hb = std::make_shared<OfflineAudioBackend>();
    h.setBackend(hb);
    h.setInputCallback(0, [](const AudioTimeStamp&, uint32_t, uint32_t n, int16_t* out) {
        // The callback writes 1234 before failing, and the output buffer starts out filled with 7.
        // Finding zeros proves both that the failed data was discarded and that silence was really
        // written.
        std::fill(out, out + n * 2, int16_t(1234));
        return OSStatus(-10);
    });
    h.initialize();
    h.start();
    std::vector<int16_t> out(64 * 2, 7);
    EXPECT_EQ(hb->pull(64, 64, out.data()), 64u);
    EXPECT_EQ(hb->lastStatus(), -10);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
}

// Holds a cycle open inside the bus 2 callback, calls stop from a second thread, and checks that
// stop returns only after the cycle's post-render notification.
TEST(AudioGraph, StopFromAnotherThreadWaitsForTheRunningCycle) {
    OfflineGraph g;
    std::atomic<bool> inCallback{false};
    std::atomic<bool> release{false};
    std::atomic<bool> cycleDone{false};
    g.graph.setInputCallback(2, [&](const AudioTimeStamp&, uint32_t, uint32_t n, int16_t* out) {
        std::fill(out, out + n * 2, int16_t(0));
        inCallback = true;
        while (!release.load()) std::this_thread::yield();
        return kAudioNoErr;
    });
    g.graph.addGraphRenderNotify([&](RenderPhase ph, const AudioTimeStamp&, uint32_t, uint32_t, const int16_t*) {
        if (ph == RenderPhase::PostRender) cycleDone = true;
    });
    ASSERT_EQ(g.graph.initialize(), kAudioNoErr);
    ASSERT_EQ(g.graph.start(), kAudioNoErr);
    uint64_t rendered = 0;
    std::thread render([&] { rendered = g.backend->pull(44100, 512); });
    while (!inCallback.load()) std::this_thread::yield();

    std::atomic<bool> stopReturned{false};
    std::atomic<bool> doneWhenStopReturned{false};
    std::thread stopper([&] {
        g.graph.stop();
        // Sampled straight after stop returns, before anything else can let the cycle finish and
        // hide an early return.
        doneWhenStopReturned = cycleDone.load();
        stopReturned = true;
    });
    // Gives the stopper time to get into stop. If it is slow to start, the next check still
    // passes, so a loaded machine cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // This is an EXPECT because leaving the test here would destroy threads that are still
    // joinable, which terminates the process.
    EXPECT_FALSE(stopReturned.load());  // the cycle is still running
    release = true;
    stopper.join();
    render.join();
    EXPECT_TRUE(doneWhenStopReturned.load());
    // The plain variable is read only after the join. Of the 44100 frames requested, just the one
    // open cycle of 512 was delivered.
    EXPECT_EQ(rendered, 512u);  // the pull ends with the stopped graph
    EXPECT_FALSE(g.graph.isRunning());
}

// Waiting for the running cycle from inside that same cycle would deadlock, so stop has to return
// at once. The cycle still completes and counts: 256 of the 4096 frames.
TEST(AudioGraph, StopInsideACycleDoesNotWaitForItself) {
    OfflineGraph g;
    g.graph.setInputCallback(0, [&](const AudioTimeStamp&, uint32_t, uint32_t n, int16_t* out) {
        std::fill(out, out + n * 2, int16_t(0));
        g.graph.stop();
        return kAudioNoErr;
    });
    g.graph.initialize();
    g.graph.start();
    EXPECT_EQ(g.backend->pull(4096, 256), 256u);
    EXPECT_FALSE(g.graph.isRunning());
}

TEST(AudioGraph, NullBackendRendersPacedAndRecords) {
    qvtest::TempDir dir;
    AudioGraph graph(1);
    // 441 frames are 10 ms at 44100 Hz.
    auto backend = std::make_shared<NullAudioBackend>(441);
    auto writer = std::make_shared<WaveFileWriter>();
    ASSERT_EQ(writer->create(dir.file("out.wav")), kAudioNoErr);
    backend->setOutputWriter(writer);
    graph.setBackend(backend);
    std::atomic<int64_t> frame{0};
    graph.setInputCallback(0, [&](const AudioTimeStamp&, uint32_t, uint32_t n, int16_t* out) {
        for (uint32_t i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = int16_t((frame + i) % 1000);
        frame += n;
        return kAudioNoErr;
    });
    ASSERT_EQ(graph.initialize(), kAudioNoErr);
    // Counting starts before the graph does, so the first cycles are covered along with the later
    // ones.
    qvtest::RenderAllocationCounter allocations;
    ASSERT_EQ(graph.start(), kAudioNoErr);
    // Taken after start returns, when a cycle may already have run. Ten cycles span nine 10 ms
    // gaps, and the 80 ms limit leaves one gap of slack.
    auto t0 = std::chrono::steady_clock::now();
    while (backend->cyclesRendered() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto elapsed = std::chrono::steady_clock::now() - t0;
    ASSERT_EQ(graph.stop(), kAudioNoErr);
    EXPECT_EQ(allocations.allocations(), 0u);
    // Paced: 10 cycles of 10 ms cannot come much faster than 90 ms.
    EXPECT_GE(elapsed, std::chrono::milliseconds(80));
    // Read again after stop because more than ten cycles may have run by then; the file length is
    // compared with this final count.
    uint64_t cycles = backend->cyclesRendered();
    ASSERT_EQ(writer->close(), kAudioNoErr);
    EXPECT_EQ(writer->framesWritten(), cycles * 441);
    std::string out;
    // An outside tool, soxi from SoX, reads the frame count back from the closed file, so the
    // check does not rest on the writer's own counter.
    ASSERT_EQ(qvtest::runCommand("soxi -s '" + dir.file("out.wav") + "'", &out), 0);
    EXPECT_EQ(std::stoull(out), cycles * 441);
}

TEST(AudioGraph, DeviceBackendOnTheDummyDriver) {
    // Set before the backend opens a device, replacing any value already in the environment, so
    // the test needs no sound hardware.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    AudioGraph graph(1);
    auto backend = std::make_shared<SdlAudioBackend>(512);
    graph.setBackend(backend);
    std::atomic<int64_t> frames{0};
    graph.setInputCallback(0, [&](const AudioTimeStamp& ts, uint32_t, uint32_t n, int16_t* out) {
        std::fill(out, out + n * 2, int16_t(0));
        frames += n;
        return kAudioNoErr;
    });
    OSStatus st = graph.initialize();
    // A missing dummy driver is a property of the machine, so only this status skips the test; any
    // other error fails it.
    if (st == kAudioErrDevice) GTEST_SKIP() << "SDL has no dummy audio driver here";
    ASSERT_EQ(st, kAudioNoErr);
    ASSERT_EQ(graph.start(), kAudioNoErr);
    // More than 2048 frames means more than four 512-frame buffers, so the device is calling back
    // repeatedly and not just once.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return frames.load() > 2048; }, 10.0));

    // Losing the device interrupts the session, delivered on the main thread.
    std::vector<AudioSession::InterruptionState> seen;
    AudioSession::shared().setInterruptionListener([&](AudioSession::InterruptionState s) {
        EXPECT_TRUE(RunLoop::isMainThread());
        seen.push_back(s);
    });
    backend->simulateDeviceLossForTesting();
    // The listener runs on the main thread, which is also the thread waiting here, so the wait has
    // to keep the main loop turning for the interruption to arrive.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return !seen.empty(); }, 10.0));
    EXPECT_EQ(seen[0], AudioSession::InterruptionState::Begin);
    EXPECT_TRUE(backend->deviceLost());
    EXPECT_EQ(graph.stop(), kAudioNoErr);
    graph.dispose();
    // The session is shared and outlives this test, while the listener refers to the local vector,
    // so the session is reset before that vector goes away.
    AudioSession::shared().resetForTesting();
}

}  // namespace
