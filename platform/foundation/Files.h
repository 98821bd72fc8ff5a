// Files and folders: the application's folders, atomic writes and small file-system helpers.
//
// Folders:
//  - documents: set by the application from --documents, else $QUORVANE_DOCUMENTS, else
//    $XDG_DATA_HOME/quorvane/Documents (~/.local/share/quorvane/Documents). A missing folder is
//    created 0700 (with any missing parents); the mode of an existing one is never changed.
//  - temporary base: a per-user folder "$TMPDIR/quorvane-<uid>" created 0700; an existing one
//    that another user owns or others can write to is refused (answers "").
//  - resources: the built-in resources (Info.plist, images, sounds); $QUORVANE_RESOURCES, else set
//    by the application, else "<executable dir>/resources".
//
// Every call answers a status instead of throwing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/LargeTables.h"
#include "platform/foundation/Value.h"

namespace platform {

namespace paths {
// The documents folder, made (0700) when it is missing, unless this process has claimed it
// already (DocumentsFolder.h): a claimed folder that went is not made again.
std::string documentsFolder();
// Called by claimDocumentsFolder once the folder is this process's.
void setDocumentsFolderClaimed();
// The documents folder's path only: neither checked nor made. For building the paths of many
// files at once (a large library's records), where documentsFolder()'s check costs a stat each.
std::string documentsFolderPath();
void setDocumentsFolder(std::string path);
std::string tempBase();
std::string resourcesFolder();
void setResourcesFolder(std::string path);
// Resolves a resource by name ("Info.plist", "tracks/foo.m4a"); "" when absent.
std::string resourcePath(std::string_view name);

// Path text helpers (like the platform's string path operations).
std::string append(std::string_view base, std::string_view component);
std::string lastComponent(std::string_view path);
std::string deletingLastComponent(std::string_view path);
// Extension without the dot ("" when none); the dot must be in the last component.
std::string extension(std::string_view path);
std::string deletingExtension(std::string_view path);
// A name that is one safe path component: not empty, not "." or "..", no '/', '\\' or NUL.
bool isSafeComponent(std::string_view name);
// The plain file name a name from elsewhere (a peer, a stored record) stands for: its last
// component after either separator, when that is a safe component without control characters;
// "" otherwise.
std::string plainFileName(std::string_view name);
}  // namespace paths

namespace files {
std::optional<Data> read(const std::string& path);
std::optional<std::string> readText(const std::string& path);
// For files that others may have put there: only a regular file (a FIFO or a device is refused
// without blocking) of at most maxBytes; nullopt otherwise, or when it cannot be read. A file that
// grows past maxBytes while it is read is refused too, so memory stays bounded.
std::optional<Data> readBounded(const std::string& path, size_t maxBytes);
// The same file read the same way into memory made for it, without filling that first: a large
// file in pieces on several threads at once (copying it, and touching its memory the first time,
// is most of the time a large file's read takes). A file that changes size while it is read is
// refused.
struct FileBytesRelease {
    size_t size = 0;
    void operator()(uint8_t* p) const { TableMemory::release(p, size); }
};
struct FileBytes {
    std::unique_ptr<uint8_t[], FileBytesRelease> bytes;
    size_t size = 0;
};
std::optional<FileBytes> readBoundedAtOnce(const std::string& path, size_t maxBytes);
// Writes to a temporary file in the same folder, syncs it and renames it over the target. On
// failure nothing is left behind and *error (when given) says why ("No space left on device").
bool writeAtomically(const std::string& path, const void* bytes, size_t size, mode_t mode = 0644,
                     std::string* error = nullptr);
inline bool writeAtomically(const std::string& path, const Data& d, mode_t mode = 0644, std::string* error = nullptr) {
    return writeAtomically(path, d.data(), d.size(), mode, error);
}
inline bool writeAtomically(const std::string& path, std::string_view s, mode_t mode = 0644,
                            std::string* error = nullptr) {
    return writeAtomically(path, s.data(), s.size(), mode, error);
}
// The same without waiting for the disk: readers see the old file or the whole new one, but after
// a power cut the file may be empty or short. Only for files a reader checks and can make again
// (a cache of another file's contents).
bool writeReplacing(const std::string& path, const void* bytes, size_t size, mode_t mode = 0644,
                    std::string* error = nullptr);
inline bool writeReplacing(const std::string& path, const Data& d, mode_t mode = 0644, std::string* error = nullptr) {
    return writeReplacing(path, d.data(), d.size(), mode, error);
}
// The same, the bytes made piece by piece (a large file from a small buffer): fill calls put for
// each piece in order; put answers false once a write has failed, and fill answers false to give
// up. Nothing is left behind unless fill answered true and every piece was written.
using PieceSink = std::function<bool(const void* bytes, size_t size)>;
bool writeReplacingInPieces(const std::string& path, const std::function<bool(const PieceSink& put)>& fill,
                            mode_t mode = 0644, std::string* error = nullptr);
// As writeAtomically, the bytes made piece by piece as writeReplacingInPieces makes them.
bool writeAtomicallyInPieces(const std::string& path, const std::function<bool(const PieceSink& put)>& fill,
                             mode_t mode = 0644, std::string* error = nullptr);
// Copies the file at from to path as writeAtomically writes: into a temporary file in path's
// folder, synced, then renamed over path. Only a regular file is read. On failure path is as it
// was, nothing is left behind and *error (when given) says why.
bool copyAtomically(const std::string& from, const std::string& path, mode_t mode = 0644, std::string* error = nullptr);
// The file a write to path replaces: path itself, or, when path is a symbolic link (or a chain of
// them), the name the last link points to, which may not exist yet. A write made there (atomic:
// its temporary file in the target's folder) keeps the links, where one made at path would put a
// regular file in place of the first link and leave its target as it was. "" (and *error) for a
// chain that loops or is too long to follow, or a link that cannot be read.
std::string writeTarget(const std::string& path, std::string* error = nullptr);
// True when a file exists at path and the user has made it read-only (no write permission bit
// set, or no write access for this process). A rename would still replace such a file, so
// writers of the user's files ask first.
bool isWriteProtected(const std::string& path);
// True when something is at path that this process may not open for reading (the user took the
// read permission away from it or from its folder): the user's doing, not damage to repair.
bool isReadDenied(const std::string& path);
// Keeps a byte-equal copy of the file at path under "<path>.corrupt", or "<path>.corrupt.2",
// ".3" ... when that name is taken: an earlier copy is never overwritten, and a copy that holds
// the same bytes already is the one answered (no second copy is made). Answers the copy's path,
// or "" when no copy could be made.
std::string keepCopyAside(const std::string& path);
// The same, moving the file itself aside instead of copying it.
std::string moveAside(const std::string& path);
// The copy of the file at path that keepCopyAside or moveAside made last (the last of their names
// in turn that is taken), or "" when none is there.
std::string newestKeptAside(const std::string& path);
bool exists(const std::string& path);
bool isDirectory(const std::string& path);
bool isRegularFile(const std::string& path);
// A file still being written: its writer (a recording, in this process or another) holds the
// file's writing lock from its creation to its close. Whoever would move, remove or take in such a
// file passes it over until the writer is done. holdWritingLock takes the lock on the writer's open
// descriptor (released when that descriptor is closed); answers whether it holds it.
bool holdWritingLock(int fd);
bool isBeingWritten(const std::string& path);
// Where the file open on fd is now: its path (it or a folder above it may have been moved or
// renamed since it was opened), "" when it has no name left (removed while open: its contents go
// when it is closed), nullopt when the system cannot say.
std::optional<std::string> pathOfOpenFile(int fd);
std::optional<uint64_t> size(const std::string& path);
// Creates a folder (and its parents when asked); true when it exists afterwards.
bool createDirectory(const std::string& path, bool intermediate = true, mode_t mode = 0755);
// Removes a file or a folder with everything in it; true when gone afterwards.
bool remove(const std::string& path);
// Renames (or copies and deletes across file systems); fails when the target exists.
bool move(const std::string& from, const std::string& to);
bool copy(const std::string& from, const std::string& to);
// Names directly inside a folder, sorted; nullopt when it cannot be listed.
std::optional<std::vector<std::string>> list(const std::string& folder);
// Free bytes of the file system holding path; nullopt when unknown.
std::optional<uint64_t> freeSpace(const std::string& path);
// Modification time as a Date.
std::optional<Date> modificationDate(const std::string& path);
}  // namespace files

// A new random UUID in upper-case 8-4-4-4-12 form.
std::string newUuid();

}  // namespace platform
