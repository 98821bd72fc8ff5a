// MediaItem: the record of one track: what the library shows, where its files lie, what the web
// service said about it, how it was used and, for the party mode, who sent it and who voted.
//
// Identity is `fileHash`: two records are the same track when their fileHash texts are equal. A
// record gets a fresh UUID as its fileHash when it is made; the readers replace it with the
// stored one. Comparing never changes a record.
//
// Every file of the track lies directly in the tracks folder and is named from the base name B,
// the last path component of `fileName`; the audio type is the last path component of
// `fileType` ("wav" when absent). A base name or type that is empty, "." or ".." after that
// reduction names no file at all: every path operation then answers "" (none), so a name that
// came from outside can never reach another folder.
//
// Threads: the party server adds votes on its thread, imports analyse on theirs, the library
// saves on whichever thread it runs, and screens read on the main thread. Fields are guarded by
// an internal mutex (getters answer copies); the record's own lock (`monitor()`) guards the vote
// sets, the loaded images and the label-image cache, and may be taken by other parts that work
// on those. "trackUpdated" is posted through Utils, so it is delivered on the main thread.
//
// The record's two stored forms (a property-list dictionary inside "playlists.bin", and the
// element "mediaItem" of track packages and playlist exports), its files and its package are
// implemented in MediaItemDictionary.cpp, MediaItemXml.cpp, MediaItemFiles.cpp and
// MediaItemPackage.cpp.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Library/Beats.h"
#include "Library/CompactText.h"
#include "Library/ExtendedProcessDelegate.h"
#include "Library/LibraryChanges.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace platform {
class XmlParser;
namespace plist {
class RecordSink;
}
}
class XmlElement;
class XmlDocument;
class Playlist;
class ChannelAudioProvider;  // the engine's audio provider interface
class AnalysisAudioProvider;
class ZipArchive;
class AsyncWebImage;

class MediaItem;
using MediaItemPtr = std::shared_ptr<MediaItem>;
// XmlElement(MediaItem)::mediaItem: the record read from a parsed "mediaItem" element.
MediaItemPtr mediaItem(XmlElement& element);
using MediaImagePtr = std::shared_ptr<const platform::Image>;

class MediaItem : public platform::Object, public ExtendedProcessDelegate {
public:
    // --- Class constants -----------------------------------------------------------------------
    // Base file name of the placeholder track that gives cover-less tracks their label images.
    static constexpr const char* dummyItemFilename = "DummyMediaItem";
    static constexpr const char* emptyItemTitle = "no track loaded";
    static constexpr double wideCoverImageWidthPt = 310.0;
    static constexpr double wideCoverImageHeightPt = 134.0;

    // MediaItem::init: created and uploaded now, a fresh UUID as fileHash, no user cue point
    // (-1.0), not in the bundle, no votes, not shared, not cancelled; everything else empty/0.
    MediaItem();
    // The same with this fileHash instead of a fresh one (a record read that names its own: a
    // large library's load made a UUID for each only to replace it).
    explicit MediaItem(std::string fileHash);
    ~MediaItem() override;
    static MediaItemPtr init() { return std::make_shared<MediaItem>(); }
    std::string className() const override { return "MediaItem"; }

    // --- Fields (plain get and set; unset optional texts read as "") --------------------------
    std::string title() const { return text(title_); }
    void setTitle(std::optional<std::string> v) { setText(title_, checkedText(std::move(v))); }
    std::string artist() const { return text(artist_); }
    void setArtist(std::optional<std::string> v) { setText(artist_, checkedText(std::move(v))); }
    // Seconds; 0 when unset.
    double duration() const;
    bool hasDuration() const;
    void setDuration(std::optional<double> seconds);
    std::string fileName() const { return text(fileName_); }
    void setFileName(std::optional<std::string> v) { setText(fileName_, std::move(v)); }
    // The stored audio type as given (may be unset); audioType() is what the paths use.
    std::string fileType() const { return text(fileType_); }
    void setFileType(std::optional<std::string> v) { setText(fileType_, std::move(v)); }
    std::string fileHash() const { return text(fileHash_); }
    void setFileHash(std::optional<std::string> v) { setText(fileHash_, std::move(v)); }
    // A digest of the audio file's bytes as it was imported ("sha256:<hex>"), "" when unknown
    // (records older than it, downloads, party tracks): an import of the same bytes again finds
    // the track that is already in the library by it. Stored as "contentHash".
    std::string contentHash() const { return text(contentHash_); }
    void setContentHash(std::optional<std::string> v) { setText(contentHash_, std::move(v)); }
    std::optional<int64_t> fileSize() const;  // bytes
    void setFileSize(std::optional<int64_t> bytes);
    platform::Date dateCreated() const;
    void setDateCreated(platform::Date d);
    // The tempos a track may be given: above 0 and at most kMaximumBpm beats per minute (what
    // the BPM editor accepts, and what a party guest's description may give); not a number is none.
    static constexpr float kMaximumBpm = 400.0f;
    static bool isAcceptableBpm(double bpm) { return bpm > 0.0 && bpm <= double(kMaximumBpm); }
    // Beats per minute; 0 when unset or unknown.
    float bpm() const;
    bool hasBpm() const;
    void setBpm(std::optional<float> bpm);
    std::optional<int> firstCommonBeat() const;  // index into the beat grid
    void setFirstCommonBeat(std::optional<int> index);
    std::optional<float> inCuePoint() const;
    void setInCuePoint(std::optional<float> v);
    std::optional<float> outCuePoint() const;
    void setOutCuePoint(std::optional<float> v);
    std::string url() const { return urlText(kUrlField); }
    void setUrl(std::optional<std::string> v) { setUrlText(kUrlField, std::move(v)); }
    bool fileInResourceBundle() const { return fileInResourceBundle_.load(); }
    void setFileInResourceBundle(bool v) { fileInResourceBundle_.store(v); changed(); }
    bool hasLoudnessImage() const { return hasLoudnessImage_.load(); }
    void setHasLoudnessImage(bool v) { hasLoudnessImage_.store(v); changed(); }
    bool hasSpectralImage() const { return hasSpectralImage_.load(); }
    void setHasSpectralImage(bool v) { hasSpectralImage_.store(v); changed(); }
    bool hasBeatsFile() const { return hasBeatsFile_.load(); }
    void setHasBeatsFile(bool v) { hasBeatsFile_.store(v); changed(); }
    std::string spectralImageUrl() const { return urlText(kSpectralImageUrlField); }
    void setSpectralImageUrl(std::optional<std::string> v) { setUrlText(kSpectralImageUrlField, std::move(v)); }
    std::string loudnessImageUrl() const { return urlText(kLoudnessImageUrlField); }
    void setLoudnessImageUrl(std::optional<std::string> v) { setUrlText(kLoudnessImageUrlField, std::move(v)); }
    std::string beatsfileUrl() const { return urlText(kBeatsfileUrlField); }
    void setBeatsfileUrl(std::optional<std::string> v) { setUrlText(kBeatsfileUrlField, std::move(v)); }
    std::string coverImageUrl() const { return urlText(kCoverImageUrlField); }
    void setCoverImageUrl(std::optional<std::string> v) { setUrlText(kCoverImageUrlField, std::move(v)); }
    std::string squareCoverImageUrl() const { return urlText(kSquareCoverImageUrlField); }
    void setSquareCoverImageUrl(std::optional<std::string> v) { setUrlText(kSquareCoverImageUrlField, std::move(v)); }
    // 0 on the device, 1 downloading, 2 available on the server, 3 queued.
    int32_t downloadStatus() const { return downloadStatus_.load(); }
    void setDownloadStatus(int32_t v) { downloadStatus_.store(v); }
    std::optional<platform::Date> dateUploaded() const;
    void setDateUploaded(std::optional<platform::Date> d);
    // None, or the distant past, when never played.
    std::optional<platform::Date> dateLastPlayed() const;
    void setDateLastPlayed(std::optional<platform::Date> d);
    bool promoTrack() const { return promoTrack_.load(); }
    void setPromoTrack(bool v) { promoTrack_.store(v); changed(); }
    std::string iTunesBuyUrl() const { return urlText(kITunesBuyUrlField); }
    void setITunesBuyUrl(std::optional<std::string> v) { setUrlText(kITunesBuyUrlField, std::move(v)); }
    std::string previewLowUrl() const { return urlText(kPreviewLowUrlField); }
    void setPreviewLowUrl(std::optional<std::string> v) { setUrlText(kPreviewLowUrlField, std::move(v)); }
    std::string previewHighUrl() const { return urlText(kPreviewHighUrlField); }
    void setPreviewHighUrl(std::optional<std::string> v) { setUrlText(kPreviewHighUrlField, std::move(v)); }
    std::string smallThumbUrl() const { return urlText(kSmallThumbUrlField); }
    void setSmallThumbUrl(std::optional<std::string> v) { setUrlText(kSmallThumbUrlField, std::move(v)); }
    // The playlist from which the track was last loaded (not retained).
    std::shared_ptr<Playlist> sourcePlaylist() const;
    void setSourcePlaylist(const std::shared_ptr<Playlist>& playlist);
    uint32_t playCount() const { return playCount_.load(); }
    void setPlayCount(uint32_t v) { playCount_.store(v); changed(); }
    // The user's cue point as a track position 0..1; -1.0 when none.
    double userCuePointPosition() const { return userCuePointPosition_.load(); }
    void setUserCuePointPosition(double v) { userCuePointPosition_.store(v); changed(); }
    std::string userName() const { return text(userName_); }
    void setUserName(std::optional<std::string> v) { setText(userName_, checkedText(std::move(v))); }
    std::string userId() const { return text(userId_); }
    void setUserId(std::optional<std::string> v) { setText(userId_, std::move(v)); }
    bool shared() const { return shared_.load(); }
    void setShared(bool v) { shared_.store(v); changed(); }

    // The loudness overview: the loaded one, else loaded from the scale-1 file (the "@2x" file on
    // a scale-2 screen when it exists) and kept. None when there is no file.
    MediaImagePtr getLoudnessImage();
    // The cover from the web service: when coverImageUrl is set, made on first use from the web
    // service's base URL and coverImageUrl, keyed by fileHash, with no default image; else none.
    // Main thread (the web image loads on the main run loop).
    std::shared_ptr<AsyncWebImage> webImage();
    // Loaded images (under the record's lock). The analysis, cover and label code fill them.
    MediaImagePtr spectralImage() const;
    void setSpectralImage(MediaImagePtr image);
    MediaImagePtr loudnessImage() const;
    void setLoudnessImage(MediaImagePtr image);
    MediaImagePtr coverImage() const;
    void setCoverImage(MediaImagePtr image);
    MediaImagePtr squareCoverImage() const;
    void setSquareCoverImage(MediaImagePtr image);

    // The record's own lock (a monitor: the same thread may take it again).
    std::recursive_mutex& monitor() const { return monitor_; }

    // The record is (or was) part of a library, in its tracks or a playlist's entries: from now
    // on each change to its stored fields counts as a change of the library (LibraryChanges.h).
    // Records that no library holds (a deck's placeholder, a guest's view of a party) change
    // without costing a library its skipped saves. The library marks each record it takes in.
    void markInLibrary() { inLibrary_.store(true); }
    bool inLibrary() const { return inLibrary_.load(); }

    // --- Identity --------------------------------------------------------------------------------
    // YES for the same object; NO for none or another kind; else equal non-empty fileHash texts.
    bool isEqual(const platform::Object* other) const;

    // --- Stored forms ----------------------------------------------------------------------------
    // The dictionary form. Keys whose field is unset are left out (a record missing a field can
    // still be saved). A record without a last-play date is given the distant past.
    platform::Value toDict();
    // The same record given entry by entry to a property-list writer, without making the
    // dictionary (a large library's save).
    void writeRecord(platform::plist::RecordSink& sink);
    // Its fileHash given to sink as the next text of a list (a playlist's entry), read under its
    // own lock without a copy.
    void listFileHash(platform::plist::RecordSink& sink) const;
    // What in a stored dictionary cannot be read as this version reads it: one line per field
    // of the wrong kind ("\"fileHash\" is an integer, not a text"). fromDict() leaves such fields
    // as if absent.
    static std::vector<std::string> dictProblems(const platform::Value& dict);
    static MediaItemPtr fromDict(const platform::Value& dict);
    // The keys of a stored record that this version does not know (a later version's, or one a
    // damaged byte renamed), with their values as read and in the order of the keys: the record's
    // saves write them back as they were, so a save loses nothing that was read.
    using OtherFields = std::vector<std::pair<std::string, platform::Value>>;
    OtherFields otherStoredFields() const;
    void setOtherStoredFields(OtherFields fields);  // sorted by key, none of them a known one
    // Which keys of the dictionary form a stored record holds: bit k for the k-th of them
    // (RecordFields' order).
    static uint32_t heldKeys(const platform::Value& dict);
    // Of the keys that every record holds (its title and the name of its files), those missing
    // from held.
    static std::vector<std::string> keysEveryRecordHoldsMissingFrom(uint32_t held);
    // How a record read from its dictionary readies its turntable labels: in memory as well as
    // their files (preLoadCachedImages), or not yet (a library reading many records at once
    // prepares their files afterwards with prepareCachedTrackImageFiles, once it knows what the
    // tracks folder holds; only the most recently used could keep their labels in memory anyway).
    enum class LabelPreload { InMemory, None };
    static MediaItemPtr fromDict(const platform::Value& dict, LabelPreload labels);
    // A record's fields gathered entry by entry, as a large library's file is read without making
    // each record's dictionary: what dictProblems() and fromDict() make of a dictionary with the
    // same entries, recordProblems() and fromRecord() make of it.
    class RecordFields {
    public:
        // Keeps the value under its field, or among the keys this version does not know (a key
        // given again replaces it).
        void take(std::string_view key, platform::Value&& value);
        // The field's value (in the order of the dictionary form's keys); null when not given.
        const platform::Value* at(size_t field) const { return values_[field].isNull() ? nullptr : &values_[field]; }
        const std::string* title() const;  // its "title" when that is a text (for messages)
        const OtherFields& others() const { return others_; }  // in the order given
        // A key of the file is kept once for every record that holds it: one damaged byte renames
        // it. Each field this record lacks takes the value of the one key this version does not
        // know that looks renamed from the field's key (as long, a byte or two changed) and holds
        // a value of the field's kind; a key alike to two such fields is taken for neither.
        // Answers (the field's key, the key read in its place) for each field so taken.
        std::vector<std::pair<std::string, std::string>> takeRenamed();
        static constexpr size_t kCount = 28;

    private:
        std::array<platform::Value, kCount> values_;
        OtherFields others_;
    };
    static std::vector<std::string> recordProblems(const RecordFields& fields);
    static uint32_t heldKeys(const RecordFields& fields);
    static MediaItemPtr fromRecord(const RecordFields& fields, LabelPreload labels);
    // The element "mediaItem" and a document with it as root.
    std::shared_ptr<XmlElement> toXmlElement() const;
    std::shared_ptr<XmlDocument> createXmlDocument() const;
    // Reads a parsed "mediaItem" element (the party host's playlist as a guest sees it).
    static MediaItemPtr fromXml(XmlElement& element);
    // One end tag of an event-driven reading of "mediaItem.xml", with the text collected between
    // the element's start and end tags.
    // The parser, namespace and qualified name are not used (the parser may be none). Empty voter
    // ids are ignored.
    void xmlParser(platform::XmlParser* parser, const std::string& didEndElement, const std::string& namespaceURI,
                   const std::string& qualifiedName, const std::string& withValue);
    // Reads a package's "mediaItem.xml" into a new record with the event-driven parser (external
    // entities never loaded): each start tag empties the collected text, each end tag hands its
    // name and text to xmlParser(). None on a parse error, with the parser's description in
    // *errorDescription.
    // A file larger than maxMediaItemXmlBytes is refused unread.
    static MediaItemPtr readMediaItemXmlFile(const std::string& path, std::string* errorDescription);
    // The same with a look at each end tag first: the filter may change the text, and answers
    // false to keep the element from the record (a reader of packages from outside uses it).
    using XmlElementFilter = std::function<bool(const std::string& element, std::string& text)>;
    static MediaItemPtr readMediaItemXmlFile(const std::string& path, std::string* errorDescription,
                                             const XmlElementFilter& filter);
    static constexpr size_t maxMediaItemXmlBytes = 4u * 1024u * 1024u;

    // --- Audio -----------------------------------------------------------------------------------
    // How the engine opens a track file: answers the open status and hands out the provider (also
    // when opening failed). The engine layer installs it at start-up; until then
    // createAudioProvider answers kNoAudioProviderFactory.
    using AudioProviderFactory =
        std::function<int32_t(const std::string& filePath, std::shared_ptr<ChannelAudioProvider>& provider)>;
    static void setAudioProviderFactory(AudioProviderFactory factory);
    static constexpr int32_t kNoAudioProviderFactory = -1;
    int32_t createAudioProvider(std::shared_ptr<ChannelAudioProvider>& provider) const;

    // The track's beat grid at its BPM (the beats file's grid, laid again at a BPM the DJ
    // corrected), made on first use and again after a BPM change; none without a beats file.
    BeatsPtr getBeats();

    // --- Cancellation of analysis ----------------------------------------------------------------
    void cancelProcessing() override { _processingCanceled.store(true); }
    bool processingCanceled() const override { return _processingCanceled.load(); }
    void resetCancelProcessing() override { _processingCanceled.store(false); }

    // --- Party votes -----------------------------------------------------------------------------
    // A vote moves the id out of the other set; a new vote posts "trackUpdated" and answers YES.
    bool onLikeEvent(const std::string& deviceId);
    bool onDislikeEvent(const std::string& deviceId);
    uint32_t likes() const;
    uint32_t dislikes() const;
    // The revision of the record's votes, for whoever keeps a copy of what they make (the party's
    // playlist reply keeps each track's element): it changes with every vote that changes the
    // record's vote sets, never to a value another such change had (of any record); 0 while its
    // votes have not changed since it was made. Its stored fields are followed by the library's
    // change count (LibraryChanges.h). Any thread.
    uint64_t voteRevision() const;
    bool likedByUDID(const std::string& deviceId) const;
    bool dislikedByUDID(const std::string& deviceId) const;
    std::set<std::string> likeIds() const;     // copies of the vote sets
    std::set<std::string> dislikeIds() const;
    bool partyItem() const;
    bool availableOniTunes() const { return !iTunesBuyUrl().empty(); }
    bool hasStreamingPreview() const { return !previewLowUrl().empty(); }

    // The stable identifier of this device, written as "userId" into the XML form and used as
    // this device's voter id. Tests may set it; "" restores the machine's own.
    static std::string deviceUniqueIdentifier();
    // The identifier a machine with this machine id answers (a keyed digest of it).
    static std::string deviceIdentifierForMachineId(const std::string& machineId);
    static void setDeviceUniqueIdentifier(std::string identifier);

    // --- Text forms ------------------------------------------------------------------------------
    std::string bpmString() const;
    static std::string shortBpmString(float bpm);
    std::string playCountString() const;
    // "" for a duration of 0; else the clock text with whole seconds.
    std::string durationString() const;
    std::string partyLikesDispString() const;
    std::string description() const;

    // --- Folders and paths (each a full path; "" for none) ----------------------------------------
    static std::string oldDocumentsPath();  // the documents folder itself
    static std::string documentsPath();     // its "tracks" subfolder
    // Whether the tracks folder is there to write a track's files into: made when it is missing
    // and the library has no track there, but never while tracks of the library lie in it (a
    // folder away, on an unmounted disk or moved by the user, must not come back empty, nor its
    // tracks be written into one made in its place). *why (when given) says why not. Any thread.
    static bool readyTracksFolder(std::string* why = nullptr);
    // Answers whether the library has tracks whose files lie in the tracks folder; none (the
    // default) answers no. Set by the library.
    static void setTracksFolderInUse(std::function<bool()> inUse);
    // B: the last component of fileName; "" when that is not a usable name.
    std::string baseName() const;
    // The audio type used for files: last component of fileType, or "wav" when absent.
    std::string audioType() const;
    std::string audioFileName() const;
    std::string filePath() const;
    std::string getLoudnessImageFilePathForScale(double scale, bool* exists) const;
    std::string getLoudnessImageFilePathForScale(double scale) const {
        return getLoudnessImageFilePathForScale(scale, nullptr);
    }
    std::string getLoudnessResolutionIndependentImageFilePathAndTestExistence(bool* exists) const {
        return getLoudnessImageFilePathForScale(1.0, exists);
    }
    std::string getSpectralPngImageFilePath() const;
    std::string getSpectralBpmImageFilePath() const;
    std::string getBeatsFilePath() const;
    std::string getCoverImageFilePath() const;
    std::string getSquareCoverImageFilePath() const;
    std::string getDownloadCoverImageFilePath() const;
    std::string getMediaFilePath(const std::string& extension) const;
    std::string xmlFilePath() const { return getMediaFilePath("xml"); }
    std::string zipFilePath() const { return getMediaFilePath("zip"); }

    // --- Files -----------------------------------------------------------------------------------
    bool savedInOldLocation() const;
    void moveFiles(const std::string& destinationFolder, const std::string& sourceFolder) const;
    // NO when the source is missing; YES without moving when the destination exists; otherwise
    // moves and answers NO (the callers ignore the answers).
    static bool moveFile(const std::string& destinationFolder, const std::string& source, const std::string& fileName);
    // YES when nothing is at path; otherwise whether it could be removed.
    static bool deleteFile(const std::string& path);
    // Deletes the track's files, but none for which keep(path) answers true: a file that another
    // record still names stays (see TrackFileNames).
    bool deleteFiles(const std::function<bool(const std::string& path)>& keep);
    bool deleteFiles() { return deleteFiles(nullptr); }
    // Whether a file named base + rest is one of the files made from a track's base name (images,
    // beats file, package, XML, label images, staging mark): rest is ".si.png", ".l@2x.png" ...
    static bool isBaseNameFileSuffix(std::string_view rest);
    // Staging: an import or a party install marks the track's files as its own work in progress
    // ("<B>.staging" in the tracks folder) before it writes the first of them, and drops the mark
    // once the library that lists the track is saved. The start-up clean-up removes only the files
    // of a marked name that no record lists; any other file is kept. beginStaging answers whether
    // the mark is in place (an import that cannot mark writes nothing).
    // An import of a music-library song into the library writes the song's library key
    // ("iPod<persistent id>", stagedSongKey) into its mark: the start that removes the files of an
    // interrupted one imports that song again (the song is not in the documents folder to be
    // found again, as a document's source is).
    static constexpr const char* kStagingSuffix = ".staging";
    // What the square cover's file name adds to the base name.
    static constexpr const char* kSquareCoverSuffix = ".sq.cover.png";
    bool beginStaging(std::string_view songKey = {}) const;
    void endStaging() const;
    // Whether the track's files are still marked as an install in progress (the library that
    // lists it not yet saved).
    bool isStaged() const;
    // The persistent id of the music-library song a mark's text names ("iPod<digits>"); none for
    // any other text (an import of a document, a party install: an empty mark).
    static std::optional<uint64_t> stagedSongID(std::string_view markText);
    // Removes the cached turntable label images of this base name (those keep(path) does not keep).
    void deleteCachedImageFiles(const std::function<bool(const std::string& path)>& keep = nullptr) const;

    // The track package for a party host: the spectral strip, the loudness images, the square
    // cover and "mediaItem.xml" in a flat zip at zipFilePath(). A failure leaves no package.
    bool createZipFile();
    // The scales whose loudness image a package carries (at least one must be there), and the
    // nearest of them to a scale a party host asks for (the first for one that is not finite).
    static constexpr double kPackageLoudnessScales[] = {1.0, 2.0};
    static double nearestPackageScale(double scale);
    bool addToZipFile(ZipArchive& zip, const std::string& filePath) const;
    // Installs a received package: the audio file, then this record's own image files from the
    // unpacked folder; the folder (with anything else in it) is removed afterwards.
    bool installFromTemporarayFolder(const std::string& folder, const std::string& andAudioFile);
    // The image files a received package may give this record (their names in the package), each
    // with the largest pixel size the application makes for it: the spectral strip (its fixed
    // height, a column per block up to its cap), the loudness images of every package scale and
    // of the host's, and the square cover at the highest of those scales.
    struct PackageImage {
        std::string fileName;
        std::string path;  // where the record keeps it
        uint32_t maxWidth = 0, maxHeight = 0;
        uint32_t exactHeight = 0;  // 0: any up to maxHeight
    };
    std::vector<PackageImage> packageImages() const;
    // The most bytes a package image whose file begins with head (its PNG signature and header)
    // may hold: an 8-bit PNG of its pixel size stored without compression, and room for its
    // other chunks; 0 when head is not such a PNG within the image's sizes.
    static uint64_t packageImageBytesAtMost(const PackageImage& image, const std::string& head);
    static constexpr size_t kPngHeadBytes = 26;  // signature, IHDR's length, type, size, depth, colour

    // --- Analysis (MediaItemAnalysis.cpp) --------------------------------------------------------
    // The loudness overview with the tempo (one pass) and the spectral strip (a second pass) with
    // its raw bitmap copy ".si.dat". The passes run on an import's analysis thread (two may run at
    // once, on different records); progress notifications go through Utils to the main thread
    // and carry copies of the columns, so readers never share the pass's buffer. The bar image
    // may be drawn on any thread. Loading, peeking at and releasing the strip take the record's
    // lock.
    //
    // The loudness pass: *ioNumPeaks columns asked for, *ioNumPeaks filled on return; intoData
    // gets one float per asked column (RMS / sqrt 2 / 32768); maxLoudness the largest RMS /
    // sqrt 2, kept as a float so that quiet tracks still scale. 0, the provider's read status, or
    // -1 when cancelled. Sets bpm and posts "bpmCalculated" when a tempo is found. The tempo
    // detector is fed beside the read, on a thread of its own that has ended when this answers.
    int32_t analyzeAudioFile(AnalysisAudioProvider& provider, uint32_t* ioNumPeaks, std::vector<float>& intoData,
                             float* maxLoudness);
    // loudnessImageColumns(size, scale) columns, the PNG at getLoudnessImageFilePathForScale(scale):
    // 0 done; the read status; -1 cancelled, nothing to draw, or the PNG not written.
    int32_t createLoudnessImage(AnalysisAudioProvider& provider, platform::Size size, double scale);
    // ceil(scale x width): a column per frame at least, so a track of fewer frames has no image.
    static uint32_t loudnessImageColumns(platform::Size size, double scale);
    // The bar image: W x ceil(h x scale) pixels marked with the scale; columns past floor(W x
    // progress) transparent; a loudness scale of 0 or less draws no bars. None when W or the
    // height is 0.
    static platform::ImagePtr generateInProgressLoudnessImageForData(const std::vector<float>& data,
                                                                     uint32_t dataTotalWidth, double progress,
                                                                     platform::Size size, float scale,
                                                                     platform::Color color, double loudnessScale);
    // A detected tempo as stored: x.5 stays, anything else goes to the nearest whole number.
    static float roundedTempo(float bpm);
    // The strip pass: (T >> 9) + 1 columns of bin-1 strength per 512-frame block.
    static int32_t analyzeBassinAudio(AnalysisAudioProvider& provider, float cutoffFrequency, uint32_t* numPeaks,
                                      std::vector<float>& intoData, float* maxLoudness, MediaItem& processingDelegate);
    // The whole strip: pass, PNG (atomic), raw copy, "beatsImageCreated". NO on a failed or
    // cancelled pass or when the PNG or the raw copy cannot be written (hasSpectralImage stays).
    bool createSpectralImage(AnalysisAudioProvider& provider);
    // The whole analysis: the loudness image and tempo from `provider` on the calling thread and,
    // beside it on a thread of its own, the strip from the same frames (the file is decoded once,
    // its frames handed on to the strip's pass), so the two passes take the time of the longer
    // one. The same files as the two calls one after the other on two readers. Answers
    // createLoudnessImage's status (the strip's failure: -1), after both passes have ended.
    int32_t createLoudnessAndSpectralImages(AnalysisAudioProvider& provider, platform::Size size, double scale);
    platform::ImagePtr getSpectralPngImage() const;
    // Writes ".si.dat" atomically from the PNG: rows top to bottom, bytes A, R, G, B
    // (premultiplied). NO when there is no PNG or the file cannot be written.
    bool createSpectralImageBmpFile() const;
    // The raw copy of an image at path, atomically; NO when it cannot be written.
    static bool writeImageBitmapFile(const platform::Image& image, const std::string& path);
    // The raw copy's bytes of an image (see createSpectralImageBmpFile).
    static platform::Data imageBitmapBytes(const platform::Image& image);
    // The loaded strip, loaded on first use from ".si.dat" (remade from the PNG when it is
    // missing or not exactly width x height x 4 bytes); none when there is no usable strip.
    platform::ImagePtr getSpectralImage();
    platform::ImagePtr getSpectralImageIfLoaded() const;
    void releaseSpectralImage();
    static constexpr uint32_t kSpectralImageHeight = 70;  // pixels
    // The strip has a column per 512 frames up to this many columns (12.7 minutes); a longer
    // track has each column span several blocks (their strongest), so its strip and raw copy
    // stay under 19 MB however long it is.
    static constexpr uint32_t kMaxSpectralColumns = 65536;

    // --- Track images: covers and turntable label images (MediaItemImages.cpp) ------------------
    // Label kinds.
    static constexpr uint32_t kVinylLabel = 1;  // the record with the cover on its label
    static constexpr uint32_t kCDJLabel = 2;    // the cover in a CD deck's jog wheel
    // 310 x 134 points.
    static platform::Size wideCoverImageSize();
    // 160 x 160 points, or the turntable's largest label size when that is wider.
    static platform::Size squareCoverImageSize();
    // Makes every cover file from a picture (at the screen scale): the picture as received, the
    // square cover and the wide cover, each written as PNG atomically; the two covers replace
    // the loaded ones together, under the record's lock, and the label images are drawn anew.
    // Nothing for none. Any thread.
    void processNewCoverArt(const platform::ImagePtr& picture);
    // The square / wide cover: the loaded one, else loaded from its file, else the placeholder
    // (which is then kept as the loaded cover). Any thread; loading takes no lock.
    platform::ImagePtr getSquareCoverImage();
    platform::ImagePtr getCoverImage();
    // The label image of a kind at a size (points): from memory, else from its file, else drawn
    // and written to its file. None for a kind other than 1 and 2 (nothing cached). Under the
    // record's lock.
    // Label images stay in memory for the tracks used most recently only (see
    // TurntableLabelImages::kTracksWithLabelsInMemory); the others read them again from their
    // files when asked.
    platform::ImagePtr getCachedTrackImage(uint32_t kind, platform::Size size);
    // Lets go of the label images held in memory (their files stay). Any thread.
    void releaseCachedTrackImagesInMemory();
    // Label images held in memory. Any thread.
    size_t cachedTrackImagesInMemory() const;
    // The label file: B (or "DummyMediaItem" when the track has no square cover file) +
    // ".cached.<kind>.<w>.<h>.<@Nx>.png" in the tracks folder; "" when the record names no file.
    std::string cachedTrackImagePath(uint32_t kind, platform::Size size, double scale) const;
    // Both label images at the turntable's sizes (drawn once when their files are missing).
    void preLoadCachedImages();
    // Both label images' files drawn and written when they are missing, nothing kept in memory
    // (a file already there is not read). Any thread.
    void prepareCachedTrackImageFiles();
    // The scale and the label sizes the label files are made at, as the screen has them now.
    struct LabelSizes {
        double scale;
        platform::Size vinyl, cdj;
        static LabelSizes now();
    };
    // The same at sizes asked for once for many records (each asking took shared locks).
    void prepareCachedTrackImageFiles(const LabelSizes& sizes);
    // While one is in place on a thread, that thread's label preloads take a cover file that the
    // tracks folder's listing (made when it was put in place) lacks for missing without asking
    // the file system: reading a large library asked once per track and label kind. A file the
    // listing holds is still asked for. The library puts one in place while it reads its records.
    class TracksFolderListing {
    public:
        TracksFolderListing();
        // A listing of the tracks folder made beforehand (sorted; nullopt: the folder is listed
        // now).
        explicit TracksFolderListing(std::optional<std::vector<std::string>> names);
        ~TracksFolderListing();
        TracksFolderListing(const TracksFolderListing&) = delete;
        TracksFolderListing& operator=(const TracksFolderListing&) = delete;
        // The path is a file of the listed folder that the listing does not hold.
        bool lacks(const std::string& path) const;
        // The same for a name in the listed folder.
        bool lacksName(std::string_view name) const;
        const std::string& folder() const { return folder_; }
        // The names listed (sorted; none when the folder could not be listed). The listing then
        // holds nothing and lacks nothing: taken once the records it served are made.
        std::optional<std::vector<std::string>> takeNames() {
            slots_ = {};
            mask_ = 0;
            return std::exchange(names_, std::nullopt);
        }
        // Puts a listing made on another thread in place on this one too (records made on
        // helper threads), for as long as it lives; the listing must outlive it.
        class OnThisThread {
        public:
            explicit OnThisThread(const TracksFolderListing& listing);
            ~OnThisThread();
            OnThisThread(const OnThisThread&) = delete;
            OnThisThread& operator=(const OnThisThread&) = delete;

        private:
            const TracksFolderListing* previous_;
        };

    private:
        void index();

        std::string folder_;
        std::optional<std::vector<std::string>> names_;  // sorted
        // The names by hash (open addressing; a slot holds 1 + the name's place, 0 is empty): a
        // large library's records each look a name up, and a search of the sorted names compared
        // long common prefixes over and over.
        std::vector<uint32_t> slots_;
        size_t mask_ = 0;
        const TracksFolderListing* previous_;
    };
    // Deletes this track's label files, then empties the memory cache.
    void clearAllCachedImages();
    void updateCachedImages();
    // The edition's placeholder cover for this track / for no track.
    platform::ImagePtr emptyItemCover() const;
    static platform::ImagePtr emptyItemCoverForNoTrack();
    std::string dummyFilename() const;

private:
    // The stored fields in the order of their keys, under fields_: sink.text(key, text) and
    // sink.value(key, value). toDict and writeRecord both give them.
    template <class Sink>
    void storedFields(Sink& sink);
    std::string text(const CompactText& field) const;
    void setText(CompactText& field, std::optional<std::string> v);
    // Text from tags, file names or peers as UTF-8 every reader takes (U+FFFD for bytes that are none).
    static std::optional<std::string> checkedText(std::optional<std::string> v);
    // Counts a change that a stored field has just taken (after the change: see LibraryChanges.h).
    void changed() const {
        if (inLibrary_.load()) noteLibraryChange();
    }
    std::string bundleResource(const std::string& name, const std::string& type) const;
    std::string trackFile(const std::string& suffix) const;  // B + suffix in the tracks folder
    void releaseLoadedImages();
    // *shared: the name is the placeholder's, whose label images every cover-less track shares.
    std::string cachedTrackImagePath(uint32_t kind, platform::Size size, double scale, bool* shared) const;
    // The same for a record whose square cover is known to be there (hasCover) or not.
    std::string cachedTrackImagePath(uint32_t kind, platform::Size size, double scale, bool hasCover) const;
    // Whether the square cover's file is there (the listing in place on this thread first).
    bool hasSquareCoverFile() const;

    mutable std::mutex fields_;  // guards the optional texts, numbers and dates below
    // Texts in a word each (CompactText): a large library holds a hundred thousand records.
    CompactText title_, artist_, fileName_, fileType_, fileHash_, contentHash_;
    std::optional<double> duration_;        // seconds
    std::optional<int64_t> fileSize_;       // bytes
    platform::Date dateCreated_;
    std::optional<float> bpm_;
    std::optional<int> firstCommonBeat_;
    std::optional<float> inCuePoint_, outCuePoint_;
    // The web addresses, which most records lack, kept apart (made when one is first set): in
    // place, they made every record of a large library half as large again.
    enum UrlField {
        kUrlField, kSpectralImageUrlField, kLoudnessImageUrlField, kBeatsfileUrlField, kCoverImageUrlField,
        kSquareCoverImageUrlField, kITunesBuyUrlField, kPreviewLowUrlField, kPreviewHighUrlField, kSmallThumbUrlField,
        kUrlFieldCount
    };
    std::unique_ptr<std::array<std::optional<std::string>, kUrlFieldCount>> urls_;
    // Under fields_.
    const std::optional<std::string>& urlField(UrlField f) const;
    std::string urlText(UrlField f) const;
    void setUrlText(UrlField f, std::optional<std::string> v);
    std::optional<platform::Date> dateUploaded_, dateLastPlayed_;
    std::weak_ptr<Playlist> sourcePlaylist_;
    CompactText userName_, userId_;
    // Under fields_; made only for a record read with keys this version does not know.
    std::unique_ptr<OtherFields> otherFields_;

    std::atomic<bool> fileInResourceBundle_{false};
    std::atomic<bool> hasLoudnessImage_{false};
    std::atomic<bool> hasSpectralImage_{false};
    std::atomic<bool> hasBeatsFile_{false};
    std::atomic<int32_t> downloadStatus_{0};
    std::atomic<bool> promoTrack_{false};
    std::atomic<uint32_t> playCount_{0};
    std::atomic<double> userCuePointPosition_{-1.0};
    std::atomic<bool> shared_{false};
    std::atomic<bool> _processingCanceled{false};
    std::atomic<bool> inLibrary_{false};

    platform::ImagePtr cachedTrackImageLocked(uint32_t kind, platform::Size size);

    mutable std::recursive_mutex monitor_;  // the record's lock
    // What a record holds once it is used (voted for, shown, loaded on a deck), all guarded by
    // monitor_. Made on first need and kept until the record goes: most records of a large
    // library are never used in a run, and in place these made each of them half as large again.
    struct InUse {
        std::set<std::string> likes, dislikes;  // device ids
        uint64_t voteRevision = 0;               // see voteRevision()
        MediaImagePtr spectralImage, loudnessImage, coverImage, squareCoverImage;
        BeatsPtr detectedBeats;  // the beats file's grid, read once
        BeatsPtr beats;          // the grid at beatsBpm
        float beatsBpm = 0.0f;
        // Label images by kind, then by size (points).
        std::map<uint32_t, std::map<std::pair<double, double>, MediaImagePtr>> cachedTrackImages;
        std::shared_ptr<AsyncWebImage> webImage;  // made once
    };
    std::unique_ptr<InUse> inUse_;
    // Under monitor_: the record's InUse, made when it has none yet.
    InUse& inUse() {
        if (!inUse_) inUse_ = std::make_unique<InUse>();
        return *inUse_;
    }
};
