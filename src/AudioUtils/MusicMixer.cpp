/*
 * Owns three channels, builds the audio graph that pulls their sound, and runs two run-loop
 * threads for work that rendering must not do itself. In each render cycle the graph calls
 * renderBus per bus, then onAUGraphPostRender, which counts frames for the headphone cue,
 * publishes the output clock and lets due timers fire their slots. initializeAudio takes the old
 * graph and threads down before it builds new ones, and starts the threads once the graph runs.
 * lifecycleMutex_ keeps building, stopping and interruptions apart; lock_ guards just the graph
 * pointer. The render callbacks here take neither: they share state through atomics and one
 * try-lock.
 */
#include "AudioUtils/MusicMixer.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "AudioUtils/AppServices.h"
#include "AudioUtils/Headphones.h"
#include "AudioUtils/OSStatusError.h"
#include "Library/Playlists.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/SdlAudioBackend.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

using platform::OSStatus;

MusicMixerPtr MusicMixer::create() { return create(Options{}); }

// Construction takes two steps because weak_from_this() answers nothing until a shared pointer
// owns the mixer; init() therefore runs after that, not in the constructor.
MusicMixerPtr MusicMixer::create(Options options) {
    MusicMixerPtr mixer(new MusicMixer(std::move(options)));
    mixer->init();
    return mixer;
}

// Options left empty get working defaults here, so later code calls both functions without testing
// them. The default skip does nothing when there is no playlist library.
MusicMixer::MusicMixer(Options options) : options_(std::move(options)) {
    if (!options_.backendFactory)
        options_.backendFactory = [] { return std::make_shared<platform::SdlAudioBackend>(); };
    if (!options_.skipMediaItem)
        options_.skipMediaItem = [](int channel, int delta) {
            if (auto library = Playlists::appPlaylists()) library->skipMediaItem(channel, delta);
        };
}

// Runs once, before either thread starts, because slots may be added only then. The two periodic
// invocations are configured after the slots, since they need the slot numbers.
void MusicMixer::init() {
    for (int i = 0; i < 3; ++i)
        channels_[size_t(i)] = Channel::initWithChannelNumber(i, this, true, options_.channelOptions);
    channels_[0]->setVolume(0.7f);
    channels_[1]->setVolume(0.7f);
    channels_[2]->setVolume(1.0f);
    channels_[2]->setLoopAudio(false);
    channels_[2]->play(false);
    if (options_.useSettings) {
        auto settings = UserData::userData();
        Channel::setTimeStretchDisabled(settings->timestretchDisabled());
        // The decks take the stored spring-back period, not their built-in one.
        Channel::setScratchSpringBackUnitPeriod(settings->scratchSpringBackUnitInterval());
    }

    // The fixed work slots: what the render thread and the timers may start on each thread.
    slotAudio_ = audioTimers_.addSlot([this] { signalChannelsToRead(); });
    // Shares its handler with slotAudio_ but has its own pending bit, so a pass that finds both
    // fired signals the channels twice.
    slotReadAfterCue_ = audioTimers_.addSlot([this] { signalChannelsToRead(); });
    slotAutoMix_ = audioTimers_.addSlot([this] {
        std::function<void()> test;
        {
            // The test is copied under the lock and called outside it, so it may itself call
            // setAutoMixTest without a deadlock.
            std::lock_guard<std::mutex> l(hooksLock_);
            test = testForAutoMix_;
        }
        if (test) test();
    });
    slotUiUpdate_ = uiTimers_.addSlot([this] { uiUpdateTimerCallback(); });
    audioInvocation_.configure(&audioTimers_, slotAudio_, Channel::readFileTimerProcInterval());
    uiUpdateInvocation_.configure(&uiTimers_, slotUiUpdate_, kUiUpdateInterval);

    faderFunction(0.0f);
    observeNotifications();
}

// The graph goes before the threads, because a render cycle still running could fire slots on
// them. The read threads come last.
MusicMixer::~MusicMixer() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    {
        std::lock_guard<std::mutex> life(lifecycleMutex_);
        initialized_.store(false);
        disposeGraph();
    }
    shutdownAllAudioTimersAndThread();
    // A deck may outlive the mixer (a pass of its read thread holding it for a moment): its pass
    // must not tell a mixer that is gone.
    for (const auto& c : channels_)
        if (c) c->stopReadThread();
}

// --- Graph -------------------------------------------------------------------------------------

void MusicMixer::disposeGraph() {
    // The graph is taken out under lock_ but disposed of outside it: dispose() waits for a running
    // cycle, and isMixerRunning() callers should not wait with it. Without a graph this does
    // nothing.
    std::unique_ptr<platform::AudioGraph> old;
    {
        std::lock_guard<std::mutex> lock(lock_);
        old = std::move(graph_);
    }
    // dispose() stops the backend and returns after a running cycle ends: nothing renders after it.
    if (old) old->dispose();
}

namespace {
void check(OSStatus status, const char* step) {
    if (status != platform::kAudioNoErr) throw OSStatusError(step, status);
}
}  // namespace

// Throws OSStatusError at the first step that fails. By then the graph may already be in graph_,
// so the caller must call disposeGraph() on failure.
void MusicMixer::buildGraph() {
    auto graph = std::make_unique<platform::AudioGraph>(3);
    check(graph->setBusCount(3), "AudioUnitSetProperty(ElementCount)");
    // The bus number is also the channel number: renderBus uses it directly as the index into
    // channels_.
    for (uint32_t bus = 0; bus < 3; ++bus) {
        check(graph->setInputCallback(bus,
                                      [this](const platform::AudioTimeStamp& ts, uint32_t b, uint32_t frames, int16_t* out) {
                                          return renderBus(ts, b, frames, out);
                                      }),
              "AUGraphSetNodeInputCallback");
    }
    check(graph->addGraphRenderNotify([this](platform::RenderPhase phase, const platform::AudioTimeStamp& ts, uint32_t,
                                             uint32_t frames, const int16_t*) {
              if (phase == platform::RenderPhase::PostRender) onAUGraphPostRender(ts, frames);
          }),
          "AUGraphAddRenderNotify");
    check(graph->addMixerRenderNotify([this](platform::RenderPhase phase, const platform::AudioTimeStamp&, uint32_t,
                                             uint32_t frames, const int16_t* data) {
              // The flag spares the lock when no tap is set. The acquire pairs with the release
              // store in setRecorderTap.
              if (phase != platform::RenderPhase::PostRender || !data || !haveRecorderTap_.load(std::memory_order_acquire))
                  return;
              // The render thread must not wait, so a cycle that meets setRecorderTap holding the
              // lock goes by without reaching the tap.
              std::unique_lock<std::mutex> tap(recorderTapLock_, std::try_to_lock);
              if (tap.owns_lock() && recorderTap_) recorderTap_(data, frames);
          }),
          "AudioUnitAddRenderNotify");
    check(graph->setMonitorCallback([this](const platform::AudioTimeStamp&, uint32_t, uint32_t frames, int16_t* out) {
              return renderPreview(frames, out);
          }),
          "AUGraphAddNode(Preview)");
    check(graph->setBackend(options_.backendFactory()), "AUGraphAddNode(Output)");
    // The master volume lives in the mixer, so a rebuilt graph gets it back.
    graph->setOutputVolume(masterVolume_.load());
    // The decks (0.7 each at the centre) and the sample player (unit gain) can sum past full
    // scale: a limiter turns such peaks down instead of clipping them, and leaves a mix that fits
    // untouched.
    graph->setOutputLimiter(true);
    // Kept because graph is empty after the move below, while initialize() and start() still have
    // to be called on it.
    platform::AudioGraph* g = graph.get();
    {
        std::lock_guard<std::mutex> lock(lock_);
        graph_ = std::move(graph);
    }
    // Set before start(), so the first cycle does not play with gains left unset.
    applyBusGains();
    check(g->initialize(), "AUGraphInitialize");
    check(g->start(), "AUGraphStart");
}

// Holds lifecycleMutex_ throughout, so no stop or interruption can come between the steps. On
// failure the graph is gone, the threads are stopped, initialized_ stays false and the error goes
// on to the caller.
void MusicMixer::initializeAudio() {
    std::lock_guard<std::mutex> life(lifecycleMutex_);
    initialized_.store(false, std::memory_order_release);
    disposeGraph();
    startupHostTime_.store(platform::hostTime());
    startupDate_.store(platform::Date::now().secondsSinceReferenceDate);
    // No render runs now: the counters and the cue ring start over.
    shutdownAllAudioTimersAndThread();
    // A plain counter that the render thread otherwise changes without a lock; writing it here is
    // sound only because the graph was disposed of above.
    framesNotYetSentToHeadphones_ = 0;
    // Only a request: the tail of the cue ring belongs to the side that takes counts, so
    // takeHeadphoneCueFrames() does the emptying at its next call.
    cueResetRequested_.store(1, std::memory_order_release);
    try {
        buildGraph();
    } catch (const OSStatusError& e) {
        // No sound device is an answer, not a fault: the caller says what it does instead.
        if (e.status() != platform::kAudioErrDevice) QV_ERROR("%s: %s", OSStatusError::name(), e.what());
        // A graph that failed in initialize() or start() was already published, and would
        // otherwise stay behind half built.
        disposeGraph();
        throw;
    }
    initialized_.store(true, std::memory_order_release);
    startTimedWork();
    faderFunction(0.0f);
    _mUIupdateSkipFrames.store(0);
    interrupted_.store(false);
}

// Turns an OSStatusError into false, the answer when there is no sound device; other exceptions
// pass through.
bool MusicMixer::startMixerIfNeeded() {
    if (isMixerRunning()) return true;
    try {
        restartMixer();
        return true;
    } catch (const OSStatusError& e) {
        QV_WARN("Mixer initialization failed: %s", e.what());
        return false;
    }
}

bool MusicMixer::isMixerRunning() const {
    // graph_ changes only under lifecycleMutex_, which the caller's thread may not hold; the
    // flags are atomics of a graph that lives until the next rebuild.
    std::lock_guard<std::mutex> lock(lock_);
    return graph_ && graph_->isRunning();
}

// Pauses and restarts an existing graph while the threads keep running; without a graph it builds
// none and returns.
void MusicMixer::playPauseMixer(bool play) {
    std::lock_guard<std::mutex> life(lifecycleMutex_);
    if (!graph_) return;
    if (play) {
        if (!graph_->isRunning()) graph_->start();
        return;
    }
    pauseAllChannels();
    if (graph_->isRunning()) graph_->stop();
}

// Includes the sample player, not just the two decks.
void MusicMixer::pauseAllChannels() {
    for (auto& ch : channels_) ch->play(false);
}

// Unlike playPauseMixer(false), this also drops the graph and both threads, so playing again needs
// initializeAudio(). A second call returns at once.
void MusicMixer::stopMixer() {
    std::lock_guard<std::mutex> life(lifecycleMutex_);
    if (!initialized()) return;
    if (graph_) {
        pauseAllChannels();
        if (graph_->isRunning()) graph_->stop();
    }
    stopAutoMixingOps();
    shutdownAllAudioTimersAndThread();
    disposeGraph();
    initialized_.store(false, std::memory_order_release);
}

// --- The download preview ----------------------------------------------------------------------

platform::OSStatus MusicMixer::renderPreview(uint32_t frames, int16_t* out) {
    // Must be set before previewData_ is read. silencePreview() clears the pointer and then reads
    // this flag, so either this cycle sees null or the other side sees it busy and waits. The
    // default sequential ordering is needed on both sides; weaker ordering would let the samples
    // be freed during the copy.
    previewBusy_.store(true);
    const int16_t* data = previewData_.load();
    uint32_t k = 0;
    if (data) {
        const uint64_t length = previewLength_.load(), pos = previewPos_.load(std::memory_order_relaxed);
        // A frame is two 16-bit samples, or 4 bytes. With length 1000, pos 900 and 256 frames
        // asked, k is 100: 400 bytes are copied from sample 1800, the other 156 frames become
        // silence, and pos ends at 1000, so later cycles are silent.
        k = pos < length ? uint32_t(std::min<uint64_t>(frames, length - pos)) : 0;
        std::memcpy(out, data + pos * 2, size_t(k) * 4);
        previewPos_.store(pos + k, std::memory_order_relaxed);
    }
    previewBusy_.store(false);
    std::memset(out + size_t(k) * 2, 0, size_t(frames - k) * 4);
    return platform::kAudioNoErr;
}

// Call with previewMutex_ held. The samples are released only after the wait, when no cycle can
// still be reading them.
void MusicMixer::silencePreview() {
    previewData_.store(nullptr);
    // At most one render cycle's copy.
    while (previewBusy_.load()) std::this_thread::yield();
    previewFrames_.reset();
}

uint64_t MusicMixer::startPreview(std::shared_ptr<const std::vector<int16_t>> frames) {
    std::lock_guard lock(previewMutex_);
    silencePreview();
    // Counts up even when there is nothing to play, so the number of the previous preview goes
    // stale in either case.
    ++previewNumber_;
    if (!frames || frames->size() < 2) return previewNumber_;
    previewFrames_ = std::move(frames);
    previewLength_.store(previewFrames_->size() / 2);
    previewPos_.store(0);
    // Stored last: a cycle that sees the pointer also sees the new length and position.
    previewData_.store(previewFrames_->data());
    return previewNumber_;
}

void MusicMixer::stopPreview(uint64_t number) {
    std::lock_guard lock(previewMutex_);
    // A stale number is ignored, so whoever started an earlier preview cannot silence a later one.
    if (number == previewNumber_) silencePreview();
}

uint64_t MusicMixer::previewFramesPlayed(uint64_t number) const {
    std::lock_guard lock(previewMutex_);
    // Answers 0 for a replaced preview. One that played out or was stopped keeps its last position
    // until the next start.
    return number == previewNumber_ ? previewPos_.load() : 0;
}

// --- Threads and timed work -----------------------------------------------------------------------

void MusicMixer::startTimedWork() {
    // The sources are added inside the start function because RunLoop::current() has to be this
    // thread's own loop.
    audioTimers_.start([this] {
        // The channels' render-thread requests are served here.
        for (auto& ch : channels_) {
            // A plain pointer will do: the mixer holds its channels until after the destructor has
            // joined this thread.
            Channel* c = ch.get();
            platform::RunLoop::current().addFdSource(c->renderRequestFd(), [c] { c->serviceRenderRequests(); });
        }
    });
    uiTimers_.start();
    audioInvocation_.reset();
    uiUpdateInvocation_.reset();
    // Enabled only now, when both threads have been started and both invocations reset.
    audioInvocation_.setEnabled(true);
    uiUpdateInvocation_.setEnabled(true);
}

// The invocations are disabled first so that rendering stops firing them, then the threads are
// joined. A firing that still slips in stays pending and runs at the next start.
void MusicMixer::shutdownAllAudioTimersAndThread() {
    audioInvocation_.setEnabled(false);
    uiUpdateInvocation_.setEnabled(false);
    audioTimers_.stop();
    uiTimers_.stop();
}

void MusicMixer::signalChannelsToRead() {
    // Takes lock_, which is fine on the audio timers' thread but would not be in a render
    // callback.
    if (!isMixerRunning()) return;
    for (auto& ch : channels_)
        if (ch->mediaItem()) ch->signalFileRead();
}

void MusicMixer::uiUpdateTimerCallback() {
    // The counter holds how many ticks to pass over: at 3, the next three ticks post nothing and
    // the fourth posts again.
    if (_mUIupdateSkipFrames.load() < 1) {
        // A mixer that is going away posts nothing more.
        if (platform::ObjectPtr self = weak_from_this().lock()) Utils::sendNotification("updateMixerUI", self);
    }
    else
        _mUIupdateSkipFrames.fetch_sub(1);
    // Fired on skipped ticks too, so holding back the interface does not hold back auto-mix. The
    // test itself runs on the audio timers' thread.
    audioTimers_.fire(slotAutoMix_);
}

// --- Render thread ---------------------------------------------------------------------------------

OSStatus MusicMixer::renderBus(const platform::AudioTimeStamp& ts, uint32_t bus, uint32_t frames, int16_t* out) {
    // A test source replaces the channels on every bus, audible or not.
    if (options_.testBusSource) {
        options_.testBusSource(bus, frames, out);
        return platform::kAudioNoErr;
    }
    Channel* ch = bus < channels_.size() ? channels_[bus].get() : nullptr;
    // The buffer must be filled in either case; a channel that is not audible is not asked for
    // sound and its bus gets zeros.
    if (ch && ch->isAudible())
        ch->getCanonicalPackets(out, frames, &ts);
    else
        std::memset(out, 0, size_t(frames) * 2 * sizeof(int16_t));
    return platform::kAudioNoErr;
}

void MusicMixer::onAUGraphPostRender(const platform::AudioTimeStamp& ts, uint32_t frames) {
    // With cycles of 1000 frames, four gather 4000; the fifth makes 5000, so 4000 go and 1000
    // stay. With cycles of 1024, the fourth makes exactly 4096 and nothing stays.
    uint32_t sum = framesNotYetSentToHeadphones_ + frames;
    if (sum >= kCueHandOverFrames) {
        // Exactly 4096 goes on whole; otherwise what had gathered before this cycle goes, and
        // this cycle's frames wait for the next hand-over.
        uint32_t count = sum == kCueHandOverFrames ? kCueHandOverFrames : framesNotYetSentToHeadphones_;
        signalHeadphoneCueing(count);
        framesNotYetSentToHeadphones_ = sum - count;
        audioTimers_.fire(slotReadAfterCue_);
    } else {
        framesNotYetSentToHeadphones_ = sum;
    }
    // The engine clock of this cycle: the time stamp's host time when valid.
    uint64_t host = (ts.mFlags & platform::kAudioTimeStampHostTimeValid) ? ts.mHostTime : platform::hostTime();
    // This cycle's start plus its length is the moment the next one plays, which is what
    // outputHostTime() answers.
    nextCycleHostTime_.store(host + platform::CycleHostTimes::framesToNanos(frames), std::memory_order_release);
    double nowSec = platform::hostTimeToSeconds(int64_t(host));
    audioInvocation_.performIfNecessary(nowSec);
    uiUpdateInvocation_.performIfNecessary(nowSec);
}

uint64_t MusicMixer::outputHostTime() const {
    const uint64_t now = platform::hostTime();
    const uint64_t next = nextCycleHostTime_.load(std::memory_order_acquire);
    // An output that is stopped, or that starts its schedule again from now after falling more
    // than a second behind, is not followed: its last stamp says nothing of the next one.
    const uint64_t far = uint64_t(2e9 * platform::Clock::shared().rate());
    // With nanosecond ticks and a clock rate of 1, far is two seconds: a stamp 0.5 s behind is
    // answered as it is, one 3 s behind gives now, as does 0, before the first cycle. The limits
    // are added rather than subtracted because unsigned differences would wrap.
    if (next == 0 || now > next + far || next > now + far) return now;
    return next;
}

void MusicMixer::signalHeadphoneCueing(uint32_t frames) {
    uint32_t head = cueHead_.load(std::memory_order_relaxed);
    uint32_t tail = cueTail_.load(std::memory_order_acquire);
    // One writer and one taker: head is stored only here, tail only in takeHeadphoneCueFrames().
    // The unsigned difference is the number of waiting counts, and stays right when head wraps
    // past zero.
    if (head - tail < kCueRingSize) {
        cueRing_[head % kCueRingSize].store(frames, std::memory_order_relaxed);
        // The release makes the count visible before the new head, so the taker cannot read a slot
        // not yet written.
        cueHead_.store(head + 1, std::memory_order_release);
    }
    // A full ring means the cue thread is not taking counts; the count is dropped.
    cueSignal_.signal();
}

uint32_t MusicMixer::takeHeadphoneCueFrames() {
    // A pending reset moves the tail up to the head, dropping counts from before the rebuild.
    if (cueResetRequested_.exchange(0, std::memory_order_acq_rel))
        cueTail_.store(cueHead_.load(std::memory_order_acquire), std::memory_order_release);
    uint32_t tail = cueTail_.load(std::memory_order_relaxed);
    // An empty ring answers 0 without waiting.
    if (tail == cueHead_.load(std::memory_order_acquire)) return 0;
    uint32_t v = cueRing_[tail % kCueRingSize].load(std::memory_order_relaxed);
    cueTail_.store(tail + 1, std::memory_order_release);
    return v;
}

// The link is copied under the lock and called outside it. With no link set, the application's
// headphones are used; a link that answers null means nothing is sent.
void MusicMixer::resetHeadphoneBuffers() {
    std::function<Headphones*()> link;
    {
        std::lock_guard<std::mutex> l(hooksLock_);
        link = headphonesLink_;
    }
    Headphones* h = link ? link() : &AppServices::appDelegate().headphones();
    if (h && h->connectedToHeadphones()) h->sendResetAudioQueue();
}

void MusicMixer::setHeadphonesLink(std::function<Headphones*()> link) {
    std::lock_guard<std::mutex> l(hooksLock_);
    headphonesLink_ = std::move(link);
}

// --- Hooks -----------------------------------------------------------------------------------------

void MusicMixer::setAutoMixTest(std::function<void()> fn) {
    // Declared outside the lock so that the old function, and whatever it captured, is destroyed
    // after the lock is released. A test already running goes on with its own copy and may end
    // after this returns.
    std::function<void()> old;
    {
        std::lock_guard<std::mutex> l(hooksLock_);
        old = std::move(testForAutoMix_);
        testForAutoMix_ = std::move(fn);
    }
}

// Once this returns, the old tap is neither running nor called again, so the caller may then free
// what it used.
void MusicMixer::setRecorderTap(std::function<void(const int16_t*, uint32_t)> fn) {
    std::function<void(const int16_t*, uint32_t)> old;
    {
        // Waits at most for the render cycle that is calling the tap now.
        std::lock_guard<std::mutex> l(recorderTapLock_);
        old = std::move(recorderTap_);
        recorderTap_ = std::move(fn);
        haveRecorderTap_.store(static_cast<bool>(recorderTap_), std::memory_order_release);
    }
}

// --- Interruptions ------------------------------------------------------------------------------

void MusicMixer::interruptAudio() {
    // Keeps the interruption from falling into a rebuild or a stop.
    std::lock_guard<std::mutex> life(lifecycleMutex_);
    for (auto& ch : channels_) ch->interruptAudio();
    interrupted_.store(true);
    platform::AudioSession::shared().setActive(false, true);
}

void MusicMixer::resumeAudioAfterInterruption() {
    platform::AudioSession::shared().setCategory(platform::AudioSession::Category::MediaPlayback);
    platform::AudioSession::shared().setActive(true);
    std::lock_guard<std::mutex> life(lifecycleMutex_);
    // The audio session is made active in any case, but the decks resume only after an
    // interruption. initializeAudio() clears the flag, so a rebuild in between leaves them as they
    // are.
    if (!interrupted_.load()) return;
    for (auto& ch : channels_) ch->resumeAudioAfterInterruption();
    interrupted_.store(false);
}

// --- Channels ------------------------------------------------------------------------------------

Channel* MusicMixer::getChannel(int number) {
    if (number < 0 || number > 2) return nullptr;
    return channels_[size_t(number)].get();
}

// Shares ownership, so the channel may outlive the mixer; the plain pointer from getChannel() must
// not be used after it.
ChannelPtr MusicMixer::channelPtr(int number) const {
    if (number < 0 || number > 2) return nullptr;
    return channels_[size_t(number)];
}

// The sample player has no counterpart, so it gets null, as does a channel of another mixer.
Channel* MusicMixer::getOtherChannel(const Channel* channel) {
    if (channel == channels_[0].get()) return channels_[1].get();
    if (channel == channels_[1].get()) return channels_[0].get();
    return nullptr;
}

bool MusicMixer::areChannelsLoaded() { return channels_[0]->mediaItem() && channels_[1]->mediaItem(); }

std::set<int> MusicMixer::getChannelsLoadedWithMediaItem(const MediaItemPtr& item) {
    std::set<int> numbers;
    // Without this test, a null item would match every empty channel. The comparison below is by
    // object, so two items for the same track count as different.
    if (!item) return numbers;
    for (auto& ch : channels_)
        if (ch->mediaItem() == item) numbers.insert(ch->number());
    return numbers;
}

void MusicMixer::onChannelEvent(Channel* channel, int code) {
    if (!channel) return;
    platform::Value::Dict info{{"channel", platform::Value(channel->number())}, {"value", platform::Value(code)}};
    // The notification carries a shared pointer, so the channel stays alive until the post has
    // been made.
    sendNotificationOnMixerThread(platform::Notification{
        "notifyOfUpdate", std::static_pointer_cast<platform::Object>(channelPtr(channel->number())),
        platform::Value(std::move(info))});
}

void MusicMixer::sendNotificationOnMixerThread(platform::Notification notification) {
    // Without a running work thread the post happens at once on the caller's thread.
    audioTimers_.perform([n = std::move(notification)] { platform::NotificationCenter::defaultCenter().post(n); });
}

// Does not wait, but when the thread is not running fn runs at once on the caller, so the caller
// must hold no lock that fn takes.
void MusicMixer::performOnMixerThread(std::function<void()> fn) { audioTimers_.perform(std::move(fn)); }

double MusicMixer::getCurrentLoudness() const {
    // The decks count by their post volumes, the sample player in full. Decks at 0.5 and 0.4 with
    // post volumes of 0.7 and a sample at 0.1 give 0.35 + 0.28 + 0.1 = 0.73.
    return channels_[0]->getCurrentLoudness() * _track1PostVolume.load() +
           channels_[1]->getCurrentLoudness() * _track2PostVolume.load() + channels_[2]->getCurrentLoudness();
}
