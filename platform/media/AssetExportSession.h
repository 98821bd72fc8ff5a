// AssetExportSession: export of a music-library asset to a file (the AVAssetExportSession
// stand-in). The Apple M4A preset re-encodes the audio as Apple M4A (AAC in an MPEG-4 container,
// M4AEncoder), whatever the source's format. The pass-through preset copies the file unchanged
// (MP3 and MPEG-4 audio, the only sources it is used for); exportedFileType tells what the
// written file holds.
//
// Threads: exportAsynchronously starts one thread per export, which copies (or encodes) in chunks, updates
// progress and status, and calls the completion handler once, on that thread, at the end (as
// the platform's export does: callers hop to their own thread). status, progress, errorMessage
// and cancelExport may be used from any thread. The copy goes to "<output>.part" and is renamed
// at the end; a failed or cancelled export leaves no file behind. Destroying the session cancels
// and joins its thread (from inside the completion handler it is left to finish by itself).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/foundation/Object.h"
#include "platform/media/MediaAsset.h"

namespace platform::media {

class AssetExportSession : public Object {
public:
    enum class Status { Unknown = 0, Waiting = 1, Exporting = 2, Completed = 3, Failed = 4, Cancelled = 5 };

    static constexpr const char* kPresetPassthrough = "AVAssetExportPresetPassthrough";
    static constexpr const char* kPresetAppleM4A = "AVAssetExportPresetAppleM4A";
    static constexpr const char* kFileTypeQuickTimeMovie = "com.apple.quicktime-movie";
    static constexpr const char* kFileTypeAppleM4A = "com.apple.m4a-audio";

    // nullptr without an asset.
    static std::shared_ptr<AssetExportSession> exportSessionWithAsset(MediaAssetPtr asset, std::string presetName);
    ~AssetExportSession() override;
    std::string className() const override { return "AVAssetExportSession"; }

    // Set before exportAsynchronously.
    void setOutputPath(std::string path) { outputPath_ = std::move(path); }
    const std::string& outputPath() const { return outputPath_; }
    void setOutputFileType(std::string type) { outputFileType_ = std::move(type); }
    const std::string& outputFileType() const { return outputFileType_; }
    const std::string& presetName() const { return preset_; }
    MediaAssetPtr asset() const { return asset_; }
    // The type of the file the export writes: "m4a" for a re-encoding (and for a copy of any
    // MPEG-4 audio file), else the copied source's own extension ("mp3", ...).
    std::string exportedFileType() const;
    // Whether the export re-encodes (the Apple M4A preset) rather than copies.
    bool reencodes() const { return preset_ == kPresetAppleM4A; }

    // Starts the copy (once; later calls are ignored). Any thread.
    // Virtual so that tests can stand in an export whose progress they control.
    virtual void exportAsynchronously(std::function<void()> completionHandler);
    virtual void cancelExport();
    virtual Status status() const { return status_.load(); }
    virtual float progress() const { return progress_.load(); }
    std::string errorMessage() const;
    // Blocks until the export thread has finished (not from the completion handler).
    void waitUntilFinished();

    // For tests: the copy step in bytes and a pause after each step (each source packet of a
    // re-encoding), so that progress can be watched and an export can be cancelled midway.
    void setCopyStep(size_t bytes, double pauseSec) {
        stepBytes_ = bytes ? bytes : 1;
        stepPauseSec_ = pauseSec;
    }

protected:
    AssetExportSession(MediaAssetPtr asset, std::string preset) : asset_(std::move(asset)), preset_(std::move(preset)) {}

private:
    void run(std::function<void()> completion);
    void fail(const std::string& message);
    // Writes the output's temporary file; false when the export failed or was cancelled.
    bool copyTo(const std::string& part);
    bool encodeTo(const std::string& part);

    MediaAssetPtr asset_;
    std::string preset_;
    std::string outputPath_;
    std::string outputFileType_;
    std::atomic<Status> status_{Status::Unknown};
    std::atomic<float> progress_{0.0f};
    std::atomic<bool> cancel_{false};
    mutable std::mutex mutex_;
    std::string error_;
    std::thread thread_;
    size_t stepBytes_ = 256 * 1024;
    double stepPauseSec_ = 0;
};

using AssetExportSessionPtr = std::shared_ptr<AssetExportSession>;

}  // namespace platform::media
