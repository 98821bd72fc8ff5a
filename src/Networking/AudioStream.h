// AudioStream: the 30-second preview of one track of the downloads list. Fetches the preview file
// from the web service into the temporary folder (or reuses one fetched before that is larger
// than 204800 bytes), stops the decks, plays the file and tells its delegate when playback starts,
// progresses, ends, is stopped or fails.
//
// Threads: main thread only: the fetch, the player's callbacks and the 0.1 s progress poll run on
// the main run loop; delegate calls are queued to the main thread.
//
// The delegate is not retained (the screen owns the stream). stop() also ends a fetch that is
// still running, so a stream the screen has let go never starts playing later. The fetch goes to
// "<file>.part" first, so a broken fetch never leaves a short file that a later play would take
// for the whole preview.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Support/InternetFile.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/RunLoop.h"

class AudioStreamDelegate {
public:
    virtual ~AudioStreamDelegate() = default;
    virtual void playbackStarted() {}
    virtual void playbackStopped() {}
    virtual void playbackEnded() {}
    virtual void playbackError() {}
    // The fraction of the file received.
    virtual void buffering(float fraction) {}
    // The fraction played.
    virtual void playbackProgress(float fraction) {}
};

// The audio file player a stream plays through. The default one decodes the file with the track
// decoder and plays it through the application's mixer, as a voice of its own heard at the
// output after the mix (never recorded with it); it keeps time on the main run loop's clock.
class PreviewPlayer {
public:
    virtual ~PreviewPlayer() = default;
    // NO when the file cannot be decoded.
    virtual bool open(const std::string& path) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    virtual double currentTime() const = 0;  // seconds
    virtual double duration() const = 0;     // seconds; 0 when nothing is open
    // Called on the main thread when playback reaches the end (successfully) or fails to decode.
    std::function<void(bool successfully)> onFinished;
    std::function<void()> onDecodeError;
};
using PreviewPlayerFactory = std::function<std::unique_ptr<PreviewPlayer>()>;

class AudioStream;
using AudioStreamPtr = std::shared_ptr<AudioStream>;

class AudioStream : public platform::Object, public InternetFileDelegate {
public:
    // A file at least this large counts as a complete earlier fetch (bytes).
    static constexpr uint64_t kReuseMinBytes = 204800;

    // url: the preview's absolute URL; fileName: the preview file's name in the temporary folder.
    static AudioStreamPtr init(const std::string& url, float duration, const std::string& fileName);
    ~AudioStream() override;
    std::string className() const override { return "AudioStream"; }

    void setDelegate(std::weak_ptr<AudioStreamDelegate> d) { delegate_ = std::move(d); }
    void play();
    void stop();
    bool isPlaying() const { return audioPlayer_ && audioPlayer_->isPlaying(); }
    bool isFetching() const { return internetFile_ != nullptr; }

    const std::string& url() const { return url_; }
    const std::string& tempFileName() const { return tempFileName_; }
    double progressValue() const { return progress_; }

    // InternetFileDelegate.
    void progress(float fraction) override;
    void failedWithError(const std::string& message) override;
    void finishedDownloading() override;

    // The player made for each playback (tests install their own; nullptr restores the default).
    static void setPlayerFactory(PreviewPlayerFactory factory);

private:
    void startPlayback();
    void releasePlayer();
    void poll();
    void tell(std::function<void(AudioStreamDelegate&)> call);

    std::string url_;
    std::string tempFileName_;
    float duration_ = 30.0f;
    InternetFilePtr internetFile_;
    double progress_ = 0.0;
    std::unique_ptr<PreviewPlayer> audioPlayer_;
    platform::TimerPtr audioPlayerProgressPollTimer_;
    std::weak_ptr<AudioStreamDelegate> delegate_;
};
