/*
 * Checks one sample buffer on its own: how it is filled from a provider, read in both directions,
 * and linked to its neighbours. Each test sets a synthetic provider's read index, lets a buffer
 * fill from there and compares the frames, relative positions (0 to 1 over the track) and links
 * with values worked out from the frame numbers. Since a frame's content follows from its index, a
 * read that starts one frame off shows at once. The links are raw pointers between buffers that
 * the tests own.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "AudioUtils/SoundTouchSampleBuffer.h"
#include "tests/AudioSource/FakeProvider.h"

namespace {

using Buffer = SoundTouchSampleBuffer;

// Sets the read index before every fill because each fill moves the provider on. The check is an
// EXPECT since gtest's ASSERT macros need a void function, so a failed fill still returns a
// buffer.
std::unique_ptr<Buffer> filledAt(FakeProvider& p, int64_t frame, AudioFrameBuffer* neighbour = nullptr,
                                 bool pad = true) {
    auto b = std::make_unique<Buffer>();
    p.setReadIndex(frame);
    EXPECT_EQ(b->fillFromProvider(&p, neighbour, false, pad, Buffer::kFrames), 0);
    return b;
}

// Values repeat every 32768 frames: frame 50000 is stored as 17232 and -17232.
bool holdsFrame(const int16_t* f, int64_t i) { return f[0] == FakeProvider::left(i) && f[1] == FakeProvider::right(i); }

TEST(FrameBuffer, ANewBufferIsEmpty) {
    Buffer b;
    EXPECT_EQ(b.capacity(), 16384u);
    EXPECT_EQ(b.frameCount(), 0u);
    EXPECT_EQ(b.startPosition(), -0.1);
    EXPECT_EQ(b.endPosition(), -0.1);
    EXPECT_EQ(b.previous(), nullptr);
    EXPECT_EQ(b.frameDuration(), 0.0);  // nothing to divide
    // The same value as the empty buffer's start, so the 0 frames below come from having no frames
    // and not from a position elsewhere.
    double p = -0.1;
    int16_t out[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(b.getFrames(p, out, 4, false), 0u);
    EXPECT_FALSE(b.containsPosition(-0.1, false));
    // 16384 frames of 2 channels at 2 bytes each.
    EXPECT_EQ(sizeof(b.samples), 65536u);
}

TEST(FrameBuffer, FillPlacesAndCopiesFrames) {
    FakeProvider p(100000);
    auto b = filledAt(p, 20000);
    EXPECT_EQ(b->frameCount(), 16384u);
    EXPECT_TRUE(b->isFull());
    EXPECT_EQ(b->startFrame(), 20000);
    EXPECT_EQ(b->endFrameIndex(), 36384);
    // The track has 100000 frames, so frame 20000 lies at 0.2 and one frame lasts 0.00001.
    EXPECT_DOUBLE_EQ(b->startPosition(), 0.2);
    EXPECT_DOUBLE_EQ(b->endPosition(), 0.36384);
    const double d = b->frameDuration();
    EXPECT_NEAR(d, 1e-5, 1e-15);

    int16_t out[2 * 8];
    // Forward from half-way through frame 5: starts at frame 5 (floor).
    double pos = b->startPosition() + 5.5 * d;
    ASSERT_EQ(b->getFrames(pos, out, 8, false), 8u);
    for (int k = 0; k < 8; ++k) EXPECT_TRUE(holdsFrame(out + 2 * k, 20005 + k)) << k;
    // The position moves by whole frames, 5.5 + 8 = 13.5, and keeps its half frame.
    EXPECT_NEAR(pos, b->startPosition() + 13.5 * d, 1e-12);

    // Reverse from half-way through frame 5: starts at frame 5 (ceil gives 6 frames before p).
    pos = b->startPosition() + 5.5 * d;
    ASSERT_EQ(b->getFrames(pos, out, 4, true), 4u);
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(holdsFrame(out + 2 * k, 20005 - k)) << k;

    // Draining backwards lands exactly on the start position.
    ASSERT_EQ(b->getFrames(pos, out, 8, true), 2u);
    // Four frames back from 5.5 leave 1.5, whose ceiling gives the last 2 frames. The position
    // stops at the start instead of -0.5, hence the exact comparison.
    EXPECT_EQ(pos, b->startPosition());
    EXPECT_EQ(b->getFrames(pos, out, 8, true), 0u);  // at the start: nothing more backwards
}

TEST(FrameBuffer, SlackBeforeTheStartNeverReadsFrameMinusOne) {
    FakeProvider p(100000);
    auto b = filledAt(p, 50000);
    const double d = b->frameDuration();
    const double s = b->startPosition();
    EXPECT_FALSE(b->containsPosition(s - d, false));         // a whole frame before: rejected
    EXPECT_TRUE(b->containsPosition(s - 0.9 * d, false));    // less than a frame: accepted
    EXPECT_TRUE(b->containsPosition(b->endPosition() + 0.9 * d, true));
    EXPECT_FALSE(b->containsPosition(b->endPosition() + d, true));
    int16_t out[4] = {7, 7, 7, 7};
    // A plain floor would give frame -1 here; the read has to begin with the buffer's first frame.
    double pos = s - 0.9 * d;
    ASSERT_EQ(b->getFrames(pos, out, 2, false), 2u);
    EXPECT_TRUE(holdsFrame(out, 50000));
    EXPECT_TRUE(holdsFrame(out + 2, 50001));
}

TEST(FrameBuffer, PadToEndReachesTheExactTrackEnd) {
    // 20000 frames reported, 19000 decodable.
    FakeProvider p(20000, 19000);
    auto padded = filledAt(p, 16384, nullptr, true);
    // 3616 frames: 2616 decoded and 1000 of silence.
    EXPECT_EQ(padded->frameCount(), 20000u - 16384u);
    EXPECT_EQ(padded->endPosition(), 1.0);
    EXPECT_EQ(padded->samples[2 * (19000 - 16384)], 0);  // silence after the real end
    auto bare = filledAt(p, 16384, nullptr, false);
    EXPECT_EQ(bare->frameCount(), 19000u - 16384u);
    EXPECT_LT(bare->endPosition(), 1.0);
}

TEST(FrameBuffer, ReadErrorLeavesTheBookkeeping) {
    FakeProvider p(100000);
    auto b = filledAt(p, 0);
    auto c = filledAt(p, 16384, b.get());
    ASSERT_EQ(c->previous(), b.get());
    p.failNextRead = true;
    p.setReadIndex(60000);
    // The failing refill asks for another place and no neighbour, so the unchanged start, count
    // and links show that a failed read alters none of them.
    EXPECT_EQ(c->fillFromProvider(&p, nullptr, false, true, 16384), -39);
    EXPECT_EQ(c->startFrame(), 16384);
    EXPECT_EQ(c->frameCount(), 16384u);
    EXPECT_EQ(c->previous(), b.get());
    EXPECT_EQ(b->next(), c.get());
}

TEST(FrameBuffer, LinksStayPaired) {
    FakeProvider p(200000);
    auto a = filledAt(p, 0);
    auto b = filledAt(p, 16384, a.get());
    auto c = filledAt(p, 32768, b.get());
    ASSERT_EQ(a->next(), b.get());
    ASSERT_EQ(c->previous(), b.get());
    // A neighbour whose frames do not touch is not linked.
    auto far = filledAt(p, 100000, c.get());
    // c ends at frame 49152, far from 100000.
    EXPECT_EQ(far->previous(), nullptr);
    EXPECT_EQ(c->next(), nullptr);

    // setPrevious on a buffer with both neighbours keeps only the new previous.
    Buffer x;
    b->setPrevious(&x);
    EXPECT_EQ(b->previous(), &x);
    EXPECT_EQ(x.next(), b.get());
    EXPECT_EQ(b->next(), nullptr);
    EXPECT_EQ(a->next(), nullptr);
    EXPECT_EQ(c->previous(), nullptr);

    // Taking over a buffer's next unlinks the one that followed it.
    c->setPrevious(&x);
    EXPECT_EQ(x.next(), c.get());
    EXPECT_EQ(b->previous(), nullptr);
    c->setPrevious(c.get());  // itself: nothing
    EXPECT_EQ(c->previous(), &x);
    // The mirror case: c keeps only its new next, and its link with x goes on both sides.
    c->setNext(b.get());
    EXPECT_EQ(c->previous(), nullptr);
    EXPECT_EQ(x.next(), nullptr);
    EXPECT_EQ(b->previous(), c.get());

    // The chain count walks next links.
    Buffer* bufs[] = {a.get(), b.get(), c.get()};
    // Cuts the link from c to b left by the steps above, so the chain can be rebuilt as a, b, c.
    for (Buffer* bb : bufs) bb->setPrevious(nullptr);
    b->setPrevious(a.get());
    c->setPrevious(b.get());
    uint32_t count = 0;
    double end = 0;
    EXPECT_EQ(a->chainFrameCount(&count, &end), 3u * 16384u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(end, c->endPosition());
    // a's end is where b starts. a's own start lies in no neighbour, which gives null.
    EXPECT_EQ(a->neighbourContaining(a->endPosition(), false), b.get());
    EXPECT_EQ(a->neighbourContaining(a->startPosition(), false), nullptr);
}

TEST(FrameBuffer, CommitAppendedFramesMovesTheEdge) {
    FakeProvider p(100000);
    auto b = std::make_unique<Buffer>();
    p.setReadIndex(0);
    ASSERT_EQ(b->fillFromProvider(&p, nullptr, false, false, 1000), 0);
    const double d = b->frameDuration();
    // Only the bookkeeping moves: 1000 + 500 frames, with the end pushed out. With true the start
    // moves instead, to 2000 frames before the end.
    b->commitAppendedFrames(500, false);
    EXPECT_EQ(b->frameCount(), 1500u);
    EXPECT_NEAR(b->endPosition(), 1500 * d, 1e-15);
    b->commitAppendedFrames(500, true);
    EXPECT_NEAR(b->startPosition(), b->endPosition() - 2000 * d, 1e-15);

    int16_t src[6] = {1, 2, 3, 4, 5, 6};
    int16_t dst[6];
    EXPECT_EQ(AudioFrameBuffer::copyFramesReversed(dst, src, 3), 3u);
    // The frames swap order while left and right stay in place within each.
    EXPECT_EQ(std::vector<int16_t>(dst, dst + 6), (std::vector<int16_t>{5, 6, 3, 4, 1, 2}));
}

}  // namespace
