// MusicMixer: the engine's single top object. It owns the three channels (deck A, deck B, the
// sample player), builds and runs the audio graph in which one mixer unit sums them into the
// output, applies the crossfader law and the master volume, and runs the engine's timed work on
// two run-loop threads of its own.
//
// Threads and what each does here:
// - Render thread (the backend's): the bus callbacks (isAudible, then the channel's frames or
//   silence), then the post-render work: frame counting for the remote-cue feed and the polling of
//   the timed invocations. It never allocates, locks, logs, posts or waits: work for other threads
//   goes through fixed slots of the run-loop threads (an atomic bit plus an eventfd), and the cue
//   counts through a single-producer single-consumer ring.
// - Audio-timers thread, the mixer's work thread: "audio" (read wake-ups every 0.3715 s), the
//   read wake-up after about every 4096 rendered frames, the channels' render requests, the
//   notifications posted with sendNotificationOnMixerThread() and the handlers of the controls
//   that post there ("scratchSpeed", "scratchSpringToNormal", "verticalFaderPositionChanged",
//   "beatsViewNudgeBack", the waveform's "thumbPositionChanged").
// - Interface-timers thread: "uiUpdate" every 0.1 s ("updateMixerUI" to the main thread).
// - Main thread: the other notification handlers, start-up, stop, interruptions.
//
// Locks: lifecycleMutex_ serialises initializeAudio, stopMixer and the interruption handlers; it
// is held across thread start and join, so no code that runs on the mixer's threads ever takes it.
// lock_ (the mixer's object lock) guards only short field updates and is never held while waiting
// for another thread. Flags read across threads (initialized, interrupted, positions, gains) are
// atomics.
//
// The source is split by concern: MusicMixer.cpp (object, graph, render path, threads, timed work,
// interruptions) and MusicMixerControls.cpp (crossfader, volumes, transport, sync, notification
// handlers).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "AudioUtils/AudioChannelInfo.h"
#include "AudioUtils/Channel.h"
#include "AudioUtils/Headphones.h"
#include "AudioUtils/MixerChannelContainer.h"
#include "AudioUtils/MixerControls.h"
#include "AudioUtils/MixerRunLoopThread.h"
#include "AudioUtils/TimedInvocation.h"
#include "platform/audio/AudioBackend.h"
#include "platform/audio/AudioGraph.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"

class MusicMixer;
class AutoMix;
using MusicMixerPtr = std::shared_ptr<MusicMixer>;

class MusicMixer : public platform::Object,
                   public MixerChannelContainer,
                   public MixerControls,
                   public AudioChannelInfo {
public:
    struct Options {
        // Makes the output backend for each graph build (default: the sound device).
        std::function<std::shared_ptr<platform::AudioBackend>()> backendFactory;
        // How the channels are made (tests run them without threads).
        Channel::Options channelOptions;
        // Tests: fills a bus instead of its channel (render thread; must be real-time safe).
        std::function<void(uint32_t bus, uint32_t frames, int16_t* out)> testBusSource;
        // The library's skipMediaItem:delta: for next/previous track (main thread); default: the
        // application's library.
        std::function<void(int channel, int delta)> skipMediaItem;
        // Read the time-stretch setting from the settings store at init.
        bool useSettings = true;
    };

    static constexpr int kMasterChannelNumber = 100;
    static constexpr uint32_t kCueHandOverFrames = 4096;
    static constexpr double kUiUpdateInterval = 0.1;  // seconds
    static constexpr size_t kCueRingSize = 64;

    // init: makes the channels and observes the controls' notifications; the graph is built by
    // initializeAudio().
    static MusicMixerPtr create(Options options);
    static MusicMixerPtr create();
    ~MusicMixer() override;
    std::string className() const override { return "MusicMixer"; }

    // --- Life cycle (main thread or the start-up thread) -------------------------------------
    // Builds and starts the graph, the two threads and the timed work. A failing step raises
    // OSStatusError; initialized() then stays false and startMixerIfNeeded() can try again.
    void initializeAudio();
    void restartMixer() { initializeAudio(); }
    // restartMixer unless a graph exists and runs; answers false (and logs) when that failed.
    bool startMixerIfNeeded();
    bool isRunning() const { return initialized(); }
    bool initialized() const { return initialized_.load(std::memory_order_acquire); }
    bool isMixerRunning() const;
    void playPauseMixer(bool play);
    void stopMixer();
    void pauseAllChannels();
    void interruptAudio();
    void resumeAudioAfterInterruption();
    bool interrupted() const { return interrupted_.load(); }

    // --- Channels -----------------------------------------------------------------------------
    Channel* getChannel(int number) override;
    Channel* getOtherChannel(const Channel* channel) override;
    ChannelPtr channelPtr(int number) const;
    bool areChannelsLoaded();
    std::set<int> getChannelsLoadedWithMediaItem(const MediaItemPtr& item);

    // --- MixerChannelContainer ------------------------------------------------------------------
    void onChannelEvent(Channel* channel, int code) override;
    void sendNotificationOnMixerThread(platform::Notification notification) override;
    void performOnMixerThread(std::function<void()> fn) override;
    void playPause(int channelNumber, bool play) override;
    void resetHeadphoneBuffers() override;
    uint64_t StartupHostTime() const override { return startupHostTime_.load(); }
    double StartupDate() const override { return startupDate_.load(); }
    uint64_t outputHostTime() const override;

    // --- Timed work ------------------------------------------------------------------------------
    static double uiUpdateTimerInterval() { return kUiUpdateInterval; }
    // Audio-timers thread: when the graph runs, a read wake-up for every channel holding a track.
    void signalChannelsToRead();
    // Interface ticks to skip (atomic).
    void addUIUpdateSkipFrames(int32_t n) { _mUIupdateSkipFrames.fetch_add(n); }
    // Remote-cue thread: the next frame count handed over, or 0 when none is waiting.
    uint32_t takeHeadphoneCueFrames();
    // Readable while cue counts wait (the remote-cue thread waits on it).
    int headphoneCueFd() const { return cueSignal_.fd(); }
    uint32_t framesNotYetSentToHeadphones() const { return framesNotYetSentToHeadphones_; }
    // Hooks: the auto-mix test (run on the audio-timers thread) and the recorder copy (run on the
    // render thread; must be real-time safe). Both may be set or cleared from any thread while
    // the mixer runs: the auto-mix test is swapped under a lock and called outside it (it may set
    // itself again); the render thread calls the tap only when it gets the tap's lock at once,
    // so a swap costs the recorder at most the cycle it happens in, and the old tap is destroyed
    // by the setter, never by the render thread.
    void setAutoMixTest(std::function<void()> fn);
    void setRecorderTap(std::function<void(const int16_t*, uint32_t)> fn);
    // The remote-headphones link the cue resets go to (default: the application's). The
    // remote-cue feed installs its own link here, so both speak to the same receiver.
    void setHeadphonesLink(std::function<Headphones*()> link);

    // --- MixerControls (MusicMixerControls.cpp) --------------------------------------------------
    void faderFunction(float position) override;
    void setFaderPosition(float position) override;
    void updatePlaybackVolume() override;
    float crossFaderPosition() const override { return crossFaderPosition_.load(); }
    float targetXFaderPositionForChannel(int number) const override { return number == 0 ? 0.0f : 1.0f; }
    void setMixerMasterVolume(float volume) override;
    float getMixerMasterVolume() const override;
    float volume() const { return getMixerMasterVolume(); }
    bool isChannelAudible(int number) const override;
    bool isMixerAudible() const override;
    void transportControl(int command, int number) override;
    void loadNextTrack(int number, bool play) override;
    // Refills deck `number` after an auto-mix left it: auto-mix's refill (the entry after the
    // one the other deck plays), the deck stopped.
    void loadNextAutoMixTrack(int number);
    void loadPreviousTrack(int number, bool play) override;
    void copyTrackFromChannel(int number) override;
    void changePitch(int number, float deltaSemitones) override;
    void changeTempo(int number, float bpmDelta) override;
    void resetBPMForChannel(int number) override;
    void syncBPM(int number) override;
    void syncBars(int number) override;
    void syncChannelsByXFaderPosition() override;
    void setEqualizer(int number, int preset) override {}
    bool mixSampleInProgress() const override { return mixSampleInProgress_.load(); }
    void setMixSampleInProgress(bool v) override { mixSampleInProgress_.store(v); }
    float track1PostVolume() const { return _track1PostVolume.load(); }
    float track2PostVolume() const { return _track2PostVolume.load(); }
    // Auto-mix owns every crossfader animation and registers here once made (any thread). The
    // interface's animated moves and the stop on a manual move reach it through the two calls
    // below (defined in AutoMix.cpp); without auto-mix, animate answers false.
    void setAutoMix(const std::shared_ptr<AutoMix>& a) { std::lock_guard<std::mutex> l(lock_); autoMix_ = a; }
    std::shared_ptr<AutoMix> autoMix() const { std::lock_guard<std::mutex> l(lock_); return autoMix_.lock(); }
    bool animateCrossfaderFromInterfaceTo(float position);
    // Whether auto-mix is attached and its setting is on: a deck at its end is then left there
    // (not rewound), so that auto-mix sees it ended and goes on with the other deck.
    bool autoMixOn() const override;
    // Any thread: an auto-mix at once, away from the deck the crossfader favours (performed on
    // the mixer thread); false without auto-mix.
    bool initAutoMixByFaderPosition();
    void stopAutoMixingOps();
    // The DJ's own move of the crossfader: a mix under way becomes theirs (AutoMix::takeOverByUser).
    void setFaderPositionFromUser(float position);

    // --- AudioChannelInfo: the master ------------------------------------------------------------
    int audioChannelNumber() const override { return kMasterChannelNumber; }
    std::string audioChannelTitle() const override { return "Music Mixer"; }
    float audioChannelVolume() const override { return getMixerMasterVolume(); }
    double getCurrentLoudness() const override;

    // --- The download preview: a voice of its own at the output, heard after the mix and never
    // recorded with it. Any thread but the render thread.
    // Plays the frames (interleaved stereo at 44100 Hz) from their start, in place of a preview
    // that plays; answers this preview's number (never 0).
    uint64_t startPreview(std::shared_ptr<const std::vector<int16_t>> frames);
    // Silences the preview of that number (no later one); returns once the render thread no
    // longer reads its frames.
    void stopPreview(uint64_t number);
    // Frames of the preview of that number rendered so far (0 for another number).
    uint64_t previewFramesPlayed(uint64_t number) const;

    // Tests: the graph (null before initializeAudio) and the threads.
    platform::AudioGraph* graph() const { return graph_.get(); }
    MixerRunLoopThread& audioTimersThread() { return audioTimers_; }
    MixerRunLoopThread& uiTimersThread() { return uiTimers_; }

private:
    explicit MusicMixer(Options options);
    void init();
    void observeNotifications();
    // Graph set-up steps (lifecycleMutex_ held).
    void disposeGraph();
    void buildGraph();
    void startTimedWork();
    void shutdownAllAudioTimersAndThread();
    // Render thread.
    platform::OSStatus renderBus(const platform::AudioTimeStamp& ts, uint32_t bus, uint32_t frames, int16_t* out);
    void onAUGraphPostRender(const platform::AudioTimeStamp& ts, uint32_t frames);
    void signalHeadphoneCueing(uint32_t frames);
    platform::OSStatus renderPreview(uint32_t frames, int16_t* out);
    void silencePreview();  // previewMutex_ held
    // Interface-timers thread.
    void uiUpdateTimerCallback();
    // Gains on the mixer unit (any thread).
    void applyBusGains();
    // Notification handlers (MusicMixerControls.cpp).
    void onChannelTrackLoaded(const platform::Notification& n);
    void onCrossFaderPositionChangedFromUser(const platform::Notification& n);
    void onVerticalFaderPositionChanged(const platform::Notification& n);
    void onThumbPositionChanged(const platform::Notification& n);
    void onBeatsViewNudgeBack(const platform::Notification& n);
    void onVolumeControlThumbMoved(const platform::Notification& n);
    void onScratchSpeed(const platform::Notification& n);
    void onScratchSpringToNormal(const platform::Notification& n);
    void onTrackAdded(const platform::Notification& n);
    void onTrackDeleted(const platform::Notification& n);
    // Main thread, or the mixer thread for loads asked for off the main thread: the deck takes
    // `item` (none: it is emptied), keeping its play state (stopped first when !keepPlaying). A heard deck fades out first: the load is made once the render
    // thread has rendered the fade (kStopFadeWaitMs at most when it renders nothing), and a
    // playing deck given another track starts once the reading thread has done the load's seek.
    // The caller never waits. A load asked for while one waits for the fade replaces it.
    void loadWhenSilent(Channel& ch, MediaItemPtr item, bool keepPlaying);
    void finishPendingLoad(int number, uint64_t token);
    static constexpr int kStopFadeWaitMs = 250;
    struct PendingLoad {
        bool waiting = false;
        MediaItemPtr item;
        bool keepPlaying = true;
        bool wasPlaying = false;
        uint64_t token = 0;
    };
    std::array<PendingLoad, 3> pendingLoads_;  // per deck; under pendingLoadsLock_
    std::mutex pendingLoadsLock_;              // innermost: no other lock is taken under it

public:
    // Any thread: deck `number` stops; one that is heard fades out first on the render thread and
    // is stopped once the fade is rendered, without the caller waiting (Channel::stopWhenFaded).
    void fadeOutAndStop(int number);

private:
    Channel* channelFrom(const platform::Notification& n);

    Options options_;
    std::array<ChannelPtr, 3> channels_;  // deck A, deck B, sample player; fixed after init

    std::mutex lifecycleMutex_;
    mutable std::mutex lock_;
    std::atomic<bool> initialized_{false};
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> mixSampleInProgress_{false};
    std::unique_ptr<platform::AudioGraph> graph_;  // replaced only under lifecycleMutex_ with no render running
    std::atomic<uint64_t> startupHostTime_{0};
    std::atomic<double> startupDate_{0.0};
    // The host time of the output's next cycle (the last one's stamp and frames); 0 before the
    // first. Written by the render thread.
    std::atomic<uint64_t> nextCycleHostTime_{0};

    // The preview voice. The render thread reads previewData_ only between raising and lowering
    // previewBusy_, so a control thread that has cleared previewData_ and then seen previewBusy_
    // low may let the frames go.
    mutable std::mutex previewMutex_;                         // control threads
    std::shared_ptr<const std::vector<int16_t>> previewFrames_;  // under previewMutex_
    uint64_t previewNumber_ = 0;                              // under previewMutex_
    std::atomic<const int16_t*> previewData_{nullptr};
    std::atomic<uint64_t> previewLength_{0};  // frames
    std::atomic<uint64_t> previewPos_{0};     // frames rendered
    std::atomic<bool> previewBusy_{false};

    // Crossfader and volumes.
    std::atomic<float> crossFaderPosition_{0.0f};
    std::atomic<float> _track1PostVolume{0.0f};
    std::atomic<float> _track2PostVolume{0.0f};
    std::atomic<float> masterVolume_{1.0f};  // kept here so a rebuilt graph gets it back

    // Threads and timed work.
    MixerRunLoopThread audioTimers_{"audio timers"};
    MixerRunLoopThread uiTimers_{"ui timers"};
    int slotAudio_ = -1, slotReadAfterCue_ = -1, slotAutoMix_ = -1, slotUiUpdate_ = -1;
    TimedInvocation audioInvocation_;
    TimedInvocation uiUpdateInvocation_;
    std::atomic<int32_t> _mUIupdateSkipFrames{0};
    std::function<void()> testForAutoMix_;
    std::weak_ptr<AutoMix> autoMix_;  // under lock_
    std::function<void(const int16_t*, uint32_t)> recorderTap_;

    // Cue hand-over: render thread produces, the remote-cue thread consumes.
    uint32_t framesNotYetSentToHeadphones_ = 0;  // render thread; reset while no render runs
    std::array<std::atomic<uint32_t>, kCueRingSize> cueRing_{};
    std::atomic<uint32_t> cueHead_{0}, cueTail_{0};
    std::atomic<uint32_t> cueResetRequested_{0};
    RtSignal cueSignal_;

    // Hooks that other threads may swap while the mixer runs.
    std::mutex hooksLock_;        // testForAutoMix_ and headphonesLink_
    std::mutex recorderTapLock_;  // recorderTap_; try-locked by the render thread
    std::atomic<bool> haveRecorderTap_{false};
    std::function<Headphones*()> headphonesLink_;
};
