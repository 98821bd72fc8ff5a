// The output audio queue: buffers play from their sample time (recorded through the null
// output's WAVE writer), come back through the callback, and the render path allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "RenderAllocationHook.h"
#include "platform/audio/AudioQueue.h"
#include "platform/audio/WaveFileWriter.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TestSupport.h"

using namespace platform;

TEST(AudioQueue, BuffersPlayFromTheirSampleTimeAndComeBack) {
    auto clock = std::make_shared<VirtualClock>();
    // The virtual clock is shared before the queue is built and withdrawn only after the queue is
    // destroyed, so the queue's whole life falls inside virtual time.
    Clock::setShared(clock);
    qvtest::TempDir dir;
    auto writer = std::make_shared<WaveFileWriter>();
    ASSERT_EQ(writer->create(dir.file("out.wav")), kAudioNoErr);
    // Declared outside the inner scope so that it outlives the queue, whose callback pushes into
    // it by reference.
    std::vector<AudioQueue::BufferRef> returned;
    {
        AudioQueue queue(22050, AudioQueue::Output::Null, RunLoop::current(),
                         [&](AudioQueue& q, AudioQueue::BufferRef b) { returned.push_back(b); });
        queue.setOutputWriter(writer);
        AudioQueue::BufferRef b = nullptr;
        // Before start even a null buffer is answered with the not-running error, so the running
        // state decides this result.
        EXPECT_EQ(queue.enqueueBuffer(b, 0, 1), kAudioQueueErrNotRunning);
        ASSERT_EQ(queue.start(), kAudioNoErr);
        ASSERT_EQ(queue.allocateBuffer(2000, &b), kAudioNoErr);  // 1000 samples
        for (int i = 0; i < 1000; ++i) b->mAudioData[i] = 10000;
        b->mAudioDataByteSize = 2000;
        AudioQueue::BufferRef half = nullptr;
        ASSERT_EQ(queue.allocateBuffer(200, &half), kAudioNoErr);
        for (int i = 0; i < 100; ++i) half->mAudioData[i] = 10000;
        half->mAudioDataByteSize = 200;
        qvtest::RenderAllocationCounter allocations;
        ASSERT_EQ(queue.enqueueBuffer(b, 3000, 1.0f), kAudioNoErr);
        ASSERT_EQ(queue.enqueueBuffer(half, 5000, 0.5f), kAudioNoErr);
        // b is still waiting for sample 3000, so a second enqueue is refused. It must leave no
        // trace: the totals below count two buffers, not three.
        EXPECT_EQ(queue.enqueueBuffer(b, 9000, 1.0f), kAudioQueueErrInvalidBuffer) << "already enqueued";
        AudioQueue::BufferRef tooBig = nullptr;
        EXPECT_EQ(queue.allocateBuffer(AudioQueue::kMaxBufferBytes + 1, &tooBig), kAudioQueueErrBufferLimit);
        // Half a second of queue time, in small steps.
        for (int i = 0; i < 100; ++i) {
            // 100 steps of 5 ms make 0.5 s, which is 11025 samples at 22050 Hz. The short real
            // sleep gives the rendering a chance to keep up with the virtual clock, and draining
            // the loop lets callbacks arrive between steps.
            clock->advance(0.005);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            RunLoop::current().runUntilIdle();
        }
        ASSERT_TRUE(qvtest::runMainUntil([&] { return queue.samplesRendered() >= 11025; }, 10));
        // Callbacks queued during the last wait still need a turn of this loop before `returned`
        // is counted.
        RunLoop::current().runUntilIdle();
        EXPECT_EQ(queue.buffersPlayed(), 2u);
        EXPECT_EQ(returned.size(), 2u);
        EXPECT_EQ(allocations.allocations(), 0u);
        double now = 0;
        EXPECT_EQ(queue.getCurrentTime(&now), kAudioNoErr);
        EXPECT_NEAR(now, 11025, 1);
        queue.stop();
    }
    Clock::setShared(nullptr);
    writer->close();
    // python3's wave module reads the file: each queue sample is two identical stereo frames.
    std::string out;
    // The slice [0::4] takes the left value of every second 44100 Hz frame, so an index in s is a
    // queue sample number. The printed values are the first and last non-zero samples, then one
    // sample from each buffer: 10000 at full volume and 10000 * 0.5 = 5000.
    ASSERT_EQ(qvtest::runCommand("python3 -c \"import wave,struct,sys; w=wave.open(sys.argv[1]); "
                                 "f=w.readframes(w.getnframes()); s=struct.unpack('<%dh'%(len(f)//2), f)[0::4]; "
                                 "nz=[i for i,v in enumerate(s) if v]; "
                                 "print(w.getframerate(), w.getnchannels(), nz[0], nz[-1], s[3000], s[5050])\" " +
                                     dir.file("out.wav"),
                                 &out),
              0)
        << out;
    // The 1000-sample buffer at 3000..3999, the half-volume one at 5000..5099.
    EXPECT_EQ(out, "44100 2 3000 5099 10000 5000\n");
}
