// ZipArchive: writing and reading the flat zip archives of track packages, over minizip.
//
// Writing: create() a new archive, addFile() each file under a one-component entry name
// (deflate at the default level, dated at the time of adding), then close(). An archive that
// is destroyed without a successful close() removes its half-written file, so a failed
// packing never leaves a package behind.
//
// Reading: extractFlat() unpacks an archive that comes from outside into one folder without
// ever writing outside it: entries whose names are absolute or hold a ".." step, links,
// folders and other special entries are skipped; every other entry is written directly in the
// folder under the last component of its name (refused, not cut, when longer than a file name
// may be). Caps on the entry count and on the total unpacked size (counted on the bytes actually
// inflated, not the sizes the archive claims) turn an archive bomb into a failure.
//
// Threads: one object is used by one thread at a time; extractFlat() may run on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZipArchive {
public:
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // A new, empty archive at path (an existing file there is replaced); none on failure.
    static std::unique_ptr<ZipArchive> create(const std::string& path);

    // Adds the file's contents under entryName, which must be one safe path component.
    bool addFile(const std::string& filePath, const std::string& entryName);
    // Writes the central directory and closes the file; answers whether that worked. After a
    // failed close the file is removed.
    bool close();
    const std::string& path() const { return path_; }

    struct Limits {
        size_t maxEntries = 64;                           // entries in the central directory
        uint64_t maxTotalBytes = 256ull * 1024 * 1024;   // bytes inflated over all entries
    };
    enum class ExtractStatus {
        Ok,          // every acceptable entry was written
        OpenFailed,  // not a readable zip archive
        Failed,      // an entry could not be read or written, or a cap was exceeded
    };
    struct ExtractResult {
        ExtractStatus status = ExtractStatus::Failed;
        std::vector<std::string> written;  // names written into the folder, in archive order
        std::vector<std::string> skipped;     // entry names refused (unsafe, too long, links, folders)
        std::vector<std::string> skippedWhy;  // why each of them was refused, for logs
        std::string error;                 // what went wrong, for logs
    };
    // Unpacks the archive into folder (which must exist), overwriting files of the same name.
    static ExtractResult extractFlat(const std::string& zipPath, const std::string& folder, Limits limits);
    static ExtractResult extractFlat(const std::string& zipPath, const std::string& folder) {
        return extractFlat(zipPath, folder, Limits{});
    }

    // The longest file name written (a file system's limit): a longer one is refused, not cut.
    static constexpr size_t kMaxFileNameBytes = 255;
    // The name under which an entry would be written, or "" when the entry is refused.
    static std::string flatNameForEntry(const std::string& entryName);
    // Why an entry of that name is refused ("an absolute name", ...), or "" when it is taken.
    static std::string refusalOfEntry(const std::string& entryName);

    // Reading an archive entry by entry (see above).
    class Reader {
    public:
        struct Entry {
            std::string name;    // the flat name it would be written under
            uint64_t size = 0;   // the size the archive declares: the most that is written for it
        };
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        // The archive's acceptable entries (of several of one flat name, the last); none, with
        // *status OpenFailed (not a zip archive) or Failed (unreadable, or over maxEntries).
        static std::unique_ptr<Reader> open(const std::string& zipPath, size_t maxEntries, ExtractStatus* status,
                                            std::string* error);
        const std::vector<Entry>& entries() const { return entries_; }
        const Entry* find(const std::string& name) const;
        const std::vector<std::string>& skipped() const { return skipped_; }
        const std::vector<std::string>& skippedWhy() const { return skippedWhy_; }
        // The entry's first bytes (fewer when it is shorter); none when it cannot be read.
        std::optional<std::string> head(const Entry& entry, size_t bytes);
        // Writes the entry to path (a link there is not followed); false, with nothing left at
        // path, when it cannot be read whole or written.
        bool extract(const Entry& entry, const std::string& path, std::string* error);

    private:
        explicit Reader(void* handle) : zip_(handle) {}
        bool select(const Entry& entry);
        void* zip_;  // unzFile
        std::vector<Entry> entries_;
        std::vector<std::pair<uint64_t, uint64_t>> positions_;  // of entries_, in the archive
        std::vector<std::string> skipped_, skippedWhy_;
    };

private:
    ZipArchive(void* handle, std::string path) : zip_(handle), path_(std::move(path)) {}
    void* zip_;  // zipFile
    std::string path_;
};
