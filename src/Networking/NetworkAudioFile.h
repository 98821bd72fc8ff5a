// NetworkAudioFile: one track of the downloads list, fetched into the tracks folder: the audio file
// first (asynchronously), then its properties are read, then the loudness image, spectral strip,
// beats file and two covers, each by a blocking fetch, under the names the track's record
// expects. The listener receives the properties and installs the track.
//
// Threads: main thread only. The audio fetch runs on the main run loop; the asset fetches block
// the main thread's handler while turning the main run loop (nested passes). Every listener call
// is queued to the main thread.
//
// Files: every fetch goes through "<path>.part", so a failed audio or asset fetch leaves no file
// under the track's name (an earlier file stays). An audio file that cannot be read as audio
// fails the download and is deleted. A download ends with exactly one of failedWithError or
// finishedProcessing; a cancelled one with neither.
#pragma once

#include <memory>
#include <string>

#include "Networking/AudioFileProcessingListener.h"
#include "Support/InternetFile.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

class NetworkAudioFile;
using NetworkAudioFilePtr = std::shared_ptr<NetworkAudioFile>;

class NetworkAudioFile : public platform::Object, public InternetFileDelegate {
public:
    static constexpr const char* kUnreadableAudio = "Download failed. The audio file cannot be played.";
    static constexpr const char* kBadName = "Download failed. The track's file name is not usable.";

    // Not started. The asset URLs are relative to the web service's base URL; "" skips an asset.
    static NetworkAudioFilePtr initWithUrl(const std::string& url, const std::string& hash, const std::string& fileType,
                                           const std::string& fileName,
                                           std::shared_ptr<AudioFileProcessingListener> delegate,
                                           const std::string& loudnessFileUrl, const std::string& spectralFileUrl,
                                           const std::string& beatsFileUrl, const std::string& coverImageUrl,
                                           const std::string& squareCoverImageUrl, bool computeBPM);
    std::string className() const override { return "NetworkAudioFile"; }

    void startDownloading();
    // Stops the audio fetch; the listener hears "Download canceled" and nothing after it.
    void cancel();

    // The properties read from an audio file: "estimatedDuration" (seconds), "duration" (seconds,
    // only for the type "wav"), and the file's own "title", "artist" and "approximate duration in
    // seconds" when it has them. An unreadable file answers an empty dictionary.
    static platform::Value getAudioFileProperties(const std::string& path, const std::string& fileType);

    // InternetFileDelegate of the audio fetch.
    void progress(float fraction) override;
    void failedWithError(const std::string& message) override;
    void finishedDownloading() override;

    const std::string& mediaItemFilePath() const { return mediaItemFilePath_; }
    const std::string& fileHash() const { return fileHash_; }
    bool computeBPM() const { return computeBPM_; }

private:
    void step(const std::string& text);
    void sendProgress(float value);
    void fail(const std::string& text);
    // Fetches base URL + relative into path; YES when it arrived.
    static bool fetchAsset(const std::string& relative, const std::string& path);

    std::string fileType_;
    std::string fileName_;
    std::string fileHash_;
    std::string mediaItemFilePath_;
    std::shared_ptr<AudioFileProcessingListener> delegate_;
    InternetFilePtr internetAudioFile_;
    std::string loudnessFileUrl_, spectralFileUrl_, beatsFileUrl_, coverImageUrl_, squareCoverImageUrl_;
    bool computeBPM_ = false;
    bool namesUsable_ = true;
    bool cancelled_ = false;
    bool ended_ = false;
};
