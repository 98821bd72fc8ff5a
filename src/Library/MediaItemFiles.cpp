// MediaItem: the track's folders and file names, the move from the older layout, and deletion.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "Library/MediaItem.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"

namespace {

// The last component of a name, splitting on both separators (names arrive from desktop programs
// and guests whose systems use either), when it is a plain file name; "" otherwise.
std::string_view plainName(const CompactText& name) {
    // The result is a view into the name's own text, so callers hold fields_ until they have
    // copied it. "disc/side\song" gives "song", and a name ending in a separator gives "".
    if (!name) return {};
    std::string_view last = *name;
    if (auto pos = last.find_last_of("/\\"); pos != std::string_view::npos) last.remove_prefix(pos + 1);
    return platform::paths::isSafeComponent(last) ? last : std::string_view();
}

// lstat looks at the link itself, so a symbolic link whose target is gone still counts as
// something there. A failed lstat counts as nothing there.
bool somethingAt(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

// The scale is rounded down: 1.5 gives ".l", 2.0 gives ".l@2x" and 0.5 gives ".l@0x". A value that
// is not finite, or is a million or more either way, becomes 0, because converting a double
// outside int's range is undefined. isBaseNameFileSuffix has to recognise the form made here.
std::string loudnessSuffix(double scale) {
    double k = std::floor(scale);
    if (k == 1.0) return ".l";
    char buf[48];
    std::snprintf(buf, sizeof buf, ".l@%dx", int(std::isfinite(k) && std::fabs(k) < 1e6 ? k : 0));
    return buf;
}

}  // namespace

// Paths only: a library's load builds several for every record, and the documents folder's check
// (a stat) is made where the application starts and where files are written.
std::string MediaItem::oldDocumentsPath() { return platform::paths::documentsFolderPath(); }

std::string MediaItem::documentsPath() { return platform::paths::append(platform::paths::documentsFolderPath(), "tracks"); }

std::string MediaItem::baseName() const {
    std::lock_guard lock(fields_);
    return std::string(plainName(fileName_));
}

// A missing or empty type means "wav", but a type that is set and is not a plain name yields "".
// The path builders take that as having no audio file.
std::string MediaItem::audioType() const {
    std::lock_guard lock(fields_);
    if (!fileType_ || (*fileType_).empty()) return "wav";
    return std::string(plainName(fileType_));
}

std::string MediaItem::audioFileName() const {
    // Made in one piece under one lock: a large library's load asks it of every record.
    std::lock_guard lock(fields_);
    // Both views point into the guarded fields, so the name has to be put together before the lock
    // is released.
    std::string_view base = plainName(fileName_);
    std::string_view type = !fileType_ || (*fileType_).empty() ? std::string_view("wav") : plainName(fileType_);
    if (base.empty() || type.empty()) return "";
    std::string name;
    name.reserve(base.size() + 1 + type.size());
    name.append(base).append(1, '.').append(type);
    return name;
}

// The suffix brings its own dot. A record without a usable base name gets "", never a path to the
// bare folder; whether the file exists is not checked.
std::string MediaItem::trackFile(const std::string& suffix) const {
    std::string b = baseName();
    if (b.empty()) return "";
    return platform::paths::append(documentsPath(), b + suffix);
}

// The name part goes between base and type: base "song", name ".cover" and type "png" ask for
// "song.cover.png".
std::string MediaItem::bundleResource(const std::string& name, const std::string& type) const {
    std::string b = baseName();
    if (b.empty() || type.empty()) return "";
    return platform::paths::resourcePath(b + name + "." + type);
}

std::string MediaItem::filePath() const {
    std::string type = audioType();
    if (type.empty()) return "";
    if (fileInResourceBundle()) return bundleResource("", type);
    // The sound effects of the effects pack lie in the pack's own folder of the tracks folder and
    // are named "effectsPack1/<title>"; that folder is the only one a fileName can reach.
    static const std::string packPrefix = "effectsPack1/";
    // The whole name is needed here, since baseName would drop the pack's folder. With type "wav",
    // "effectsPack1/kick" becomes effectsPack1/kick.wav inside the tracks folder.
    std::string name = fileName();
    if (name.compare(0, packPrefix.size(), packPrefix) == 0) {
        std::string title = name.substr(packPrefix.size());
        if (title.find_first_of("/\\") == std::string::npos && platform::paths::isSafeComponent(title))
            return platform::paths::append(platform::paths::append(documentsPath(), "effectsPack1"), title + "." + type);
    }
    // A pack name whose title holds a further separator also ends here and is cut to its last
    // component: "effectsPack1/a/b" leads to b.wav directly in the tracks folder.
    return trackFile("." + type);
}

std::string MediaItem::getLoudnessImageFilePathForScale(double scale, bool* exists) const {
    std::string suffix = loudnessSuffix(scale);
    std::string path = fileInResourceBundle() ? bundleResource(suffix, "png") : trackFile(suffix + ".png");
    if (exists) *exists = !path.empty() && platform::files::exists(path);
    return path;
}

std::string MediaItem::getSpectralPngImageFilePath() const {
    return fileInResourceBundle() ? bundleResource(".si", "png") : trackFile(".si.png");
}

// Unlike its neighbours this has no resource bundle variant: the data file is looked for in the
// tracks folder even for a bundled record.
std::string MediaItem::getSpectralBpmImageFilePath() const {
    return hasSpectralImage() ? trackFile(".si.dat") : "";
}

std::string MediaItem::getBeatsFilePath() const {
    if (!hasBeatsFile()) return "";
    return fileInResourceBundle() ? bundleResource("", "html") : trackFile(".html");
}

std::string MediaItem::getCoverImageFilePath() const {
    return fileInResourceBundle() ? bundleResource(".cover", "png") : trackFile(".cover.png");
}

std::string MediaItem::getSquareCoverImageFilePath() const {
    return fileInResourceBundle() ? bundleResource(".sq.cover", "png") : trackFile(kSquareCoverSuffix);
}

std::string MediaItem::getDownloadCoverImageFilePath() const { return trackFile(".og.cover.png"); }

std::string MediaItem::getMediaFilePath(const std::string& extension) const { return trackFile("." + extension); }

// The audio file alone decides; companion files left behind in the older folder do not count.
bool MediaItem::savedInOldLocation() const {
    std::string name = audioFileName();
    return !name.empty() && platform::files::exists(platform::paths::append(oldDocumentsPath(), name));
}

// Each file is moved independently, so a missing companion or a failed move does not stop the
// rest. Turntable label images are not carried over; they can be drawn again from the cover.
void MediaItem::moveFiles(const std::string& destinationFolder, const std::string& sourceFolder) const {
    std::string b = baseName();
    std::string audio = audioFileName();
    if (b.empty() || audio.empty()) return;
    moveFile(destinationFolder, sourceFolder, audio);
    for (const char* suffix : {".l.png", ".l@2x.png", ".xml", ".html", ".si.dat", ".si.png", ".cover.png",
                               ".sq.cover.png", ".og.cover.png"})
        moveFile(destinationFolder, sourceFolder, b + suffix);
}

// True means just that the source exists and the destination already held something by that name.
// A completed move, a missing source and a failed move all give false.
bool MediaItem::moveFile(const std::string& destinationFolder, const std::string& source, const std::string& fileName) {
    if (!platform::paths::isSafeComponent(fileName)) return false;
    std::string from = platform::paths::append(source, fileName);
    std::string to = platform::paths::append(destinationFolder, fileName);
    if (!somethingAt(from)) return false;
    // An existing destination is never overwritten, and the source then stays where it is.
    if (somethingAt(to)) return true;
    if (!platform::files::move(from, to)) QV_WARN("Could not move %s to %s", from.c_str(), destinationFolder.c_str());
    return false;
}

// Nothing at the path counts as success, so a deletion can be repeated after an interrupted run.
bool MediaItem::deleteFile(const std::string& path) {
    if (!somethingAt(path)) return true;
    return platform::files::remove(path);
}

namespace {
// Guards the callback below, which one thread may replace while another is readying the folder.
std::mutex gTracksFolderInUseMutex;
std::function<bool()> gTracksFolderInUse;
}  // namespace

void MediaItem::setTracksFolderInUse(std::function<bool()> inUse) {
    std::lock_guard<std::mutex> lock(gTracksFolderInUseMutex);
    gTracksFolderInUse = std::move(inUse);
}

// A folder that is already there returns at once and leaves *why untouched. Otherwise *why
// receives the reason, or "" when the folder could be made.
bool MediaItem::readyTracksFolder(std::string* why) {
    const std::string folder = documentsPath();
    if (platform::files::isDirectory(folder)) return true;
    std::function<bool()> inUse;
    {
        // The callback is copied under the lock and called after it is released, so it may itself
        // call setTracksFolderInUse without deadlock, and a slow one holds up nobody.
        std::lock_guard<std::mutex> lock(gTracksFolderInUseMutex);
        inUse = gTracksFolderInUse;
    }
    std::string trouble;
    // Asked before creating anything: a new empty folder in place of a missing one would hide that
    // the library's tracks are away.
    if (inUse && inUse()) {
        trouble = "the tracks folder " + folder + (platform::files::exists(folder) ? " is not a folder" : " is missing") +
                  " while the library's tracks lie in it; nothing is written there until it is back";
    } else if (!platform::files::createDirectory(folder)) {
        trouble = "the tracks folder " + folder + " cannot be made: " + std::strerror(errno);
    }
    if (why) *why = trouble;
    return trouble.empty();
}

bool MediaItem::beginStaging(std::string_view songKey) const {
    if (fileInResourceBundle()) return false;
    std::string mark = trackFile(kStagingSuffix);
    // The name is tested first, so a record without one does not cause the folder to be created.
    if (mark.empty() || !readyTracksFolder()) return false;
    return platform::files::writeAtomically(mark, songKey, 0600);
}

// "iPod42" gives 42. "iPod" alone, "iPod0", "iPod-1", "iPod42x" and a number too large for 64 bits
// all give nothing.
std::optional<uint64_t> MediaItem::stagedSongID(std::string_view markText) {
    constexpr std::string_view prefix = "iPod";
    if (markText.size() <= prefix.size() || markText.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view digits = markText.substr(prefix.size());
    uint64_t id = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // from_chars stops quietly at the first character that is not a digit, so reaching the end of
    // the text has to be checked separately.
    if (error != std::errc() || end != digits.data() + digits.size() || id == 0) return std::nullopt;
    return id;
}

void MediaItem::endStaging() const {
    std::string mark = trackFile(kStagingSuffix);
    if (!mark.empty()) deleteFile(mark);
}

// The mark's presence is enough; its text is not read here.
bool MediaItem::isStaged() const {
    std::string mark = trackFile(kStagingSuffix);
    struct stat st {};
    return !mark.empty() && ::lstat(mark.c_str(), &st) == 0;
}

// Paths for which keep returns true are spared; an empty keep spares nothing. The result does not
// report whether single deletions succeeded.
bool MediaItem::deleteFiles(const std::function<bool(const std::string& path)>& keep) {
    if (fileInResourceBundle()) return true;
    // The mark goes last: a run killed half-way leaves the rest marked for the next start.
    struct Unmark {
        const MediaItem& item;
        const std::function<bool(const std::string&)>& keep;
        // Runs on leaving deleteFiles, after the other deletions and also when one of them throws.
        ~Unmark() {
            std::string mark = item.trackFile(kStagingSuffix);
            if (!mark.empty() && !(keep && keep(mark))) deleteFile(mark);
        }
    } unmark{*this, keep};
    releaseLoadedImages();
    auto remove = [&keep](const std::string& path) {
        if (!path.empty() && !(keep && keep(path))) deleteFile(path);
    };
    remove(filePath());
    remove(getSpectralPngImageFilePath());
    if (hasSpectralImage()) remove(getSpectralBpmImageFilePath());
    remove(getLoudnessImageFilePathForScale(1.0));
    remove(getLoudnessImageFilePathForScale(2.0));
    if (hasBeatsFile()) remove(getBeatsFilePath());
    remove(getCoverImageFilePath());
    remove(getSquareCoverImageFilePath());
    remove(getDownloadCoverImageFilePath());
    deleteCachedImageFiles(keep);
    remove(zipFilePath());
    remove(xmlFilePath());
    return true;
}

// Takes what follows the base name in a file name, such as ".cover.png". A new suffix in the path
// builders needs an entry here too; audio files are not matched, as their type varies.
bool MediaItem::isBaseNameFileSuffix(std::string_view rest) {
    auto starts = [&rest](std::string_view s) { return rest.substr(0, s.size()) == s; };
    auto ends = [&rest](std::string_view s) {
        // The length test comes first because the unsigned subtraction would wrap for a shorter
        // text.
        return rest.size() >= s.size() && rest.substr(rest.size() - s.size()) == s;
    };
    static constexpr std::string_view kFixed[] = {".si.png",    ".si.dat",       ".l.png",        ".html",
                                                  ".cover.png", ".sq.cover.png", ".og.cover.png", ".zip",
                                                  ".xml",       kStagingSuffix};
    for (std::string_view fixed : kFixed)
        if (rest == fixed) return true;
    // ".l@<k>x.png": the loudness image at a whole scale k other than 1.
    if (starts(".l@") && ends("x.png")) {
        std::string_view k = rest.substr(3, rest.size() - 3 - 5);
        if (!k.empty() && k.front() == '-') k.remove_prefix(1);
        return !k.empty() && k.find_first_not_of("0123456789") == std::string_view::npos;
    }
    // ".cached.<kind>.<size>.png": a turntable label image.
    return starts(".cached.") && ends(".png");
}

// clearAllCachedImages calls this while holding monitor_, and baseName then takes fields_, so code
// holding fields_ must not wait for monitor_.
void MediaItem::deleteCachedImageFiles(const std::function<bool(const std::string& path)>& keep) const {
    std::string b = baseName();
    // The placeholder's label images are shared by every cover-less track.
    if (b.empty() || b == dummyItemFilename) return;
    std::string folder = documentsPath();
    // Label file names contain kind, size and scale, which may have changed since they were
    // written, so the folder is searched instead of building the names.
    auto names = platform::files::list(folder);
    if (!names) return;
    const std::string prefix = b + ".cached.";
    for (const auto& name : *names) {
        // The extra 4 keeps the prefix and ".png" from sharing a dot: for base "a", "a.cached.png"
        // has 12 characters where 13 are needed, so it is left alone.
        if (name.size() >= prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - 4, 4, ".png") == 0) {
            std::string path = platform::paths::append(folder, name);
            if (!(keep && keep(path))) deleteFile(path);
        }
    }
}
