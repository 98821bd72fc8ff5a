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

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "Networking/AudioFileProcessingListener.h"
#include "Support/InternetFile.h"
#include "platform/foundation/Object.h"
#include "platform/audio/AudioTypes.h"
#include "platform/foundation/Value.h"

class AudioFile;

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

    // The decode step of a downloaded track (nothing calls it): the downloaded file becomes a CAF
    // file of 16-bit stereo linear PCM at 44100 Hz beside it (decodedFilePath), on a background
    // thread; then the track's assets and properties are gathered for the decoded file on the main
    // thread, as finishedDownloading does. The downloaded file is deleted in either case.
    // decodeAudio converts in one call (decodeAudioImp1); decodeAudioImp is the same step through
    // the offline decoder, reporting progress as it goes.
    void decodeAudio();
    void decodeAudioImp1();
    void decodeAudioImp();
    void onDecodingDone(platform::OSStatus status);
    // A failed connection of the download: "Downloading failed. Try again."
    void connection(platform::Object* connection, const std::string& didFailWithError);
    // Seconds of a WAVE file: its frames over 44100.0 (engine frames, so any rate gives its true
    // length); -1.0 when it cannot be opened as audio.
    static double getWaveFileDuraiton(const std::string& path);
    // The MD5 digest of the bytes as 32 upper-case hexadecimal digits.
    static std::string calcMD5Hash(const platform::Data& bytes);
    // Where the decode step writes: the track's base name with ".caf" (".pcm.caf" when the
    // download is a CAF file itself, which must not be overwritten while it is read).
    std::string decodedFilePath() const;
    // Waits for a running decode step's thread (tests).
    void waitForDecoding();
    ~NetworkAudioFile() override;

    const std::string& mediaItemFilePath() const { return mediaItemFilePath_; }
    const std::string& fileHash() const { return fileHash_; }
    bool computeBPM() const { return computeBPM_; }

private:
    void step(const std::string& text);
    void sendProgress(float value);
    void fail(const std::string& text);
    // Fetches base URL + relative into path; YES when it arrived.
    static bool fetchAsset(const std::string& relative, const std::string& path);
    // Reads the properties of the audio file, fetches the assets and reports the end.
    void gatherAssetsAndFinish(const std::string& audioPath, const std::string& fileType);
    void startDecodeThread(void (NetworkAudioFile::*imp)());

    std::string fileType_;
    std::string fileName_;
    std::string fileHash_;
    std::string mediaItemFilePath_;
    std::shared_ptr<AudioFileProcessingListener> delegate_;
    InternetFilePtr internetAudioFile_;
    std::string loudnessFileUrl_, spectralFileUrl_, beatsFileUrl_, coverImageUrl_, squareCoverImageUrl_;
    bool computeBPM_ = false;
    bool namesUsable_ = true;
    std::atomic<bool> cancelled_{false};
    std::shared_ptr<AudioFile> decoder_;
    std::thread decodeThread_;
    float decodeProgress_ = 0;
    int decodeSteps_ = 0;
    bool ended_ = false;
};
