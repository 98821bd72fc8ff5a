// AnalysisChunkRing: hands the tempo detector's input, made by the loudness pass from the track
// (its decimated floats, a chunk for each run of the track's frames), to the detector's thread.
// The tempo detector is the slowest part of the analysis; on a thread of its own it takes the
// time it takes while the decoding thread reads and measures the track beside it.
// The writer fills chunks in track order, the reader takes them in the same order and hands each
// back when it has fed it; a slot is filled again only once it is handed back, so the writer runs
// at most kSlots chunks ahead and memory stays bounded whatever the track's length.
//
// The writer (which reads, measures and decimates) and the detector take about as long as each
// other. The ring is deep (about 6 s of audio, several milliseconds of the detector's work) so that the detector never waits for a writer that
// the scheduler has put aside on a busy machine; once full, the writer sleeps until half of it is
// free, so the two threads do not wake each other for every chunk.
//
// One writer thread and one reader thread, fixed for the ring's life. A slot's memory is
// allocated once, when the writer first fills it (short tracks never touch most of the ring).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class AnalysisChunkRing {
public:
    static constexpr uint32_t kChunkFrames = 16384;
    static constexpr uint32_t kSlots = 16;

    struct Chunk {
        std::unique_ptr<float[]> samples;  // room for kChunkFrames interleaved stereo frames
        uint32_t frameCount = 0;
    };

    AnalysisChunkRing();

    // Writer: the next slot to fill (its frameCount 0), or none once stop() was called. The slot
    // is handed to the reader by publish(); a slot not published is handed out again.
    Chunk* slotToFill();
    void publish();
    // Writer: no more chunks.
    void finish();

    // Reader: the next chunk in track order, or none after finish() or stop().
    const Chunk* next();
    // Reader: done with the chunk next() gave.
    void release();

    // Any thread: ends the pass early; the writer and the reader get none from then on.
    void stop();
    bool stopped() const;

private:
    mutable std::mutex lock_;
    std::condition_variable space_;  // the writer waits for a slot
    std::condition_variable data_;   // the reader waits for a chunk
    std::vector<Chunk> slots_;
    uint64_t published_ = 0;
    uint64_t released_ = 0;
    bool writerWaits_ = false;  // for half of the ring to be free
    bool finished_ = false;
    bool stopped_ = false;
};
