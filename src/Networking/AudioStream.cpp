/*
 * Plays a preview clip from a URL by downloading it to a temporary file, decoding it and giving it
 * to a player. A large enough file already at that path is played without a download. The download
 * and the player each report back to the stream, which passes events on to its delegate on the
 * main thread. Whether the download object is still held decides if its reports count, and a
 * repeating timer turns the player's clock into progress. The default player decodes the clip into
 * memory, sounds through the mixer and finds the end with a timer of its own.
 */
#include "Networking/AudioStream.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "AudioUtils/AppServices.h"
#include "AudioUtils/MusicMixer.h"
#include "Support/AppUtils.h"
#include "Support/Utils.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"

namespace {

// The longest preview played (seconds): the clips are 30 s; a longer file plays its start.
constexpr double kMaxPreviewSec = 120.0;

MusicMixer* appMixer() { return AppServices::appDelegate().getMusicMixer(); }

// Decodes the file into memory and plays it through the application's mixer, as a voice of its
// own at the output after the mix (so it is heard on the same output and never recorded with the
// mix); keeps time on the shared clock.
class MixerPreviewPlayer : public PreviewPlayer {
public:
    bool open(const std::string& path) override {
        platform::AudioFileReader reader;
        if (reader.open(path) != 0) return false;
        auto frames = std::make_shared<std::vector<int16_t>>();
        // 120 s at 44100 Hz are 5292000 stereo frames, about 21 MB in memory at most.
        const uint64_t maxFrames = uint64_t(kMaxPreviewSec * 44100.0);
        constexpr uint32_t kChunk = 4096;
        std::vector<int16_t> chunk(size_t(kChunk) * 2);
        while (frames->size() / 2 < maxFrames) {
            // The last chunk is cut to the limit: after 1291 full chunks, 4064 frames remain.
            uint32_t n = uint32_t(std::min<uint64_t>(kChunk, maxFrames - frames->size() / 2));
            // A read error counts as the end of the file: what was decoded so far is still played,
            // and only a file that gave no frames fails to open.
            if (reader.read(&n, chunk.data()) != 0 || n == 0) break;
            frames->insert(frames->end(), chunk.begin(), chunk.begin() + ptrdiff_t(n) * 2);
        }
        if (frames->empty()) return false;
        durationSec_ = double(frames->size() / 2) / 44100.0;
        frames_ = std::move(frames);
        return true;
    }
    void play() override {
        // Without decoded frames, or while already playing, nothing starts, so a second call
        // cannot start a second voice.
        if (durationSec_ <= 0 || playing_) return;
        startHostNs_ = platform::Clock::shared().hostTime();
        playing_ = true;
        if (MusicMixer* mixer = appMixer()) voice_ = mixer->startPreview(frames_);
        // The timer's closure shares this flag and tests it before touching any member, since the
        // player may be gone by the time it runs.
        auto alive = alive_;
        endTimer_ = platform::RunLoop::current().addTimer(durationSec_, false, [this, alive](platform::Timer&) {
            if (!*alive || !playing_) return;
            playing_ = false;
            // Keeps currentTime() at the full length once playing_ is false.
            endedAt_ = durationSec_;
            silence();
            // The stream may let this player go inside the call: call through a copy.
            auto finished = onFinished;
            if (finished) finished(true);
        });
    }
    void stop() override {
        // Must come before playing_ is cleared, because currentTime() then returns the stored
        // endedAt_ instead of reading the clock.
        if (playing_) endedAt_ = currentTime();
        playing_ = false;
        if (endTimer_) endTimer_->invalidate();
        silence();
    }
    bool isPlaying() const override { return playing_; }
    double currentTime() const override {
        if (!playing_) return endedAt_;
        double t = double(platform::Clock::shared().hostTime() - startHostNs_) / 1e9;
        // The end timer can run later than the exact end, so the time is held at the duration and
        // progress does not pass 1.
        return t < durationSec_ ? t : durationSec_;
    }
    double duration() const override { return durationSec_; }
    ~MixerPreviewPlayer() override {
        *alive_ = false;
        if (endTimer_) endTimer_->invalidate();
        silence();
    }

private:
    void silence() {
        // Zeroing the voice lets the end, stop() and the destructor all call this, while the mixer
        // is told just once.
        if (voice_ == 0) return;
        if (MusicMixer* mixer = appMixer()) mixer->stopPreview(voice_);
        voice_ = 0;
    }
    std::shared_ptr<const std::vector<int16_t>> frames_;
    uint64_t voice_ = 0;  // the mixer's number of this player's preview; 0 when silent
    double durationSec_ = 0;
    double endedAt_ = 0;
    uint64_t startHostNs_ = 0;
    bool playing_ = false;
    platform::TimerPtr endTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::mutex gFactoryMutex;
PreviewPlayerFactory gFactory;

std::unique_ptr<PreviewPlayer> makePlayer() {
    // The lock is held while the factory runs, so a factory must not call setPlayerFactory.
    std::lock_guard lock(gFactoryMutex);
    if (gFactory) return gFactory();
    return std::make_unique<MixerPreviewPlayer>();
}

}  // namespace

void AudioStream::setPlayerFactory(PreviewPlayerFactory factory) {
    std::lock_guard lock(gFactoryMutex);
    gFactory = std::move(factory);
}

AudioStreamPtr AudioStream::init(const std::string& url, float duration, const std::string& fileName) {
    auto s = std::make_shared<AudioStream>();
    s->url_ = url;
    s->duration_ = duration;
    // The name comes from the web service's list: it stays one component of the temporary folder.
    std::string name = platform::paths::isSafeComponent(fileName) ? fileName : "preview";
    s->tempFileName_ = platform::paths::append(Utils::getTempDirPath(), name);
    s->progress_ = 0.0;
    return s;
}

AudioStream::~AudioStream() {
    if (internetFile_) internetFile_->cancel();
    if (audioPlayerProgressPollTimer_) audioPlayerProgressPollTimer_->invalidate();
}

void AudioStream::tell(std::function<void(AudioStreamDelegate&)> call) {
    auto d = delegate_.lock();
    if (!d) return;
    // The closure holds the delegate strongly, so it stays alive until the call has run, even if
    // its owner drops it in between.
    platform::performOnMainThread([d, call = std::move(call)] { call(*d); }, false);
}

void AudioStream::play() {
    auto size = platform::files::size(tempFileName_);
    // A file of kReuseMinBytes or less is not taken as a usable clip and is downloaded again.
    if (size && *size > kReuseMinBytes) {
        startPlayback();
        return;
    }
    if (!appUtils().canReachMusicServerVerbose()) return;
    if (internetFile_) internetFile_->cancel();
    // This needs a stream owned by a shared_ptr, as init() makes it.
    auto self = std::static_pointer_cast<AudioStream>(shared_from_this());
    internetFile_ = InternetFile::initWithUrl(url_, tempFileName_, self);
    // The limit is 64 MiB, or 67108864 bytes.
    internetFile_->setMaxBytes(int64_t(64) << 20);  // a preview clip
    internetFile_->startDownloading();
}

void AudioStream::progress(float fraction) {
    // stop() clears internetFile_, so a report that arrives afterwards is dropped here. The other
    // two download callbacks make the same test.
    if (!internetFile_) return;
    tell([fraction](AudioStreamDelegate& d) { d.buffering(fraction); });
}

void AudioStream::failedWithError(const std::string& message) {
    if (!internetFile_) return;
    internetFile_.reset();
    tell([](AudioStreamDelegate& d) { d.playbackError(); });
}

void AudioStream::finishedDownloading() {
    if (!internetFile_) return;  // stopped meanwhile
    internetFile_.reset();
    startPlayback();
}

void AudioStream::startPlayback() {
    progress_ = 0.0;
    if (audioPlayer_) audioPlayer_->stop();
    releasePlayer();
    audioPlayer_ = makePlayer();
    std::weak_ptr<AudioStream> weak = std::static_pointer_cast<AudioStream>(shared_from_this());
    // The stream owns the player and the player owns this handler, so a strong pointer here would
    // keep both alive forever.
    audioPlayer_->onFinished = [weak](bool) {
        auto s = weak.lock();
        if (!s) return;
        s->progress_ = 1.0;
        // This destroys the player from within its own callback, so a player must not touch its
        // members after calling onFinished.
        s->releasePlayer();
        s->tell([](AudioStreamDelegate& d) { d.playbackEnded(); });
    };
    audioPlayer_->onDecodeError = [weak] {
        auto s = weak.lock();
        if (!s) return;
        s->releasePlayer();
        s->tell([](AudioStreamDelegate& d) { d.playbackError(); });
    };
    bool opened = audioPlayer_->open(tempFileName_);
    if (!opened) QV_WARN("preview %s cannot be decoded", tempFileName_.c_str());
    if (MusicMixer* mixer = AppServices::appDelegate().getMusicMixer()) mixer->pauseAllChannels();
    // Polls ten times a second. The weak pointer keeps the timer from prolonging the stream's
    // life.
    audioPlayerProgressPollTimer_ = platform::RunLoop::current().addTimer(0.1, true, [weak](platform::Timer&) {
        if (auto s = weak.lock()) s->poll();
    });
    audioPlayer_->play();
    if (opened) QV_LOG("preview playing: %s (%.1f s)", platform::paths::lastComponent(tempFileName_).c_str(), audioPlayer_->duration());
    tell([](AudioStreamDelegate& d) { d.playbackStarted(); });
}

void AudioStream::poll() {
    if (!audioPlayer_) {
        if (audioPlayerProgressPollTimer_) audioPlayerProgressPollTimer_->invalidate();
        audioPlayerProgressPollTimer_.reset();
        return;
    }
    double duration = audioPlayer_->duration();
    // A player with nothing decoded has duration 0, and the division below would have no meaning.
    if (duration == 0) return;
    double p = audioPlayer_->currentTime() / duration;
    // Only a changed position is reported: 3 s into a 30 s clip sends 0.1 once, however often it
    // is polled.
    if (p != progress_) {
        progress_ = p;
        float f = float(p);
        tell([f](AudioStreamDelegate& d) { d.playbackProgress(f); });
    }
}

void AudioStream::releasePlayer() {
    // The poll timer goes together with the player, so no progress follows an end, an error or a
    // stop.
    if (audioPlayerProgressPollTimer_) audioPlayerProgressPollTimer_->invalidate();
    audioPlayerProgressPollTimer_.reset();
    audioPlayer_.reset();
}

void AudioStream::stop() {
    if (internetFile_) internetFile_->cancel();
    internetFile_.reset();
    if (audioPlayer_) {
        // Stopping the default player also cancels its end timer, so playbackEnded does not follow
        // playbackStopped.
        audioPlayer_->stop();
        QV_LOG("preview stopped: %s", platform::paths::lastComponent(tempFileName_).c_str());
    }
    releasePlayer();
    // Sent even when nothing was playing or downloading.
    tell([](AudioStreamDelegate& d) { d.playbackStopped(); });
}
