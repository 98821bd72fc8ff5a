// Channel: tempo, pitch, time-stretch mode and the end of synchronisation.
#include <cmath>

#include "AudioUtils/Channel.h"
#include "AudioUtils/MixerChannelContainer.h"
#include "platform/foundation/Log.h"

void Channel::notifyMixer(int code) {
    if (mixer_) mixer_->onChannelEvent(this, code);
}

void Channel::applyTempo(float t) {
    tempo_.store(t, std::memory_order_release);
    double ot = ot_totalDuration();
    mt_totalDuration_.store(ot / (double(t) / 100.0), std::memory_order_release);
}

bool Channel::changeTempo(float deltaPercent, bool readFromFile) {
    float t = tempo() + deltaPercent;
    // A tempo of 0 or less has no track length and no stretch factor: refuse it.
    if (!(t > 0.0f) || !std::isfinite(t)) return false;
    applyTempo(t);
    onTempoChange(readFromFile);
    LoopPtr l = existingLoop();
    if (l && l->on()) l->onTempoChanged(t);
    return true;
}

bool Channel::setTempoToScale(double scale) { return changeTempo(float(scale * 100.0) - tempo()); }

void Channel::resetTempo() {
    if (tempo() == 100.0f) return;
    tempo_.store(100.0f);
    double ot = ot_totalDuration();
    mt_totalDuration_.store(ot);
    onTempoChange(true);
    LoopPtr l = existingLoop();
    if (l && l->on()) l->onTempoChanged(100.0);
}

void Channel::setPitch(float semitones) {
    pitch_.store(semitones, std::memory_order_release);
    onPitchChange(true);
}

void Channel::onTempoChange(bool readFromFile) {
    resetTrackSyncAndLoopSync(true);
    onPitchChange(readFromFile);
    notifyMixer(7);
}

void Channel::onPitchChange(bool readFromFile) {
    // Sequentially consistent, as the render thread's end of a crossfade and the reading pass's
    // check of it are: a change that must wait for the fade is then always asked for again.
    swapStretchBuffers_.store(true, std::memory_order_seq_cst);
    mPacketFetchPositionAtTempoChange.store(mCurrentPacketFetchPosition.load());
    if (readFromFile) signalFileRead(true);
}

void Channel::channelTimeStretchModeChanged() {
    if (!timeStretchDisabled()) pitch_.store(0.0f);
    onPitchChange(true);
}

void Channel::resetTrackSyncAndLoopSync(bool force) {
    Channel* master = mSyncMasterChannel.exchange(nullptr);
    mSyncSlave.store(false);
    if (force || !onLoop()) mTimeReference.store({});
    Channel* other = mixer_ ? mixer_->getOtherChannel(this) : nullptr;
    if (other && other != this && (other == master || (other->syncSlave() && other->syncMasterChannel() == this)))
        other->resetTrackSyncAndLoopSync(force);
}
