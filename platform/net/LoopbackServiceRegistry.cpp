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
#include <fstream>
#include <map>
#include <sstream>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

namespace platform {

namespace {

// --- A small JSON reader and writer: objects of strings, integers and one nested string map. ---

void appendJsonString(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

struct JsonValue {
    enum Kind { Null, Bool, Number, String, Object, Array } kind = Null;
    double number = 0;
    bool boolean = false;
    std::string string;
    std::map<std::string, JsonValue> object;
};

class JsonReader {
public:
    explicit JsonReader(const std::string& text) : s_(text) {}
    bool parse(JsonValue& out) {
        if (!value(out, 0)) return false;
        skipSpace();
        return pos_ == s_.size();
    }

private:
    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
    }
    bool literal(const char* word) {
        size_t n = std::char_traits<char>::length(word);
        if (s_.compare(pos_, n, word) != 0) return false;
        pos_ += n;
        return true;
    }
    static void appendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    bool hex4(uint32_t& cp) {
        if (pos_ + 4 > s_.size()) return false;
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[pos_++];
            cp <<= 4;
            if (c >= '0' && c <= '9') cp |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f') cp |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') cp |= uint32_t(c - 'A' + 10);
            else return false;
        }
        return true;
    }
    bool string(std::string& out) {
        if (pos_ >= s_.size() || s_[pos_] != '"') return false;
        ++pos_;
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) return false;
            char e = s_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t cp;
                if (!hex4(cp)) return false;
                if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(pos_, 2, "\\u") == 0) {
                    pos_ += 2;
                    uint32_t low;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default: return false;
            }
        }
        return false;
    }
    bool value(JsonValue& out, int depth) {
        if (depth > 16) return false;
        skipSpace();
        if (pos_ >= s_.size()) return false;
        char c = s_[pos_];
        if (c == '"') {
            out.kind = JsonValue::String;
            return string(out.string);
        }
        if (c == '{' || c == '[') {
            bool isObject = c == '{';
            out.kind = isObject ? JsonValue::Object : JsonValue::Array;
            ++pos_;
            skipSpace();
            char close = isObject ? '}' : ']';
            if (pos_ < s_.size() && s_[pos_] == close) {
                ++pos_;
                return true;
            }
            for (;;) {
                skipSpace();
                std::string key;
                if (isObject) {
                    if (!string(key)) return false;
                    skipSpace();
                    if (pos_ >= s_.size() || s_[pos_++] != ':') return false;
                }
                JsonValue member;
                if (!value(member, depth + 1)) return false;
                if (isObject) out.object[key] = std::move(member);
                skipSpace();
                if (pos_ >= s_.size()) return false;
                char sep = s_[pos_++];
                if (sep == close) return true;
                if (sep != ',') return false;
            }
        }
        if (literal("true")) {
            out.kind = JsonValue::Bool;
            out.boolean = true;
            return true;
        }
        if (literal("false")) {
            out.kind = JsonValue::Bool;
            return true;
        }
        if (literal("null")) return true;
        size_t start = pos_;
        while (pos_ < s_.size() && (std::isdigit((unsigned char)s_[pos_]) || s_[pos_] == '-' || s_[pos_] == '+' ||
                                    s_[pos_] == '.' || s_[pos_] == 'e' || s_[pos_] == 'E'))
            ++pos_;
        if (start == pos_) return false;
        char* end = nullptr;
        std::string num = s_.substr(start, pos_ - start);
        out.number = std::strtod(num.c_str(), &end);
        out.kind = JsonValue::Number;
        return end && *end == 0;
    }

    const std::string& s_;
    size_t pos_ = 0;
};

std::string percentEncode(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == ' ') {
            out += char(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

bool processAlive(long pid) {
    if (pid <= 0) return true;
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return out.size() <= 64 * 1024;
}

// One registry operation: a run-loop timer of the starting thread and a stop flag.
class LoopbackOperation : public ServiceOperation {
public:
    ~LoopbackOperation() override { stop(); }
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
    TimerPtr timer_;
    std::function<void()> onStop_;

private:
    bool stopped_ = false;
};

NetError registryError(int code, const std::string& text) { return NetError{kServiceDirectoryErrorDomain, code, text}; }

}  // namespace

LoopbackServiceRegistry::LoopbackServiceRegistry(std::string folder) : folder_(std::move(folder)) {}

std::string LoopbackServiceRegistry::formatRecord(const ServiceRecord& r, long pid) {
    std::string out = "{\"name\": ";
    appendJsonString(out, r.name);
    out += ", \"type\": ";
    appendJsonString(out, normaliseServiceType(r.type));
    out += ", \"domain\": ";
    appendJsonString(out, normaliseServiceDomain(r.domain));
    out += ", \"host\": ";
    appendJsonString(out, r.host.empty() ? "127.0.0.1" : r.host);
    out += ", \"port\": " + std::to_string(r.port) + ", \"txt\": {";
    bool first = true;
    for (auto& [k, v] : r.txt) {
        if (!first) out += ", ";
        first = false;
        appendJsonString(out, k);
        out += ": ";
        appendJsonString(out, v);
    }
    out += "}";
    if (pid > 0) out += ", \"pid\": " + std::to_string(pid);
    out += "}\n";
    return out;
}

std::optional<ServiceRecord> LoopbackServiceRegistry::parseRecord(const std::string& json, long* pid) {
    JsonValue root;
    if (!JsonReader(json).parse(root) || root.kind != JsonValue::Object) return std::nullopt;
    auto str = [&](const char* key, std::string& out, bool required, const char* fallback) {
        auto it = root.object.find(key);
        if (it == root.object.end() || it->second.kind == JsonValue::Null) {
            out = fallback;
            return !required;
        }
        if (it->second.kind != JsonValue::String) return false;
        out = it->second.string;
        return true;
    };
    ServiceRecord r;
    if (!str("name", r.name, true, "") || r.name.empty()) return std::nullopt;
    if (!str("type", r.type, true, "") || r.type.empty()) return std::nullopt;
    if (!str("domain", r.domain, false, "local.")) return std::nullopt;
    if (!str("host", r.host, false, "127.0.0.1")) return std::nullopt;
    r.type = normaliseServiceType(r.type);
    r.domain = normaliseServiceDomain(r.domain);
    auto port = root.object.find("port");
    if (port == root.object.end() || port->second.kind != JsonValue::Number || port->second.number < 1 ||
        port->second.number > 65535 || port->second.number != double(int(port->second.number)))
        return std::nullopt;
    r.port = uint16_t(port->second.number);
    auto txt = root.object.find("txt");
    if (txt != root.object.end() && txt->second.kind == JsonValue::Object)
        for (auto& [k, v] : txt->second.object)
            if (v.kind == JsonValue::String) r.txt[k] = v.string;
    if (pid) {
        auto p = root.object.find("pid");
        *pid = (p != root.object.end() && p->second.kind == JsonValue::Number) ? long(p->second.number) : 0;
    }
    return r;
}

bool LoopbackServiceRegistry::ensureFolder(NetError* error) const {
    struct stat st;
    if (::stat(folder_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    if (::mkdir(folder_.c_str(), 0700) == 0 || errno == EEXIST) return true;
    if (error)
        *error = registryError(kServiceErrorUnavailable,
                               "The service registry folder \"" + folder_ + "\" cannot be made: " + std::strerror(errno));
    return false;
}

std::string LoopbackServiceRegistry::pathForRecord(const ServiceRecord& r) const {
    return folder_ + "/" + percentEncode(r.name) + "." + percentEncode(normaliseServiceType(r.type)) + ".json";
}

std::vector<ServiceRecord> LoopbackServiceRegistry::liveRecords() const {
    std::vector<ServiceRecord> out;
    DIR* dir = ::opendir(folder_.c_str());
    if (!dir) return out;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        std::string n = e->d_name;
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0) names.push_back(n);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (auto& n : names) {
        std::string text;
        if (!readFile(folder_ + "/" + n, text)) continue;
        long pid = 0;
        auto r = parseRecord(text, &pid);
        if (r && processAlive(pid)) out.push_back(std::move(*r));
    }
    return out;
}

ServiceOperationPtr LoopbackServiceRegistry::publish(const ServiceRecord& record, bool allowRename,
                                                     PublishHandler handler) {
    auto op = std::make_shared<LoopbackOperation>();
    RunLoop& loop = RunLoop::current();
    std::weak_ptr<LoopbackOperation> weak = op;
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
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    std::string text = formatRecord(r, long(::getpid()));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0) ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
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
    auto seen = std::make_shared<std::map<std::string, ServiceRecord>>();
    auto scan = [this, weak, handlers, wantType, wantDomain, seen] {
        std::map<std::string, ServiceRecord> now;
        for (auto& r : liveRecords())
            if (r.type == wantType && r.domain == wantDomain) {
                ServiceRecord found{r.name, r.type, r.domain, {}, 0, {}};
                // A republished service (new host or port) counts as removed and found again.
                now[r.key() + '\x1f' + r.host + ':' + std::to_string(r.port)] = found;
            }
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
    uint64_t deadline = hostTime() + uint64_t(std::max(0.0, timeoutSec) * 1e9);
    auto attempt = [this, weak, handler, key, service, deadline]() -> bool {
        auto o = weak.lock();
        if (!o || o->stopped()) return true;
        for (auto& r : liveRecords())
            if (r.key() == key) {
                o->stop();
                if (handler) handler(r, nullptr);
                return true;
            }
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
