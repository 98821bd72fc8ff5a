/*
 * Fetches one track from the web service into the tracks folder, then its images and beats file,
 * and tells a listener on the main thread how it goes. Control runs from startDownloading through
 * the InternetFile, which reports back here, to finishedDownloading and gatherAssetsAndFinish,
 * where the properties are read and the listener gets them. cancelled_ and ended_ are shared by
 * all these steps and keep a download from ending twice. The decoding methods form a second route:
 * they write a CAF file on decodeThread_ and join the first route again at gatherAssetsAndFinish.
 */
#include "Networking/NetworkAudioFile.h"

#include <cstdio>

#include "Library/MediaItem.h"
#include "Support/SyncDownloader.h"
#include "Networking/AudioFile.h"
#include "Support/UserData.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/TagReader.h"

NetworkAudioFilePtr NetworkAudioFile::initWithUrl(const std::string& url, const std::string& hash,
                                                  const std::string& fileType, const std::string& fileName,
                                                  std::shared_ptr<AudioFileProcessingListener> delegate,
                                                  const std::string& loudnessFileUrl, const std::string& spectralFileUrl,
                                                  const std::string& beatsFileUrl, const std::string& coverImageUrl,
                                                  const std::string& squareCoverImageUrl, bool computeBPM) {
    auto f = std::make_shared<NetworkAudioFile>();
    f->fileType_ = fileType;
    f->fileName_ = fileName;
    f->fileHash_ = hash;
    f->delegate_ = std::move(delegate);
    f->loudnessFileUrl_ = loudnessFileUrl;
    f->spectralFileUrl_ = spectralFileUrl;
    f->beatsFileUrl_ = beatsFileUrl;
    f->coverImageUrl_ = coverImageUrl;
    f->squareCoverImageUrl_ = squareCoverImageUrl;
    f->computeBPM_ = computeBPM;
    // Names from the web service must stay one component inside the tracks folder.
    f->namesUsable_ = platform::paths::isSafeComponent(fileName) && platform::paths::isSafeComponent(fileType);
    // "abc" and "mp3" give "abc.mp3" in the tracks folder. Unusable names leave the path empty,
    // and startDownloading refuses them before anything is requested.
    f->mediaItemFilePath_ =
        f->namesUsable_ ? platform::paths::append(MediaItem::documentsPath(), fileName + "." + fileType) : "";
    f->internetAudioFile_ = InternetFile::initWithUrl(url, f->mediaItemFilePath_, f);
    // A song, however long, on a slow network; never an endless reply.
    f->internetAudioFile_->setMaxBytes(int64_t(1) << 30);
    f->internetAudioFile_->setDeadline(3600);
    return f;
}

void NetworkAudioFile::step(const std::string& text) {
    if (cancelled_ && text != "Download canceled") return;
    // The block holds its own reference to the listener, so the text still arrives if delegate_ is
    // let go before the main thread runs it.
    if (auto d = delegate_) platform::performOnMainThread([d, text] { d->processingStep(text); }, false);
}

void NetworkAudioFile::sendProgress(float value) {
    if (auto d = delegate_) platform::performOnMainThread([d, value] { d->progress(value); }, false);
}

void NetworkAudioFile::fail(const std::string& text) {
    // The first end wins: an error after a finish, an earlier error or a cancel is dropped.
    if (ended_ || cancelled_) return;
    ended_ = true;
    // The listener is told once and then let go (it usually holds this download).
    auto d = std::move(delegate_);
    if (d) platform::performOnMainThread([d, text] { d->failedWithError(text); }, false);
}

// The name and the folder are checked before the network is used, so either failure reaches the
// listener without a request having been made.
void NetworkAudioFile::startDownloading() {
    sendProgress(0.0f);
    step("Downloading audio file...");
    if (!namesUsable_) {
        fail(kBadName);
        return;
    }
    if (std::string away; !MediaItem::readyTracksFolder(&away)) {
        fail(away);
        return;
    }
    internetAudioFile_->startDownloading();
}

// The order matters. The last progress and step need delegate_, so it is released at the end;
// cancelled_ is set before the transfer is stopped, so an error the stop may cause is swallowed by
// fail().
void NetworkAudioFile::cancel() {
    sendProgress(0.0f);
    step("Download canceled");
    cancelled_ = true;
    internetAudioFile_->cancel();
    delegate_.reset();
}

void NetworkAudioFile::progress(float fraction) {
    if (cancelled_ || ended_) return;
    sendProgress(fraction);
}

void NetworkAudioFile::failedWithError(const std::string& message) { fail(message); }

// A file the reader cannot open gives an empty dictionary. "estimatedDuration" is set for every
// file that opens, which is why gatherAssetsAndFinish tests that key to tell audio from anything
// else.
platform::Value NetworkAudioFile::getAudioFileProperties(const std::string& path, const std::string& fileType) {
    platform::Value props = platform::Value::dict();
    platform::AudioFileReader reader;
    if (reader.open(path) != 0) return props;
    // Engine frames are the file's own frames rescaled to 44100 Hz, so this is the file's frame
    // count over its own sample rate, whatever that rate is.
    double seconds = double(reader.lengthFrames()) / 44100.0;
    if (fileType == "wav") props.set("duration", seconds);
    props.set("estimatedDuration", double(float(seconds)));
    reader.close();
    platform::media::FileTags tags = platform::media::readFileTags(path);
    if (!tags.title.empty()) props.set("title", tags.title);
    if (!tags.artist.empty()) props.set("artist", tags.artist);
    // This duration comes from the tags, not from the reader, and is kept as text with three
    // decimals: 183.5 becomes "183.500".
    if (tags.durationSec) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", *tags.durationSec);
        props.set("approximate duration in seconds", std::string(text));
    }
    return props;
}

// The base address and the relative part are joined with no separator, so one of them must bring
// the slash. A false answer only leaves the asset's flag unset; it does not fail the track.
bool NetworkAudioFile::fetchAsset(const std::string& relative, const std::string& path) {
    return SyncDownloader::initWithUrl(UserData::webServiceBaseUrl() + relative, path)->downloadFile();
}

void NetworkAudioFile::finishedDownloading() {
    if (cancelled_ || ended_) return;
    // Letting the listener go may drop the last outside reference to this download; this one keeps
    // the object alive until the method returns.
    auto keepAlive = shared_from_this();
    sendProgress(1.0f);
    sendProgress(0.0f);

    gatherAssetsAndFinish(mediaItemFilePath_, fileType_);
}

// audioPath is the downloaded file or, after decoding, the CAF made from it. The side files are
// named from fileName_ in both cases, so they do not depend on which one it is.
void NetworkAudioFile::gatherAssetsAndFinish(const std::string& audioPath, const std::string& fileType) {
    step("Reading track properties...");
    platform::Value props = getAudioFileProperties(audioPath, fileType);
    if (!props.contains("estimatedDuration")) {
        // Not audio (an error page, a damaged file): nothing of it is kept.
        QV_WARN("track download: %s is not a readable audio file", audioPath.c_str());
        platform::files::remove(audioPath);
        fail(kUnreadableAudio);
        return;
    }

    // The base has no extension: for "abc" the side files become "abc.l.png", "abc.si.png",
    // "abc.html" and so on.
    std::string base = platform::paths::append(MediaItem::documentsPath(), fileName_);
    bool gotLoudness = false;
    if (!loudnessFileUrl_.empty()) {
        step("Downloading track loudness image...");
        sendProgress(0.0f);
        gotLoudness = fetchAsset(loudnessFileUrl_, base + ".l.png");
        sendProgress(1.0f);
    }
    // The url members refer to this object's strings, which outlive the table. A null flag marks a
    // file whose arrival is not recorded in the properties.
    struct Asset {
        const std::string& url;
        const char* step;
        const char* suffix;
        const char* flag;
    };
    const Asset assets[] = {
        {spectralFileUrl_, "Downloading track visuals...", ".si.png", "hasSpectralImageFile"},
        {beatsFileUrl_, "Downloading track beats info...", ".html", "hasBeatsFile"},
        {coverImageUrl_, "Downloading cover image...", ".cover.png", nullptr},
        {squareCoverImageUrl_, "Downloading cover art...", ".sq.cover.png", nullptr},
    };
    for (const Asset& a : assets) {
        // Checked before each fetch, as a cancel can arrive while the previous one is running.
        if (cancelled_) return;
        if (a.url.empty()) continue;
        sendProgress(0.0f);
        step(a.step);
        bool ok = fetchAsset(a.url, base + a.suffix);
        if (ok && a.flag) props.set(a.flag, true);
        sendProgress(1.0f);
    }
    if (cancelled_) return;
    if (gotLoudness) props.set("hasImageFile", true);

    sendProgress(-1.0f);
    sendProgress(1.0f);
    step("Downloading done");
    // Set before the listener is handed over, so a late error or progress call finds the download
    // ended.
    ended_ = true;
    auto d = std::move(delegate_);
    if (d) platform::performOnMainThread([d, props] { d->finishedProcessing(props); }, false);
}

// --- Decoding a downloaded track (nothing calls this) ---------------------------------------------

NetworkAudioFile::~NetworkAudioFile() {
    // Destroying a std::thread that is still joinable terminates the program, so it must be joined
    // or detached here.
    if (!decodeThread_.joinable()) return;
    // The thread holds this download until it ends; the last holder may be the thread itself.
    if (decodeThread_.get_id() == std::this_thread::get_id())
        decodeThread_.detach();
    else
        decodeThread_.join();
}

void NetworkAudioFile::waitForDecoding() {
    // A thread cannot join itself, so a call from the decoding thread returns at once.
    if (decodeThread_.joinable() && decodeThread_.get_id() != std::this_thread::get_id()) decodeThread_.join();
}

std::string NetworkAudioFile::decodedFilePath() const {
    if (!namesUsable_) return "";
    std::string base = platform::paths::append(MediaItem::documentsPath(), fileName_);
    // A source that is already "abc.caf" decodes to "abc.pcm.caf", so the output never overwrites
    // its input; "abc.mp3" decodes to "abc.caf".
    return base + (fileType_ == "caf" ? ".pcm.caf" : ".caf");
}

void NetworkAudioFile::startDecodeThread(void (NetworkAudioFile::*imp)()) {
    // Assigning to a std::thread that is still joinable terminates the program, so an earlier
    // decoding is waited for first.
    waitForDecoding();
    auto self = std::static_pointer_cast<NetworkAudioFile>(shared_from_this());
    decodeThread_ = std::thread([self, imp] { (self.get()->*imp)(); });
}

void NetworkAudioFile::decodeAudio() {
    step("Processing audio data, please wait...");
    sendProgress(0.0f);
    // The counters are reset before the thread starts, because decodeAudioImp changes them on that
    // thread.
    decodeProgress_ = 0;
    decodeSteps_ = 0;
    startDecodeThread(&NetworkAudioFile::decodeAudioImp1);
}

// Converts the file in a single call, so progress jumps from 0 to 1 and a cancel is noticed only
// afterwards, in onDecodingDone. An empty target becomes a parameter error, and the partial output
// of a failed conversion is removed.
void NetworkAudioFile::decodeAudioImp1() {
    sendProgress(0.0f);
    std::string target = decodedFilePath();
    platform::OSStatus status =
        target.empty() ? platform::kAudioErrParam
                       : convertAudioFileToCAF(mediaItemFilePath_, target, platform::kAudioFormatLinearPCM, 44100.0);
    sendProgress(1.0f);
    if (status != 0 && !target.empty()) platform::files::remove(target);
    auto self = std::static_pointer_cast<NetworkAudioFile>(shared_from_this());
    platform::performOnMainThread([self, status] { self->onDecodingDone(status); }, false);
}

// Decodes in small steps instead of one call, which lets it notice a cancel between steps and show
// movement. Its result goes through onDecodingDone on the main thread, as in decodeAudioImp1.
void NetworkAudioFile::decodeAudioImp() {
    sendProgress(0.0f);
    std::string target = decodedFilePath();
    auto decoder = std::make_shared<AudioFile>();
    decoder->setSource(mediaItemFilePath_);
    decoder_ = decoder;
    if (target.empty() || decoder->offlineDecodeStart(target) != 0) {
        if (!target.empty()) platform::files::remove(target);
        auto self = std::static_pointer_cast<NetworkAudioFile>(shared_from_this());
        platform::performOnMainThread([self] { self->fail("Failed to decode audio file"); }, false);
        return;
    }
    platform::OSStatus status = 0;
    for (bool done = false; !done && status == 0;) {
        if (cancelled_) {
            // The decoder is finished before its output is removed. No result is posted, since
            // cancel() has already told the listener.
            decoder->offlineDecodeFinish();
            platform::files::remove(target);
            return;
        }
        status = decoder->offlineDecodeStep(&done);
        // The number of steps is not known beforehand, so the bar shows activity, not a share of
        // the work: every 100 steps add 0.05, and after about 2000 steps it starts again from 0
        // with a new text.
        if (++decodeSteps_ % 100 == 0) {
            decodeProgress_ += 0.05f;
            if (decodeProgress_ >= 1.0f) {
                decodeProgress_ = 0;
                step("Still processing, one moment...");
            }
            sendProgress(decodeProgress_);
        }
    }
    if (status != 0) platform::files::remove(target);
    auto self = std::static_pointer_cast<NetworkAudioFile>(shared_from_this());
    platform::performOnMainThread([self, status] { self->onDecodingDone(status); }, false);
}

// Success continues with the decoded file, whose type is then "caf" whatever was downloaded. The
// downloaded file is removed on success, failure and cancel alike, but only after the properties
// and side files have been dealt with.
void NetworkAudioFile::onDecodingDone(platform::OSStatus status) {
    sendProgress(1.0f);
    decoder_.reset();
    std::string downloaded = mediaItemFilePath_;
    if (status != 0) {
        fail("Failed to process downloaded file");
    } else if (!cancelled_ && !ended_) {
        gatherAssetsAndFinish(decodedFilePath(), "caf");
    }
    // The decoded file takes the downloaded one's place.
    if (!downloaded.empty()) platform::files::remove(downloaded);
}

void NetworkAudioFile::connection(platform::Object*, const std::string&) { fail("Downloading failed. Try again."); }

double NetworkAudioFile::getWaveFileDuraiton(const std::string& path) {
    // -1 marks a file that cannot be opened, so it cannot be confused with an empty one of 0
    // seconds. The extension is not checked.
    platform::AudioFileReader reader;
    if (reader.open(path) != 0) return -1.0;
    // Lengths are in frames at 44100 Hz: a 48000 Hz file of 480000 frames counts as 441000 here,
    // which gives 10 seconds.
    return double(reader.lengthFrames()) / 44100.0;
}

// The digest as 32 uppercase hexadecimal characters, or an empty string when none could be made.
// Comparisons with a lowercase hash must allow for the case.
std::string NetworkAudioFile::calcMD5Hash(const platform::Data& bytes) {
    auto digest = platform::md5Digest(bytes.data(), bytes.size());
    if (!digest) return "";
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : *digest) {
        // The high half of the byte comes first and leading zeros are kept: 10 becomes "0A".
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}
