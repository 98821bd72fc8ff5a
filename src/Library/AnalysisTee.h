// AnalysisTee: one decoding of a track for two passes. The leading pass (the loudness and tempo
// pass) reads the file through lead(); every frame the file gives it is handed on, in the same
// order, to the following pass (the strip), which reads them through follower() on a thread of
// its own. Decoding is the largest part of either pass: a second reader of the file doubled the
// import's work, and cost wall time whenever the other cores were busy.
//
// The follower gets exactly the frames a reader of its own would give it: its reads are whole
// (as many frames as asked for) until the file's end, and the frames the leading pass leaves
// unread at the end (it stops at its last whole column) are read for it by doneReading() or
// closeLead(true). The buffer between them is bounded: a leading pass that runs ahead waits for
// the follower to take frames, so memory stays small whatever the track's length.
//
// One leading thread and one following thread. Both views must outlive their passes; the tee
// must outlive both views' use.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Library/AnalysisAudioProvider.h"

class AnalysisTee {
public:
    explicit AnalysisTee(AnalysisAudioProvider& source);
    AnalysisTee(const AnalysisTee&) = delete;
    AnalysisTee& operator=(const AnalysisTee&) = delete;

    AnalysisAudioProvider& lead() { return lead_; }
    AnalysisAudioProvider& follower() { return follower_; }

    // The leading pass has ended: with whole = true (it succeeded), the frames it left unread are
    // read and handed on first, then the follower reaches the end; otherwise the follower's next
    // read fails. Called again, it does nothing.
    void closeLead(bool whole);
    // The following pass has ended (done, failed or cancelled): the leading pass no longer hands
    // frames on, and never waits for it.
    void closeFollower();

    // Frames the buffer holds (stereo 16-bit).
    static constexpr uint32_t kBufferFrames = 1u << 17;

private:
    class Lead final : public AnalysisAudioProvider {
    public:
        explicit Lead(AnalysisTee& tee) : tee_(tee) {}
        int32_t seekToRelativePosition(double position) override;
        int64_t totalFrameCount() override { return tee_.total_; }
        double totalDuration() override { return tee_.duration_; }
        int32_t readAudioSampleFrames(uint32_t* ioFrames, int16_t* to16BitBuffer) override;
        void doneReading() override { tee_.closeLead(true); }

    private:
        AnalysisTee& tee_;
    };
    class Follower final : public AnalysisAudioProvider {
    public:
        explicit Follower(AnalysisTee& tee) : tee_(tee) {}
        int32_t seekToRelativePosition(double position) override;
        int64_t totalFrameCount() override { return tee_.total_; }
        double totalDuration() override { return tee_.duration_; }
        int32_t readAudioSampleFrames(uint32_t* ioFrames, int16_t* to16BitBuffer) override;

    private:
        AnalysisTee& tee_;
    };

    // Lead side: hands frames on, waiting while the buffer is full.
    void handOn(const int16_t* frames, uint32_t count);

    AnalysisAudioProvider& source_;
    const int64_t total_;
    const double duration_;
    Lead lead_{*this};
    Follower follower_{*this};

    std::mutex lock_;
    std::condition_variable space_;  // the leading pass waits for room
    std::condition_variable data_;   // the following pass waits for frames
    std::unique_ptr<int16_t[]> buffer_;  // kBufferFrames stereo frames, a ring
    uint64_t written_ = 0, taken_ = 0;  // frames handed on, frames taken (taken_ <= written_)
    bool leadRead_ = false;      // the leading pass has read: a seek would part the two streams
    bool followerRead_ = false;  // the same for the follower
    bool leadClosed_ = false;    // the lead's own reads are refused (the rest goes to the follower)
    bool leadEnded_ = false;     // no more frames come
    bool leadWhole_ = false;     // ended after the file's end was handed on
    bool followerClosed_ = false;
};
