// Channel: loading and unloading a track.
//
// The render thread never touches the provider, so swapping it needs only the channel lock. The
// buffer sets the render thread reads are reset under _scratchLock (the render thread holds it for
// the length of one copy), after the track length has been set to 0 so that later cycles render
// silence without reading at all.
#include <cstring>

#include "AudioUtils/Channel.h"
#include "AudioUtils/ChannelAudioProvider.h"
#include "AudioUtils/MixerChannelContainer.h"
#include "AudioUtils/ProcessingBufferManager.h"
#include "AudioUtils/ReadingBufferManager.h"
#include "Library/MediaItem.h"
#include "Support/Utils.h"
#include "platform/audio/AudioTypes.h"
#include "platform/foundation/Log.h"

MediaItemPtr Channel::mediaItem() const {
    std::lock_guard<std::recursive_mutex> m(monitor_);
    return mediaItem_;
}

bool Channel::isAudioFileValid() const { return providerValid_.load(std::memory_order_acquire); }

bool Channel::haveValidTrack() const { return providerValid_.load() && mediaItem() != nullptr; }

void Channel::loadMediaItem(MediaItemPtr item) {
    {
        LoadScope loading(*this);
        std::lock_guard<std::recursive_mutex> l(lock_);
        unloadMediaItem();
        // The stop fade silenced the track just unloaded; the new one is heard as soon as the deck
        // sounds (a stopped deck that is scratched sounds without a start to clear the fade).
        stopFadeLeft_.store(-1, std::memory_order_release);
        stopWhenFaded_.store(false, std::memory_order_release);
        playWhenSeekDone_.store(false, std::memory_order_release);
        repeatAtEnd_.store(false, std::memory_order_release);
        loadCount_.fetch_add(1, std::memory_order_acq_rel);
        if (item) {
            {
                std::lock_guard<std::recursive_mutex> m(monitor_);
                mediaItem_ = item;
            }
            long status = open(item);
            openFailed_.store(status != 0, std::memory_order_release);
            if (status != 0)
                QV_ERROR("%s: cannot open the audio of \"%s\" (%s): status %s", title_.c_str(), item->title().c_str(),
                         item->filePath().c_str(), platform::statusText(OSStatus(status)).c_str());
            setPlaybackPositionPercent(0.0);
        }
    }
    // Screens wait for this whether or not the track could be opened.
    if (item)
        Utils::sendNotification("trackLoaded", self(), platform::Value(platform::Value::Dict{{"item", platform::Value(std::static_pointer_cast<platform::Object>(item))}}));
    else
        Utils::sendNotification("trackLoaded", self(), std::nullopt);
}

void Channel::loadTrackFromChannel(Channel& other) {
    if (&other == this) return;
    MediaItemPtr theirs = other.mediaItem();
    if (theirs != mediaItem()) loadMediaItem(theirs);
    copyStateFromChannel(other);
    bool theirPlay = other.playing();
    if (theirPlay != playing()) play(theirPlay);
}

void Channel::copyStateFromChannel(Channel& other) {
    float theirTempo = other.tempo();
    float theirPitch = other.pitch();
    volume_.store(other.volume());
    // The copied tempo and pitch take effect at once (a stream change), as a tempo change would.
    bool changed = theirTempo != tempo() || theirPitch != pitch();
    pitch_.store(theirPitch);
    if (theirTempo > 0.0f) applyTempo(theirTempo);
    if (changed) onTempoChange(true);
    setPlaybackPositionPercent(other.getPlaybackPositionPercent());
}

long Channel::open(const MediaItemPtr& item) {
    std::lock_guard<std::recursive_mutex> l(lock_);
    providerValid_.store(false);
    mFrameCount.store(0);
    mProvider.reset();
    if (!item) return -1;
    std::shared_ptr<ChannelAudioProvider> provider;
    int32_t status = item->createAudioProvider(provider);
    mProvider = provider;
    if (status != 0) return status;
    if (!provider) return -1;
    double seconds = provider->totalDuration();
    int64_t frames = provider->totalFrameCount();
    bool valid = provider->isAudioFileValid() && frames > 0;
    if (!valid) return -1;
    double single = 0.0;
    mBufferManagerCapacity.store(mRawAudioBufferManager->capacityForTrackFromProvider(provider.get(), &single));
    mBufferSingleReadCapacity.store(single);
    mFrameCount.store(frames);
    mAudioEndPosition.store(1.0);
    // The decoder found less audio than the library knew of (a cut-off file): the library learns
    // the real length.
    if (item->duration() > seconds + 0.5) item->setDuration(seconds);
    ot_totalDuration_.store(seconds);
    mt_totalDuration_.store(seconds / tempoScale());
    providerValid_.store(true, std::memory_order_release);
    return 0;
}

void Channel::releaseMediaItem() {
    MediaItemPtr mine = mediaItem();
    if (!mine) return;
    // The other deck's item is read without holding our own monitor, so the two decks' monitors
    // never nest.
    Channel* other = mixer_ ? mixer_->getOtherChannel(this) : nullptr;
    if (other && other != this && other->mediaItem() != mine) mine->setSpectralImage(nullptr);  // releases the cached strip image
    std::lock_guard<std::recursive_mutex> m(monitor_);
    if (mediaItem_ == mine) mediaItem_.reset();
}

void Channel::unloadMediaItem() {
    std::lock_guard<std::recursive_mutex> l(lock_);
    removeLoop();
    tempo_.store(100.0f);
    pitch_.store(0.0f);
    stream_ = {100.0f, 0.0f, timeStretchDisabled()};
    resetSoundTouch();
    // From here the render thread renders silence without reading.
    ot_totalDuration_.store(0.0);
    mt_totalDuration_.store(0.0);
    providerValid_.store(false);
    openFailed_.store(false);
    endedWhilePlaying_.store(false);
    mAudioEndPosition.store(1.0);
    if (mProvider) mProvider->closeFile();
    releaseMediaItem();
    {
        std::lock_guard<std::mutex> s(_scratchLock);
        mRawAudioBufferManager->reset();
        for (auto& set : stretched_)
            if (set) set->reset();
        mBufferManagerForPacketFetching.store(mRawAudioBufferManager.get());
        mPreviousBufferManagerForPacketFetching.store(nullptr);
        mInXFade.store(false);
        mXFadeBuffer.restart();
        _mScratchBuffer.clear();
        mCurrentPacketFetchPosition.store(0.0);
    }
    currentStretched_ = 0;
    swapStretchBuffers_.store(false);
    mCurrentFileReadPosition.store(0.0);
    mCurrentFileProcessPosition.store(0.0);
    mCompletedFileProcessPosition.store(0.0);
    mTargetPacketFetchPosition.store(0.0);
    mPacketFetchPositionAtTempoChange.store(0.0);
    mCurrentCueingPacketFetchPosition.store(kNoPosition);
    mFramesSentToHeadphones.store(0);
    mBufferSingleReadCapacity.store(0.0);
    mBufferManagerCapacity.store(0.0);
    resetTrackSyncAndLoopSync(true);
    mTargetTimeReference.store({});
    mSyncMasterChannel.store(nullptr);
    mSyncSlave.store(false);
    mPlaybackDisplayPositionInSync.store(true);
    mPlaybackDisplayPosition.store(-1.0);
    _readFromFileFlag.store(false);
    _forceRead.store(false);
    scratch_.setScratchSpeed(1.0);
    scratch_.setScratching(false);
    _preInterruptionPlayState.store(playing());
    mProvider.reset();
    mFrameCount.store(0);
    endReported_.store(false);
    startedReported_.store(false);
    pendingRequests_.store(0);
}
