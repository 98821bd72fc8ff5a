#include "Library/AnalysisTee.h"

#include <algorithm>
#include <cstring>
#include <vector>

AnalysisTee::AnalysisTee(AnalysisAudioProvider& source)
    : source_(source), total_(source.totalFrameCount()), duration_(source.totalDuration()) {}

int32_t AnalysisTee::Lead::seekToRelativePosition(double position) {
    // Both passes read the track from its start; the follower's frames are the lead's.
    {
        std::lock_guard<std::mutex> hold(tee_.lock_);
        if (tee_.leadRead_ || tee_.leadClosed_ || position != 0.0) return -1;
    }
    return tee_.source_.seekToRelativePosition(0.0);
}

int32_t AnalysisTee::Lead::readAudioSampleFrames(uint32_t* ioFrames, int16_t* to16BitBuffer) {
    {
        std::lock_guard<std::mutex> hold(tee_.lock_);
        if (tee_.leadClosed_) return -1;
        tee_.leadRead_ = true;
    }
    int32_t status = tee_.source_.readAudioSampleFrames(ioFrames, to16BitBuffer);
    if (status != 0) return status;
    tee_.handOn(to16BitBuffer, *ioFrames);
    return 0;
}

void AnalysisTee::handOn(const int16_t* frames, uint32_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!buffer_ && !followerClosed_) buffer_.reset(new int16_t[size_t(kBufferFrames) * 2]);
    while (count > 0) {
        // Once full, the lead waits until a quarter of the buffer is free: the two threads do
        // not wake each other for every few frames.
        space_.wait(hold, [&] {
            return followerClosed_ || written_ - taken_ + std::min<uint64_t>(count, kBufferFrames / 4) <= kBufferFrames;
        });
        if (followerClosed_) return;
        const uint64_t room = kBufferFrames - (written_ - taken_);
        const uint32_t now = uint32_t(std::min<uint64_t>(room, count));
        const uint32_t at = uint32_t(written_ % kBufferFrames);
        const uint32_t first = std::min(now, kBufferFrames - at);
        std::memcpy(buffer_.get() + size_t(at) * 2, frames, size_t(first) * 4);
        std::memcpy(buffer_.get(), frames + size_t(first) * 2, size_t(now - first) * 4);
        written_ += now;
        frames += size_t(now) * 2;
        count -= now;
        data_.notify_one();
    }
}

void AnalysisTee::closeLead(bool whole) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (leadClosed_) return;
        // From here on the lead's own reads are refused: the rest of the file is the follower's.
        leadClosed_ = true;
        leadRead_ = true;
    }
    bool ended = false;
    if (whole) {
        // The frames after the lead's last column, read on to the file's end as a reader of the
        // follower's own would read them.
        std::vector<int16_t> frames(size_t(kBufferFrames / 4) * 2);
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (followerClosed_) break;
            }
            uint32_t got = kBufferFrames / 4;
            if (source_.readAudioSampleFrames(&got, frames.data()) != 0) break;
            if (got == 0) {
                ended = true;
                break;
            }
            handOn(frames.data(), got);
        }
    }
    std::lock_guard<std::mutex> hold(lock_);
    leadWhole_ = ended;
    leadEnded_ = true;
    data_.notify_all();
}

void AnalysisTee::closeFollower() {
    std::lock_guard<std::mutex> hold(lock_);
    followerClosed_ = true;
    space_.notify_all();
}

int32_t AnalysisTee::Follower::seekToRelativePosition(double position) {
    std::lock_guard<std::mutex> hold(tee_.lock_);
    return tee_.followerRead_ || position != 0.0 ? -1 : 0;
}

int32_t AnalysisTee::Follower::readAudioSampleFrames(uint32_t* ioFrames, int16_t* to16BitBuffer) {
    const uint32_t wanted = *ioFrames;
    uint32_t got = 0;
    std::unique_lock<std::mutex> hold(tee_.lock_);
    tee_.followerRead_ = true;
    while (got < wanted) {
        // Frames come, or the lead has ended (after handing on its last frames).
        tee_.data_.wait(hold, [&] { return tee_.written_ > tee_.taken_ || tee_.leadEnded_; });
        const uint64_t held = tee_.written_ - tee_.taken_;
        if (held == 0) {
            // The end: of the file when the lead read it whole, a failure otherwise.
            if (!tee_.leadWhole_) return -1;
            break;
        }
        const uint32_t now = uint32_t(std::min<uint64_t>(held, wanted - got));
        const uint32_t at = uint32_t(tee_.taken_ % kBufferFrames);
        const uint32_t first = std::min(now, kBufferFrames - at);
        std::memcpy(to16BitBuffer + size_t(got) * 2, tee_.buffer_.get() + size_t(at) * 2, size_t(first) * 4);
        std::memcpy(to16BitBuffer + size_t(got + first) * 2, tee_.buffer_.get(), size_t(now - first) * 4);
        tee_.taken_ += now;
        got += now;
        tee_.space_.notify_one();
    }
    *ioFrames = got;
    return 0;
}
