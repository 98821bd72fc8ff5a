/*
 * Works out where the program's folders lie, splits and joins path strings, and does file work on
 * POSIX calls. The folder paths are resolved on first use and kept under one mutex, while a
 * separate flag stops the documents folder from being made again once it is claimed. The functions
 * that replace a file's contents all end in writeByRename, which fills a temporary neighbour and
 * renames it over the target, so a reader sees the old bytes or the new ones. Failures come back
 * as nullopt, false or an empty string, and the writers can also give a message through *error.
 */
#include "platform/foundation/Files.h"

#include <dirent.h>
#include <limits.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/Parallel.h"

namespace fs = std::filesystem;

namespace platform {

namespace {
// Guards the two strings below. An empty string means "not resolved yet", so setting an empty path
// makes the next call work it out from the environment again.
std::mutex gPathsMutex;
std::string gDocuments;
std::string gResources;

std::string homeFolder() {
    const char* h = std::getenv("HOME");
    return h && *h ? h : "/tmp";
}

std::string executableFolder() {
    char buf[4096];
    // readlink() adds no terminating zero, so one byte of buf is held back for the one written
    // below.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    return paths::deletingLastComponent(buf);
}
}  // namespace

namespace paths {

// An explicitly set path comes first, then QUORVANE_DOCUMENTS, then XDG_DATA_HOME, then HOME; an
// empty variable counts as unset. With only HOME=/home/u the answer is
// /home/u/.local/share/quorvane/Documents. Nothing is created here.
std::string documentsFolderPath() {
    std::string path;
    {
        std::lock_guard lock(gPathsMutex);
        path = gDocuments;
    }
    if (path.empty()) {
        if (const char* env = std::getenv("QUORVANE_DOCUMENTS"); env && *env) {
            path = env;
        } else {
            const char* xdg = std::getenv("XDG_DATA_HOME");
            std::string base = xdg && *xdg ? xdg : homeFolder() + "/.local/share";
            path = base + "/quorvane/Documents";
        }
        std::lock_guard lock(gPathsMutex);
        // The lock was let go while the environment was read, so another thread may have stored a
        // path since. That one wins, and all callers agree on one folder.
        if (gDocuments.empty()) gDocuments = path;
        path = gDocuments;
    }
    return path;
}

namespace {
std::atomic<bool> gDocumentsClaimed{false};
}  // namespace

void setDocumentsFolderClaimed() { gDocumentsClaimed.store(true); }

std::string documentsFolder() {
    std::string path = documentsFolderPath();
    // A missing folder is made private to this user; an existing one, or anything else that is
    // there, is left as it is (claimDocumentsFolder refuses a path that is not a folder). Once
    // claimed, a folder the user removed stays removed: the saves refuse then.
    struct stat st {};
    // Only ENOENT leads to a folder being made. A dangling link gives ENOENT too, but mkdir() then
    // meets the link's own name, fails with EEXIST and leaves it alone.
    if (!gDocumentsClaimed.load() && ::stat(path.c_str(), &st) != 0 && errno == ENOENT)
        files::createDirectory(path, true, 0700);
    return path;
}

// Does not touch the claimed flag: a path set after the claim is returned by documentsFolder() but
// not created there.
void setDocumentsFolder(std::string path) {
    std::lock_guard lock(gPathsMutex);
    gDocuments = std::move(path);
}

// For user id 1000 without TMPDIR this gives /tmp/quorvane-1000. Callers must expect "" when the
// folder cannot be made or is refused.
std::string tempBase() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvane-" + std::to_string(getuid());
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return "";
    struct stat st {};
    // lstat(), not stat(): a link under this name must show up as a link and fail the folder test
    // below, not be followed to where it points.
    if (::lstat(base.c_str(), &st) != 0) return "";
    // Refuse a folder that someone else made or can write into: its contents could be swapped.
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 0077) != 0) {
        log(LogLevel::Error, "temporary base %s is not a private folder of this user", base.c_str());
        return "";
    }
    return base;
}

// The first answer is kept, so later changes to the environment have no effect until
// setResourcesFolder() is called.
std::string resourcesFolder() {
    std::lock_guard lock(gPathsMutex);
    if (gResources.empty()) {
        if (const char* env = std::getenv("QUORVANE_RESOURCES"); env && *env)
            gResources = env;
        else
            gResources = executableFolder() + "/resources";
    }
    return gResources;
}

void setResourcesFolder(std::string path) {
    std::lock_guard lock(gPathsMutex);
    gResources = std::move(path);
}

std::string resourcePath(std::string_view name) {
    std::string p = append(resourcesFolder(), name);
    return files::exists(p) ? p : "";
}

// Joins with exactly one slash: "/a/b//" and "/c" give "/a/b/c", "/" and "c" give "/c". An empty
// base returns the component untouched, leading slash included; an empty component returns the
// base without trailing slashes.
std::string append(std::string_view base, std::string_view component) {
    if (base.empty()) return std::string(component);
    std::string out(base);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    while (!component.empty() && component.front() == '/') component.remove_prefix(1);
    if (component.empty()) return out;
    if (out != "/") out += '/';
    out += component;
    return out;
}

// Trailing slashes are ignored: "/a/b/" gives "b". The root stays "/", since the substring after
// its only slash would be empty.
std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto pos = path.rfind('/');
    if (pos == std::string_view::npos || path == "/") return std::string(path);
    return std::string(path.substr(pos + 1));
}

// "/a/b/" gives "/a", "/a" gives "/", and "a" gives "". The root is its own parent, so a loop or
// recursion that climbs with this must stop when the path no longer changes, as createDirectory()
// does.
std::string deletingLastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto pos = path.rfind('/');
    if (pos == std::string_view::npos) return "";
    if (pos == 0) return "/";
    return std::string(path.substr(0, pos));
}

std::string extension(std::string_view path) {
    std::string last = lastComponent(path);
    auto dot = last.rfind('.');
    // A dot in first place marks a hidden file, not an extension: ".profile" has none, while
    // "a.tar.gz" has "gz".
    if (dot == std::string::npos || dot == 0) return "";
    return last.substr(dot + 1);
}

std::string deletingExtension(std::string_view path) {
    std::string ext = extension(path);
    if (ext.empty()) return std::string(path);
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // The extra 1 is the dot: "song.mp3" keeps 8 - 3 - 1 = 4 characters, "song". A name ending in
    // a bare dot has an empty extension and was returned unchanged above.
    return p.substr(0, p.size() - ext.size() - 1);
}

bool isSafeComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

// Keeps what follows the last slash of either kind, so "C:\Music\a.mp3" gives "a.mp3". A name that
// ends in a slash, or holds a control character, gives "".
std::string plainFileName(std::string_view name) {
    if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (!isSafeComponent(name)) return "";
    // Read as unsigned: where char is signed, the bytes of a UTF-8 letter would be negative,
    // compare below 0x20 and have the name refused.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return "";
    return std::string(name);
}

}  // namespace paths

namespace files {

std::optional<Data> read(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    Data out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    // fread() returns 0 both at the end and on an error; ferror() tells them apart, so a partly
    // read file is not passed off as whole.
    bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) return std::nullopt;
    return out;
}

namespace {
// The file open for reading when it is a regular file of at most maxBytes (its size in *size);
// -1 otherwise. Non-blocking so that opening a FIFO without a writer returns at once; fstat then
// refuses it.
int openBounded(const std::string& path, size_t maxBytes, size_t* size) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > maxBytes) {
        ::close(fd);
        return -1;
    }
    *size = size_t(st.st_size);
    return fd;
}
}  // namespace

std::optional<Data> readBounded(const std::string& path, size_t maxBytes) {
    size_t size = 0;
    int fd = openBounded(path, maxBytes, &size);
    if (fd < 0) return std::nullopt;
    Data out;
    out.reserve(size);
    uint8_t buf[65536];
    bool refused = false;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        // n < 0 is tested before the cast, which would turn -1 into a huge size. out never grows
        // beyond maxBytes, so the subtraction cannot wrap.
        if (n < 0 || size_t(n) > maxBytes - out.size()) {  // unreadable, or grown past the limit
            refused = true;
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    if (refused) return std::nullopt;
    return out;
}

// Reads a large file in parallel pieces into one block, then checks that the file kept the size it
// had when opened. A file that shrank, grew or failed in any piece gives nullopt.
std::optional<FileBytes> readBoundedAtOnce(const std::string& path, size_t maxBytes) {
    FileBytes out;
    int fd = openBounded(path, maxBytes, &out.size);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Table memory: mapped on its own, handed back whole when the read is let go.
    size_t room = std::max<size_t>(out.size, 1);
    out.bytes = std::unique_ptr<uint8_t[], FileBytesRelease>(static_cast<uint8_t*>(TableMemory::allocate(room)),
                                                              FileBytesRelease{room});
    // Reads [from, to) of the file; false when it ends early or cannot be read.
    auto readRange = [&out, fd](size_t from, size_t to) {
        while (from < to) {
            // pread() takes its own offset and leaves the descriptor's position alone, so the
            // threads can share fd. A result of 0 before the range is full means the file was cut
            // short meanwhile.
            ssize_t n = ::pread(fd, out.bytes.get() + from, to - from, off_t(from));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            from += size_t(n);
        }
        return true;
    };
    constexpr size_t kPerThread = size_t(4) << 20;  // smaller files are read on this thread alone
    // 10 MiB gives 2 pieces of 5 MiB; 3 MiB gives 0, raised to 1. std::clamp needs its upper bound
    // to be no lower than its lower one, so the processor count and thread limit must be at least
    // 1.
    size_t pieces = std::clamp<size_t>(out.size / kPerThread, 1, std::min(usableProcessors(), kMostParallelThreads));
    // Chars rather than bools: vector<bool> packs neighbours into one byte, and threads setting
    // their own flags would then race.
    std::vector<char> ok(pieces, 0);
    std::vector<std::thread> threads;
    // Room is taken before the first thread starts. A failed reallocation later would unwind past
    // running threads, and destroying a joinable std::thread ends the program.
    threads.reserve(pieces);
    auto readPiece = [&](size_t k) { ok[k] = readRange(out.size * k / pieces, out.size * (k + 1) / pieces); };
    for (size_t k = 1; k < pieces; ++k) {
        try {
            threads.emplace_back(readPiece, k);
        } catch (const std::system_error&) {
            readPiece(k);  // no thread to be had: read here
        }
    }
    readPiece(0);
    // The threads use out, ok and fd by reference, so they must all be joined before the flags are
    // read or the function returns.
    for (auto& t : threads) t.join();
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return std::nullopt;
    // Grown meanwhile: what was read is not the whole file.
    char more;
    ssize_t extra;
    do {
        // Asks for one byte just past the expected end: 0 means the size still holds, 1 means the
        // file grew, and an error counts as a refusal too.
        extra = ::pread(fd, &more, 1, off_t(out.size));
    } while (extra < 0 && errno == EINTR);
    if (extra != 0) return std::nullopt;
    return out;
}

std::optional<std::string> readText(const std::string& path) {
    auto d = read(path);
    if (!d) return std::nullopt;
    return std::string(d->begin(), d->end());
}

namespace {
// The shared way to replace a file. fill hands the contents to put in as many pieces as it likes;
// the target is touched only by the final rename, and each failure before that removes the
// temporary file. If path is itself a link, the rename replaces the link; writeTarget() finds the
// file behind it.
bool writeByRename(const std::string& path, const std::function<bool(const PieceSink&)>& fill, mode_t mode,
                   bool sync, std::string* error) {
    // Placed beside the target because rename() cannot cross file systems. O_EXCL below makes a
    // clash of names fail instead of writing into another writer's file.
    std::string tmp = path + ".tmp-" + newUuid().substr(0, 8);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    int failure = 0;
    // The first write error sticks: later calls write nothing and answer false. So the save fails
    // even if fill ignores the answer and returns true.
    const PieceSink put = [fd, &failure](const void* bytes, size_t size) {
        const char* p = static_cast<const char*>(bytes);
        size_t left = size;
        while (left > 0 && !failure) {
            ssize_t w = ::write(fd, p, left);
            if (w < 0) {
                if (errno == EINTR) continue;
                failure = errno;
                break;
            }
            p += w;
            left -= size_t(w);
        }
        return !failure;
    };
    bool filled = false;
    try {
        filled = fill(put);
    } catch (...) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    // fill gave up without a write error, so there is no errno to report; ECANCELED stands in and
    // blocks the rename.
    if (!filled && !failure) failure = ECANCELED;
    // The bytes are flushed before the rename; otherwise a power cut could leave the new name
    // pointing at contents that never reached the disk.
    if (!failure && sync && ::fsync(fd) != 0) failure = errno;
    // open() narrows the mode by the umask (0666 under 022 becomes 0644); fchmod() sets it
    // exactly. From here on each step keeps the earliest failure, as that is the one worth
    // reporting.
    if (::fchmod(fd, mode) != 0 && !failure) failure = errno;
    // close() can report a delayed write error, so it comes before the rename and counts as a
    // failure.
    if (::close(fd) != 0 && !failure) failure = errno;
    if (!failure && ::rename(tmp.c_str(), path.c_str()) != 0) failure = errno;
    if (failure) {
        ::unlink(tmp.c_str());
        if (error) *error = std::strerror(failure);
        return false;
    }
    return true;
}

bool writeByRename(const std::string& path, const void* bytes, size_t size, mode_t mode, bool sync,
                   std::string* error) {
    return writeByRename(path, [bytes, size](const PieceSink& put) { return put(bytes, size); }, mode, sync, error);
}
}  // namespace

bool writeAtomically(const std::string& path, const void* bytes, size_t size, mode_t mode, std::string* error) {
    return writeByRename(path, bytes, size, mode, true, error);
}

// Leaves out the fsync() that writeAtomically() does: cheaper, and other processes still see a
// whole file, but a power cut soon afterwards may lose the new contents.
bool writeReplacing(const std::string& path, const void* bytes, size_t size, mode_t mode, std::string* error) {
    return writeByRename(path, bytes, size, mode, false, error);
}

bool writeReplacingInPieces(const std::string& path, const std::function<bool(const PieceSink& put)>& fill,
                            mode_t mode, std::string* error) {
    return writeByRename(path, fill, mode, false, error);
}

bool writeAtomicallyInPieces(const std::string& path, const std::function<bool(const PieceSink& put)>& fill,
                             mode_t mode, std::string* error) {
    return writeByRename(path, fill, mode, true, error);
}

bool copyAtomically(const std::string& from, const std::string& path, mode_t mode, std::string* error) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = "it is not a regular file";
        ::close(in);
        return false;
    }
    // An error in reading the source would reach the caller only as ECANCELED, so its errno is
    // kept here and replaces that message at the end.
    int readFailure = 0;
    bool written = writeByRename(
        path,
        [in, &readFailure](const PieceSink& put) {
            std::vector<char> buffer(size_t(1) << 20);
            for (;;) {
                ssize_t n = ::read(in, buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    readFailure = errno;
                    return false;
                }
                if (n == 0) return true;
                if (!put(buffer.data(), size_t(n))) return false;
            }
        },
        mode, true, error);
    ::close(in);
    if (!written && readFailure && error) *error = std::strerror(readFailure);
    return written;
}

// Follows links by hand to the name a rename-based write should replace, so that the link itself
// survives. The final name need not exist: when lstat() fails, the name reached so far is the
// answer.
std::string writeTarget(const std::string& path, std::string* error) {
    constexpr int kMostLinks = 40;  // as the kernel follows
    std::string at = path;
    for (int links = 0; links <= kMostLinks; ++links) {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        if (links == kMostLinks) break;
        std::vector<char> buffer(PATH_MAX + 1);
        ssize_t n = ::readlink(at.c_str(), buffer.data(), buffer.size());
        // readlink() cuts a long target without saying so, so a completely filled buffer is
        // treated as too long.
        if (n <= 0 || size_t(n) >= buffer.size()) {
            if (error) *error = std::strerror(n < 0 ? errno : n == 0 ? ENOENT : ENAMETOOLONG);
            return "";
        }
        std::string to(buffer.data(), size_t(n));
        // A relative target counts from the folder that holds the link: "/a/l" pointing to
        // "../b/f" becomes "/a/../b/f".
        at = to.front() == '/' ? to : paths::append(paths::deletingLastComponent(at), to);
    }
    if (error) *error = std::strerror(ELOOP);
    return "";
}

bool isWriteProtected(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // The mode is tested as well as access(), because access() lets root write even a file with no
    // write bit set. A path that cannot be examined is not called protected.
    return (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
}

bool isReadDenied(const std::string& path) {
    // Non-blocking: a FIFO under the name must not hold the caller up.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EACCES || errno == EPERM;
}

namespace {
// An exclusive bound: the loops below run from 1 to 999.
constexpr int kMostKeptAside = 1000;

// The n-th name a copy of the file at path is kept aside under: "<path>.corrupt", then
// "<path>.corrupt.2" ...
std::string keptAsideName(const std::string& path, int n) {
    return path + ".corrupt" + (n == 1 ? std::string() : "." + std::to_string(n));
}

// Tries the kept-aside names in turn; place(candidate) answers 0 when it put the file there,
// EEXIST when the name is taken, another errno when it cannot.
std::string placeAside(const std::string& path, const std::function<int(const std::string&)>& place) {
    for (int n = 1; n < kMostKeptAside; ++n) {
        std::string candidate = keptAsideName(path, n);
        int r = place(candidate);
        if (r == 0) return candidate;
        if (r != EEXIST) return "";
    }
    return "";
}
}  // namespace

std::string keepCopyAside(const std::string& path) {
    // Read whole before a name is sought, since the bytes are needed both for the copy and for
    // comparing with copies kept earlier.
    auto bytes = read(path);
    if (!bytes) return "";
    return placeAside(path, [&](const std::string& candidate) {
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // A copy that holds these very bytes is kept already (the same damage found again, or a
        // kept copy put back by the user): one copy is enough.
        if (fd < 0 && errno == EEXIST && isRegularFile(candidate) && read(candidate) == bytes) return 0;
        if (fd < 0) return errno;
        size_t done = 0;
        int failure = 0;
        while (done < bytes->size()) {
            ssize_t w = ::write(fd, bytes->data() + done, bytes->size() - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                failure = errno;
                break;
            }
            done += size_t(w);
        }
        if (!failure && ::fsync(fd) != 0) failure = errno;
        ::close(fd);
        if (failure) {
            ::unlink(candidate.c_str());
            // EEXIST would tell placeAside() that the name is taken and send it on to the next
            // one, so a write failure must never carry that value.
            return failure == EEXIST ? EIO : failure;
        }
        return 0;
    });
}

// Relies on the names being filled without gaps: with ".corrupt" and ".corrupt.3" present but no
// ".corrupt.2", the answer is ".corrupt".
std::string newestKeptAside(const std::string& path) {
    std::string newest;
    for (int n = 1; n < kMostKeptAside; ++n) {
        std::string candidate = keptAsideName(path, n);
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0) break;
        newest = candidate;
    }
    return newest;
}

// Gives the file its new name first and drops the old one afterwards, so it has a name throughout.
// Hard links to folders are refused by the kernel, in which case the answer is "".
std::string moveAside(const std::string& path) {
    return placeAside(path, [&](const std::string& candidate) {
        // link() never replaces an existing name, unlike rename().
        if (::link(path.c_str(), candidate.c_str()) != 0) return errno;
        ::unlink(path.c_str());
        return 0;
    });
}

// Follows links, so a dangling link does not exist by this test, although its name is taken.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The writer's half of isBeingWritten(). The lock goes with the open file, so it lasts until fd
// and its duplicates are closed or it is unlocked; the call never waits for another holder.
bool holdWritingLock(int fd) { return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// Three answers: the current path, an empty string when the file has been deleted and has no name
// left, and nullopt when the path cannot be told.
std::optional<std::string> pathOfOpenFile(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    // Tested first because for a deleted file the kernel's link still gives the old path, with "
    // (deleted)" added.
    if (st.st_nlink == 0) return std::string();
    // The kernel keeps the name of each open file up to date through renames of it and of the
    // folders above it.
    char link[PATH_MAX + 1] = {};
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, PATH_MAX);
    // Pipes and sockets have link texts such as "pipe:[123]", which are not paths.
    if (n <= 0 || link[0] != '/') return std::nullopt;
    return std::string(link, size_t(n));
}

bool isBeingWritten(const std::string& path) {
    // Non-blocking: a FIFO under an audio name must not hold the caller up.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    // The lock belongs to the writer's own open file, so taking and dropping a shared one on this
    // descriptor never disturbs it, even in the writer's process.
    bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

std::optional<uint64_t> size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return uint64_t(st.st_size);
}

// With intermediate, missing parents are made first, from the top down and with the same mode. The
// parent's result is not looked at, because the mkdir() below fails by itself if the parent is
// missing.
bool createDirectory(const std::string& path, bool intermediate, mode_t mode) {
    if (isDirectory(path)) return true;
    if (intermediate) {
        std::string parent = paths::deletingLastComponent(path);
        if (!parent.empty() && parent != path && !isDirectory(parent)) createDirectory(parent, true, mode);
    }
    // EEXIST is accepted because another process may have made the folder since the check above;
    // the last test still refuses a file under that name.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
    return isDirectory(path);
}

bool remove(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    struct stat st {};
    // Success means that nothing is left at the name, so a path that was never there counts as
    // removed. lstat() also notices a remaining dangling link.
    return ::lstat(path.c_str(), &st) != 0;
}

bool move(const std::string& from, const std::string& to) {
    struct stat st {};
    // rename() would silently replace an existing file, so a taken name is refused first, even if
    // it is only a dangling link.
    if (::lstat(to.c_str(), &st) == 0) return false;
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    // The two paths lie on different file systems, where rename() cannot work. If the copy
    // succeeds but the original cannot be removed, the answer is false and both remain.
    if (!copy(from, to)) return false;
    return remove(from);
}

bool copy(const std::string& from, const std::string& to) {
    std::error_code ec;
    // No overwrite option is given, so a file already at the target is an error.
    fs::copy(from, to, fs::copy_options::recursive, ec);
    return !ec;
}

std::optional<std::vector<std::string>> list(const std::string& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return std::nullopt;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        names.push_back(std::move(n));
    }
    ::closedir(d);
    // readdir() promises no order. The sort is by byte value, so "B" comes before "a".
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<uint64_t> freeSpace(const std::string& path) {
    struct statvfs sv {};
    if (::statvfs(path.c_str(), &sv) != 0) return std::nullopt;
    // f_bavail leaves out the blocks reserved for root and counts in units of f_frsize: 1000
    // blocks of 4096 bytes give 4,096,000.
    return uint64_t(sv.f_bavail) * uint64_t(sv.f_frsize);
}

std::optional<Date> modificationDate(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Date::fromUnixTime(double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9);
}

}  // namespace files

std::string newUuid() {
    // One generator per thread, seeded once from the system's random source, so no lock is needed
    // and threads do not share a sequence.
    static thread_local std::mt19937_64 rng([] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }());
    uint8_t b[16];
    for (int i = 0; i < 16; i += 8) {
        uint64_t r = rng();
        for (int j = 0; j < 8; ++j) b[i + j] = uint8_t(r >> (8 * j));
    }
    // Only the upper bits change: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF on the next line.
    b[6] = (b[6] & 0x0F) | 0x40;  // version 4
    b[8] = (b[8] & 0x3F) | 0x80;  // variant 1
    // 8-4-4-4-12 upper-case hex digits, written by hand: a formatted print per UUID showed in
    // the profile of a large library's start.
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The dashes are there from the start; the loop skips over positions 8, 13, 18 and 23 and
    // overwrites the rest.
    std::string out(36, '-');
    size_t at = 0;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++at;
        out[at++] = kHex[b[i] >> 4];
        out[at++] = kHex[b[i] & 0x0F];
    }
    return out;
}

}  // namespace platform
