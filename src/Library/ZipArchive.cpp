#include "Library/ZipArchive.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <ctime>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"

namespace {

constexpr size_t kChunkBytes = 64 * 1024;
constexpr int kHostUnix = 3;  // "version made by" high byte of archives made on Unix

zip_fileinfo fileInfoNow() {
    zip_fileinfo info{};
    time_t t = time_t(platform::Date::now().unixTime());
    struct tm local {};
    localtime_r(&t, &local);
    info.tmz_date.tm_sec = uInt(local.tm_sec);
    info.tmz_date.tm_min = uInt(local.tm_min);
    info.tmz_date.tm_hour = uInt(local.tm_hour);
    info.tmz_date.tm_mday = uInt(local.tm_mday);
    info.tmz_date.tm_mon = uInt(local.tm_mon);
    info.tmz_date.tm_year = uInt(local.tm_year + 1900);
    // Regular file, rw-r--r--, so that unpackers on Unix give it ordinary permissions.
    info.external_fa = uLong(S_IFREG | 0644) << 16;
    return info;
}

std::vector<std::string> splitEntryName(const std::string& name) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : name) {
        if (c == '/' || c == '\\') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

}  // namespace

ZipArchive::~ZipArchive() {
    if (zip_) {
        zipClose(static_cast<zipFile>(zip_), nullptr);
        zip_ = nullptr;
        platform::files::remove(path_);
    }
}

std::unique_ptr<ZipArchive> ZipArchive::create(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !platform::files::remove(path)) return nullptr;
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!z) return nullptr;
    return std::unique_ptr<ZipArchive>(new ZipArchive(z, path));
}

bool ZipArchive::addFile(const std::string& filePath, const std::string& entryName) {
    if (!zip_ || !platform::paths::isSafeComponent(entryName)) return false;
    int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    zipFile z = static_cast<zipFile>(zip_);
    zip_fileinfo info = fileInfoNow();
    int large = uint64_t(st.st_size) >= 0xffffffffull ? 1 : 0;
    if (zipOpenNewFileInZip64(z, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, large) != ZIP_OK) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    std::vector<char> buf(kChunkBytes);
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        if (zipWriteInFileInZip(z, buf.data(), unsigned(n)) != ZIP_OK) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (zipCloseFileInZip(z) != ZIP_OK) ok = false;
    return ok;
}

bool ZipArchive::close() {
    if (!zip_) return false;
    int rc = zipClose(static_cast<zipFile>(zip_), nullptr);
    zip_ = nullptr;
    if (rc != ZIP_OK) {
        platform::files::remove(path_);
        return false;
    }
    return true;
}

std::string ZipArchive::refusalOfEntry(const std::string& entryName) {
    if (entryName.empty()) return "no name";
    if (entryName.find('\0') != std::string::npos) return "a NUL byte in the name";
    // Absolute names: "/x", "\x", and drive-letter forms such as "C:x".
    if (entryName[0] == '/' || entryName[0] == '\\' || (entryName.size() >= 2 && entryName[1] == ':'))
        return "an absolute name";
    auto parts = splitEntryName(entryName);
    for (const auto& p : parts)
        if (p == "..") return "a \"..\" step in the name";
    const std::string& last = parts.back();  // "" for a folder entry ("a/")
    if (last.empty()) return "a folder";
    // Cutting a longer name would write the entry under a name it does not have.
    if (last.size() > kMaxFileNameBytes)
        return "a file name of " + std::to_string(last.size()) + " bytes (at most " + std::to_string(kMaxFileNameBytes) +
               ")";
    return platform::paths::isSafeComponent(last) ? "" : "an unsafe name";
}

std::string ZipArchive::flatNameForEntry(const std::string& entryName) {
    return refusalOfEntry(entryName).empty() ? splitEntryName(entryName).back() : "";
}

namespace {

// Why the current entry is refused ("" when it is taken), and its whole name.
std::string refusalOfCurrent(unzFile uz, const unz_file_info64& info, std::string* entryName) {
    // The whole name, however long (the header gives its length in 16 bits): minizip copies
    // exactly that many bytes and adds no terminator when the buffer has no room for one.
    entryName->assign(size_t(info.size_filename), '\0');
    unz_file_info64 again{};
    if (!entryName->empty() &&
        unzGetCurrentFileInfo64(uz, &again, entryName->data(), uLong(entryName->size()), nullptr, 0, nullptr, 0) != UNZ_OK)
        return "an unreadable header";
    const bool madeOnUnix = (info.version >> 8) == kHostUnix;
    const unsigned mode = unsigned(info.external_fa >> 16);
    if (madeOnUnix && (mode & S_IFMT) != 0 && (mode & S_IFMT) != S_IFREG) return "not a regular file";
    if ((info.external_fa & 0x10) != 0) return "a folder";
    std::string refusal = ZipArchive::refusalOfEntry(*entryName);
    if (!refusal.empty()) return refusal;
    // Without its inflater minizip hands out any other method's packed bytes as the entry's.
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
        return "packed with method " + std::to_string(info.compression_method) + " (only stored and deflated are read)";
    return "";
}

// Writes the current entry (opened by the caller) to dest, adding what it inflates to *total and
// failing once that passes maxTotal. The inflater stops at the entry's declared size.
bool writeCurrent(unzFile uz, const std::string& entryName, const std::string& dest, uint64_t* total, uint64_t maxTotal,
                  std::vector<char>& buf, std::string* why) {
    const std::string name = platform::paths::lastComponent(dest);
    // O_NOFOLLOW: a link planted at the destination is never followed.
    int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        unzCloseCurrentFile(uz);
        *why = "cannot write " + name;
        return false;
    }
    bool ok = true;
    for (;;) {
        int n = unzReadCurrentFile(uz, buf.data(), unsigned(buf.size()));
        if (n < 0) {
            ok = false;
            *why = "corrupt entry " + entryName;
            break;
        }
        if (n == 0) break;
        *total += uint64_t(n);
        if (*total > maxTotal) {
            ok = false;
            *why = "archive too large";
            break;
        }
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(fd, buf.data() + off, size_t(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                *why = "cannot write " + name;
                break;
            }
            off += w;
        }
        if (!ok) break;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        *why = "cannot write " + name;
    }
    // The CRC is checked when the entry is closed after a complete read.
    if (unzCloseCurrentFile(uz) != UNZ_OK && ok) {
        ok = false;
        *why = "corrupt entry " + entryName;
    }
    if (!ok) ::unlink(dest.c_str());
    return ok;
}

}  // namespace

ZipArchive::ExtractResult ZipArchive::extractFlat(const std::string& zipPath, const std::string& folder, Limits limits) {
    ExtractResult result;
    unzFile uz = unzOpen64(zipPath.c_str());
    if (!uz) {
        result.status = ExtractStatus::OpenFailed;
        result.error = "not a zip archive";
        return result;
    }
    auto fail = [&](std::string why) {
        result.status = ExtractStatus::Failed;
        result.error = std::move(why);
        unzClose(uz);
        return result;
    };

    unz_global_info64 global{};
    if (unzGetGlobalInfo64(uz, &global) != UNZ_OK) return fail("unreadable central directory");
    if (global.number_entry > limits.maxEntries) return fail("too many entries");

    uint64_t totalBytes = 0;
    std::vector<char> buf(kChunkBytes);
    int rc = unzGoToFirstFile(uz);
    if (rc == UNZ_END_OF_LIST_OF_FILE) {
        unzClose(uz);
        result.status = ExtractStatus::Ok;
        return result;
    }
    size_t seen = 0;
    while (rc == UNZ_OK) {
        if (++seen > limits.maxEntries) return fail("too many entries");
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(uz, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return fail("unreadable entry header");
        std::string entryName;
        std::string refusal = refusalOfCurrent(uz, info, &entryName);
        if (refusal == "an unreadable header") return fail("unreadable entry header");
        if (!refusal.empty()) {
            result.skipped.push_back(entryName.empty() ? std::string("(unnamed)") : entryName);
            result.skippedWhy.push_back(std::move(refusal));
            rc = unzGoToNextFile(uz);
            continue;
        }
        const std::string name = flatNameForEntry(entryName);
        if (info.uncompressed_size > limits.maxTotalBytes - totalBytes) return fail("archive too large");

        if (unzOpenCurrentFile(uz) != UNZ_OK) return fail("cannot open entry " + entryName);
        std::string why;
        if (!writeCurrent(uz, entryName, platform::paths::append(folder, name), &totalBytes, limits.maxTotalBytes, buf, &why))
            return fail(why);
        result.written.push_back(name);
        rc = unzGoToNextFile(uz);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE) return fail("unreadable central directory");
    unzClose(uz);
    result.status = ExtractStatus::Ok;
    return result;
}

// --- Reader --------------------------------------------------------------------------------------------

ZipArchive::Reader::~Reader() {
    if (zip_) unzClose(static_cast<unzFile>(zip_));
}

std::unique_ptr<ZipArchive::Reader> ZipArchive::Reader::open(const std::string& zipPath, size_t maxEntries,
                                                             ExtractStatus* status, std::string* error) {
    auto failWith = [&](ExtractStatus s, const char* why) -> std::unique_ptr<Reader> {
        if (status) *status = s;
        if (error) *error = why;
        return nullptr;
    };
    unzFile uz = unzOpen64(zipPath.c_str());
    if (!uz) return failWith(ExtractStatus::OpenFailed, "not a zip archive");
    std::unique_ptr<Reader> reader(new Reader(uz));
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(uz, &global) != UNZ_OK) return failWith(ExtractStatus::Failed, "unreadable central directory");
    if (global.number_entry > maxEntries) return failWith(ExtractStatus::Failed, "too many entries");
    int rc = unzGoToFirstFile(uz);
    size_t seen = 0;
    while (rc == UNZ_OK) {
        if (++seen > maxEntries) return failWith(ExtractStatus::Failed, "too many entries");
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(uz, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return failWith(ExtractStatus::Failed, "unreadable entry header");
        std::string entryName;
        std::string refusal = refusalOfCurrent(uz, info, &entryName);
        if (refusal == "an unreadable header") return failWith(ExtractStatus::Failed, "unreadable entry header");
        if (!refusal.empty()) {
            reader->skipped_.push_back(entryName.empty() ? std::string("(unnamed)") : entryName);
            reader->skippedWhy_.push_back(std::move(refusal));
        } else {
            unz64_file_pos pos{};
            if (unzGetFilePos64(uz, &pos) != UNZ_OK) return failWith(ExtractStatus::Failed, "unreadable central directory");
            Entry entry{flatNameForEntry(entryName), uint64_t(info.uncompressed_size)};
            auto same = std::find_if(reader->entries_.begin(), reader->entries_.end(),
                                     [&](const Entry& e) { return e.name == entry.name; });
            std::pair<uint64_t, uint64_t> at{uint64_t(pos.pos_in_zip_directory), uint64_t(pos.num_of_file)};
            if (same == reader->entries_.end()) {
                reader->entries_.push_back(std::move(entry));
                reader->positions_.push_back(at);
            } else {
                *same = std::move(entry);
                reader->positions_[size_t(same - reader->entries_.begin())] = at;
            }
        }
        rc = unzGoToNextFile(uz);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE) return failWith(ExtractStatus::Failed, "unreadable central directory");
    if (status) *status = ExtractStatus::Ok;
    return reader;
}

const ZipArchive::Reader::Entry* ZipArchive::Reader::find(const std::string& name) const {
    for (const Entry& e : entries_)
        if (e.name == name) return &e;
    return nullptr;
}

bool ZipArchive::Reader::select(const Entry& entry) {
    size_t i = size_t(&entry - entries_.data());
    if (i >= entries_.size()) return false;
    unz64_file_pos pos{};
    pos.pos_in_zip_directory = ZPOS64_T(positions_[i].first);
    pos.num_of_file = ZPOS64_T(positions_[i].second);
    unzFile uz = static_cast<unzFile>(zip_);
    return unzGoToFilePos64(uz, &pos) == UNZ_OK && unzOpenCurrentFile(uz) == UNZ_OK;
}

std::optional<std::string> ZipArchive::Reader::head(const Entry& entry, size_t bytes) {
    if (!select(entry)) return std::nullopt;
    unzFile uz = static_cast<unzFile>(zip_);
    std::string out(bytes, '\0');
    size_t got = 0;
    while (got < bytes) {
        int n = unzReadCurrentFile(uz, out.data() + got, unsigned(bytes - got));
        if (n < 0) {
            unzCloseCurrentFile(uz);
            return std::nullopt;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    unzCloseCurrentFile(uz);  // a part read: no checksum to check yet
    out.resize(got);
    return out;
}

bool ZipArchive::Reader::extract(const Entry& entry, const std::string& path, std::string* error) {
    std::string why;
    if (!select(entry)) {
        if (error) *error = "cannot open entry " + entry.name;
        return false;
    }
    std::vector<char> buf(kChunkBytes);
    uint64_t total = 0;
    if (writeCurrent(static_cast<unzFile>(zip_), entry.name, path, &total, entry.size, buf, &why)) return true;
    if (error) *error = why;
    return false;
}
