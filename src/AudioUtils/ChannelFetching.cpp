// Channel: handing frames to the render thread, the play position and the remote-cue reads.
//
// getPackets() runs on the real-time render thread. It must not allocate, log, post, wait on a
// condition or block on a lock that other threads hold across slow work: it try-locks
// _scratchLock (a miss renders silence for the cycle), reads only atomics and SharedValue copies
// outside it, writes its results into fixed FIFOs, and hands work to other threads through
// raiseRenderRequest().
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "AudioUtils/AppServices.h"
#include "AudioUtils/BufferManager.h"
#include "AudioUtils/Channel.h"
#include "AudioUtils/FIRFilterEQ.h"
#include "AudioUtils/Headphones.h"
#include "AudioUtils/MixerChannelContainer.h"
#include "platform/foundation/Clock.h"

namespace {
constexpr uint32_t kMaxSlice = platform::kMaxFramesPerSlice;

// The rising half-cosine of the fades: the gain of a fade of `len` frames after `done` of them
// (0 at none, close to 1 at all of them), with no step at either end.
float riseGain(uint32_t done, uint32_t len) {
    return 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * float(done) / float(len + 1));
}

// The frames of such a fade after which it stands at `gain`: where a fade-in resumes so that it
// starts from the level a fade-out reached.
uint32_t riseFramesFor(float gain, uint32_t len) {
    const float g = std::clamp(gain, 0.0f, 1.0f);
    const float done = float(len + 1) * std::acos(1.0f - 2.0f * g) / std::numbers::pi_v<float>;
    return std::min(len, uint32_t(std::lround(done)));
}
}

void Channel::silence(short* frames, uint32_t n) { std::memset(frames, 0, size_t(n) * 2 * sizeof(short)); }

uint64_t Channel::hostTimeAfterFrames(const platform::AudioTimeStamp* ts, uint32_t frames) const {
    uint64_t base = ts && (ts->mFlags & platform::kAudioTimeStampHostTimeValid) ? ts->mHostTime : platform::hostTime();
    int64_t ns = int64_t(std::floor(double(frames) / 44100.0 * 1e9));
    return base + uint64_t(platform::Clock::nanosToHostTicks(ns));
}

uint64_t Channel::outputHostTime() const { return mixer_ ? mixer_->outputHostTime() : platform::hostTime(); }

uint32_t Channel::readFrames(BufferManager* set, double& position, short* dst, uint32_t n, bool reverse,
                             bool registerReads) {
    if (!set || n == 0) return 0;
    // The buffers read a position that rounding left a hair short of a whole frame as that frame
    // (TimeSampleBuffer::kBoundarySlackFrames), so the play position stays the exact sum of the
    // frames read.
    double p = position;
    uint32_t got = set->getFramesAtPosition(p, dst, n, reverse, registerReads);
    if (got > 0) {
        position = p;
        // A read that drained the track's last frame ends exactly at the end, so the next cycle
        // finds the deck there (rounding must not leave it a hair short of 1.0 forever).
        int64_t count = mFrameCount.load(std::memory_order_relaxed);
        double edge = count > 0 ? 1e-3 * set->processedAudioSpeedFactor() / double(count) : 0.0;
        if (!reverse && position > 1.0 - edge) position = std::max(position, 1.0);
        if (reverse && position < edge) position = std::min(position, 0.0);
    }
    // Frames the buffers could not supply are silence, not whatever the destination held.
    if (got < n) silence(dst + size_t(got) * 2, n - got);
    return got;
}

uint32_t Channel::getCanonicalPackets(short* frames, uint32_t n, const platform::AudioTimeStamp* timeStamp) {
    // The FIFOs hold six times the largest slice; larger requests are served slice by slice.
    // The fade's state is taken before the frames are: a load that clears the fade while this
    // cycle fetches frames of the track it unloads must not let them through at full level.
    const int32_t fade = stopFadeLeft_.load(std::memory_order_acquire);
    uint32_t done = 0;
    while (n - done > kMaxSlice) {
        getPackets(frames + size_t(done) * 2, kMaxSlice, timeStamp);
        done += kMaxSlice;
    }
    getPackets(frames + size_t(done) * 2, n - done, timeStamp);
    applyStopFade(frames, n, fade);
    return n;
}

void Channel::applyStopFade(short* frames, uint32_t n, int32_t was) {
    if (was < 0) return;
    int32_t left = was;
    for (uint32_t f = 0; f < n; ++f) {
        // A raised cosine from full to nothing: no step at either end of the fade.
        float gain = 0.0f;
        if (left > 0) {
            gain = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * float(left) / float(kStopFadeFrames));
            --left;
        }
        for (int c = 0; c < 2; ++c) frames[2 * f + c] = short(std::lrint(float(frames[2 * f + c]) * gain));
    }
    // A fade asked for anew, or cleared by a start, meanwhile is left as it was asked.
    int32_t expected = was;
    if (stopFadeLeft_.compare_exchange_strong(expected, left, std::memory_order_acq_rel) && was > 0 && left == 0 &&
        (stopWhenFaded_.load(std::memory_order_acquire) || fadeActionPending_.load(std::memory_order_acquire)))
        raiseRenderRequest(kRequestStopFadeDone);
}

uint32_t Channel::getPackets(short* out, uint32_t n, const platform::AudioTimeStamp* ts) {
    if (n == 0) return 0;
    n = std::min(n, kMaxSlice);
    if (startFadePending_.exchange(false, std::memory_order_acq_rel)) startFadeDone_ = 0;

    // 1. Host time of this request (or the master's, when it is later).
    bool updated = false;
    if (ts && (ts->mFlags & platform::kAudioTimeStampHostTimeValid)) {
        mLastPacketFetchHostTime.store(ts->mHostTime, std::memory_order_release);
        updated = true;
    }
    if (Channel* master = mSyncMasterChannel.load()) {
        uint64_t mh = master->lastPacketFetchHostTime();
        if (mh > mLastPacketFetchHostTime.load()) {
            mLastPacketFetchHostTime.store(mh, std::memory_order_release);
            updated = true;
        }
    }
    const uint64_t h = mLastPacketFetchHostTime.load();
    const double length = mt_totalDuration();
    LoopSnapshot loop = loopSnapshot();
    // Repeat at the end: the whole track read as a loop, so that its last frame is followed by
    // its first within the same cycle (the read thread has read the start ahead).
    const bool repeating = !loop.on && repeatWrapArmed();
    if (repeating) {
        loop.on = true;
        loop.startPos = 0.0;
        loop.endPos = std::min(1.0, audioEndPosition());
        loop.startTime = 0.0;
        loop.endTime = loop.endPos * length;
    }

    // 2. Follow the time reference. Playback advances by the frames it reads, exactly as the
    //    reference does, so any distance between them is a slip (audio that was missing, a
    //    cycle lost to a busy lock, a seek completed a little before this cycle). A deck that
    //    is synchronised with the other one jumps back onto the reference once the slip,
    //    averaged over a few cycles so that uneven host times of the cycles do not count,
    //    reaches the sync tolerance; a deck alone on a reference (a loop's) only when it is a
    //    second or more off, so the rounding of loop wraps never makes it jump.
    bool jump = false;
    double jumpTo = 0.0;
    ChannelAudioTimeReference ref = mTimeReference.load();
    Channel* other = mixer_ ? mixer_->getOtherChannel(this) : nullptr;
    const bool synchronised = mSyncSlave.load() || (other && other->syncMasterChannel() == this);
    if (!ref.isSet()) slipAverageSec_ = 0.0;
    // The first audible cycle after a start or a seek: a synchronised deck begins exactly where
    // its reference puts this cycle's first frame. Its play position was set on another thread
    // (the mixer's timer thread, the read thread completing the seek) some time before this
    // cycle; waiting for the averaged slip to grow would play its first beats that much late.
    const bool starting = isAudible() && !seekPending() &&
                          syncStartPending_.exchange(false, std::memory_order_acq_rel) && synchronised;
    if (updated && ref.isSet() && h > ref.hostTimeStamp) {
        double p = timeReferencePositionAtHostTime(ref, h, length);
        if (loop.on && p > loop.endPos) {
            p = loop.startPos;
            mTimeReference.update([&](ChannelAudioTimeReference& r) { alignLoopTimeReference(r, loop, h); });
            ref = mTimeReference.load();
        }
        const double slip = (p - mCurrentPacketFetchPosition.load()) * length;
        const double weight = double(n) / (double(n) + kSyncSlipSmoothingFrames);
        slipAverageSec_ += weight * (slip - slipAverageSec_);
        if (std::fabs(slip) >= 1.0 || (starting && std::fabs(slip) * 44100.0 >= 0.5) ||
            (synchronised && std::fabs(slipAverageSec_) >= kSyncSlipToleranceSeconds)) {
            jump = true;
            jumpTo = p;
            slipAverageSec_ = 0.0;
        }
    }

    // 3. Nothing to play. A deck whose track could not be opened is at its end at once.
    if (number_ != 2 && openFailed_.load(std::memory_order_acquire) && playing() && !endReported_.exchange(true))
        raiseRenderRequest(kRequestFireEnded | kRequestPlaybackEnded);
    if (ot_totalDuration() == 0.0 || !isAudible()) {
        lastEndPos_ = -1.0;  // nothing heard: a later start begins afresh
        startFadeDone_ = 0;  // and fades in
        gap_ = {};
        lastHeard_[0] = lastHeard_[1] = 0;
        silence(out, n);
        meter_.setCurrentLoudness(0.0);
        return n;
    }

    // 4. At the end of the track: reported once until the next seek or play.
    if (atEnd() && !jump && !repeating) {
        lastEndPos_ = -1.0;
        startFadeDone_ = 0;
        gap_ = {};
        lastHeard_[0] = lastHeard_[1] = 0;
        silence(out, n);
        meter_.setCurrentLoudness(0.0);
        if (!endReported_.exchange(true)) {
            uint32_t bits = kRequestFireEnded;
            if (!loopAudio()) {
                if (number_ == 2) {
                    playing_.store(false, std::memory_order_release);
                    bits |= kRequestStopSamplePlayer;
                } else {
                    bits |= kRequestPlaybackEnded;
                }
            }
            raiseRenderRequest(bits);
        }
        return n;
    }

    // 5. Playback starting at the very beginning.
    if (!startedReported_.load() && currTime() == 0.0) {
        startedReported_.store(true);
        raiseRenderRequest(kRequestFireStarted);
    }

    // 7. Read (and crossfade, and resample) under the scratch lock.
    uint32_t got = 0;
    uint32_t outFrames = n;
    double pos = 0.0;
    {
        std::unique_lock<std::mutex> s(_scratchLock, std::try_to_lock);
        if (!s.owns_lock()) {
            // A loader or a stream change holds it for a moment: this cycle is missing audio (the
            // jump state belongs to the lock's holders: it is left as it is).
            if (!seekPending()) {
                shortReadCycles_.fetch_add(1, std::memory_order_relaxed);
                shortReadFrames_.fetch_add(n, std::memory_order_relaxed);
            }
            // The buffers cannot be read: what was heard fades out rather than stepping to
            // silence, and the next cycle fades in from there.
            if (options_.crossfadeJumps) {
                fadeOutLastHeard(out, n);
            } else {
                silence(out, n);
                startFadeDone_ = 0;
            }
            return n;
        }
        if (jump) mCurrentPacketFetchPosition.store(jumpTo);
        pos = mCurrentPacketFetchPosition.load();
        const double speed = scratch_.speedForRenderCycle();
        const bool reverse = speed < 0.0;
        uint32_t m = uint32_t(std::floor(std::fabs(speed) * n));
        // 6. Loop wrap before reading. A position less than a frame past the end carries on
        //    from the same distance past the start, so no part of a frame is lost at the wrap;
        //    one further past it (a seek, a loop set behind the play position) starts the loop.
        bool split = false;
        if (loop.on) {
            if (pos > loop.endPos) pos = wrappedLoopPosition(loop, pos);
            split = !reverse && pos + positionOfFrameOffset(std::max(n, m)) > loop.endPos;
        }
        const bool valid = reverse ? (pos > 0.0 && pos <= 1.0) : (pos >= 0.0 && pos < 1.0);
        if (m == 0 || !valid) {
            silence(out, n);
            meter_.setCurrentLoudness(0.0);
            got = 0;
            lastEndPos_ = -1.0;
            startFadeDone_ = 0;
            gap_ = {};
        } else {
            const bool resample = m != n;
            // Back at normal speed after a scratch: the frames the resampler still holds are
            // heard first, and reading goes on from the first frame it had not played, so the
            // end of a scratch joins the track as smoothly as its start left it.
            // Forwards, the track is read from that frame on together with the frames the
            // resampler still needs, and its output (whose phase lies between two frames) fades
            // into the track's over this cycle; backwards (a change of direction), what it holds
            // is played out first.
            uint32_t drained = 0;
            uint32_t lead = 0;  // frames between the first unplayed frame and the fetch position
            bool blend = false;
            if (!resample && resamplerInUse_) {
                ScratchResampler& rs = scratch_.resampler();
                rs.continueFiltering();
                if (_mScratchBuffer.numFrames() > 0) rs.putSamples(_mScratchBuffer.ptrBegin(), _mScratchBuffer.numFrames());
                _mScratchBuffer.clear();
                const double frame = positionOfFrameOffset(1);
                if (!resamplerReverse_ && !split && !mInXFade.load()) {
                    lead = uint32_t(std::lround(std::max(0.0, rs.unreadInputFrames())));
                    lead = std::min<uint32_t>(lead, kMaxSlice);
                    pos = std::max(0.0, pos - frame * lead);
                    blend = true;
                } else {
                    drained = uint32_t(rs.receiveSamples(out, n));
                    const double back = frame * std::round(rs.unreadInputFrames());
                    pos = resamplerReverse_ ? std::min(1.0, pos + back) : std::max(0.0, pos - back);
                    rs.clear();
                    resamplerInUse_ = false;
                }
            }
            const bool xfade = mInXFade.load();
            BufferManager* set = mBufferManagerForPacketFetching.load();
            // Where the frames land: the resampler's input, the crossfade's new stream, or the
            // caller's buffer. The FIFOs are emptied when they cannot take a request, which
            // only happens after a burst of scratching.
            short* readDst = out + size_t(drained) * 2;
            m -= drained;
            if (blend) {
                m = n + lead;
                readDst = _mScratchBuffer.ptrEnd(m);
            }
            if (resample) {
                readDst = _mScratchBuffer.ptrEnd(m);
                if (!readDst) {
                    _mScratchBuffer.clear();
                    readDst = _mScratchBuffer.ptrEnd(m);
                }
            }
            short* dst = readDst;
            if (xfade) {
                FrameFifo& in = mXFadeBuffer.buffIn();
                dst = in.ptrEnd(m);
                if (!dst) {
                    in.clear();
                    dst = in.ptrEnd(m);
                }
            }
            const double readFrom = pos;
            // A plain forward cycle at normal speed, heard as read: a jump of its position since
            // the last such cycle is crossfaded (a scratch, a stream change and a scratch's end
            // join the track their own ways).
            // A stream change's new stream is such a cycle's too: a move while it fades in is
            // crossfaded on it as on a stream heard alone.
            const bool plain = options_.crossfadeJumps && !reverse && !resample && !blend && drained == 0 && (xfade || dst == out);
            const double lastEnd = lastEndPos_.load(std::memory_order_relaxed);
            const bool sameRun = plain && lastEnd >= 0.0 && lastEndSet_ == set && lastEndLoad_ == loadCount();
            const bool moved = sameRun && std::fabs(pos - lastEnd) > positionOfFrameOffset(2);
            if (moved) beginJumpFade(tail_, lastEnd, lastOut_);
            if (!sameRun) tail_.done = kJumpFadeFrames;
            if (!split) {
                got = readFrames(set, pos, dst, m, reverse);
                if (plain) blendJumpTail(tail_, set, dst, got);
            } else {
                // The frames before the loop end, then on from the start, as often as the
                // request crosses the end. The wrap moves the position back by exactly the
                // loop's span, so a loop whose end lies between two frames keeps its length on
                // average (one cycle a frame shorter or longer than the next) instead of
                // losing the fraction every cycle.
                uint32_t done = 0;
                bool progressed = true, wrapped = false;
                while (done < m && progressed) {
                    uint32_t k = uint32_t(std::min<int64_t>(framesBeforeLoopEnd(loop, pos), m - done));
                    if (done > 0) k = std::max<uint32_t>(k, 1);  // a loop shorter than a frame still moves on
                    uint32_t read = k > 0 ? readFrames(set, pos, dst + size_t(done) * 2, k, false) : 0;
                    if (plain) blendJumpTail(tail_, set, dst + size_t(done) * 2, read);
                    done += read;
                    if (read < k) break;  // missing audio: the rest is silence
                    const bool atLoopEnd = pos >= loop.endPos || framesBeforeLoopEnd(loop, pos) == 0;
                    if (atLoopEnd) {
                        // The wrap: what followed the loop's end fades into its start.
                        if (plain && done > 0) beginJumpFade(tail_, pos, dst + size_t(done - 1) * 2);
                        pos = wrappedLoopPosition(loop, pos);
                        wrapped = true;
                    }
                    progressed = atLoopEnd || read > 0;
                }
                got = done;
                if (got < m) silence(dst + size_t(got) * 2, m - got);
                if (wrapped && repeating) {
                    // Reading goes on from the start (the read position stood at the end).
                    repeatWraps_.fetch_add(1, std::memory_order_relaxed);
                    raiseRenderRequest(kRequestFindMissingPackets);
                }
                if (wrapped && ref.isSet()) {
                    uint64_t when = hostTimeAfterFrames(ts, got);
                    mTimeReference.update([&](ChannelAudioTimeReference& r) {
                        if (r.isSet()) alignLoopTimeReference(r, loop, when);
                    });
                }
            }
            // Frames the stream could not supply fade out from its last one rather than stepping
            // to silence, and the audio after them fades in: the cycle is heard whole. The play
            // position has moved on by what was supplied only, so the next cycle goes on where
            // the audio stopped. A stream change's new stream has nothing heard yet to fade from.
            const uint32_t supplied = got;
            if (plain) {
                if (xfade && xfadeStarting_) {
                    gap_.last[0] = gap_.last[1] = 0;
                    gap_.outDone = kJumpFadeFrames;
                }
                mendGap(dst, got, m);
                got = m;
            } else {
                gap_ = {};
            }
            // The last frame read of the stream (before a stream change's crossfade mixes it).
            short lastRead[2] = {0, 0};
            if (got > 0) {
                lastRead[0] = dst[2 * (got - 1)];
                lastRead[1] = dst[2 * (got - 1) + 1];
            }
            // Missing audio: ask the mixer's work thread for a read at the fetch position. A
            // synchronised deck asks too: its slip is mended by the jump above, which needs the
            // audio at the reference's position, and a reading pass starts there.
            const bool validNow = reverse ? (pos > 0.0 && pos <= 1.0) : (pos >= 0.0 && pos < 1.0);
            if (supplied < m && validNow && !seekPending()) {
                shortReadCycles_.fetch_add(1, std::memory_order_relaxed);
                shortReadFrames_.fetch_add(m - supplied, std::memory_order_relaxed);
            }
            if (supplied < m && validNow && !seekPending() && (!ref.isSet() || synchronised) &&
                !mTargetTimeReference.load().isSet() &&
                std::fabs(pos - packetFetchPositionForefront()) > kPositionEpsilon)
                raiseRenderRequest(kRequestFindMissingPackets);
            if (xfade) {
                mXFadeBuffer.buffIn().commit(m);
                FrameFifo& old = mXFadeBuffer.buffOut();
                short* od = old.ptrEnd(m);
                if (!od) {
                    old.clear();
                    od = old.ptrEnd(m);
                }
                // The old stream goes on from where its last frames ended. A move of the play
                // position (a seek completed with the change, a jump onto a reference, one that
                // lands while the change fades) moves it too, crossfaded from its own tail as
                // the new stream's move is: the two streams stay at one place of the track, and
                // neither steps. Where its set does not hold the new place (it was read ahead
                // less than the move, on a busy machine), it goes on where it was: the two places
                // crossfade, which may dip but does not step. Where it cannot go on (its end,
                // after a wrap to the start), it fades out from the new place.
                double op = xfadeOldStreamPosition_;
                const double opBefore = op;
                BufferManager* prev = mPreviousBufferManagerForPacketFetching.load();
                const bool oldMoved =
                    plain && (xfadeStarting_ ? std::fabs(readFrom - op) > positionOfFrameOffset(2) : moved);
                if (oldMoved) {
                    beginJumpFade(xfadeOldTail_, op, xfadeOldLast_);
                    op = readFrom;
                } else if (!plain) {
                    xfadeOldTail_.done = kJumpFadeFrames;
                }
                uint32_t gotOld = xfadeOldRunOut_ ? 0 : readFrames(prev, op, od, m, reverse);
                if (!xfadeOldRunOut_ && gotOld < m && oldMoved) {
                    double stay = opBefore;
                    if (readFrames(prev, stay, od, m, reverse) > gotOld) {
                        // Nothing of the move: no tail to blend.
                        xfadeOldTail_.done = kJumpFadeFrames;
                        op = opBefore;
                    } else {
                        op = readFrom;
                    }
                    gotOld = readFrames(prev, op, od, m, reverse);
                } else if (!xfadeOldRunOut_ && gotOld < m && op != readFrom) {
                    op = readFrom;
                    gotOld = readFrames(prev, op, od, m, reverse);
                }
                if (plain) blendJumpTail(xfadeOldTail_, prev, od, gotOld);
                if (gotOld > 0) {
                    xfadeOldLast_[0] = od[2 * (gotOld - 1)];
                    xfadeOldLast_[1] = od[2 * (gotOld - 1) + 1];
                }
                if (gotOld < m) {
                    // The old stream has run out (its set was read less far ahead than the
                    // change needs, on a busy machine): it fades out from its last frame over a
                    // jump fade's length instead of leaving the mix at once, which would step it
                    // by the old stream's share, and is not read again (coming back, it would
                    // step in). The crossfade goes on into the new stream.
                    xfadeOldRunOut_ = true;
                    fadeOutHeld(od + size_t(gotOld) * 2, m - gotOld, xfadeOldLast_, xfadeOldFadeDone_);
                    gotOld = m;
                }
                xfadeOldStreamPosition_ = op;
                xfadeStarting_ = false;
                old.commit(gotOld);
                mXFadeBuffer.mix(readDst, m);
                if (mXFadeBuffer.finished()) {
                    mInXFade.store(false, std::memory_order_seq_cst);
                    // A stream change waited for this fade to end: the reading pass takes it now.
                    if (swapStretchBuffers_.load(std::memory_order_seq_cst)) raiseRenderRequest(kRequestStreamChange);
                }
            }
            got += drained;
            if (blend) {
                // readDst: the track from the first unplayed frame (the direct stream); its
                // frames from `lead` on continue the resampler's input.
                ScratchResampler& rs = scratch_.resampler();
                if (got > lead) rs.putSamples(readDst + size_t(lead) * 2, got - lead);
                const uint32_t r = uint32_t(rs.receiveSamples(out, n));
                const uint32_t direct = std::min(got, n);
                for (uint32_t f = 0; f < n; ++f) {
                    const double w = double(f + 1) / double(n);
                    for (int c = 0; c < 2; ++c) {
                        const double d = f < direct ? double(readDst[2 * f + c]) : 0.0;
                        const double v = f < r ? double(out[2 * f + c]) * (1.0 - w) + d * w : d;
                        out[2 * f + c] = short(std::lround(v));
                    }
                }
                pos = std::max(0.0, pos - positionOfFrameOffset(1) * lead);
                got = direct;
                rs.clear();
                _mScratchBuffer.clear();
                resamplerInUse_ = false;
            }
            if (resample) {
                resamplerInUse_ = true;
                resamplerReverse_ = reverse;
                _mScratchBuffer.commit(m);
                ScratchResampler& rs = scratch_.resampler();
                uint32_t fed = uint32_t(rs.putSamples(_mScratchBuffer.ptrBegin(), _mScratchBuffer.numFrames()));
                _mScratchBuffer.drop(fed);
                outFrames = uint32_t(rs.receiveSamples(out, n));
                if (outFrames > 0 && outFrames < n) {
                    // The resampler is a few frames short when a scratch starts (it keeps its
                    // interpolation look-ahead back): holding the last frame for them is
                    // inaudible, where dropping to silence would click.
                    for (uint32_t f = outFrames; f < n; ++f) {
                        out[2 * f] = out[2 * (outFrames - 1)];
                        out[2 * f + 1] = out[2 * (outFrames - 1) + 1];
                    }
                } else if (outFrames < n) {
                    silence(out + size_t(outFrames) * 2, n - outFrames);
                }
                got = uint32_t(std::ceil(double(got) / std::fabs(speed)));
                got = std::min(got, n);
            }
            mCurrentPacketFetchPosition.store(pos);
            const bool plainCycle = !reverse && !resample && !blend && drained == 0 && got > 0;
            lastEndPos_ = plainCycle ? pos : -1.0;
            if (plainCycle) {
                lastEndSet_ = set;
                lastEndLoad_ = loadCount();
                lastOut_[0] = lastRead[0];
                lastOut_[1] = lastRead[1];
            }
            if (updated) mFetchPositionAnchor.store({hostTimeAfterFrames(ts, outFrames), pos, pos * length});
        }
    }

    // 8. Equaliser (decks only).
    if (number_ != 2 && eq_.isEqOn() && got > 0) eq_.process(out, got);
    if (number_ != 2 && got > 0) {
        if (::FIRFilterEQ* fir = firFilterEQ_.load(std::memory_order_acquire)) fir->process(out, got);
    }

    // 8b. The fade-in of a deck that starts to be heard.
    if (number_ != 2 && options_.crossfadeJumps) applyStartFade(out, n);
    lastHeard_[0] = out[2 * (n - 1)];
    lastHeard_[1] = out[2 * (n - 1) + 1];

    // 9. Past the loop end after reading.
    if (loop.on && pos > loop.endPos) {
        if (ref.isSet()) {
            uint64_t when = hostTimeAfterFrames(ts, got);
            mTimeReference.update([&](ChannelAudioTimeReference& r) {
                if (r.isSet()) alignLoopTimeReference(r, loop, when);
            });
        } else if (!repeating) {
            raiseRenderRequest(kRequestLoopBack);
        }
    }

    // 10. Metering.
    if (mMeterLoudness) meter_.pushFrames(out, n);
    return n;
}

void Channel::applyStartFade(short* frames, uint32_t n) {
    for (uint32_t f = 0; f < n && startFadeDone_ < kStartFadeFrames; ++f) {
        const float gain = riseGain(++startFadeDone_, kStartFadeFrames);
        for (int c = 0; c < 2; ++c) frames[2 * f + c] = short(std::lrint(float(frames[2 * f + c]) * gain));
    }
}

float Channel::fadeOutLeft(uint32_t done) { return done < kJumpFadeFrames ? 1.0f - riseGain(done, kJumpFadeFrames) : 0.0f; }

void Channel::fadeOutHeld(short* dst, uint32_t count, const short* last, uint32_t& done) {
    for (uint32_t f = 0; f < count; ++f) {
        const float g = done < kJumpFadeFrames ? fadeOutLeft(++done) : 0.0f;
        for (int c = 0; c < 2; ++c) dst[2 * f + c] = short(std::lrint(float(last[c]) * g));
    }
}

void Channel::mendGap(short* dst, uint32_t got, uint32_t m) {
    for (uint32_t f = 0; f < got && gap_.inDone < kStartFadeFrames; ++f) {
        const float g = riseGain(++gap_.inDone, kStartFadeFrames);
        for (int c = 0; c < 2; ++c) dst[2 * f + c] = short(std::lrint(float(dst[2 * f + c]) * g));
    }
    if (got > 0) {
        gap_.last[0] = dst[2 * (got - 1)];
        gap_.last[1] = dst[2 * (got - 1) + 1];
        gap_.outDone = 0;
        gap_.heard = gap_.inDone >= kStartFadeFrames ? 1.0f : riseGain(gap_.inDone, kStartFadeFrames);
    }
    if (got >= m) return;
    fadeOutHeld(dst + size_t(got) * 2, m - got, gap_.last, gap_.outDone);
    gap_.inDone = riseFramesFor(gap_.heard * fadeOutLeft(gap_.outDone), kStartFadeFrames);
}

void Channel::fadeOutLastHeard(short* out, uint32_t n) {
    const float heard = startFadeDone_ >= kStartFadeFrames ? 1.0f : riseGain(startFadeDone_, kStartFadeFrames);
    uint32_t done = 0;
    fadeOutHeld(out, n, lastHeard_, done);
    startFadeDone_ = riseFramesFor(heard * fadeOutLeft(done), kStartFadeFrames);
    lastHeard_[0] = out[2 * (n - 1)];
    lastHeard_[1] = out[2 * (n - 1) + 1];
}

void Channel::beginJumpFade(JumpTail& tail, double from, const short* lastFrame) {
    tail.pos = from;
    tail.done = 0;
    tail.last[0] = lastFrame[0];
    tail.last[1] = lastFrame[1];
}

void Channel::blendJumpTail(JumpTail& tail, BufferManager* set, short* dst, uint32_t count) {
    if (tail.done >= kJumpFadeFrames || count == 0) return;
    const uint32_t c = std::min(count, kJumpFadeFrames - tail.done);
    // The tail as the track went on; where the buffers no longer hold it (a seek dropped them),
    // its last frame held, which is still no step.
    const uint32_t g = readFrames(set, tail.pos, tail.buf, c, false, false);
    for (uint32_t f = g; f < c; ++f) {
        tail.buf[2 * f] = f > 0 ? tail.buf[2 * (f - 1)] : tail.last[0];
        tail.buf[2 * f + 1] = f > 0 ? tail.buf[2 * (f - 1) + 1] : tail.last[1];
    }
    if (g > 0) {
        tail.last[0] = tail.buf[2 * (g - 1)];
        tail.last[1] = tail.buf[2 * (g - 1) + 1];
    }
    for (uint32_t f = 0; f < c; ++f) {
        const float x = float(tail.done + f + 1) / float(kJumpFadeFrames + 1);
        const float w = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * x);  // 0 -> 1, no step at either end
        for (int ch = 0; ch < 2; ++ch)
            dst[2 * f + ch] = short(std::lrint(float(tail.buf[2 * f + ch]) * (1.0f - w) + float(dst[2 * f + ch]) * w));
    }
    tail.done += c;
}

// --- Position and time ------------------------------------------------------------------------------

bool Channel::atEnd() const {
    const double p = mCurrentPacketFetchPosition.load();
    const double end = audioEndPosition();
    if (end >= 1.0) return p >= 1.0;
    // Audio that ends early: a stretched stream may stop a little short of that end (the
    // stretcher's tail is never flushed there), so the last few milliseconds count as the end.
    return p >= end - positionOfFrameOffset(kAudioEndSlackFrames);
}

double Channel::getPlaybackPositionPercent() {
    double length = mt_totalDuration();
    if (length == 0.0) return 0.0;
    if (playing()) {
        ChannelAudioTimeReference ref = mTimeReference.load();
        if (ref.isSet()) return timeReferencePositionAtHostTime(ref, outputHostTime(), length);
    }
    return mCurrentPacketFetchPosition.load();
}

double Channel::currTime() {
    if (playing()) {
        ChannelAudioTimeReference ref = mTimeReference.load();
        if (ref.isSet())
            return ref.trackPositionTime + platform::hostTimeToSeconds(int64_t(outputHostTime() - ref.hostTimeStamp));
    }
    return mCurrentPacketFetchPosition.load() * mt_totalDuration();
}

double Channel::synchronizedPosition() const {
    uint64_t h = mLastPacketFetchHostTime.load();
    ChannelAudioTimeReference t = mTargetTimeReference.load();
    if (t.isSet()) return timeReferencePositionAtHostTime(t, h, mt_totalDuration());
    t = mTimeReference.load();
    if (t.isSet()) return timeReferencePositionAtHostTime(t, h, mt_totalDuration());
    return mCurrentPacketFetchPosition.load();
}

bool Channel::validFetchPosition() const {
    double p = mCurrentPacketFetchPosition.load();
    if (scratch_.speed() < 0.0) return p > 0.0 && p <= 1.0;
    return p >= 0.0 && p < 1.0;
}

int64_t Channel::framesBeforeLoopEnd(const LoopSnapshot& loop, double pos) const {
    // The frames read from pos on are at pos, pos + one frame, ...; those that lie before the
    // end play in this cycle. A span that rounding left a hair off a whole number of frames
    // counts as that number.
    const double frame = positionOfFrameOffset(1);
    if (!(frame > 0.0)) return 0;
    const double frames = (loop.endPos - pos) / frame;
    return std::max<int64_t>(0, int64_t(std::ceil(frames - 1e-4)));
}

double Channel::wrappedLoopPosition(const LoopSnapshot& loop, double pos) const {
    const double past = pos - loop.endPos;
    const double frame = positionOfFrameOffset(1);
    if (past >= 0.0 && past < frame) return loop.startPos + past;
    return loop.startPos;
}

double Channel::positionOfFrameOffset(uint32_t frames) const {
    int64_t count = mFrameCount.load(std::memory_order_relaxed);
    if (count <= 0) return 0.0;
    return double(frames) / double(count) * tempoScale();
}

int64_t Channel::frameOffsetForPosition(double span) const {
    int64_t count = mFrameCount.load(std::memory_order_relaxed);
    double scale = tempoScale();
    if (count <= 0 || !(scale > 0.0)) return 0;
    // A span meant as whole frames may come out a hair below them.
    return int64_t(std::floor(double(count) * (span / scale) + 1e-4));
}

// --- Display position ----------------------------------------------------------------------------------

void Channel::setPlaybackDisplayPosition(double position) {
    if (position >= 0.0 && position < 1.0) {
        mPlaybackDisplayPosition.store(position);
        mPlaybackDisplayPositionInSync.store(false);
    } else {
        mPlaybackDisplayPositionInSync.store(true);
    }
}

void Channel::movePlaybackDisplayTimeBySeconds(double seconds) {
    double length = mt_totalDuration();
    if (!(length > 0.0)) return;
    // From what is shown: while the display follows playback, that is the playback position (the
    // stored display position is then stale, -1 after a load).
    setPlaybackDisplayPosition(playbackDisplayPosition() + seconds / length);
}

double Channel::playbackDisplayPosition() {
    if (mPlaybackDisplayPositionInSync.load()) return getPlaybackPositionPercent();
    return mPlaybackDisplayPosition.load();
}

void Channel::resetPlaybackDisplayPosition() { mPlaybackDisplayPositionInSync.store(true); }

// --- Remote cue ----------------------------------------------------------------------------------------

void Channel::updateCueingPosition() {
    double cue = mCurrentPacketFetchPosition.load();
    double length = mt_totalDuration();
    if (length != 0.0) {
        uint64_t now = platform::hostTime();
        double readAhead = AppServices::appDelegate().headphones().readAheadInterval();
        mHeadphoneCueingReadAheadSeconds.store(readAhead);
        uint64_t last = mLastPacketFetchHostTime.load();
        double sinceRender = last != 0 ? platform::hostTimeToSeconds(int64_t(now - last)) : 0.0;
        cue += (readAhead + sinceRender) / length;
        mHeadphoneCueingTimeReference.store({now, cue, cue * length});
    }
    mFramesSentToHeadphones.store(0);
    mCurrentCueingPacketFetchPosition.store(cue);
}

uint32_t Channel::getHeadphoneCueingPackets(short* frames, uint32_t n, double* date) {
    if (mCurrentCueingPacketFetchPosition.load() <= 0.0) updateCueingPosition();
    ChannelAudioTimeReference ref = mHeadphoneCueingTimeReference.load();
    double startDate = mixer_ ? mixer_->StartupDate() : 0.0;
    uint64_t startHost = mixer_ ? mixer_->StartupHostTime() : 0;
    if (date)
        *date = startDate + platform::hostTimeToSeconds(int64_t(ref.hostTimeStamp - startHost)) +
                mHeadphoneCueingReadAheadSeconds.load() + double(mFramesSentToHeadphones.load()) / 44100.0;
    uint32_t got = 0;
    {
        std::lock_guard<std::mutex> s(_scratchLock);
        double p = mCurrentCueingPacketFetchPosition.load();
        BufferManager* set = mBufferManagerForPacketFetching.load();
        // A lookup that leaves the render thread's last read buffer where it is.
        got = readFrames(set, p, frames, n, scratch_.speed() < 0.0, false);
        if (p >= 0.0) mCurrentCueingPacketFetchPosition.store(p);
    }
    mFramesSentToHeadphones.fetch_add(got);
    return got;
}

void Channel::resetHeadphoneCueingPosition() {
    if (cueingOnHeadphones() && mixer_) mixer_->resetHeadphoneBuffers();
    mCurrentCueingPacketFetchPosition.store(kNoPosition);
}
