#include "platform/foundation/HttpClient.h"

#include <curl/curl.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sys/stat.h>
#include <map>
#include <mutex>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include "platform/foundation/LoadedLibraries.h"

#include <cstdio>

// libcurl is loaded the first time a request or an address is handled, not with the program: it
// and the libraries it brings (Kerberos, LDAP, SSH, HTTP/2...) are some thirty shared objects, a
// good part of a start-up's loading time, and many runs make no request at all. Every function
// this file calls goes through the table below; the macros after it send the calls there.
#define QV_CURL_FUNCTIONS(X) \
    X(curl_easy_cleanup) X(curl_easy_getinfo) X(curl_easy_init) \
    X(curl_easy_perform) X(curl_easy_setopt) X(curl_easy_strerror) \
    X(curl_free) X(curl_global_init) X(curl_multi_add_handle) \
    X(curl_multi_cleanup) X(curl_multi_info_read) X(curl_multi_init) \
    X(curl_multi_remove_handle) X(curl_multi_setopt) X(curl_multi_socket_action) \
    X(curl_slist_append) X(curl_slist_free_all) X(curl_url) \
    X(curl_url_cleanup) X(curl_url_get) X(curl_url_set) \
    X(curl_url_strerror)

namespace {

struct CurlApi {
#define QV_CURL_MEMBER(name) decltype(&::name) name = nullptr;
    QV_CURL_FUNCTIONS(QV_CURL_MEMBER)
#undef QV_CURL_MEMBER
};

// The table, loaded on first use. libcurl was a library the program could not start without: a
// system without it ends the program here, saying so.
const CurlApi& curlApi() {
    static const CurlApi api = [] {
        CurlApi loaded;
        // The name of libcurl's interface since 2006 (the one curl.h describes).
        const platform::LoadedLibraries library({"libcurl.so.4"});
        if (!library.error().empty()) platform::endForMissingLibrary("libcurl", library.error());
#define QV_CURL_FIND(name)                                                     \
    loaded.name = reinterpret_cast<decltype(&::name)>(library.find(#name)); \
    if (!loaded.name) platform::endForMissingLibrary("libcurl", "no " #name);
        QV_CURL_FUNCTIONS(QV_CURL_FIND)
#undef QV_CURL_FIND
        return loaded;
    }();
    return api;
}
}  // namespace

// curl.h names three of them as macros of its own (for its type checks in C): ours stand instead.
#undef curl_easy_getinfo
#undef curl_easy_setopt
#undef curl_multi_setopt
#define curl_easy_cleanup(...) curlApi().curl_easy_cleanup(__VA_ARGS__)
#define curl_easy_getinfo(...) curlApi().curl_easy_getinfo(__VA_ARGS__)
#define curl_easy_init(...) curlApi().curl_easy_init(__VA_ARGS__)
#define curl_easy_perform(...) curlApi().curl_easy_perform(__VA_ARGS__)
#define curl_easy_setopt(...) curlApi().curl_easy_setopt(__VA_ARGS__)
#define curl_easy_strerror(...) curlApi().curl_easy_strerror(__VA_ARGS__)
#define curl_free(...) curlApi().curl_free(__VA_ARGS__)
#define curl_global_init(...) curlApi().curl_global_init(__VA_ARGS__)
#define curl_multi_add_handle(...) curlApi().curl_multi_add_handle(__VA_ARGS__)
#define curl_multi_cleanup(...) curlApi().curl_multi_cleanup(__VA_ARGS__)
#define curl_multi_info_read(...) curlApi().curl_multi_info_read(__VA_ARGS__)
#define curl_multi_init(...) curlApi().curl_multi_init(__VA_ARGS__)
#define curl_multi_remove_handle(...) curlApi().curl_multi_remove_handle(__VA_ARGS__)
#define curl_multi_setopt(...) curlApi().curl_multi_setopt(__VA_ARGS__)
#define curl_multi_socket_action(...) curlApi().curl_multi_socket_action(__VA_ARGS__)
#define curl_slist_append(...) curlApi().curl_slist_append(__VA_ARGS__)
#define curl_slist_free_all(...) curlApi().curl_slist_free_all(__VA_ARGS__)
#define curl_url(...) curlApi().curl_url(__VA_ARGS__)
#define curl_url_cleanup(...) curlApi().curl_url_cleanup(__VA_ARGS__)
#define curl_url_get(...) curlApi().curl_url_get(__VA_ARGS__)
#define curl_url_set(...) curlApi().curl_url_set(__VA_ARGS__)
#define curl_url_strerror(...) curlApi().curl_url_strerror(__VA_ARGS__)

namespace platform {

namespace {

void initCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool startsWithNoCase(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
    return true;
}

// Options every transfer shares, blocking or not.
void setCommonOptions(CURL* easy, const std::string& url, double idleTimeoutSec, bool acceptGzip, int maxRedirects,
                      char* errorBuffer, double deadlineSec, uint64_t maxBodyBytes) {
    // curl ends a transfer still running at the deadline, and one whose reply states a length
    // over the cap before reading its body (the write callbacks count the decoded bytes).
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(std::max(1.0, std::min(deadlineSec, 1e8) * 1000.0)));
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(std::min<uint64_t>(maxBodyBytes, INT64_MAX)));
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(maxRedirects));
    // An idle time-out: the connection must be made, and then some byte must arrive, within it.
    long idleMs = long(std::max(1.0, idleTimeoutSec * 1000.0));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, idleMs);
    if (acceptGzip) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
    // Loopback never goes through a proxy (tests and the local peers run there).
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Quorvane/1.0");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    errorBuffer[0] = 0;
}

std::string describe(CURLcode code, const char* errorBuffer) {
    std::string text = curl_easy_strerror(code);
    if (errorBuffer && errorBuffer[0]) text += std::string(": ") + errorBuffer;
    return text;
}

// Checks what the platform would refuse before any connection: the URL's form and scheme.
bool validateUrl(const std::string& url, std::string* error) {
    CURLU* u = curl_url();
    if (!u) {
        if (error) *error = "out of memory";
        return false;
    }
    bool ok = false;
    CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
    if (rc != CURLUE_OK) {
        if (error) *error = std::string("malformed URL: ") + curl_url_strerror(rc);
    } else {
        char* scheme = nullptr;
        char* host = nullptr;
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(u, CURLUPART_HOST, &host, 0);
        std::string s = scheme ? scheme : "";
        if (s != "http" && s != "https") {
            if (error) *error = "unsupported URL scheme \"" + s + "\"";
        } else if (!host || !*host) {
            if (error) *error = "URL without a host";
        } else {
            ok = true;
        }
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(u);
    return ok;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [field, value] : headers) {
        if (field.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(field[i])) == std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return value;
    }
    return std::nullopt;
}

// What curl reported inside its callbacks, delivered later from the run loop.
struct HttpTransfer::Impl {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    struct Event {
        bool isResponse;
        HttpResponse response;
        Data data;
        bool isSendProgress = false;
        int64_t sent = 0, total = 0;  // bytes, for a send progress
    };
    std::deque<Event> events;
    std::optional<CURLcode> result;
    uint64_t bodyBytes = 0;    // decoded body bytes received
    std::string overflow;      // why the body was refused ("" while within the cap)

    // Header parsing of the response in progress.
    int status = 0;
    bool sawLocation = false;
    int64_t contentLength = -1;
    std::vector<std::pair<std::string, std::string>> headerFields;
    int maxRedirects = 0;
    // Real time of the last byte (or the start): the idle time-out counts from here.
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();

    // The body of a POST, read part by part as curl asks for it (files stay on disk).
    std::vector<int64_t> partSizes;  // bytes of each part when the transfer started
    int64_t bodyTotal = 0, bodySent = 0, lastReportedSent = -1;
    size_t partIndex = 0;
    int64_t partOffset = 0;
    std::FILE* partFile = nullptr;

    ~Impl() {
        if (partFile) std::fclose(partFile);
    }

    static size_t onRead(char* buffer, size_t size, size_t count, void* userp) {
        auto* t = static_cast<HttpTransfer*>(userp);
        if (t->cancelled_) return CURL_READFUNC_ABORT;
        Impl& impl = *t->impl_;
        size_t room = size * count, written = 0;
        const auto& parts = t->request_.body;
        while (written < room && impl.partIndex < parts.size()) {
            const BodyPart& part = parts[impl.partIndex];
            int64_t left = impl.partSizes[impl.partIndex] - impl.partOffset;
            if (left <= 0) {
                if (impl.partFile) {
                    // The file must end where it ended when the transfer started.
                    bool longer = std::fgetc(impl.partFile) != EOF;
                    std::fclose(impl.partFile);
                    impl.partFile = nullptr;
                    if (longer) return CURL_READFUNC_ABORT;
                }
                ++impl.partIndex;
                impl.partOffset = 0;
                continue;
            }
            size_t n = size_t(std::min<int64_t>(left, int64_t(room - written)));
            if (part.filePath.empty()) {
                std::memcpy(buffer + written, part.bytes.data() + impl.partOffset, n);
            } else {
                if (!impl.partFile) {
                    impl.partFile = std::fopen(part.filePath.c_str(), "rb");
                    if (!impl.partFile) return CURL_READFUNC_ABORT;
                }
                size_t got = std::fread(buffer + written, 1, n, impl.partFile);
                if (got != n) return CURL_READFUNC_ABORT;  // the file became shorter
            }
            written += n;
            impl.partOffset += int64_t(n);
            impl.bodySent += int64_t(n);
        }
        impl.lastActivity = std::chrono::steady_clock::now();
        if (written > 0 && impl.bodySent != impl.lastReportedSent) {
            impl.lastReportedSent = impl.bodySent;
            Event e{false, {}, {}};
            e.isSendProgress = true;
            e.sent = impl.bodySent;
            e.total = impl.bodyTotal;
            impl.events.push_back(std::move(e));
        }
        return written;
    }

    // curl's callbacks run inside curl calls: they only record; the run loop delivers.
    static size_t onHeader(char* buffer, size_t size, size_t count, void* userp) {
        auto* t = static_cast<HttpTransfer*>(userp);
        if (t->cancelled_) return 0;
        t->impl_->lastActivity = std::chrono::steady_clock::now();
        t->impl_->recordHeaderLine(std::string_view(buffer, size * count));
        return size * count;
    }
    static size_t onWrite(char* buffer, size_t size, size_t count, void* userp) {
        auto* t = static_cast<HttpTransfer*>(userp);
        if (t->cancelled_) return 0;  // ends the transfer; nothing more is delivered
        auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
        Impl& impl = *t->impl_;
        impl.lastActivity = std::chrono::steady_clock::now();
        if (size * count > t->request_.maxBodyBytes - std::min(impl.bodyBytes, t->request_.maxBodyBytes)) {
            // Returning short makes curl stop the transfer at once.
            impl.overflow = "the reply is longer than " + std::to_string(t->request_.maxBodyBytes) + " bytes";
            return 0;
        }
        impl.bodyBytes += size * count;
        if (!t->handlers_.onData) return size * count;  // nobody reads the body: not kept
        t->impl_->events.push_back(Event{false, {}, Data(bytes, bytes + size * count)});
        return size * count;
    }

    void recordHeaderLine(std::string_view line) {
        if (startsWithNoCase(line, "http/")) {
            // A new response starts (after a redirect or an interim reply).
            auto space = line.find(' ');
            status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
            sawLocation = false;
            contentLength = -1;
            headerFields.clear();
            return;
        }
        if (line != "\r\n" && line != "\n") recordField(line);
        if (startsWithNoCase(line, "location:")) {
            sawLocation = true;
        } else if (startsWithNoCase(line, "content-length:")) {
            std::string v(line.substr(15));
            char* end = nullptr;
            long long n = std::strtoll(v.c_str(), &end, 10);
            contentLength = end != v.c_str() && n >= 0 ? int64_t(n) : -1;
        } else if (line == "\r\n" || line == "\n") {
            if (status >= 100 && status < 200) return;                      // interim reply
            if (status / 100 == 3 && sawLocation && maxRedirects > 0) return;  // curl follows it
            char* url = nullptr;
            curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
            events.push_back(Event{true, HttpResponse{status, contentLength, url ? url : "", std::move(headerFields)}, {}});
            headerFields.clear();
        }
    }

    // "Name: value" into the fields of the response in progress; a line without a colon (an
    // obsolete folded continuation) is dropped.
    void recordField(std::string_view line) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return;
        auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && isSpace(value.front())) value.remove_prefix(1);
        while (!value.empty() && isSpace(value.back())) value.remove_suffix(1);
        headerFields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
};

// One per thread: a curl multi handle whose sockets and timer sit in an epoll set that the
// thread's run loop watches as a single readable descriptor.
class HttpEngine {
public:
    static HttpEngine& current() {
        // The thread's run loop first: thread-local objects die in the reverse order of their
        // registration, and the engine must go while the loop it watches still exists.
        RunLoop::current();
        thread_local std::unique_ptr<HttpEngine> engine;
        if (!engine) engine.reset(new HttpEngine());
        return *engine;
    }

    ~HttpEngine() {
        for (auto& [easy, t] : active_) {
            curl_multi_remove_handle(multi_, easy);
            t->impl_->easy = nullptr;
            curl_easy_cleanup(easy);
        }
        active_.clear();
        curl_multi_cleanup(multi_);
        loop_.removeFdSource(sourceId_);
        close(watchFd_);
        close(timerFd_);
        close(epollFd_);
    }

    bool add(const std::shared_ptr<HttpTransfer>& t) {
        if (curl_multi_add_handle(multi_, t->impl_->easy) != CURLM_OK) return false;
        active_[t->impl_->easy] = t;
        armWatchdog(true);
        return true;
    }

    // Drops a transfer without telling anyone.
    void remove(HttpTransfer* t) {
        CURL* easy = t->impl_->easy;
        if (!easy) return;
        auto it = active_.find(easy);
        curl_multi_remove_handle(multi_, easy);
        curl_easy_cleanup(easy);
        t->impl_->easy = nullptr;
        t->impl_->events.clear();
        if (it != active_.end()) active_.erase(it);  // may release the transfer: last
        if (active_.empty()) armWatchdog(false);
    }

    RunLoop& loop() { return loop_; }

private:
    HttpEngine() : loop_(RunLoop::current()) {
        initCurl();
        multi_ = curl_multi_init();
        epollFd_ = epoll_create1(EPOLL_CLOEXEC);
        timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = timerFd_;
        epoll_ctl(epollFd_, EPOLL_CTL_ADD, timerFd_, &ev);
        watchFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        ev.data.fd = watchFd_;
        epoll_ctl(epollFd_, EPOLL_CTL_ADD, watchFd_, &ev);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &HttpEngine::onSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &HttpEngine::onTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        sourceId_ = loop_.addFdSource(epollFd_, [this] { serve(); });
    }

    // curl asks to watch a socket (inside a curl call: only record).
    static int onSocket(CURL*, curl_socket_t s, int what, void* userp, void*) {
        auto* self = static_cast<HttpEngine*>(userp);
        if (what == CURL_POLL_REMOVE) {
            epoll_ctl(self->epollFd_, EPOLL_CTL_DEL, s, nullptr);
            return 0;
        }
        epoll_event ev{};
        ev.data.fd = s;
        if (what & CURL_POLL_IN) ev.events |= EPOLLIN;
        if (what & CURL_POLL_OUT) ev.events |= EPOLLOUT;
        if (epoll_ctl(self->epollFd_, EPOLL_CTL_MOD, s, &ev) != 0 && errno == ENOENT)
            epoll_ctl(self->epollFd_, EPOLL_CTL_ADD, s, &ev);
        return 0;
    }

    // curl asks to be called after timeoutMs (-1: no timer).
    static int onTimer(CURLM*, long timeoutMs, void* userp) {
        auto* self = static_cast<HttpEngine*>(userp);
        itimerspec due{};
        if (timeoutMs >= 0) {
            // A zero value would disarm the timer: "now" is one nanosecond.
            long ns = timeoutMs == 0 ? 1 : 0;
            due.it_value.tv_sec = timeoutMs / 1000;
            due.it_value.tv_nsec = (timeoutMs % 1000) * 1'000'000 + ns;
        }
        timerfd_settime(self->timerFd_, 0, &due, nullptr);
        return 0;
    }

    // While transfers run, a tick every 100 ms checks their idle time-outs.
    void armWatchdog(bool on) {
        itimerspec tick{};
        if (on) {
            tick.it_value.tv_nsec = 100'000'000;
            tick.it_interval.tv_nsec = 100'000'000;
        }
        timerfd_settime(watchFd_, 0, &tick, nullptr);
    }

    void checkIdleTimeouts() {
        auto now = std::chrono::steady_clock::now();
        for (auto& [easy, t] : active_) {
            HttpTransfer::Impl& impl = *t->impl_;
            if (impl.result || t->cancelled_) continue;
            double idle = std::chrono::duration<double>(now - impl.lastActivity).count();
            if (idle >= t->request_.idleTimeoutSec) {
                impl.result = CURLE_OPERATION_TIMEDOUT;
                std::snprintf(impl.errorBuffer, sizeof impl.errorBuffer, "nothing received for %.0f seconds",
                              t->request_.idleTimeoutSec);
            }
        }
    }

    void serve() {
        epoll_event evs[32]{};
        int n = epoll_wait(epollFd_, evs, 32, 0);
        int running = 0;
        for (int i = 0; i < n; ++i) {
            int fd = evs[i].data.fd;
            if (fd == watchFd_) {
                uint64_t expirations;
                while (read(watchFd_, &expirations, sizeof expirations) > 0) {
                }
                checkIdleTimeouts();
            } else if (fd == timerFd_) {
                uint64_t expirations;
                while (read(timerFd_, &expirations, sizeof expirations) > 0) {
                }
                curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
            } else {
                int flags = 0;
                if (evs[i].events & EPOLLIN) flags |= CURL_CSELECT_IN;
                if (evs[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
                if (evs[i].events & (EPOLLERR | EPOLLHUP)) flags |= CURL_CSELECT_ERR;
                curl_multi_socket_action(multi_, fd, flags, &running);
            }
        }
        collectResults();
        deliver();
    }

    void collectResults() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            auto it = active_.find(msg->easy_handle);
            if (it != active_.end()) it->second->impl_->result = msg->data.result;
        }
    }

    // Hands the recorded events to the handlers, transfer by transfer, in order.
    void deliver() {
        std::vector<std::shared_ptr<HttpTransfer>> transfers;
        transfers.reserve(active_.size());
        for (auto& [easy, t] : active_) transfers.push_back(t);
        for (auto& t : transfers) {
            while (!t->cancelled_ && t->impl_->easy && !t->impl_->events.empty()) {
                auto event = std::move(t->impl_->events.front());
                t->impl_->events.pop_front();
                if (event.isSendProgress) {
                    if (t->handlers_.onSendProgress) t->handlers_.onSendProgress(event.sent, event.total);
                } else if (event.isResponse) {
                    if (t->handlers_.onResponse) t->handlers_.onResponse(event.response);
                } else if (t->handlers_.onData) {
                    t->handlers_.onData(event.data.data(), event.data.size());
                }
            }
            if (t->cancelled_ || !t->impl_->easy || !t->impl_->result) continue;
            CURLcode code = *t->impl_->result;
            std::string text = describe(code, t->impl_->errorBuffer);
            if (code == CURLE_FILESIZE_EXCEEDED)
                text = "the reply states more than " + std::to_string(t->request_.maxBodyBytes) + " bytes";
            else if (!t->impl_->overflow.empty())
                text = t->impl_->overflow;
            t->done_ = true;
            remove(t.get());
            if (code == CURLE_OK) {
                if (t->handlers_.onFinished) t->handlers_.onFinished();
            } else if (t->handlers_.onFailed) {
                t->handlers_.onFailed(text);
            }
        }
    }

    RunLoop& loop_;
    CURLM* multi_ = nullptr;
    int epollFd_ = -1;
    int timerFd_ = -1;
    int watchFd_ = -1;
    int sourceId_ = 0;
    std::map<CURL*, std::shared_ptr<HttpTransfer>> active_;
};


// ---------------------------------------------------------------------------------------------

std::shared_ptr<HttpTransfer> HttpTransfer::start(Request request, Handlers handlers, std::string* error) {
    initCurl();
    if (!validateUrl(request.url, error)) return nullptr;
    std::shared_ptr<HttpTransfer> t(new HttpTransfer());
    t->request_ = std::move(request);
    t->handlers_ = std::move(handlers);
    t->impl_ = std::make_unique<Impl>();
    Impl& impl = *t->impl_;
    impl.maxRedirects = t->request_.maxRedirects;
    impl.easy = curl_easy_init();
    if (!impl.easy) {
        if (error) *error = "cannot make a connection handle";
        return nullptr;
    }
    setCommonOptions(impl.easy, t->request_.url, t->request_.idleTimeoutSec, t->request_.acceptGzip,
                     t->request_.maxRedirects, impl.errorBuffer, t->request_.deadlineSec, t->request_.maxBodyBytes);
    curl_easy_setopt(impl.easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(impl.easy, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(impl.easy, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
    curl_easy_setopt(impl.easy, CURLOPT_WRITEDATA, t.get());
    if (!t->request_.body.empty()) {
        for (const BodyPart& part : t->request_.body) {
            int64_t size = int64_t(part.bytes.size());
            if (!part.filePath.empty()) {
                struct stat st {};
                if (::stat(part.filePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(part.filePath.c_str(), R_OK) != 0) {
                    if (error) *error = "cannot read \"" + part.filePath + "\": " + std::strerror(errno);
                    curl_easy_cleanup(impl.easy);
                    impl.easy = nullptr;
                    return nullptr;
                }
                size = int64_t(st.st_size);
            }
            impl.partSizes.push_back(size);
            impl.bodyTotal += size;
        }
        curl_easy_setopt(impl.easy, CURLOPT_POST, 1L);
        curl_easy_setopt(impl.easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(impl.bodyTotal));
        curl_easy_setopt(impl.easy, CURLOPT_READFUNCTION, &Impl::onRead);
        curl_easy_setopt(impl.easy, CURLOPT_READDATA, t.get());
        // The whole body goes out at once: no "Expect: 100-continue" round trip.
        impl.headers = curl_slist_append(impl.headers, "Expect:");
    }
    if (t->request_.bypassCaches) impl.headers = curl_slist_append(impl.headers, "Cache-Control: no-cache");
    for (auto& h : t->request_.headers) impl.headers = curl_slist_append(impl.headers, h.c_str());
    if (impl.headers) curl_easy_setopt(impl.easy, CURLOPT_HTTPHEADER, impl.headers);
    if (!HttpEngine::current().add(t)) {
        curl_easy_cleanup(impl.easy);
        impl.easy = nullptr;
        if (error) *error = "cannot start the transfer";
        return nullptr;
    }
    t->loop_ = &HttpEngine::current().loop();
    return t;
}

void HttpTransfer::cancel() {
    if (cancelled_.exchange(true)) return;
    RunLoop* loop = loop_;
    if (!loop) return;
    // The connection is closed on the transfer's own thread, where its engine lives.
    std::weak_ptr<HttpTransfer> weak = weak_from_this();
    auto close = [weak] {
        if (auto self = weak.lock())
            if (self->impl_ && self->impl_->easy) HttpEngine::current().remove(self.get());
    };
    if (loop->threadId() == std::this_thread::get_id())
        close();
    else
        loop->perform(close);
}

HttpTransfer::~HttpTransfer() {
    if (impl_ && impl_->headers) curl_slist_free_all(impl_->headers);
}

// ---------------------------------------------------------------------------------------------

HttpSyncResult httpGetSync(const std::string& url, double timeoutSec, bool acceptGzip, size_t maxBodyBytes,
                           double deadlineSec, const std::atomic<bool>* cancel) {
    HttpSyncResult result;
    if (maxBodyBytes == 0) maxBodyBytes = size_t(HttpTransfer::kDefaultMaxBodyBytes);
    if (deadlineSec <= 0) deadlineSec = std::max(30.0, 4 * timeoutSec);
    initCurl();
    if (!validateUrl(url, &result.error)) return result;
    CURL* easy = curl_easy_init();
    if (!easy) {
        result.error = "cannot make a connection handle";
        return result;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    setCommonOptions(easy, url, timeoutSec, acceptGzip, 10, errorBuffer, deadlineSec, maxBodyBytes);
    // curl's own stall check (it averages over a few seconds, so it ends a little late).
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(std::max(1.0, std::ceil(timeoutSec))));
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    struct Sink {
        Data* body;
        size_t maxBytes;  // 0: no limit
        bool tooLong = false;
    } sink{&result.body, maxBodyBytes};
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* b, size_t s, size_t n, void* u) -> size_t {
        auto* sink = static_cast<Sink*>(u);
        if (sink->maxBytes && s * n > sink->maxBytes - sink->body->size()) {
            // Returning short makes curl stop the transfer at once (CURLE_WRITE_ERROR).
            sink->tooLong = true;
            return 0;
        }
        sink->body->insert(sink->body->end(), reinterpret_cast<uint8_t*>(b), reinterpret_cast<uint8_t*>(b) + s * n);
        return s * n;
    });
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    if (cancel) {
        // curl asks at least once a second, however quiet the connection: a cancel is seen soon.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION,
                         +[](void* u, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                             return static_cast<const std::atomic<bool>*>(u)->load() ? 1 : 0;
                         });
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
    }
    CURLcode code = cancel && cancel->load() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    result.status = int(status);
    result.ok = code == CURLE_OK;
    if (!result.ok) {
        result.error = sink.tooLong || code == CURLE_FILESIZE_EXCEEDED
                           ? "the reply is longer than " + std::to_string(maxBodyBytes) + " bytes"
                       : code == CURLE_ABORTED_BY_CALLBACK ? std::string("cancelled")
                                                           : describe(code, errorBuffer);
        result.body.clear();
        result.body.shrink_to_fit();
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return result;
}

}  // namespace platform
