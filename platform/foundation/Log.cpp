#include "platform/foundation/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace platform {

namespace {
LogLevel initialLevel() {
    const char* env = std::getenv("QUORVANE_LOG");
    if (!env) return LogLevel::Info;
    if (!strcmp(env, "debug")) return LogLevel::Debug;
    if (!strcmp(env, "warning")) return LogLevel::Warning;
    if (!strcmp(env, "error")) return LogLevel::Error;
    return LogLevel::Info;
}
std::atomic<LogLevel> gLevel{initialLevel()};
std::mutex gLogMutex;
}  // namespace

std::string escapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto hex = [&out](unsigned char c) {
        static const char digits[] = "0123456789abcdef";
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 15];
    };
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            hex(c);
        } else if (c >= 0xc2 && c <= 0xf4) {
            // A UTF-8 sequence: copied whole when it is well formed, unless it is a C1 control
            // (U+0080-U+009F, "\xc2\x80" to "\xc2\x9f").
            size_t n = c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
            bool wellFormed = i + n <= text.size();
            for (size_t k = 1; wellFormed && k < n; ++k)
                wellFormed = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
            if (!wellFormed) {
                hex(c);  // not text: shown as its byte, never raw
            } else if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
                hex(c);
                hex(static_cast<unsigned char>(text[i + 1]));
                i += 1;
            } else {
                out.append(text.substr(i, n));
                i += n - 1;
            }
        } else if (c >= 0x80) {
            // A stray C1 byte, which some terminals take as a control (0x9B opens a sequence), or
            // a byte that starts no UTF-8 sequence (0xC0, 0xC1, 0xF5-0xFF, a lone continuation).
            hex(c);
        } else {
            out += char(c);
        }
    }
    return out;
}

void setLogLevel(LogLevel level) { gLevel.store(level); }
LogLevel logLevel() { return gLevel.load(); }

void logv(LogLevel level, const char* fmt, va_list ap) {
    if (level < gLevel.load()) return;
    // The whole message, however long (a long peer text in the middle must not cut the end of
    // the line off); a very long one keeps its beginning and its end.
    char small[2048];
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    std::string msg;
    if (n < 0) {
        msg = fmt;
    } else if (size_t(n) < sizeof small) {
        msg.assign(small, size_t(n));
    } else {
        msg.resize(size_t(n) + 1);
        vsnprintf(msg.data(), msg.size(), fmt, again);
        msg.resize(size_t(n));
    }
    va_end(again);
    constexpr size_t kMaxMessage = 8192, kKeepEnd = 2048;
    if (msg.size() > kMaxMessage) {
        // Cut between UTF-8 characters: a continuation byte never starts a kept piece.
        size_t head = kMaxMessage - kKeepEnd, tail = msg.size() - kKeepEnd;
        while (head > 0 && (static_cast<unsigned char>(msg[head]) & 0xC0) == 0x80) --head;
        while (tail < msg.size() && (static_cast<unsigned char>(msg[tail]) & 0xC0) == 0x80) ++tail;
        msg = msg.substr(0, head) + "...(" + std::to_string(tail - head) + " bytes left out)..." + msg.substr(tail);
    }
    static const char* names[] = {"debug", "info", "warning", "error"};
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    std::string line = escapeControlCharacters(msg);
    std::lock_guard lock(gLogMutex);
    std::fprintf(stderr, "%02d:%02d:%02d.%03ld quorvane[%s] %s\n", t.tm_hour, t.tm_min, t.tm_sec,
                 ts.tv_nsec / 1000000, names[int(level)], line.c_str());
}

void log(LogLevel level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    logv(level, fmt, ap);
    va_end(ap);
}

}  // namespace platform
