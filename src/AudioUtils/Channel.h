// Channel: one playback channel of the mixer (deck A = 0, deck B = 1, the sample player = 2).
//
// Why it is shaped like this: the render thread must hand out frames on time whatever the disk
// and the stretcher are doing, so the track is decoded ahead of the play position into fixed
// buffer pools (a raw set and, on decks, two stretched sets) by the channel's own read thread,
// and the render thread only copies out of those pools.
//
// Threads and what each does here:
// - Read thread (one per channel, for the life of the channel): waits for a read request, then
//   decides whether to read and runs a reading pass (raw fill, stretching, seek completion,
//   stream change). Offline tests may start channels without threads; then a read request runs
//   the reading pass at once on the caller's thread (see Options::startThreads).
// - Metering thread (channels that meter): measures loudness from the frames the render thread
//   handed over (LoudnessMeter).
// - Render thread: isAudible() then getCanonicalPackets() once per cycle (the mixer's bus
//   callback). It never allocates, logs, posts, waits or touches the provider; it takes
//   _scratchLock only with try_lock (a miss renders silence for that cycle) and hands work to
//   other threads through fixed request bits and an eventfd (renderRequestFd).
// - Mixer work thread: serviceRenderRequests() (missing audio, loop wrap, loudness wake-up, the
//   end-of-track (onPlaybackEnded) and started events), read wake-ups (signalFileRead), seeks from
//   the screens, and the loads auto-mix asks for.
// - Main thread: loading and unloading, play state, seeks, loops, tempo and pitch, volume,
//   and the started/ended delegate events.
//
// Locks (outer to inner; never wait for another thread while holding one):
// - lock_ (recursive, the channel lock): load, unload, the reading pass, seeks, loop creation and
//   removal. Delegate callbacks run outside it.
// - monitor_ (the object monitor): the mediaItem field and the loop pointer.
// - _scratchLock: the fetch-set pair, the fetch position's read-modify-write, the crossfade and
//   the resampler. Held by the render thread for one cycle's copy; other threads hold it only for
//   pointer swaps and buffer-set resets (no I/O, no stretching under it).
// - The buffer managers' own locks (inside lock_, never taken while holding _scratchLock except
//   by the managers' quick lookups).
//
// Values the render thread reads that other threads write are atomics or SharedValue copies.
//
// The source is split by concern: Channel.cpp (construction, play state, delegates, texts),
// ChannelLoading.cpp, ChannelReading.cpp, ChannelFetching.cpp, ChannelTempo.cpp,
// ChannelLoops.cpp, ChannelRenderRequests.cpp.
//
// Seams for the mixer layer: the render entry for a bus is isAudible() + getCanonicalPackets();
// the mixer services renderRequestFd() on its work thread with serviceRenderRequests(); the
// mixer reads number(), isPlaying(), volume(), getCurrentLoudness(), getPlaybackPositionPercent(),
// currTime(), tempo(), pitch(), mt_totalDuration(), mediaItem(), timeReference state through the
// accessors below; scratching (scratching()), the equaliser (equalizer()) and the meter (meter())
// are components the mixer layer drives.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AudioUtils/AudioChannelInfo.h"
#include "AudioUtils/BufferManagerDelegate.h"
#include "AudioUtils/ChannelAudioTimeReference.h"
#include "AudioUtils/CrossFadeBuffer.h"
#include "AudioUtils/DeckEqualizer.h"
#include "AudioUtils/DeckScratching.h"
#include "AudioUtils/FrameFifo.h"
#include "AudioUtils/Loop.h"
#include "AudioUtils/LoudnessMeter.h"
#include "AudioUtils/MixerChannelInfo.h"
#include "AudioUtils/RtSignal.h"
#include "AudioUtils/SharedValue.h"
#include "platform/audio/AudioTypes.h"
#include "platform/foundation/Object.h"

class BufferManager;
class ReadingBufferManager;
class ProcessingBufferManager;
class ChannelAudioProvider;
class MixerChannelContainer;
class MediaItem;
class SoundTouchBase;
class FIRFilterEQ;
class Beat;
class Channel;
using MediaItemPtr = std::shared_ptr<MediaItem>;
using ChannelPtr = std::shared_ptr<Channel>;

// What the samples that act on decks hear from a channel. All optional.
class ChannelEventsDelegate {
public:
    virtual ~ChannelEventsDelegate() = default;
    // A seek has completed (mixer work thread).
    virtual void channelTrackReadyAtPosition(Channel* channel, const MediaItemPtr& track, double position) {}
    // The render thread found the deck at time 0.0 (main thread).
    virtual void channelPlaybackStartedOnTrack(Channel* channel, const MediaItemPtr& track) {}
    // The render thread found the deck at its end (main thread).
    virtual void channelPlaybackEndedOnTrack(Channel* channel, const MediaItemPtr& track) {}
};
using ChannelEventsDelegatePtr = std::shared_ptr<ChannelEventsDelegate>;

// How a channel is made (tests and benchmarks change the defaults).
struct ChannelOptions {
    // Start the read and metering threads. Off: read requests run the reading pass on the
    // caller's thread and measurements run when measureLoudnessNow() is called, so offline
    // tests are deterministic.
    bool startThreads = true;
    // Makes the time-stretch processors (tests put recording stand-ins here). Called for the
    // forward and the reverse processor of decks.
    std::function<std::unique_ptr<SoundTouchBase>()> processorFactory;
    // Seconds of audio each buffer set holds; 0 = 45 s for decks, 15 s for the sample player.
    double bufferSeconds = 0.0;
    // A jump of the heard play position (a loop wrap, a seek, a sync) crossfades over a few
    // milliseconds, and a deck that starts to be heard fades in. Off only for tests that follow
    // every rendered frame to the track's frame.
    bool crossfadeJumps = true;
};

class Channel : public platform::Object, public MixerChannelInfo, public AudioChannelInfo, public BufferManagerDelegate {
public:
    using Options = ChannelOptions;

    // Render-thread requests, serviced on the mixer's work thread.
    enum RenderRequest : uint32_t {
        kRequestFindMissingPackets = 1u << 0,
        kRequestLoopBack = 1u << 1,
        kRequestPlaybackEnded = 1u << 2,    // onPlaybackEnded (decks) on the mixer thread
        kRequestFireEnded = 1u << 3,        // fireTrackPlaybackEnded on the main thread
        kRequestFireStarted = 1u << 4,      // fireTrackPlaybackStarted on the main thread
        kRequestStopSamplePlayer = 1u << 5, // the rest of setPlaying(NO) after the render stop
        kRequestStopFadeDone = 1u << 6,     // the stop fade reached silence: a stop waiting for it
        kRequestStreamChange = 1u << 7,     // a crossfade ended with a stream change waiting for it
    };

    static constexpr uint32_t kFramesPerBuffer = 16384;
    static constexpr double kFrameSeconds = 1.0 / 44100.0;
    static constexpr uint32_t kCrossFadeFrames = 2205;
    // Output frames before an early end of the audio that already count as the end.
    static constexpr uint32_t kAudioEndSlackFrames = 2048;
    static constexpr double kPositionEpsilon = 1.1920928955078125e-07;
    static constexpr double kNoPosition = -0.1;  // seek target, cue position: none
    // A synchronised deck that has slipped from its time reference by this much (seconds of
    // output, the slip averaged over kSyncSlipSmoothingFrames so that jitter of the cycles' host
    // times does not count) jumps back onto it.
    static constexpr double kSyncSlipToleranceSeconds = 0.002;
    static constexpr double kSyncSlipSmoothingFrames = 8820.0;

    // initWithChannelNumber:andMixer:shouldMeter:
    static ChannelPtr initWithChannelNumber(int number, MixerChannelContainer* mixer, bool shouldMeter,
                                            Options options = {});
    Channel(int number, MixerChannelContainer* mixer, bool shouldMeter, Options options);
    // Stops and joins the channel's threads (flag, wake, join).
    ~Channel() override;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    std::string className() const override { return "Channel"; }

    // --- Class-wide state --------------------------------------------------------------------
    static void setScratchSpringBackUnitPeriod(double seconds);
    // The mixer's "audio" wake-up period: 16384 x 2 / 44100 x 0.5 s.
    static double readFileTimerProcInterval() { return 16384.0 * 2.0 / 44100.0 * 0.5; }
    static uint32_t writeSilenceToBuffer(short* frames, uint32_t n);
    // Time-stretching off (YES at first): a tempo change then resamples. Posts
    // "channelClassTimeStretchModeChanged" (object: classObject()) on the calling thread when it
    // changes.
    static void setTimeStretchDisabled(bool disabled);
    static bool timeStretchDisabled();
    // The object that stands for the Channel class in notifications.
    static const platform::ObjectPtr& classObject();

    // --- Track (ChannelLoading.cpp); main thread unless said otherwise ------------------------
    void loadMediaItem(MediaItemPtr item);
    void loadTrack(MediaItemPtr item) { loadMediaItem(std::move(item)); }
    void loadTrackFromChannel(Channel& other);
    void copyStateFromChannel(Channel& other);
    void unloadMediaItem();
    // Opens the item's audio; answers the provider's status (0 on success).
    long open(const MediaItemPtr& item);
    void releaseMediaItem();
    MediaItemPtr mediaItem() const override;  // any thread
    bool isAudioFileValid() const;   // any thread
    // Any thread: the loaded track's audio could not be opened; the deck counts as at its end.
    bool trackCannotPlay() const { return openFailed_.load(std::memory_order_acquire); }
    // Any thread: where the track's audio ends (track position): 1.0, or less when reading found
    // the audio ending before the length the file reported. Playback ends there.
    double audioEndPosition() const { return mAudioEndPosition.load(std::memory_order_acquire); }
    // Any thread: how many loads this deck has begun; a reload of the same track counts anew.
    uint64_t loadCount() const { return loadCount_.load(std::memory_order_acquire); }
    // Any thread: a load (and the play state its caller restores after it) is under way; what the
    // deck holds and whether it plays are not settled yet. beginLoad/endLoad bracket a caller's
    // own steps around loadMediaItem (they nest; LoadScope pairs them).
    bool loadInProgress() const { return loadsInProgress_.load(std::memory_order_acquire) > 0; }
    void beginLoad() { loadsInProgress_.fetch_add(1, std::memory_order_acq_rel); }
    void endLoad() { loadsInProgress_.fetch_sub(1, std::memory_order_acq_rel); }
    struct LoadScope {
        explicit LoadScope(Channel& c) : channel(c) { channel.beginLoad(); }
        ~LoadScope() { channel.endLoad(); }
        LoadScope(const LoadScope&) = delete;
        LoadScope& operator=(const LoadScope&) = delete;
        Channel& channel;
    };

    // --- Play state and volume (Channel.cpp); main thread or mixer work thread --------------
    void setPlaying(bool playing);
    void play(bool playing);
    void playPause() { play(!playing()); }
    bool playing() const { return playing_.load(std::memory_order_acquire); }
    // A deck stopped mid-wave is heard as a click; a stop that should not click asks the render
    // thread for a fade: beginStopFade() (any thread but the render thread), then the deck's
    // output falls to silence over kStopFadeFrames and stays silent; stopFadeDone() tells when
    // the last faded frame has been rendered. The caller then stops (play(false)) or unloads the
    // deck; the next start, or the next load, clears the fade.
    static constexpr uint32_t kStopFadeFrames = 441;  // 10 ms
    void beginStopFade() { stopFadeLeft_.store(int32_t(kStopFadeFrames), std::memory_order_release); }
    bool stopFadeDone() const { return stopFadeLeft_.load(std::memory_order_acquire) == 0; }
    // Any thread but the render thread: the deck fades out and, once the render thread has
    // rendered the fade, is stopped on the mixer's work thread (nobody waits for it). A start
    // meanwhile cancels the stop.
    void stopWhenFaded() {
        stopWhenFaded_.store(true, std::memory_order_release);
        beginStopFade();
    }
    bool stopWhenFadedPending() const { return stopWhenFaded_.load(std::memory_order_acquire); }
    // Main thread: the deck fades out and `then` is run on the main thread once the render thread
    // has rendered the fade (said through the render requests and the mixer's work thread); a
    // later call replaces an action not yet run. Nothing runs when the fade is cleared first.
    void whenFaded(std::function<void()> then);
    // Main or mixer thread: the deck starts once its pending seek is done, at once when none is
    // pending; the reading thread that completes the seek has the mixer's work thread start it.
    // A start, a stop or a load meanwhile cancels it.
    void playWhenSeekDone();
    // A stop fade asked for, under way or done, and not yet cleared by a start or a load.
    bool stopFadeAsked() const { return stopFadeLeft_.load(std::memory_order_acquire) >= 0; }
    bool isPlaying() const override { return playing(); }
    // Any thread, the render thread included.
    bool isAudible() const;
    void interruptAudio();
    void resumeAudioAfterInterruption();
    void setVolume(float volume);
    float volume() const { return volume_.load(std::memory_order_relaxed); }
    int number() const override { return number_; }
    const std::string& title() const { return title_; }
    MixerChannelContainer* mixerInfo() const override { return mixer_; }
    // Any thread: at the end of its track the deck plays on from the track's start in the same
    // render cycle, without a gap (auto-mix with nothing else to play). The read thread reads
    // the start ahead of the wrap. Only while the deck plays its track at its own speed from the
    // raw buffers and no loop is on: otherwise it ends as usual. A load clears it.
    void setRepeatAtEnd(bool on) { repeatAtEnd_.store(on, std::memory_order_release); }
    bool repeatAtEnd() const { return repeatAtEnd_.load(std::memory_order_acquire); }
    // How often the deck wrapped from its end to its start so (tests, diagnostics).
    uint64_t repeatWraps() const { return repeatWraps_.load(std::memory_order_relaxed); }
    bool loopAudio() const { return loopAudio_.load(); }
    void setLoopAudio(bool v) { loopAudio_.store(v); }
    int bassEQ() const { return bassEQ_.load(); }
    void setBassEQ(int v) { bassEQ_.store(v); }
    bool preInterruptionPlayState() const { return _preInterruptionPlayState.load(); }

    // --- Delegates and events (Channel.cpp) ---------------------------------------------------
    void addDelegate(const ChannelEventsDelegatePtr& delegate);
    void removeDelegate(const ChannelEventsDelegatePtr& delegate);
    std::vector<ChannelEventsDelegatePtr> delegates() const;
    void fireTrackPositionReady();
    void fireTrackPlaybackStarted(const MediaItemPtr& item);
    void fireTrackPlaybackEnded(const MediaItemPtr& item);
    // Mixer work thread: the render thread found the deck at its end.
    void onPlaybackEnded();

    // --- Texts the screens read (Channel.cpp); any thread -------------------------------------
    std::string getName() const;
    std::string trackDisplay() const;
    double timeLeftInterval();
    std::string currentTimeWithPrecision(int precision);
    std::string timeLeftWithPrecision(int precision);
    std::string currentTime() { return currentTimeWithPrecision(0); }
    std::string timeLeft() { return timeLeftWithPrecision(0); }
    double ot_totalDuration() const override { return ot_totalDuration_.load(std::memory_order_acquire); }
    double mt_totalDuration() const override { return mt_totalDuration_.load(std::memory_order_acquire); }

    // --- Reading and seeking (ChannelReading.cpp) ----------------------------------------------
    // Any thread: asks the read thread for a pass (forced: read whatever the decision says).
    void signalFileRead(bool force);
    // Mixer work thread: the periodic wake-up (not forced), then loopBack.
    void signalFileRead();
    // Read thread.
    void readFromFileIfNecessaryOrForced(bool forced);
    // The read decision outside loops: p is where reading (or processing) continues, f the
    // play (or cue) position, single the span of one buffer; true when a pass should read.
    static bool readDecision(double p, double f, double single);
    // Read thread (or the caller when no read thread runs): one reading pass.
    void readFromFile();
    void initSoundTouch();
    void destroySoundTouch();
    void resetSoundTouch();
    void setPlaybackPositionPercent(double position, bool readFile, bool resetSyncReference);
    void setPlaybackPositionPercent(double position) { setPlaybackPositionPercent(position, true, true); }
    void setReadProcessingPosition(double position, bool readFile);
    void changePlaybackPositionBySeconds(double seconds);
    void setPlaybackPositionOnBeat(double position);
    // Mixer work thread: the render thread found audio missing.
    void findMissingPacketsForFetchPosition();
    double singleBufferCapacity() const;
    bool originalSampleTiming() const;
    double packetFetchPositionForefront() const;
    bool seekPending() const { return mTargetPacketFetchPosition.load() != kNoPosition; }

    // --- Frame fetching (ChannelFetching.cpp) ----------------------------------------------------
    // Render thread: the bus callback's entry. Fills n (<= 4096) interleaved stereo frames.
    uint32_t getCanonicalPackets(short* frames, uint32_t n, const platform::AudioTimeStamp* timeStamp);
    uint32_t getPackets(short* frames, uint32_t n, const platform::AudioTimeStamp* timeStamp);
    double getPlaybackPositionPercent() override;
    double currTime();
    double synchronizedPosition() const;
    bool atEnd() const;
    // Any thread: the deck stopped because it reached its end (or could not play its track)
    // while playing; cleared by the next play, seek or load. Auto-mix moves on from such a deck.
    bool endedWhilePlaying() const { return endedWhilePlaying_.load(std::memory_order_acquire); }
    // Any thread: the deck's track played to its end (as endedWhilePlaying) at some time since it
    // was loaded; only the next load clears it. Its track has been had: auto-mix does not mix
    // into it again.
    bool playedToEndSinceLoad() const { return endedOnLoad_.load(std::memory_order_acquire) == loadCount(); }
    bool validFetchPosition() const;
    // The track span that many output frames cover at the current tempo.
    double positionOfFrameOffset(uint32_t frames) const;
    // The output frames needed to cover that span at the current tempo.
    int64_t frameOffsetForPosition(double span) const;
    // Loop wrap arithmetic (render thread): the frames that still play before the loop's end
    // when reading from pos, and where a position at or past the end carries on.
    int64_t framesBeforeLoopEnd(const LoopSnapshot& loop, double pos) const;
    double wrappedLoopPosition(const LoopSnapshot& loop, double pos) const;
    void setPlaybackDisplayPosition(double position);
    void movePlaybackDisplayTimeBySeconds(double seconds);
    double playbackDisplayPosition() override;
    void resetPlaybackDisplayPosition();
    // Remote-cue thread: n frames at the cue position; the date (reference-date seconds) at which
    // the first is to be heard goes to *date.
    uint32_t getHeadphoneCueingPackets(short* frames, uint32_t n, double* date);
    void updateCueingPosition();
    void resetHeadphoneCueingPosition();
    bool cueingOnHeadphones() const { return mCurrentCueingPacketFetchPosition.load() != kNoPosition; }

    // --- Render requests (ChannelRenderRequests.cpp) --------------------------------------------
    // Readable while render-thread requests wait; the mixer's work thread watches it.
    int renderRequestFd() const { return renderSignal_.fd(); }
    // Mixer work thread (or a test's thread): runs the waiting requests; answers the bits served.
    uint32_t serviceRenderRequests();
    uint32_t pendingRenderRequests() const { return pendingRequests_.load(); }

    // --- Tempo and pitch (ChannelTempo.cpp); main thread or mixer work thread -------------------
    float tempo() const override { return tempo_.load(std::memory_order_acquire); }
    double tempoScale() const { return double(tempo()) / 100.0; }
    float pitch() const { return pitch_.load(std::memory_order_acquire); }
    // Refuses a resulting tempo of 0 or less (answers false, nothing changes).
    bool changeTempo(float deltaPercent, bool readFromFile);
    bool changeTempo(float deltaPercent) { return changeTempo(deltaPercent, true); }
    bool setTempoToScale(double scale);
    void resetTempo();
    void setPitch(float semitones);
    void onTempoChange(bool readFromFile);
    void onPitchChange(bool readFromFile);
    void channelTimeStretchModeChanged();
    bool timeStretchEnabled() const { return !timeStretchWasDisabled_.load(); }
    bool swapStretchBuffersRequested() const { return swapStretchBuffers_.load(); }
    // Ends synchronisation of this deck (and of the other deck when they were linked).
    void resetTrackSyncAndLoopSync(bool force);
    ChannelAudioTimeReference timeReferenceValue() const { return mTimeReference.load(); }
    void setTimeReferenceValue(const ChannelAudioTimeReference& r) { mTimeReference.store(r); }
    ChannelAudioTimeReference targetTimeReferenceValue() const { return mTargetTimeReference.load(); }
    void setTargetTimeReferenceValue(const ChannelAudioTimeReference& r) { mTargetTimeReference.store(r); }
    Channel* syncMasterChannel() const { return mSyncMasterChannel.load(); }
    void setSyncMasterChannel(Channel* c) { mSyncMasterChannel.store(c); }
    bool syncSlave() const { return mSyncSlave.load(); }
    void setSyncSlave(bool v) { mSyncSlave.store(v); }
    uint64_t lastPacketFetchHostTime() const { return mLastPacketFetchHostTime.load(std::memory_order_acquire); }

    // --- Loops (ChannelLoops.cpp) ----------------------------------------------------------------
    // Main thread: the loop, made on first use.
    LoopPtr loop();
    LoopPtr existingLoop() const override;
    void removeLoop();
    bool createLoopFromPosition(double startPos, double endPos, float beats, uint64_t hostTime);
    bool createLoopFromPosition(double startPos, double endPos);
    void onLoopAdjusted();
    // Mixer work thread: back to the loop start when playback ran past the loop end.
    void loopBack();
    void loopParametersChanged() override;
    LoopSnapshot loopSnapshot() const { return loopSnapshot_.load(); }
    // BufferManagerDelegate; any thread.
    bool onLoop() override;
    bool inLoop() override;
    bool canOverwriteBuffer(AudioFrameBuffer* buffer) override;

    // --- Components the mixer layer drives ------------------------------------------------------
    DeckScratching& scratching() { return scratch_; }
    DeckEqualizer& equalizer() { return eq_; }
    // The FIR equaliser (ChannelFilterEQ.cpp): none until one is attached. Main thread. The deck
    // keeps every equaliser it was given until it is destroyed, so the render thread never
    // filters through a freed one; the render thread reads the current one through an atomic.
    ::FIRFilterEQ* FIRFilterEQ() const { return firFilterEQ_.load(std::memory_order_acquire); }
    void setFIRFilterEQ(std::shared_ptr<::FIRFilterEQ> eq);
    // NO without a FIR equaliser. Any thread.
    bool filterEQBypass() const;
    void setFilterEQBypass(bool bypass);
    LoudnessMeter& meter() { return meter_; }
    double getCurrentLoudness() const override { return isAudible() ? meter_.currentLoudness() : 0.0; }
    // AudioChannelInfo: what a deck's volume bar reads. Any thread.
    int audioChannelNumber() const override { return number_; }
    std::string audioChannelTitle() const override { return title_; }
    float audioChannelVolume() const override { return volume(); }
    void setScratchSpeed(double speed) { scratch_.setScratchSpeed(speed); }
    void stopScratching() { scratch_.stopScratching(); }
    void springScratchToNormal() { scratch_.springScratchToNormal(); }
    // Runs one measurement on the caller's thread (tests without threads).
    void measureLoudnessNow() { meter_.measureLoudnessLevel(); }

    // --- BPM, pitch limits and texts, synchronisation, auto-mix cueing (ChannelSync.cpp), cue
    //     points, beat lookups, beat loops and the equaliser (ChannelCues.cpp). Main thread or
    //     the mixer's work thread; the texts from any thread. --------------------------------------
    float getCurrentBPM();
    void setCurrentBPM(float bpm, bool readFromFile);
    void setCurrentBPM(float bpm) { setCurrentBPM(bpm, true); }
    void changeBPM(float delta);
    bool canTempoMatch(Channel& other);
    double singleBeatUnstretchedDuration();
    double singleBeatDuration();
    void changePitch(float deltaSemitones);
    void resetPitch() { setPitch(0.0f); }
    std::string getBPM();
    std::string getOriginalBPM();
    std::string getPitchDispText();
    std::string getBPMandPitch();
    std::string getPitchDispString();
    double syncToMasterChannel(Channel& master, double position, double masterPosition);
    double syncToMasterChannel(Channel& master, const std::shared_ptr<Beat>& beat, const std::shared_ptr<Beat>& masterBeat);
    void syncBarsToMasterChannel(Channel& master);
    // Sync: the master's tempo (when this deck's BPM differs) and the move onto its bar, handed to
    // the reading pass as one change.
    void syncTempoAndBarsToMasterChannel(Channel& master);
    ChannelAudioTimeReference timeReference();
    void setReferenceTime();
    bool syncOn() const { return mTimeReference.load().isSet(); }
    bool syncInEffect();
    double cueForAutoMixWithChannel(Channel& source, std::optional<double> syncTimeSec, bool tempoMatch);
    void cueForMixSampleAutoMix();
    double getBarOffsetFromCurrTime();
    void cueAtUserCuePoint();
    void setUserCuePoint();
    bool outCuePointSetToPosition(double* position);
    std::shared_ptr<Beat> getBarForPosition(double position);
    std::shared_ptr<Beat> getBeatForPosition(double position);
    std::shared_ptr<Beat> getCurrentBar();
    std::shared_ptr<Beat> getCurrentBeat();
    void setLoopInPoint();
    // createLoopFromPosition:beats: (position -1 = the play position) and create:beatLoopToPosition:.
    bool createLoopFromPositionBeats(double position, float beats);
    bool create(float beats, double beatLoopToPosition);
    void setEQ(const tagEQLevels& levels);
    tagEQLevels getEQ() const { return eq_.getEQ(); }

    // --- Inspection (tests, benchmarks, the mixer's diagnostics) ---------------------------------
    double currentFileReadPosition() const { return mCurrentFileReadPosition.load(); }
    double currentFileProcessPosition() const { return mCurrentFileProcessPosition.load(); }
    double completedFileProcessPosition() const { return mCompletedFileProcessPosition.load(); }
    double currentPacketFetchPosition() const { return mCurrentPacketFetchPosition.load(); }
    double targetPacketFetchPosition() const { return mTargetPacketFetchPosition.load(); }
    double packetFetchPositionAtTempoChange() const { return mPacketFetchPositionAtTempoChange.load(); }
    double bufferSingleReadCapacity() const { return mBufferSingleReadCapacity.load(); }
    bool inCrossFade() const { return mInXFade.load(); }
    ReadingBufferManager& rawAudioBufferManager() { return *mRawAudioBufferManager; }
    ProcessingBufferManager* currentStretchedAudioBufferManager() const;
    BufferManager* bufferManagerForPacketFetching() const { return mBufferManagerForPacketFetching.load(); }
    SoundTouchBase* forwardSoundTouch() const { return _pForwardSoundTouch.get(); }
    bool readThreadRunning() const { return _mConditionWaitThreadActive.load(); }
    bool onReadThread() const { return std::this_thread::get_id() == readThread_.get_id(); }
    // Ends the read thread once its pass is over; reads asked for later are not made. The mixer
    // stops its decks' threads before it goes, so that no pass outlives it.
    void stopReadThread();
    int64_t frameCount() const { return mFrameCount.load(); }
    // Render cycles that met missing audio while playing outside a seek (underruns), and the
    // frames they lacked; counted with relaxed increments on the render thread.
    uint64_t shortReadCycles() const { return shortReadCycles_.load(std::memory_order_relaxed); }
    // Holds the lock whose holder the render thread skips a cycle for (a loader, a stream change:
    // a busy machine may keep one off the processor for a whole cycle).
    std::unique_lock<std::mutex> holdBuffersForTesting() { return std::unique_lock<std::mutex>(_scratchLock); }
    uint64_t shortReadFrames() const { return shortReadFrames_.load(std::memory_order_relaxed); }

private:
    ChannelPtr self() { return std::static_pointer_cast<Channel>(shared_from_this()); }
    // Reading helpers (read thread, under lock_).
    bool haveValidTrack() const;
    // Whether the render thread would wrap from the end to the start now (repeatAtEnd and the
    // raw buffers fetched at the track's own speed, no loop on, no stream change fading).
    bool repeatWrapArmed() const;
    // The start of the track read ahead of a wrap that is near; true when the pass is done
    // (nothing else is to be read before the wrap).
    bool readStartForRepeat();
    bool referenceForPass(ChannelAudioTimeReference& ref) const;
    void completePendingSeek(bool haveRef, const ChannelAudioTimeReference& ref);
    void changeStream(bool orig);
    void swapStretchedSets();
    // A stream change (a tempo, pitch or mode change) waits while the last one's crossfade is
    // heard: it would reset the set being faded out, or restart the fade, at whatever level the
    // fade had reached. The render thread asks for a pass when the fade ends (the latest
    // settings win). Any thread.
    bool streamChangeMustWait() const { return mInXFade.load() && isAudible(); }
    void fileReadThreadProc();
    // Fetching helpers (render thread).
    void raiseRenderRequest(uint32_t bits);
    uint32_t readFrames(BufferManager* set, double& position, short* dst, uint32_t n, bool reverse,
                        bool registerReads = true);
    uint64_t hostTimeAfterFrames(const platform::AudioTimeStamp* ts, uint32_t frames) const;
    // The host time at which the output's next cycle plays (the mixer's output clock): a time
    // reference read at the host clock's "now" would run ahead of an output that is late.
    uint64_t outputHostTime() const;
    void silence(short* frames, uint32_t n);
    // The stop fade over the frames just rendered, from the frames left of it (`was`, read before
    // they were fetched; nothing when none is asked for).
    void applyStopFade(short* frames, uint32_t n, int32_t was);
    // Tempo helper.
    void applyTempo(float tempo);
    void notifyMixer(int code);

    // Identity.
    const int number_;
    const std::string title_;
    MixerChannelContainer* const mixer_;  // owner, not retained
    const bool mMeterLoudness;
    Options options_;

    // Locks.
    mutable std::recursive_mutex lock_;     // the channel lock
    mutable std::recursive_mutex monitor_;  // the object monitor: mediaItem_, loop_
    mutable std::mutex _scratchLock;

    // Track.
    MediaItemPtr mediaItem_;                          // under monitor_
    std::shared_ptr<ChannelAudioProvider> mProvider;  // under lock_; never used by the render thread
    std::atomic<bool> providerValid_{false};
    std::atomic<bool> openFailed_{false};
    std::atomic<uint64_t> loadCount_{0};
    std::atomic<int> loadsInProgress_{0};
    std::atomic<bool> endedWhilePlaying_{false};
    std::atomic<uint64_t> endedOnLoad_{UINT64_MAX};  // the loadCount_ its track last played to its end on
    std::atomic<double> mAudioEndPosition{1.0};       // track position where the decodable audio ends
    std::atomic<int64_t> mFrameCount{0};              // the provider's frame count, for the render thread
    std::atomic<double> ot_totalDuration_{0.0};       // seconds
    std::atomic<double> mt_totalDuration_{0.0};       // seconds

    // Play state.
    std::atomic<bool> playing_{false};
    std::atomic<bool> _preInterruptionPlayState{false};
    std::atomic<bool> interrupted_{false};  // between an interruption's start and its end
    std::atomic<bool> stopWhenFaded_{false};  // stopWhenFaded(): stop once the fade is rendered
    std::atomic<bool> fadeActionPending_{false};  // whenFaded(): an action waits for the fade
    std::mutex fadeActionMutex_;                  // fadeAction_ (never taken by the render thread)
    std::function<void()> fadeAction_;
    std::atomic<bool> playWhenSeekDone_{false};
    std::atomic<int32_t> stopFadeLeft_{-1};  // frames of the stop fade still to render; < 0: none
    std::atomic<float> volume_{1.0f};
    std::atomic<bool> loopAudio_{false};
    std::atomic<bool> repeatAtEnd_{false};
    std::atomic<uint64_t> repeatWraps_{0};
    std::atomic<int> bassEQ_{0};
    std::atomic<float> tempo_{100.0f};  // percent
    std::atomic<float> pitch_{0.0f};    // semitones
    std::atomic<bool> timeStretchWasDisabled_{true};
    std::atomic<bool> swapStretchBuffers_{false};

    // Positions (0.0 .. 1.0).
    std::atomic<double> mCurrentFileReadPosition{0.0};
    std::atomic<double> mCurrentFileProcessPosition{0.0};
    std::atomic<double> mCompletedFileProcessPosition{0.0};
    std::atomic<double> mCurrentPacketFetchPosition{0.0};
    std::atomic<double> mPacketFetchPositionAtTempoChange{0.0};
    std::atomic<double> mTargetPacketFetchPosition{0.0};
    std::atomic<double> mCurrentCueingPacketFetchPosition{kNoPosition};
    std::atomic<double> mPlaybackDisplayPosition{-1.0};
    std::atomic<bool> mPlaybackDisplayPositionInSync{true};
    std::atomic<double> mBufferManagerCapacity{0.0};
    std::atomic<double> mBufferSingleReadCapacity{0.0};

    // Time.
    SharedValue<ChannelAudioTimeReference> mTimeReference;
    SharedValue<ChannelAudioTimeReference> mTargetTimeReference;
    SharedValue<ChannelAudioTimeReference> mHeadphoneCueingTimeReference;
    std::atomic<double> mHeadphoneCueingReadAheadSeconds{0.25};
    std::atomic<uint32_t> mFramesSentToHeadphones{0};
    std::atomic<uint64_t> mLastPacketFetchHostTime{0};
    // Render thread: where the fetch position stood after the last cycle and the host time at
    // which that frame is heard (the cycle's host time plus its frames), so that a reference
    // taken from a playing deck pairs a position with the time it really plays.
    SharedValue<ChannelAudioTimeReference> mFetchPositionAnchor;
    double slipAverageSec_ = 0.0;  // render thread: smoothed distance from the time reference
    // Set when the deck starts playing or a seek completes; the render thread's first audible
    // cycle after it puts a synchronised deck exactly onto its time reference (no averaging).
    std::atomic<bool> syncStartPending_{false};
    std::atomic<Channel*> mSyncMasterChannel{nullptr};
    std::atomic<bool> mSyncSlave{false};

    // Buffer sets. The pools are made once; the fetch-set pair changes under _scratchLock.
    std::unique_ptr<ReadingBufferManager> mRawAudioBufferManager;
    std::unique_ptr<ProcessingBufferManager> stretched_[2];
    int currentStretched_ = 0;  // under lock_
    std::atomic<BufferManager*> mBufferManagerForPacketFetching{nullptr};
    std::atomic<BufferManager*> mPreviousBufferManagerForPacketFetching{nullptr};
    std::atomic<bool> mInXFade{false};
    CrossFadeBuffer mXFadeBuffer;  // under _scratchLock
    // The stream being faded out plays on at its own pace (a stream of another tempo covers the
    // track at another speed than the new one), and moves where the play position moves: its
    // position. Under _scratchLock.
    double xfadeOldStreamPosition_ = 0.0;
    // The next cycle is a stream change's first (set by the change, under _scratchLock).
    bool xfadeStarting_ = false;
    // Where the render thread's reads land while resampling (6 x the largest slice).
    FrameFifo _mScratchBuffer;     // under _scratchLock
    bool resamplerInUse_ = false;  // under _scratchLock: the resampler holds a scratch's frames
    // A jump of the heard play position (a loop wrap, a seek, a jump onto a sync reference):
    // the track as it went on from where the last cycle ended (the "tail") crossfades into the
    // track from the new place over kJumpFadeFrames, instead of stepping from one to the other.
    // Render thread only (under _scratchLock).
    static constexpr uint32_t kJumpFadeFrames = 132;  // 3 ms
    // Where the last plain forward cycle ended; < 0: none. Written by the render thread (also
    // outside _scratchLock, when nothing is heard), read under _scratchLock by a stream change.
    std::atomic<double> lastEndPos_{-1.0};
    const BufferManager* lastEndSet_ = nullptr;
    uint64_t lastEndLoad_ = 0;
    // A stream's jump: where its tail goes on from, the frames of the crossfade done and the
    // last frame read (held where the buffers no longer have the tail).
    struct JumpTail {
        double pos = 0.0;
        uint32_t done = kJumpFadeFrames;
        short last[2] = {0, 0};
        short buf[2 * kJumpFadeFrames] = {};
    };
    JumpTail tail_;                       // the stream read (during a stream change, the new one)
    short lastOut_[2] = {0, 0};           // the last frame that cycle read of it
    // A stream change's old stream follows every move of the play position with a jump fade of its
    // own, so that the two streams it crossfades stand at one place of the track: crossfaded from
    // two places over the change's 50 ms, the music would step or dip where the two cancel.
    JumpTail xfadeOldTail_;
    short xfadeOldLast_[2] = {0, 0};  // the old stream's last frame read
    // The old stream ran out before the change's crossfade ended, and the frames of its fade-out
    // done (see getPackets).
    bool xfadeOldRunOut_ = false;
    uint32_t xfadeOldFadeDone_ = 0;
    static void beginJumpFade(JumpTail& tail, double from, const short* lastFrame);
    // A deck that starts to be heard (a start, audio back after a cycle of silence) fades in over
    // kStartFadeFrames instead of stepping from silence to its first frame. Render thread only.
    static constexpr uint32_t kStartFadeFrames = 220;  // 5 ms
    uint32_t startFadeDone_ = kStartFadeFrames;       // frames of the fade-in done
    // Set by a start (the mixer does not fetch from a deck that is not heard, so the render thread
    // does not see the silence before it); the next cycle begins the fade-in.
    std::atomic<bool> startFadePending_{false};
    void applyStartFade(short* frames, uint32_t n);
    // A gap in what the stream read supplies (missing audio: the read thread held up on a busy
    // machine, a set read less far ahead than a move) fades out from the stream's last frame over
    // a jump fade's length instead of stepping to silence, and the audio after it fades back in
    // from the gain the fade-out reached. Render thread only (under _scratchLock).
    struct GapFade {
        short last[2] = {0, 0};              // the stream's last frame heard
        uint32_t outDone = kJumpFadeFrames;  // frames of the fade-out done
        uint32_t inDone = kStartFadeFrames;  // frames of the fade-in done
        float heard = 1.0f;                  // the gain of the last frame heard
    };
    GapFade gap_;
    void mendGap(short* dst, uint32_t got, uint32_t m);
    // A held frame fading out over a jump fade's length into frames [0, count) of dst, `done` of
    // its frames made before (counted on), silence after it; and the gain it has left after `done`.
    static void fadeOutHeld(short* dst, uint32_t count, const short* last, uint32_t& done);
    static float fadeOutLeft(uint32_t done);
    // The last frame handed out (render thread). A cycle that misses the scratch lock cannot read
    // the buffers: it fades out from this frame, and the next cycle fades in.
    short lastHeard_[2] = {0, 0};
    void fadeOutLastHeard(short* out, uint32_t n);
    // The crossfade from the tail into frames [0, count) of dst (what is left of it).
    void blendJumpTail(JumpTail& tail, BufferManager* set, short* dst, uint32_t count);
    bool resamplerReverse_ = false;  // under _scratchLock: those frames were read backwards

    // Stretching (read thread, under lock_).
    // What the processors and the stretched run being made are set up for: the tempo, pitch and
    // mode of the last stream change taken up. While a change waits (streamChangeMustWait), the
    // run heard goes on at these, whatever the deck's tempo and pitch already say.
    struct StreamSettings {
        float tempo = 100.0f;
        float pitch = 0.0f;
        bool stretchDisabled = true;
        // With stretching off the pitch only shows the tempo's: 100 % is the track's own timing.
        bool original() const { return tempo == 100.0f && (stretchDisabled || pitch == 0.0f); }
    };
    StreamSettings stream_;
    std::unique_ptr<SoundTouchBase> _pForwardSoundTouch;
    std::unique_ptr<SoundTouchBase> _pReverseSoundTouch;
    // Where the forward processor's input ends (track position), -1 when it is cleared. The
    // processor keeps the tail of its input; fed from anywhere else it would join two places
    // of the track into one stream and its output would sit off its positions.
    double processorFedTo_ = -1.0;

    // Loops.
    LoopPtr loop_;  // under monitor_
    SharedValue<LoopSnapshot> loopSnapshot_;

    // Components.
    DeckScratching scratch_;
    DeckEqualizer eq_;
    std::atomic<::FIRFilterEQ*> firFilterEQ_{nullptr};
    std::vector<std::shared_ptr<::FIRFilterEQ>> firFilterEQs_;  // main thread; kept for the render thread
    LoudnessMeter meter_;

    // Delegates (under lock_).
    std::vector<ChannelEventsDelegatePtr> delegates_;

    // Render requests.
    std::atomic<uint32_t> pendingRequests_{0};
    RtSignal renderSignal_;
    std::atomic<bool> endReported_{false};      // "playback ended" handed over once per arrival
    std::atomic<bool> startedReported_{false};  // "playback started" handed over once per start
    std::atomic<uint64_t> shortReadCycles_{0};
    std::atomic<uint64_t> shortReadFrames_{0};

    // Read thread.
    std::mutex _readFileConditionMutex;
    std::condition_variable _readFileCondition;
    std::atomic<bool> _readFromFileFlag{false};
    std::atomic<bool> _forceRead{false};
    std::atomic<bool> _mConditionWaitThreadActive{false};
    std::atomic<bool> stopping_{false};
    std::thread readThread_;
};
