// Channel: BPM and pitch commands, the tempo texts, synchronisation with the other deck and the
// auto-mix cueing of the deck being mixed in.
#include <cmath>

#include "AudioUtils/BeatLoops.h"
#include "AudioUtils/Channel.h"
#include "AudioUtils/TempoMath.h"
#include "Library/Beat.h"
#include "Library/Beats.h"
#include "Library/MediaItem.h"
#include "platform/foundation/Clock.h"

namespace {
float trackBpmOf(const MediaItemPtr& item) { return item ? item->bpm() : 0.0f; }
}  // namespace

float Channel::getCurrentBPM() {
    MediaItemPtr item = mediaItem();
    if (!item) return 0.0f;
    return TempoMath::currentBPM(trackBpmOf(item), tempo());
}

void Channel::setCurrentBPM(float bpm, bool readFromFile) {
    float b = trackBpmOf(mediaItem());
    if (getCurrentBPM() == bpm || b == 0.0f) return;
    // Back to 100 % and on to the tempo that gives the BPM, as one change.
    changeTempo((100.0f - tempo()) + TempoMath::tempoDeltaForBPM(bpm, b), readFromFile);
}

void Channel::changeBPM(float delta) {
    float bpm = getCurrentBPM();
    if (bpm != 0.0f)
        setCurrentBPM(bpm + delta);
    else
        changeTempo(delta);
}

bool Channel::canTempoMatch(Channel& other) {
    if (!mediaItem() || !other.mediaItem()) return false;
    return TempoMath::canTempoMatch(getCurrentBPM(), other.getCurrentBPM());
}

double Channel::singleBeatUnstretchedDuration() { return TempoMath::singleBeatUnstretchedDuration(trackBpmOf(mediaItem())); }

double Channel::singleBeatDuration() { return TempoMath::singleBeatDuration(trackBpmOf(mediaItem()), tempo()); }

void Channel::changePitch(float delta) {
    if (auto next = TempoMath::pitchAfterChange(pitch(), delta)) setPitch(*next);
}

std::string Channel::getBPM() {
    MediaItemPtr item = mediaItem();
    return TempoMath::getBPM(item != nullptr, trackBpmOf(item), tempo());
}

std::string Channel::getOriginalBPM() {
    MediaItemPtr item = mediaItem();
    return TempoMath::getOriginalBPM(item != nullptr, trackBpmOf(item));
}

std::string Channel::getPitchDispText() { return TempoMath::getPitchDispText(pitch()); }

std::string Channel::getBPMandPitch() { return getBPM() + " " + getPitchDispText(); }

std::string Channel::getPitchDispString() { return TempoMath::getPitchDispString(pitch()); }

ChannelAudioTimeReference Channel::timeReference() {
    if (!mTimeReference.load().isSet()) setReferenceTime();
    return mTimeReference.load();
}

void Channel::setReferenceTime() {
    double p = mCurrentPacketFetchPosition.load();
    // The fetch position is where the next cycle starts, one cycle after the last cycle's host
    // time: anchored there, a reference would run a cycle ahead of what is heard (and a deck
    // synchronised to it a cycle ahead of this one). The render thread's pair says when this
    // position plays, as long as nothing has moved it since.
    ChannelAudioTimeReference anchor = mFetchPositionAnchor.load();
    uint64_t h = anchor.isSet() && anchor.trackPosition == p ? anchor.hostTimeStamp : lastPacketFetchHostTime();
    if (h == 0) h = platform::hostTime();
    mTimeReference.store(ChannelAudioTimeReference{h, p, p * mt_totalDuration()});
}

bool Channel::syncInEffect() { return getPlaybackPositionPercent() != synchronizedPosition(); }

double Channel::syncToMasterChannel(Channel& master, double p, double mp) {
    double masterTime = master.currTime();
    if (!master.mediaItem() || !master.playing()) return masterTime;
    double mo = master.mt_totalDuration() * mp;
    double so = mt_totalDuration() * p;
    if ((masterTime - mo) - (currTime() - so) == 0.0) return masterTime;
    ChannelAudioTimeReference masterRef = master.timeReference();
    ChannelAudioTimeReference target;
    timeReferenceFromMaster(target, masterRef, mo - so, mt_totalDuration());
    mTargetTimeReference.store(target);
    // The master stops following anyone; this deck follows the master.
    master.setSyncMasterChannel(nullptr);
    master.setSyncSlave(false);
    mSyncSlave.store(true);
    mSyncMasterChannel.store(&master);
    double length = mt_totalDuration();
    if (length > 0.0) {
        double elapsed = platform::hostTimeToSeconds(int64_t(outputHostTime() - target.hostTimeStamp));
        setPlaybackPositionPercent((target.trackPositionTime + elapsed) / length, true, false);
    }
    return masterTime;
}

double Channel::syncToMasterChannel(Channel& master, const BeatPtr& beat, const BeatPtr& masterBeat) {
    if (!beat || !masterBeat) return master.currTime();
    // A beat's time is seconds of the decoded audio; its position is a fraction of the length the
    // library knows, which for a compressed track imported before its length was measured is a
    // little longer than the audio the deck plays (an MP3's counted its encoder delay and
    // padding): late in the track such a position lands tens of milliseconds early. The times
    // over the decks' own lengths are where the beats are.
    const double length = ot_totalDuration(), masterLength = master.ot_totalDuration();
    const double p = length > 0.0 ? beat->startTime() / length : beat->startPosition();
    const double mp = masterLength > 0.0 ? masterBeat->startTime() / masterLength : masterBeat->startPosition();
    return syncToMasterChannel(master, p, mp);
}

void Channel::syncBarsToMasterChannel(Channel& master) {
    if (BeatPtr bar = getCurrentBar()) syncToMasterChannel(master, bar, master.getCurrentBar());
}

void Channel::syncTempoAndBarsToMasterChannel(Channel& master) {
    // Under the channel lock, so that a reading pass already under way (it holds the lock) ends
    // first and the next one takes both: one pass taking the tempo change and the next the move
    // would start the change's crossfade of the two streams and then move the deck while it
    // fades, where the new stream's run was stretched from the old place.
    std::lock_guard<std::recursive_mutex> l(lock_);
    const float bpm = master.getCurrentBPM();
    if (bpm != 0.0f && getCurrentBPM() != bpm) setCurrentBPM(bpm, false);
    syncBarsToMasterChannel(master);
}

double Channel::cueForAutoMixWithChannel(Channel& source, std::optional<double> syncTimeSec, bool tempoMatch) {
    double sourceTime = source.currTime();
    MediaItemPtr item = mediaItem();
    if (source.getCurrentBPM() == 0.0f || !item) {
        setPlaybackPositionPercent(0.0);
        return sourceTime;
    }
    if (tempoMatch) setCurrentBPM(source.getCurrentBPM(), false);
    double inCue = BeatLoops::inCuePosition(item->inCuePoint(), ot_totalDuration());
    if (syncTimeSec) {
        double sourceLength = source.ot_totalDuration();
        return syncToMasterChannel(source, inCue, sourceLength > 0.0 ? *syncTimeSec / sourceLength : 0.0);
    }
    BeatsPtr grid = item->getBeats();
    BeatPtr bar;
    if (grid) {
        if (item->inCuePoint()) bar = grid->getBeatAtPosition(inCue);
        if (!bar && grid->useFirstCommonBeatForAutoMixing()) bar = grid->getFirstCommonBar();
        if (!bar) bar = grid->getBarAtPosition(0.0);
    }
    if (!bar) {
        setPlaybackPositionPercent(float(inCue));
        return sourceTime;
    }
    // The chosen bar follows the source's current bar, the same distance into it: the incoming
    // downbeats fall on the outgoing ones, and its phrases start with the source's.
    if (tempoMatch)
        if (BeatPtr sourceBar = source.getCurrentBar()) return syncToMasterChannel(source, bar, sourceBar);
    double now = source.currTime();
    double offset = source.getBarOffsetFromCurrTime();
    changePlaybackPositionBySeconds(bar->startTime() / tempoScale() + offset - currTime());
    return now;
}

void Channel::cueForMixSampleAutoMix() {
    MediaItemPtr item = mediaItem();
    setPlaybackPositionPercent(item ? BeatLoops::inCuePosition(item->inCuePoint(), ot_totalDuration()) : 0.0);
}

double Channel::getBarOffsetFromCurrTime() {
    BeatPtr bar = getCurrentBar();
    if (!bar) return 0.0;
    return currTime() - bar->startTime() / tempoScale();
}
