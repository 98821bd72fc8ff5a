/*
 * Keeps a service directory as a folder of small JSON files, one for each published service, so
 * that processes sharing the folder can find each other. Publishing writes a record carrying the
 * process id and removes it when the operation stops; browsing and resolving reread the folder on
 * a repeating timer. All three see the folder through liveRecords(), which leaves out records
 * whose process has gone. Each call returns an operation object that its callbacks hold only
 * weakly, so stopping or dropping it silences them. Results are delivered through the run loop of
 * the calling thread, which must therefore be served.
 */
#include "platform/net/LoopbackServiceRegistry.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <map>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/RunLoop.h"

namespace platform {

namespace {

constexpr size_t kMaxRecordBytes = 64 * 1024;

// A record's file name: its name and type with everything but letters, digits, "-", "_" and
// the blank escaped, so that no name can leave the folder or hide as a dot file.
std::string fileNamePart(const std::string& s) {
    // The percent sign is not kept either, so different names cannot end up as the same string:
    // "a%" becomes "a%25", while "a%25" becomes "a%2525".
    static constexpr auto keep = PercentEncodingSet::alphanumerics().plus("-_ ");
    return percentEncode(s, keep);
}

// Signal 0 delivers nothing and only asks whether the process exists. A refusal for lack of
// permission still proves that it does, so only ESRCH counts as gone. A pid of 0 or less means the
// record named none; it counts as alive, and must not reach kill(), which would take it for a
// process group.
bool processAlive(long pid) {
    if (pid <= 0) return true;
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}


// One registry operation: a run-loop timer of the starting thread and a stop flag.
class LoopbackOperation : public ServiceOperation {
public:
    // Dropping the last reference ends the operation as stop() does, so a published record lasts
    // only while its owner keeps the object.
    ~LoopbackOperation() override { stop(); }
    // May be called repeatedly, also from inside a handler. The flag is set first because queued
    // callbacks test it, and onStop_ is emptied before it is called, so the cleanup runs once.
    void stop() override {
        stopped_ = true;
        if (timer_) timer_->invalidate();
        timer_.reset();
        if (onStop_) {
            auto f = std::move(onStop_);
            onStop_ = nullptr;
            f();
        }
    }
    bool stopped() const { return stopped_; }
    // Empty for a publication, and for a browse or resolve until its first pass has run.
    TimerPtr timer_;
    // Set by publish() only once the record file is in place, so a failed publication has nothing
    // to remove.
    std::function<void()> onStop_;

private:
    bool stopped_ = false;
};

NetError registryError(int code, const std::string& text) { return NetError{kServiceDirectoryErrorDomain, code, text}; }

}  // namespace

LoopbackServiceRegistry::LoopbackServiceRegistry(std::string folder) : folder_(std::move(folder)) {}

// Type and domain are written in normalised form. A pid of 0 or less is left out, which
// parseRecord() reads back as 0.
std::string LoopbackServiceRegistry::formatRecord(const ServiceRecord& r, long pid) {
    Value txt = Value::dict();
    for (auto& [k, v] : r.txt) txt.set(k, Value(v));
    Value root = Value::dict();
    root.set("name", Value(r.name));
    root.set("type", Value(normaliseServiceType(r.type)));
    root.set("domain", Value(normaliseServiceDomain(r.domain)));
    root.set("host", Value(r.host.empty() ? "127.0.0.1" : r.host));
    root.set("port", Value(int(r.port)));
    root.set("txt", std::move(txt));
    if (pid > 0) root.set("pid", Value(pid));
    return json::write(root) + "\n";
}

// Gives nothing when the text is not a JSON object, when name or type is missing or empty, or when
// the port is unusable. Domain and host have fallbacks, and txt entries that are not strings are
// dropped without spoiling the record.
std::optional<ServiceRecord> LoopbackServiceRegistry::parseRecord(const std::string& text, long* pid) {
    auto parsed = json::parse(text);
    if (!parsed.value || !parsed.value->isDict()) return std::nullopt;
    const Value& root = *parsed.value;
    // A missing or null field takes the fallback; a field of another kind spoils the record.
    auto str = [&](const char* key, std::string& out, bool required, const char* fallback) {
        const Value* v = root.get(key);
        if (!v || v->isNull()) {
            out = fallback;
            return !required;
        }
        if (!v->isString()) return false;
        out = *v->asString();
        return true;
    };
    auto isNumber = [](const Value* v) { return v && (v->isInt() || v->isReal()); };
    ServiceRecord r;
    if (!str("name", r.name, true, "") || r.name.empty()) return std::nullopt;
    if (!str("type", r.type, true, "") || r.type.empty()) return std::nullopt;
    if (!str("domain", r.domain, false, "local.")) return std::nullopt;
    if (!str("host", r.host, false, "127.0.0.1")) return std::nullopt;
    r.type = normaliseServiceType(r.type);
    r.domain = normaliseServiceDomain(r.domain);
    const Value* port = root.get("port");
    if (!isNumber(port)) return std::nullopt;
    double portNumber = *port->asReal();
    // The range is tested first because casting a double too large for int is undefined. The last
    // test refuses fractions: 80.5 is cut to 80 and differs, while 8080.0 passes.
    if (portNumber < 1 || portNumber > 65535 || portNumber != double(int(portNumber))) return std::nullopt;
    r.port = uint16_t(portNumber);
    if (const Value* txt = root.get("txt"); txt && txt->isDict())
        for (auto& [k, v] : *txt->asDict())
            if (v.isString()) r.txt[k] = *v.asString();
    if (pid) {
        const Value* p = root.get("pid");
        *pid = isNumber(p) ? long(*p->asInt()) : 0;
    }
    return r;
}

// Makes only the last level of the path, so the parent must exist. EEXIST is accepted because
// another process may make the folder between the two calls.
bool LoopbackServiceRegistry::ensureFolder(NetError* error) const {
    struct stat st {};
    if (::stat(folder_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    if (::mkdir(folder_.c_str(), 0700) == 0 || errno == EEXIST) return true;
    if (error)
        *error = registryError(kServiceErrorUnavailable,
                               "The service registry folder \"" + folder_ + "\" cannot be made: " + std::strerror(errno));
    return false;
}

// With the name "Desk" and the normalised type "_http._tcp." the file is
// "Desk._http%2E_tcp%2E.json"; the dots left bare are the separators added here.
std::string LoopbackServiceRegistry::pathForRecord(const ServiceRecord& r) const {
    return folder_ + "/" + fileNamePart(r.name) + "." + fileNamePart(normaliseServiceType(r.type)) + ".json";
}

// A folder that cannot be opened gives an empty list. Files that are unreadable, malformed or left
// by a dead process are passed over, not deleted.
std::vector<ServiceRecord> LoopbackServiceRegistry::liveRecords() const {
    std::vector<ServiceRecord> out;
    DIR* dir = ::opendir(folder_.c_str());
    if (!dir) return out;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        std::string n = e->d_name;
        // The suffix test also hides the temporary files of publish(), whose names end in ".tmp"
        // and a pid.
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0) names.push_back(n);
    }
    ::closedir(dir);
    // readdir() promises no order; sorting makes the result the same from one scan to the next.
    std::sort(names.begin(), names.end());
    for (auto& n : names) {
        // Anyone may drop a file here: a record is small, and a FIFO must not stall the scan.
        auto bytes = files::readBounded(folder_ + "/" + n, kMaxRecordBytes);
        if (!bytes) continue;
        long pid = 0;
        auto r = parseRecord(std::string(bytes->begin(), bytes->end()), &pid);
        if (r && processAlive(pid)) out.push_back(std::move(*r));
    }
    return out;
}

ServiceOperationPtr LoopbackServiceRegistry::publish(const ServiceRecord& record, bool allowRename,
                                                     PublishHandler handler) {
    auto op = std::make_shared<LoopbackOperation>();
    RunLoop& loop = RunLoop::current();
    std::weak_ptr<LoopbackOperation> weak = op;
    // The record passed on is the one actually used, with any new name. The error pointer refers
    // to the queued closure's own copy, so a handler must not keep it after returning.
    auto report = [&loop, weak, handler](ServiceRecord r, std::optional<NetError> error) {
        loop.perform([weak, handler, r, error] {
            auto o = weak.lock();
            if (!o || o->stopped() || !handler) return;
            handler(r, error ? &*error : nullptr);
        });
    };
    ServiceRecord r = record;
    r.type = normaliseServiceType(r.type);
    r.domain = normaliseServiceDomain(r.domain);
    if (r.host.empty()) r.host = "127.0.0.1";
    NetError error;
    if (r.name.empty() || r.type.size() < 3 || r.type[0] != '_' || r.port == 0) {
        report(r, registryError(kServiceErrorBadArgument, "A service needs a name, a type \"_name._tcp.\" and a port."));
        return op;
    }
    if (!ensureFolder(&error)) {
        report(r, error);
        return op;
    }
    std::string base = r.name;
    // Each round rereads the folder and builds on the base name, so suffixes never pile up: "Desk"
    // is followed by "Desk (2)", then "Desk (3)". A dead process's record does not hold its name,
    // and the rename below replaces its leftover file.
    for (int attempt = 2;; ++attempt) {
        bool taken = false;
        for (auto& other : liveRecords())
            if (other.key() == r.key()) taken = true;
        if (!taken) break;
        if (!allowRename) {
            report(r, registryError(kServiceErrorNameCollision, "The service name \"" + r.name + "\" is already in use."));
            return op;
        }
        r.name = base + " (" + std::to_string(attempt) + ")";
    }
    std::string path = pathForRecord(r);
    // The record is written beside its final place and then renamed over it, so a scan meets a
    // whole record or none. The pid keeps two processes from writing the same temporary file.
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    std::string text = formatRecord(r, long(::getpid()));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0) ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        // Saved before unlink(), which may overwrite errno.
        int err = errno;
        ::unlink(tmp.c_str());
        report(r, registryError(kServiceErrorUnavailable, "The service could not be registered: " + std::string(std::strerror(err))));
        return op;
    }
    op->onStop_ = [path] { ::unlink(path.c_str()); };
    report(r, std::nullopt);
    return op;
}

ServiceOperationPtr LoopbackServiceRegistry::browse(const std::string& type, const std::string& domain,
                                                    BrowseHandlers handlers) {
    auto op = std::make_shared<LoopbackOperation>();
    RunLoop& loop = RunLoop::current();
    std::weak_ptr<LoopbackOperation> weak = op;
    std::string wantType = normaliseServiceType(type);
    std::string wantDomain = normaliseServiceDomain(domain);
    NetError error;
    if (!ensureFolder(&error)) {
        loop.perform([weak, handlers, error] {
            auto o = weak.lock();
            if (!o || o->stopped()) return;
            if (handlers.failed) handlers.failed(error);
            if (!o->stopped() && handlers.stopped) handlers.stopped();
        });
        return op;
    }
    // Shared because the first pass and the timer each hold their own copy of scan; with separate
    // maps the timer would report every service as found again.
    auto seen = std::make_shared<std::map<std::string, ServiceRecord>>();
    auto scan = [this, weak, handlers, wantType, wantDomain, seen] {
        std::map<std::string, ServiceRecord> now;
        for (auto& r : liveRecords())
            if (r.type == wantType && r.domain == wantDomain) {
                // Host and port are left blank, so a client has to call resolve() to learn the
                // address.
                ServiceRecord found{r.name, r.type, r.domain, {}, 0, {}};
                // A republished service (new host or port) counts as removed and found again.
                now[r.key() + '\x1f' + r.host + ':' + std::to_string(r.port)] = found;
            }
        // Removals go out before additions, so a service moving from port 8080 to 9090 is reported
        // as removed and then found. The operation is checked again at every step, since a handler
        // may have stopped it, and each entry is erased before its handler runs.
        for (auto it = seen->begin(); it != seen->end();) {
            auto o = weak.lock();
            if (!o || o->stopped()) return;
            if (!now.count(it->first)) {
                ServiceRecord gone = it->second;
                it = seen->erase(it);
                if (handlers.removed) handlers.removed(gone);
            } else {
                ++it;
            }
        }
        for (auto& [k, r] : now) {
            auto o = weak.lock();
            if (!o || o->stopped()) return;
            if (seen->emplace(k, r).second && handlers.found) handlers.found(r);
        }
    };
    loop.perform([weak, handlers, scan, &loop] {
        auto o = weak.lock();
        if (!o || o->stopped()) return;
        if (handlers.willSearch) handlers.willSearch();
        if (o->stopped()) return;
        scan();
        // A handler may have stopped the operation during the first pass; a timer added after that
        // would escape the stop() already made.
        if (o->stopped()) return;
        o->timer_ = loop.addTimer(kBrowseIntervalSec, true, [weak, scan](Timer&) {
            auto op = weak.lock();
            if (op && !op->stopped()) scan();
        });
    });
    return op;
}

ServiceOperationPtr LoopbackServiceRegistry::resolve(const ServiceRecord& service, double timeoutSec,
                                                     ResolveHandler handler) {
    auto op = std::make_shared<LoopbackOperation>();
    RunLoop& loop = RunLoop::current();
    std::weak_ptr<LoopbackOperation> weak = op;
    std::string key = service.key();
    // Seconds become nanoseconds: 2.5 adds 2500000000. A negative timeout counts as 0, which still
    // allows one look at the folder.
    uint64_t deadline = hostTime() + uint64_t(std::max(0.0, timeoutSec) * 1e9);
    // Returns true when nothing is left to do: stopped, found or timed out. The first pass then
    // adds no timer.
    auto attempt = [this, weak, handler, key, service, deadline]() -> bool {
        auto o = weak.lock();
        if (!o || o->stopped()) return true;
        for (auto& r : liveRecords())
            if (r.key() == key) {
                // Stopping before the handler runs ends the retries, so the handler is called at
                // most once; the local reference keeps the operation alive meanwhile.
                o->stop();
                if (handler) handler(r, nullptr);
                return true;
            }
        // Tested after the search, so a record that turns up by the last pass still resolves.
        if (hostTime() >= deadline) {
            o->stop();
            NetError e = registryError(kServiceErrorNotFound, "The service \"" + service.name + "\" did not resolve.");
            if (handler) handler(service, &e);
            return true;
        }
        return false;
    };
    loop.perform([weak, attempt, &loop] {
        if (attempt()) return;
        auto o = weak.lock();
        if (!o) return;
        o->timer_ = loop.addTimer(kResolveIntervalSec, true, [attempt](Timer&) { attempt(); });
    });
    return op;
}

}  // namespace platform
