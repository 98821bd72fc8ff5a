// MediaItemImporter: one import of a music-library song or a document file into the library.
//
// Threads: the class operations, beginImporting, the export and its progress polling run on the
// main thread; each analysis runs on a thread of its own behind a class-wide gate that lets at
// most maximumConcurrentAudioFilesProcessed run at once. abortImporting may be called from any
// thread: the running step sees the flag at its next check, an analysis pass at its next block.
// Every step, progress change and the end are posted through Utils (main thread), with the
// importer as object; an import ends with exactly one "iPodProcessingImportDone". With a
// destination (the library), a successful analysis first commits the record on the main thread,
// then removes a file import's source, then posts the end.
//
// Registries: a file import is registered under its path, a library import under the song's
// persistent id, until its done notification; asking again meanwhile answers the same importer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Library/MediaItem.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace platform::media {
class MediaLibraryItem;
class MediaAsset;
class AssetExportSession;
}  // namespace platform::media

class MediaItemImporter;
using MediaItemImporterPtr = std::shared_ptr<MediaItemImporter>;

// The library an import brings its track into, so that an import is one transaction: the record
// enters the stored library only once all its files are in place, and the same audio is never
// imported twice. A killed import thus leaves at most files that no record names (the library
// removes them at its next start) and its source file, which the next run imports again.
class ImportDestination {
public:
    enum class Commit {
        Stored,     // the record is in the library and the library is saved
        Duplicate,  // the library holds these bytes already; the import's own copy is removed
        Failed,     // the library could not be saved: the record is not stored
    };
    virtual ~ImportDestination() = default;
    // Any thread: the stored track whose audio has this content hash; none when there is none.
    virtual MediaItemPtr mediaItemWithContentHash(const std::string& contentHash) const = 0;
    // Any thread: whether a stored track that has a content hash may have audio of this many
    // bytes (only then can the hashes match). An import whose file has a length no such track
    // has does not wait for its hash before it copies and analyses the file. True whenever it
    // cannot be told cheaply.
    virtual bool mayHoldContentOfSize(uint64_t bytes) const { return true; }
    // Main thread, after the record's analysis succeeded: makes it part of the stored library.
    virtual Commit commitImportedMediaItem(const MediaItemPtr& item) = 0;
};

class MediaItemImporter : public platform::Object {
public:
    using LibraryItemPtr = std::shared_ptr<platform::media::MediaLibraryItem>;
    using ExportPtr = std::shared_ptr<platform::media::AssetExportSession>;

    static constexpr uint32_t maximumConcurrentAudioFilesProcessed = 2;
    static constexpr int32_t kNoChannel = 1000;

    std::string className() const override { return "MediaItemImporter"; }
    ~MediaItemImporter() override;

    // --- Class operations (any thread; the registries are under the class lock) ----------------
    // YES when the device music library (the music folder) is configured, so its songs can be
    // exported and picked.
    static bool canImportiPodTracks();
    static MediaItemImporterPtr importerWithFile(const std::string& path);
    static MediaItemImporterPtr importerWithiPodTrack(const LibraryItemPtr& item, int32_t forChannel = kNoChannel);
    static std::vector<MediaItemImporterPtr> importsInProgress();
    static bool anyImportsInProgress();
    static void cancelAllImporters();
    // Cancels every import because the process ends (not because the user asked): a music-library
    // song's import then leaves its song named for the next start to import again (the library
    // asks processEnding when the import's end comes).
    static void cancelAllImportersForExit();
    static bool processEnding();
    // Tests: the process goes on after a cancel for its exit.
    static void setProcessEnding(bool ending);
    // Cancels every import and waits, up to timeoutSec of real time, until no analysis thread
    // runs any more (the application's exit: no thread may reach the main run loop after it has
    // gone; cancelAllImportersForExit first says that the process ends).
    // Commits still queued for the main thread are then skipped, so the stored library keeps only
    // the imports that had ended. Answers whether every analysis thread has ended.
    static bool cancelAllImportersAndWait(double timeoutSec);
    static uint32_t currentConcurrentAudioFilesProcessed();
    // The most analyses that ever ran at once in this process (a check for the gate).
    static uint32_t peakConcurrentAudioFilesProcessed();

    // --- An import -----------------------------------------------------------------------------
    // Main thread.
    void beginImporting();
    // Any thread.
    void abortImporting();
    // The library that takes the record (before beginImporting). Without one the record is
    // only announced, and a file import's source is removed once the analysis succeeded.
    void setDestination(std::weak_ptr<ImportDestination> destination);

    MediaItemPtr mediaItem() const;
    int32_t importType() const { return importType_; }  // 1 file, 2 music library
    bool error() const { return error_.load(); }
    bool done() const { return done_.load(); }
    bool abortImport() const { return abortImport_.load(); }
    bool importInProgress() const { return importInProgress_.load(); }
    // Where the analysis stands towards the class-wide gate: not yet at it (its thread starting),
    // waiting there for a slot, or past it (holding a slot, or ended). An analysis past the gate
    // opens its audio at once and posts "ImportAudioOpened" (info "duration": seconds) when it has
    // (so a caller that wants a file's length need not open it a second time); one that ends
    // without opening it posts only its done notification.
    enum class Gate { NotYet, Waiting, Past };
    Gate gate() const { return gate_.load(); }
    std::optional<std::string> errorMessage() const;
    // What made the import fail, when known: a clause such as "it holds no audio" or "No space
    // left on device" (the end of errorMessage); empty when it did not fail or gave no reason.
    std::string failureReason() const;
    float importProgress() const { return importProgress_.load(); }
    std::string importStepName() const;
    int32_t targetChannel() const { return targetChannel_; }
    int32_t nIdenticalProgressEvents() const { return nIdenticalProgressEvents_; }
    float imagesScale() const { return imagesScale_; }
    // A scale or a size that could draw no image (a party DJ that has not said its own yet says
    // 0 x 0) leaves the import with this device's own.
    void setImagesScale(float scale);
    platform::Size loudnessImageSize() const { return loudnessImageSize_; }
    void setLoudnessImageSize(platform::Size size);
    std::string mediaItemName() const;
    platform::ImagePtr thumbnailImage() const;
    ExportPtr session() const { return session_; }

    // Posts "iPodImportNewStepStarted" (and resets the progress to 0).
    void updateStepName(const std::string& name);
    // Posts "iPodImportProgressUpdated".
    void setProgress(float progress);

    // Tests: a hook run by the analysis thread once it holds a slot, before it starts working.
    static void setAnalysisStartHook(std::function<void(MediaItemImporter&)> hook);
    // Tests: makes the export of a music-library song in place of the platform's export
    // (nullptr restores it).
    using ExportFactory = std::function<ExportPtr(std::shared_ptr<platform::media::MediaAsset>, const std::string& preset)>;
    static void setExportSessionFactory(ExportFactory factory);

private:
    MediaItemImporter() = default;
    static MediaItemImporterPtr initWithFile(const std::string& path);
    static MediaItemImporterPtr initWithiPodTrack(const LibraryItemPtr& item, int32_t forChannel);
    static void onImporterDone(const platform::Object* importer);
    // Takes an importer off the registries and the list of imports in progress.
    static void unregister(const platform::Object* importer);

    void onAudioAssetTracksLoaded();
    void importAudioInternal();
    void updateImportProgress(const ExportPtr& exportSession);
    void exportDidFinish(const ExportPtr& exportSession);
    void importDone(bool failed);
    void failImport(const std::string& message);
    void dropExport();
    void startAnalysisThread();
    void concurrentProcessAudioFile();
    void processAudioFile();
    void readFileMetadata(const std::string& source);
    void sendDoneNotification();
    void setErrorMessage(std::optional<std::string> message);
    // Says why the import is failing; the failure's message then ends with it. Answers false.
    bool failBecause(std::string reason);
    std::shared_ptr<ImportDestination> destination() const;
    // A file import whose bytes the library holds already: once the library's copy is whole (or
    // made whole from the source) the source is removed and nothing else is copied. Answers false
    // when the source could not be removed.
    bool endAsAlreadyInLibrary(const MediaItemPtr& existing, const std::string& digest, uint64_t bytes);
    // Analysis thread: makes sure the audio of the library's track holding the source's bytes
    // (SHA-256 digest, length) is there whole, checked against the file itself, not the hash the
    // record stores. A copy cut short, damaged or gone is replaced by the source's bytes; the
    // record keeps everything else. Answers "" when the copy is whole now, else why it is not.
    std::string makeLibraryCopyWhole(const MediaItemPtr& existing, const std::string& digest, uint64_t bytes);
    // Main thread: commits the analysed record, removes the source, posts the end.
    void commitOnMainThread();
    void endImport();

    LibraryItemPtr item_;
    std::string registryKey_;
    MediaItemPtr mediaItem_;
    int32_t importType_ = 1;
    std::atomic<bool> error_{false}, done_{false}, abortImport_{false}, importInProgress_{false};
    std::atomic<bool> begun_{false};  // beginImporting was called
    std::atomic<Gate> gate_{Gate::NotYet};
    mutable std::mutex mutex_;  // guards the texts and the record pointer
    std::optional<std::string> errorMessage_;
    std::string failureReason_;  // what went wrong, when known ("No space left on device"); mutex_
    std::weak_ptr<ImportDestination> destination_;  // guarded by mutex_
    std::atomic<float> importProgress_{0.0f};
    std::string importStepName_;
    ExportPtr session_;  // main thread
    std::shared_ptr<platform::media::MediaAsset> audioAsset_;
    std::string strSourceFilePath_;
    int32_t nIdenticalProgressEvents_ = 0;  // main thread
    int32_t targetChannel_ = kNoChannel;
    float imagesScale_ = 1.0f;
    platform::Size loudnessImageSize_;
};
