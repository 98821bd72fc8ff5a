#include "Library/MediaItemImporter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

#include "Library/AnalysisFileProvider.h"
#include "Library/AudioFileUtils.h"
#include "Library/LoudnessBar.h"
#include "Library/MediaItem.h"
#include "Support/Utils.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/graphics/Context.h"
#include "platform/media/AssetExportSession.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/TagReader.h"
#include "platform/media/MediaLibrary.h"
#include "platform/media/MediaLibraryItem.h"

namespace {
constexpr const char* kDone = "iPodProcessingImportDone";
constexpr double kPollIntervalSec = 0.5;
constexpr int32_t kMaxIdenticalProgressEvents = 20;

struct ClassState {
    std::mutex lock;
    std::condition_variable gate;
    std::map<std::string, MediaItemImporterPtr> fileImports;     // path -> importer
    std::map<std::string, MediaItemImporterPtr> libraryImports;  // persistent id -> importer
    std::vector<MediaItemImporterPtr> all;
    uint32_t running = 0;
    uint32_t peak = 0;
    uint32_t threads = 0;  // analysis threads started and not yet finished (gate waiters too)
    std::condition_variable threadsEnded;
    std::function<void(MediaItemImporter&)> analysisStartHook;
    MediaItemImporter::ExportFactory exportFactory;
    std::atomic<bool> ending{false};  // the imports were cancelled because the process ends
};

ClassState& state() {
    static ClassState* s = [] {
        auto* made = new ClassState;  // lives for the process: analysis threads may outlive main
        return made;
    }();
    return *s;
}

void observeDoneOnce(void (*onDone)(const platform::Object*)) {
    static std::once_flag once;
    std::call_once(once, [onDone] {
        platform::NotificationCenter::defaultCenter().addObserver(
            &state(), kDone, nullptr, [onDone](const platform::Notification& n) { onDone(n.object.get()); });
    });
}

std::string libraryKey(const platform::media::MediaLibraryItem& item) { return std::to_string(item.persistentID()); }

// An analysis that stopped short most often could not write its files: say when the disk is full.
std::string analysisFailure() {
    auto free = platform::files::freeSpace(MediaItem::documentsPath());
    if (free && *free < 1024 * 1024) return std::strerror(ENOSPC);
    return "its analysis could not be made or stored";
}
}  // namespace

MediaItemImporter::~MediaItemImporter() {
    platform::RunLoop::main().cancelPerforms(this);
    if (session_) session_->cancelExport();
}

// --- Class operations ----------------------------------------------------------------------------------

bool MediaItemImporter::canImportiPodTracks() {
    return platform::media::MediaLibrary::defaultMediaLibrary().isConfigured();
}

MediaItemImporterPtr MediaItemImporter::initWithFile(const std::string& path) {
    MediaItemImporterPtr importer(new MediaItemImporter);
    importer->importType_ = 1;
    importer->strSourceFilePath_ = path;
    importer->registryKey_ = path;
    importer->imagesScale_ = float(Utils::screenScale());
    importer->loudnessImageSize_ = LoudnessBar::loudnessImageSizeForPlatform();
    return importer;
}

MediaItemImporterPtr MediaItemImporter::initWithiPodTrack(const LibraryItemPtr& item, int32_t forChannel) {
    MediaItemImporterPtr importer(new MediaItemImporter);
    importer->importType_ = 2;
    importer->item_ = item;
    importer->targetChannel_ = forChannel;
    importer->registryKey_ = libraryKey(*item);
    importer->imagesScale_ = float(Utils::screenScale());
    importer->loudnessImageSize_ = LoudnessBar::loudnessImageSizeForPlatform();
    return importer;
}

MediaItemImporterPtr MediaItemImporter::importerWithFile(const std::string& path) {
    observeDoneOnce(&MediaItemImporter::onImporterDone);
    auto& s = state();
    std::lock_guard lock(s.lock);
    auto it = s.fileImports.find(path);
    if (it != s.fileImports.end()) return it->second;
    auto importer = initWithFile(path);
    s.fileImports[path] = importer;
    s.all.push_back(importer);
    return importer;
}

MediaItemImporterPtr MediaItemImporter::importerWithiPodTrack(const LibraryItemPtr& item, int32_t forChannel) {
    if (!item) return nullptr;
    observeDoneOnce(&MediaItemImporter::onImporterDone);
    auto& s = state();
    std::lock_guard lock(s.lock);
    // Keyed by the song's persistent id: two objects for the same song are one import.
    std::string key = libraryKey(*item);
    auto it = s.libraryImports.find(key);
    if (it != s.libraryImports.end()) return it->second;
    auto importer = initWithiPodTrack(item, forChannel);
    s.libraryImports[key] = importer;
    s.all.push_back(importer);
    return importer;
}

std::vector<MediaItemImporterPtr> MediaItemImporter::importsInProgress() {
    auto& s = state();
    std::lock_guard lock(s.lock);
    return s.all;
}

bool MediaItemImporter::anyImportsInProgress() {
    auto& s = state();
    std::lock_guard lock(s.lock);
    return !s.all.empty();
}

void MediaItemImporter::cancelAllImporters() {
    for (auto& importer : importsInProgress()) {
        importer->abortImporting();
        // One that was asked for and never begun has no thread to post its done notification:
        // nothing else would take it off the list of imports in progress.
        if (!importer->begun_.load()) unregister(importer.get());
    }
}

void MediaItemImporter::cancelAllImportersForExit() {
    state().ending.store(true);
    cancelAllImporters();
}

bool MediaItemImporter::processEnding() { return state().ending.load(); }

void MediaItemImporter::setProcessEnding(bool ending) { state().ending.store(ending); }

uint32_t MediaItemImporter::currentConcurrentAudioFilesProcessed() {
    auto& s = state();
    std::lock_guard lock(s.lock);
    return s.running;
}

uint32_t MediaItemImporter::peakConcurrentAudioFilesProcessed() {
    auto& s = state();
    std::lock_guard lock(s.lock);
    return s.peak;
}

void MediaItemImporter::setAnalysisStartHook(std::function<void(MediaItemImporter&)> hook) {
    auto& s = state();
    std::lock_guard lock(s.lock);
    s.analysisStartHook = std::move(hook);
}

void MediaItemImporter::setExportSessionFactory(ExportFactory factory) {
    auto& s = state();
    std::lock_guard lock(s.lock);
    s.exportFactory = std::move(factory);
}

void MediaItemImporter::onImporterDone(const platform::Object* object) { unregister(object); }

void MediaItemImporter::unregister(const platform::Object* object) {
    auto& s = state();
    std::lock_guard lock(s.lock);
    auto it = std::find_if(s.all.begin(), s.all.end(), [&](const auto& i) { return i.get() == object; });
    if (it == s.all.end()) return;
    MediaItemImporterPtr importer = *it;
    s.all.erase(it);
    auto& registry = importer->importType_ == 1 ? s.fileImports : s.libraryImports;
    auto entry = registry.find(importer->registryKey_);
    if (entry != registry.end() && entry->second == importer) registry.erase(entry);
}

// --- Fields ---------------------------------------------------------------------------------------------

void MediaItemImporter::setImagesScale(float scale) {
    if (std::isfinite(scale) && scale > 0.0f) imagesScale_ = scale;
}

void MediaItemImporter::setLoudnessImageSize(platform::Size size) {
    // No area draws no loudness image, and the import would fail for it.
    if (std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0.0 && size.height > 0.0)
        loudnessImageSize_ = size;
}

MediaItemPtr MediaItemImporter::mediaItem() const {
    std::lock_guard lock(mutex_);
    return mediaItem_;
}

std::optional<std::string> MediaItemImporter::errorMessage() const {
    std::lock_guard lock(mutex_);
    return errorMessage_;
}

void MediaItemImporter::setErrorMessage(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    errorMessage_ = std::move(message);
}

std::string MediaItemImporter::importStepName() const {
    std::lock_guard lock(mutex_);
    return importStepName_;
}

std::string MediaItemImporter::mediaItemName() const {
    if (importType_ == 2) return item_ ? item_->title() + " - " + item_->artist() : "";
    return platform::paths::lastComponent(strSourceFilePath_);
}

platform::ImagePtr MediaItemImporter::thumbnailImage() const {
    if (importType_ == 2) {
        if (!item_) return nullptr;
        auto data = item_->artworkData();
        auto picture = data ? AudioFileUtils::decodeTagImage(data->data(), data->size()) : nullptr;
        if (!picture) return nullptr;
        platform::Size side = MediaItem::squareCoverImageSize();
        return picture->scaledToSize(side, imagesScale_);
    }
    auto record = mediaItem();
    return record ? record->squareCoverImage() : nullptr;
}

void MediaItemImporter::updateStepName(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        importStepName_ = name;
    }
    Utils::sendNotificationValue("iPodImportNewStepStarted", shared_from_this(), platform::Value(name));
    setProgress(0.0f);
}

void MediaItemImporter::setProgress(float progress) {
    importProgress_.store(progress);
    Utils::sendNotificationValue("iPodImportProgressUpdated", shared_from_this(), platform::Value(double(progress)));
}

// --- Start and export (main thread) ---------------------------------------------------------------------

void MediaItemImporter::beginImporting() {
    begun_ = true;
    abortImport_ = false;
    setErrorMessage(std::string());
    error_ = false;
    importInProgress_ = true;
    if (importType_ == 2 && (!item_ || !item_->hasAssetURL())) {
        // No record is made: the done notification of a protected song carries no "item".
        failImport("Protected audio file. Convert it to AAC with iTunes Plus.");
        return;
    }
    auto record = MediaItem::init();
    std::string uuid = Utils::newuuid();
    record->setFileName(uuid);
    record->setFileHash(uuid);
    record->setHasBeatsFile(false);
    {
        std::lock_guard lock(mutex_);
        mediaItem_ = record;
    }
    if (importType_ == 1) {
        startAnalysisThread();
        return;
    }
    audioAsset_ = platform::media::MediaAsset::assetWithURL(item_->assetURL());
    if (!audioAsset_) {
        failImport("Missing audio data");
        return;
    }
    std::weak_ptr<platform::Object> weak = weak_from_this();
    audioAsset_->loadTracksAsynchronously([weak] {
        if (auto self = std::static_pointer_cast<MediaItemImporter>(weak.lock())) self->onAudioAssetTracksLoaded();
    });
}

void MediaItemImporter::onAudioAssetTracksLoaded() { importAudioInternal(); }

void MediaItemImporter::failImport(const std::string& message) {
    setErrorMessage(message);
    importDone(true);
}

void MediaItemImporter::dropExport() {
    platform::RunLoop::main().cancelPerforms(this);
    if (session_) session_->cancelExport();
    session_.reset();
}

void MediaItemImporter::importAudioInternal() {
    importInProgress_ = true;
    if (abortImport_) return failImport("Import canceled");
    if (!audioAsset_->hasAudioTrack()) return failImport("Missing audio data");
    std::string audioType = "m4a";
    bool id3 = false, iTunes = false;
    for (const auto& format : audioAsset_->availableMetadataFormats()) {
        if (format == platform::media::MediaAsset::kMetadataFormatID3) id3 = true;
        if (format == platform::media::MediaAsset::kMetadataFormatiTunes) iTunes = true;
    }
    if (id3) audioType = "mp3";
    if (abortImport_) return failImport("Import canceled");
    double duration = audioAsset_->durationSec();
    if (duration == 0.0) return failImport("Missing audio duration data");
    auto record = mediaItem();
    record->setDuration(duration);
    record->setFileType(audioType);
    record->setFileHash("iPod" + libraryKey(*item_));
    using Session = platform::media::AssetExportSession;
    const char* preset = id3 || iTunes ? Session::kPresetPassthrough : Session::kPresetAppleM4A;
    const char* fileType = id3 ? Session::kFileTypeQuickTimeMovie : Session::kFileTypeAppleM4A;
    dropExport();
    ExportFactory factory;
    {
        std::lock_guard lock(state().lock);
        factory = state().exportFactory;
    }
    session_ = factory ? factory(audioAsset_, preset) : Session::exportSessionWithAsset(audioAsset_, preset);
    if (!session_) return failImport("Import failed");
    std::string output = record->filePath();
    if (std::string away; !MediaItem::readyTracksFolder(&away)) return failImport("Import failed: " + away);
    // An import into the library names its song in the mark, so that a start after it was cut
    // short imports the song again; a party guest's (no library) leaves nothing to do again.
    if (output.empty() || (platform::files::exists(output) && !platform::files::remove(output)) ||
        !record->beginStaging(destination() ? record->fileHash() : std::string()))
        return failImport("Import failed");
    session_->setOutputPath(output);
    session_->setOutputFileType(fileType);
    updateStepName("Importing audio file...");
    std::weak_ptr<platform::Object> weak = weak_from_this();
    ExportPtr started = session_;
    session_->exportAsynchronously([weak] {
        platform::RunLoop::main().perform([weak] {
            auto self = std::static_pointer_cast<MediaItemImporter>(weak.lock());
            if (self) self->exportDidFinish(self->session_);
        });
    });
    platform::RunLoop::main().performAfter(kPollIntervalSec, this, [weak, started] {
        if (auto self = std::static_pointer_cast<MediaItemImporter>(weak.lock())) self->updateImportProgress(started);
    });
}

void MediaItemImporter::updateImportProgress(const ExportPtr& exportSession) {
    using Status = platform::media::AssetExportSession::Status;
    if (!exportSession || exportSession->status() != Status::Exporting) return;
    float progress = exportSession->progress();
    if (progress == importProgress_.load()) {
        nIdenticalProgressEvents_ += 1;
        if (nIdenticalProgressEvents_ > kMaxIdenticalProgressEvents) return failImport("Import failed");
    } else {
        nIdenticalProgressEvents_ = 0;
    }
    setProgress(progress);
    if (abortImport_) return failImport("Import canceled");
    std::weak_ptr<platform::Object> weak = weak_from_this();
    platform::RunLoop::main().performAfter(kPollIntervalSec, this, [weak, exportSession] {
        if (auto self = std::static_pointer_cast<MediaItemImporter>(weak.lock())) self->updateImportProgress(exportSession);
    });
}

void MediaItemImporter::exportDidFinish(const ExportPtr& exportSession) {
    using Status = platform::media::AssetExportSession::Status;
    if (!exportSession) return;  // dropped: the import already ended
    switch (exportSession->status()) {
    case Status::Completed: {
        // The stored file's name carries the record's type: a file of another kind under it
        // would be read as what it is not (by the decks, by a party guest's DJ).
        auto record = mediaItem();
        if (record && exportSession->exportedFileType() != record->fileType()) {
            QV_WARN("import: the export wrote a %s file for a track of type %s", exportSession->exportedFileType().c_str(),
                    record->fileType().c_str());
            platform::files::remove(record->filePath());
            return failImport("Import failed. Please try again.");
        }
        return importDone(false);
    }
    case Status::Failed: return failImport("Import failed. Please try again.");
    case Status::Cancelled: return failImport("Import was cancelled");
    default: return;
    }
}

void MediaItemImporter::importDone(bool failed) {
    dropExport();
    error_ = failed;
    if (!failed) {
        startAnalysisThread();
        return;
    }
    importInProgress_ = false;
    done_ = true;
    sendDoneNotification();
}

void MediaItemImporter::sendDoneNotification() {
    platform::Value info = platform::Value::dict();
    if (auto record = mediaItem()) info.set("item", platform::Value(std::static_pointer_cast<platform::Object>(record)));
    if (auto message = errorMessage(); message && !message->empty()) info.set("errorMessage", platform::Value(*message));
    Utils::sendNotification(kDone, shared_from_this(), info);
}

void MediaItemImporter::setDestination(std::weak_ptr<ImportDestination> destination) {
    std::lock_guard lock(mutex_);
    destination_ = std::move(destination);
}

std::shared_ptr<ImportDestination> MediaItemImporter::destination() const {
    std::lock_guard lock(mutex_);
    return destination_.lock();
}

void MediaItemImporter::abortImporting() {
    abortImport_ = true;
    if (auto record = mediaItem()) record->cancelProcessing();
}

// --- Analysis (its own thread) ---------------------------------------------------------------------------

void MediaItemImporter::startAnalysisThread() {
    auto self = std::static_pointer_cast<MediaItemImporter>(shared_from_this());
    auto& s = state();
    {
        std::lock_guard lock(s.lock);
        s.threads += 1;
    }
    auto finished = [&s] {
        {
            std::lock_guard lock(s.lock);
            s.threads -= 1;
        }
        s.threadsEnded.notify_all();
    };
    // The thread keeps the importer alive until it has posted its done notification. It lets go
    // of the importer before it counts itself finished, so that a process waiting for the imports
    // at exit never has a thread release the last reference after the main run loop is gone.
    try {
        std::thread([self, finished]() mutable {
            self->concurrentProcessAudioFile();
            self.reset();
            finished();
        }).detach();
    } catch (const std::system_error&) {
        finished();
        throw;
    }
}

bool MediaItemImporter::cancelAllImportersAndWait(double timeoutSec) {
    cancelAllImporters();
    auto& s = state();
    std::unique_lock lock(s.lock);
    return s.threadsEnded.wait_for(lock, std::chrono::duration<double>(std::max(0.0, timeoutSec)),
                                   [&] { return s.threads == 0; });
}

void MediaItemImporter::concurrentProcessAudioFile() {
    auto& s = state();
    std::function<void(MediaItemImporter&)> hook;
    {
        std::unique_lock lock(s.lock);
        if (s.running >= maximumConcurrentAudioFilesProcessed) {
            gate_ = Gate::Waiting;
            s.gate.wait(lock, [&] { return s.running < maximumConcurrentAudioFilesProcessed; });
        }
        gate_ = Gate::Past;
        s.running += 1;
        s.peak = std::max(s.peak, s.running);
        hook = s.analysisStartHook;
    }
    if (hook) hook(*this);
    try {
        if (abortImport_)
            endImport();  // cancelled while it waited for a slot: nothing to undo
        else
            processAudioFile();
    } catch (const std::exception& e) {
        QV_ERROR("import analysis raised: %s", e.what());
        importInProgress_ = false;
        setErrorMessage(abortImport_ ? "Import canceled" : "Failed to import track");
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        sendDoneNotification();
    }
    {
        std::lock_guard lock(s.lock);
        s.running -= 1;
    }
    s.gate.notify_one();
}

void MediaItemImporter::readFileMetadata(const std::string& source) {
    auto record = mediaItem();
    std::string title, artist;
    platform::ImagePtr picture;
    if (canImportiPodTracks()) {
        // The asset reader of the platform, as for music-library songs.
        if (auto asset = platform::media::MediaAsset::assetWithURL(source)) {
            asset->load();
            platform::Value common = asset->commonMetadata();
            if (const auto* v = common.get("title")) title = v->stringOr("");
            if (const auto* v = common.get("artist")) artist = v->stringOr("");
            if (const auto* v = common.get("artwork"); v && v->asData())
                picture = AudioFileUtils::decodeTagImage(v->asData()->data(), v->asData()->size());
        }
    } else if (AudioFileUtils::isValidMP4FileType(source) || AudioFileUtils::isValidMP3FileType(source)) {
        platform::Value tags = AudioFileUtils::isValidMP4FileType(source)
                                   ? AudioFileUtils::dictionaryWithMP4FileProperties(source)
                                   : AudioFileUtils::dictionaryWithID3FileProperties(source);
        if (const auto* v = tags.get("title")) title = v->stringOr("");
        if (const auto* v = tags.get("artist")) artist = v->stringOr("");
        picture = AudioFileUtils::imageFromTagValue(tags.get("coverArt"));
    } else {
        // Any other format's tags (a WAVE's RIFF INFO list or "id3 " chunk, a CAF's "info"
        // chunk, ...), read as the platform's asset reader above reads them.
        platform::media::FileTags tags = platform::media::readFileTags(source);
        title = tags.title;
        artist = tags.artist;
    }
    // The decoders' libraries (a tenth of a second, at the first import of a compressed file) load
    // while the cover is scaled and written; the drawing libraries that scaling needs load first,
    // as the loader takes one library at a time. A plain WAVE never needs the decoders.
    if (picture) platform::Context::loadLibrariesForThisThread();
    if (std::string extension = platform::paths::extension(source); !extension.empty()) {
        for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (extension != "wav") platform::AudioFileReader::preloadDecoders();
    }
    if (picture) record->processNewCoverArt(picture);
    if (title.empty()) title = platform::paths::deletingExtension(platform::paths::lastComponent(source));
    record->setTitle(title);
    record->setArtist(artist.empty() ? std::string("Unknown Artist") : artist);
}

void MediaItemImporter::processAudioFile() {
    importInProgress_ = true;
    platform::RunLoop::main().perform([weak = weak_from_this()] {
        if (auto self = std::static_pointer_cast<MediaItemImporter>(weak.lock())) self->dropExport();
    });
    error_ = true;
    updateStepName("Analyzing audio data...");
    auto record = mediaItem();
    auto& center = platform::NotificationCenter::defaultCenter();
    auto onProgress = [this](const platform::Notification& n) {
        if (const auto* v = n.info("value")) setProgress(float(v->asReal().value_or(0.0)));
    };
    center.addObserver(this, "AudioAnalysisProgress", record.get(), onProgress);
    center.addObserver(this, "SpectralImageCreationProgress", record.get(), onProgress);
    center.addObserver(this, "WaveDecodingProgress", nullptr, onProgress);
    std::shared_ptr<ImportDestination> library = destination();
    MediaItemPtr alreadyThere;
    std::string sourceDigest;  // of a file import's source, when it is found in the library
    uint64_t sourceBytes = 0;
    // The source's content hash, made beside the copy and the analysis when no stored track can
    // have the same bytes; the copy into the tracks folder, made beside the analysis. Both are
    // joined before the record is committed, and on every way out of the import's steps.
    struct Hasher {
        std::thread thread;
        std::optional<std::string> digest;
    } hasher;
    struct Copier {
        std::thread thread;
        std::error_code error;
    } copier;

    [&] {
        struct JoinOnExit {
            Hasher& hasher;
            Copier& copier;
            ~JoinOnExit() {
                if (hasher.thread.joinable()) hasher.thread.join();
                if (copier.thread.joinable()) copier.thread.join();
            }
        } joinOnExit{hasher, copier};
        if (abortImport_) return;
        if (importType_ == 2) {
            record->setTitle(item_->title().empty() ? std::string("Unknown Song") : item_->title());
            record->setArtist(item_->artist().empty() ? std::string("Unknown Artist") : item_->artist());
            if (auto thumbnail = thumbnailImage()) record->processNewCoverArt(thumbnail);
        } else {
            std::string source = strSourceFilePath_;
            std::string extension = platform::paths::extension(source);
            if (extension.size() < 3) return;
            // Only a regular file is read: a FIFO or a device under an audio name would never end.
            struct stat st {};
            if (::stat(source.c_str(), &st) != 0) return (void)failBecause(std::strerror(errno));
            if (!S_ISREG(st.st_mode)) return (void)failBecause("it is not a regular file");
            // A recording still being written is left to its recorder, whole and where it is: its
            // import would take only what is written so far and then remove it from the folder.
            if (platform::files::isBeingWritten(source)) return (void)failBecause("it is still being recorded");
            // A mix this application recorded stays in the documents folder, where its done alert
            // and its info tell the user to find it: it is never made a track.
            if (Utils::isMixRecordingFileName(platform::paths::lastComponent(source)))
                return (void)failBecause("it is a mix recorded by this application; it stays in the documents folder");
            sourceBytes = uint64_t(st.st_size);
            bool hashBeside = false;
            if (library) {
                // The same bytes under another name (or a source that a killed run had already
                // stored) are not imported a second time. Bytes of a length no stored track has
                // cannot be there: then the hash is made while the import goes on.
                if (!library->mayHoldContentOfSize(uint64_t(st.st_size))) {
                    hashBeside = true;
                } else {
                    auto digest = platform::sha256OfFile(source, &abortImport_);
                    if (!digest) return (void)failBecause(abortImport_ ? "" : "it cannot be read");
                    std::string contentHash = "sha256:" + *digest;
                    if ((alreadyThere = library->mediaItemWithContentHash(contentHash))) {
                        sourceDigest = *digest;
                        return;
                    }
                    record->setContentHash(contentHash);
                }
            }
            record->setFileType(extension);
            std::string target = record->filePath();
            // The file waits where it is while the tracks folder is away.
            if (std::string away; !MediaItem::readyTracksFolder(&away)) return (void)failBecause(away);
            if (target.empty()) return;
            // Marked before the copy: a run killed from here on leaves files the next start may
            // remove (the source stays in the documents folder until the record is stored).
            if (!record->beginStaging()) return (void)failBecause("its files cannot be made in the tracks folder");
            platform::files::remove(target);
            // The tags and the cover are read first, the hash's thread started after them: while
            // the decoders' libraries load (at the first import) a new thread waits for the loader
            // to finish, and this thread would wait with it.
            readFileMetadata(source);
            if (hashBeside)
                hasher.thread = std::thread([this, source, &hasher] {
                    hasher.digest = platform::sha256OfFile(source, &abortImport_);
                });
        }
        if (abortImport_) return;
        // A file's import analyses its source, the same bytes as the copy made beside it.
        const std::string audio = importType_ == 1 ? strSourceFilePath_ : record->filePath();
        std::shared_ptr<AnalysisFileProvider> provider;  // released on every way out
        std::string why;
        if (AnalysisFileProvider::open(audio, provider, &why) != 0)
            return (void)failBecause(why.empty() ? "its audio cannot be decoded" : "its audio is refused: " + why);
        // A WAVE with a header and no frames (a recording stopped before its first sound) opens,
        // but there is nothing to play or analyse in it.
        if (provider->totalFrameCount() <= 0) return (void)failBecause("it holds no audio");
        // Its loudness picture takes a column per frame at least: a sound of fewer frames (a
        // hundredth of a second) cannot be analysed, and the user is told why.
        if (const uint32_t least = MediaItem::loudnessImageColumns(loudnessImageSize_, imagesScale_);
            provider->totalFrameCount() < int64_t(least))
            return (void)failBecause("it is too short: " + std::to_string(provider->totalFrameCount()) +
                                     " frames of audio, where a track needs at least " + std::to_string(least));
        record->setDuration(provider->totalDuration());
        {
            platform::Value opened = platform::Value::dict();
            opened.set("duration", platform::Value(provider->totalDuration()));
            Utils::sendNotification("ImportAudioOpened", shared_from_this(), opened);
        }
        platform::Value info = platform::Value::dict();
        info.set("item", platform::Value(std::static_pointer_cast<platform::Object>(record)));
        info.set("channel", platform::Value(int64_t(targetChannel_)));
        if (importType_ == 1) {
            // The library hears of the track once its audio is in the tracks folder.
            copier.thread = std::thread([this, source = strSourceFilePath_, target = record->filePath(), info, &copier] {
                // The source leaves the documents folder once the record is stored: a file that is
                // only that name (not a link to, or another name of, a file elsewhere) is given its
                // name in the tracks folder as a second name of the same bytes instead of copied
                // (no megabytes read and written again); otherwise, or on another file system, it
                // is copied. A failed import removes the tracks folder's name and keeps the source.
                struct stat own {};
                if (::lstat(source.c_str(), &own) == 0 && S_ISREG(own.st_mode) && own.st_nlink == 1 &&
                    ::link(source.c_str(), target.c_str()) == 0) {
                    copier.error.clear();
                } else {
                    std::filesystem::copy_file(source, target, copier.error);
                }
                if (!copier.error && !abortImport_)
                    Utils::sendNotification("ImportedAudioAvailable", shared_from_this(), info);
            });
        } else {
            Utils::sendNotification("ImportedAudioAvailable", shared_from_this(), info);
        }
        if (abortImport_) return;
        updateStepName("Analyzing BPM ...");
        // The strip is made beside the loudness and tempo pass, from the frames that pass decodes,
        // so the analysis takes the time of the longer pass and the file is decoded once.
        if (record->createLoudnessAndSpectralImages(*provider, loudnessImageSize_, imagesScale_) != 0)
            return (void)failBecause(analysisFailure());
        updateStepName("Creating beats image...");
        if (abortImport_) return;
        provider.reset();
        if (copier.thread.joinable()) {
            copier.thread.join();
            if (copier.error) return (void)failBecause(copier.error.message());
        }
        if (hasher.thread.joinable()) {
            hasher.thread.join();
            if (!hasher.digest) return (void)failBecause(abortImport_ ? "" : "it cannot be read");
            record->setContentHash("sha256:" + *hasher.digest);
            // The library may have these bytes after all, under a copy of another length (cut
            // short): that copy is made whole before the source may go as a duplicate.
            if (auto existing = library ? library->mediaItemWithContentHash(record->contentHash()) : nullptr) {
                std::string why = makeLibraryCopyWhole(existing, *hasher.digest, sourceBytes);
                if (!why.empty()) return (void)failBecause(why);
            }
        }
        error_ = false;
        setErrorMessage(std::nullopt);
        done_ = true;
        if (abortImport_) return;
        // With a library, the source goes only once the record is stored (commitOnMainThread).
        if (importType_ == 1 && !library) platform::files::remove(strSourceFilePath_);
    }();

    center.removeObserver(this);
    if (alreadyThere && endAsAlreadyInLibrary(alreadyThere, sourceDigest, sourceBytes)) return;
    if (library && !error_ && !abortImport_) {
        // The commit runs on the main thread, after the library has handled this import's
        // "ImportedAudioAvailable" (both are queued there in order).
        auto self = std::static_pointer_cast<MediaItemImporter>(shared_from_this());
        platform::RunLoop::main().perform([self] { self->commitOnMainThread(); });
        return;
    }
    endImport();
}

bool MediaItemImporter::endAsAlreadyInLibrary(const MediaItemPtr& existing, const std::string& digest, uint64_t bytes) {
    std::string name = platform::paths::lastComponent(strSourceFilePath_);
    std::string why = makeLibraryCopyWhole(existing, digest, bytes);
    if (abortImport_ || !why.empty()) {
        // The source stays: the import ends as cancelled, or as failed with the reason.
        failBecause(why);
        endImport();
        return true;
    }
    if (!platform::files::remove(strSourceFilePath_)) return false;
    QV_LOG("\"%s\" is already in the library as \"%s\"; removed from the documents folder", name.c_str(),
           existing->title().c_str());
    error_ = false;
    done_ = true;
    setErrorMessage(std::nullopt);
    endImport();
    return true;
}

std::string MediaItemImporter::makeLibraryCopyWhole(const MediaItemPtr& existing, const std::string& digest,
                                                    uint64_t bytes) {
    const std::string source = strSourceFilePath_;
    const std::string target = existing->filePath();
    if (target.empty()) return "the library's copy of it cannot be found";
    const auto size = platform::files::size(target);
    if (size && *size == bytes) {
        auto there = platform::sha256OfFile(target, &abortImport_);
        if (abortImport_) return "";
        if (there && *there == digest) return "";
    }
    const std::string title = existing->title();
    const std::string name = platform::paths::lastComponent(source);
    if (existing->fileInResourceBundle()) return "the library's copy of it is not whole and cannot be replaced";
    const std::string state = !size              ? "missing"
                              : *size == bytes   ? "damaged"
                                                 : std::to_string(*size) + " of its " + std::to_string(bytes) + " bytes";
    QV_WARN("the audio of \"%s\" in the library is %s; \"%s\" takes its place", title.c_str(), state.c_str(),
            name.c_str());
    // A source that is only that name is given the track's name too (the same bytes, nothing
    // copied), as a new import does; any other is copied. Either way the track's name is
    // replaced in one step, so the copy there is the damaged one or the whole one, never half.
    std::string error;
    bool placed = false;
    struct stat own {};
    if (::lstat(source.c_str(), &own) == 0 && S_ISREG(own.st_mode) && own.st_nlink == 1) {
        const std::string temporary = target + ".tmp-" + platform::newUuid().substr(0, 8);
        if (::link(source.c_str(), temporary.c_str()) == 0) {
            placed = ::rename(temporary.c_str(), target.c_str()) == 0;
            if (!placed) {
                error = std::strerror(errno);
                ::unlink(temporary.c_str());
            }
        }
    }
    if (!placed) placed = platform::files::copyAtomically(source, target, 0644, &error);
    if (!placed) return "the library's damaged copy of it could not be replaced: " + error;
    // What the track's name holds now is read back: only the same bytes let the source go.
    auto check = platform::sha256OfFile(target, &abortImport_);
    if (abortImport_) return "";
    if (!check || *check != digest) return "the library's damaged copy of it could not be replaced";
    QV_LOG("the audio of \"%s\" is whole again, from \"%s\"", title.c_str(), name.c_str());
    return "";
}

void MediaItemImporter::commitOnMainThread() {
    if (!abortImport_) {
        auto library = destination();
        auto record = mediaItem();
        auto result = library ? library->commitImportedMediaItem(record) : ImportDestination::Commit::Failed;
        if (result == ImportDestination::Commit::Failed) {
            error_ = true;
            done_ = false;
            failBecause("the library could not be saved");
        } else if (importType_ == 1) {
            if (result == ImportDestination::Commit::Duplicate) {
                // Another import stored these bytes meanwhile: the source goes only when that
                // track's copy has its length (its bytes were checked before this commit).
                auto stored = library->mediaItemWithContentHash(record->contentHash());
                auto storedBytes = stored ? platform::files::size(stored->filePath()) : std::nullopt;
                if (!storedBytes || storedBytes != platform::files::size(strSourceFilePath_)) {
                    error_ = true;
                    done_ = false;
                    failBecause("the library's copy of it is not whole");
                } else {
                    QV_LOG("\"%s\" is already in the library; removed from the documents folder",
                           platform::paths::lastComponent(strSourceFilePath_).c_str());
                }
            }
            if (!error_ && !platform::files::remove(strSourceFilePath_))
                QV_WARN("imported \"%s\" could not be removed from the documents folder",
                        platform::paths::lastComponent(strSourceFilePath_).c_str());
        }
    }
    endImport();
}

std::string MediaItemImporter::failureReason() const {
    std::lock_guard lock(mutex_);
    return failureReason_;
}

bool MediaItemImporter::failBecause(std::string reason) {
    std::lock_guard lock(mutex_);
    failureReason_ = std::move(reason);
    return false;
}

void MediaItemImporter::endImport() {
    importInProgress_ = false;
    std::string reason;
    {
        std::lock_guard lock(mutex_);
        reason = failureReason_;
    }
    if (abortImport_)
        setErrorMessage(std::string("Import canceled"));
    else if (error_)
        setErrorMessage(std::string("Failed to import track") + (reason.empty() ? "" : ": " + reason));
    else
        setErrorMessage(std::nullopt);
    sendDoneNotification();
}
