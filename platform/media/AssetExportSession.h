// AssetExportSession: export of a music-library asset to a file (the AVAssetExportSession
// stand-in). Every export is a pass-through copy: MP3 and MPEG-4 audio are copied unchanged
// whatever the preset and output file type say, and any other format is copied as it is, keeping
// its real type (exportedFileType tells which). Nothing is re-encoded.
//
// Threads: exportAsynchronously starts one thread per export, which copies in chunks, updates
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
    // The type of the written file: the source's own extension ("mp3", "m4a", "flac", ...).
    std::string exportedFileType() const { return asset_->fileType(); }

    // Starts the copy (once; later calls are ignored). Any thread.
    // Virtual so that tests can stand in an export whose progress they control.
    virtual void exportAsynchronously(std::function<void()> completionHandler);
    virtual void cancelExport();
    virtual Status status() const { return status_.load(); }
    virtual float progress() const { return progress_.load(); }
    std::string errorMessage() const;
    // Blocks until the export thread has finished (not from the completion handler).
    void waitUntilFinished();

    // For tests: the copy step in bytes and a pause after each step, so that progress can be
    // watched and an export can be cancelled midway.
    void setCopyStep(size_t bytes, double pauseSec) {
        stepBytes_ = bytes ? bytes : 1;
        stepPauseSec_ = pauseSec;
    }

protected:
    AssetExportSession(MediaAssetPtr asset, std::string preset) : asset_(std::move(asset)), preset_(std::move(preset)) {}

private:
    void run(std::function<void()> completion);
    void fail(const std::string& message);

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
