/*
 * Publishes, browses and resolves network services through the Avahi daemon. The operations share
 * one Context, a client with its own poll thread, made on first use and made anew after the client
 * has failed. Avahi calls back on the poll thread under its lock; the callbacks turn what they
 * hear into plain copies and post these to the run loop of the thread that started the operation,
 * where the handlers run. The returned AvahiOp owns its Avahi object, so the caller must hold on
 * to it: dropping or stopping it frees that object and silences reports still queued.
 */
#include "platform/net/AvahiServiceDirectory.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <atomic>
#include <map>
#include <optional>

#include "platform/foundation/LoadedLibraries.h"
#include "platform/foundation/RunLoop.h"

// Avahi's client library is loaded the first time the service directory is used, not with the
// program: it brings D-Bus, systemd's library and theirs (ten libraries, a good part of the
// program's start-up), and most runs never publish or browse. Its functions are called through
// this table (the macros after it send the calls there).
#define QV_AVAHI_FUNCTIONS(X) \
    X(avahi_address_snprint) X(avahi_alternative_service_name) X(avahi_client_errno) \
    X(avahi_client_free) X(avahi_client_new) X(avahi_entry_group_add_service_strlst) \
    X(avahi_entry_group_commit) X(avahi_entry_group_free) X(avahi_entry_group_get_client) \
    X(avahi_entry_group_new) X(avahi_entry_group_reset) X(avahi_free) X(avahi_service_browser_free) \
    X(avahi_service_browser_get_client) X(avahi_service_browser_new) X(avahi_service_resolver_free) \
    X(avahi_service_resolver_get_client) X(avahi_service_resolver_new) X(avahi_strerror) \
    X(avahi_string_list_add_pair) X(avahi_string_list_free) X(avahi_string_list_get_next) \
    X(avahi_string_list_get_pair) X(avahi_threaded_poll_free) X(avahi_threaded_poll_get) \
    X(avahi_threaded_poll_lock) X(avahi_threaded_poll_new) X(avahi_threaded_poll_start) \
    X(avahi_threaded_poll_stop) X(avahi_threaded_poll_unlock)

namespace {

// One function pointer for each name in the list above. Each pointer's type is taken from the
// Avahi headers, so a call through the table is checked by the compiler as a direct call would be.
struct AvahiApi {
#define QV_AVAHI_MEMBER(name) decltype(&::name) name = nullptr;
    QV_AVAHI_FUNCTIONS(QV_AVAHI_MEMBER)
#undef QV_AVAHI_MEMBER
};

// The table, loaded on first use. Avahi's client was a library the program could not start
// without: a system without it ends the program here, saying so.
const AvahiApi& avahiApi() {
    // A function's static is initialised once even when several threads arrive together, so the
    // library is loaded a single time and the others wait for the finished table.
    static const AvahiApi api = [] {
        AvahiApi loaded;
        // The client library's interface name (avahi-client 0.6 and later); it finds the common
        // library's functions too, which it depends on.
        const platform::LoadedLibraries library({"libavahi-client.so.3"});
        if (!library.error().empty()) platform::endForMissingLibrary("libavahi-client", library.error());
#define QV_AVAHI_FIND(name)                                                    \
    loaded.name = reinterpret_cast<decltype(&::name)>(library.find(#name)); \
    if (!loaded.name) platform::endForMissingLibrary("libavahi-client", "no " #name);
        // Every name must be found before the table is handed out, which is why callers use its
        // pointers without checking for null.
        QV_AVAHI_FUNCTIONS(QV_AVAHI_FIND)
#undef QV_AVAHI_FIND
        return loaded;
    }();
    return api;
}

}  // namespace

// The preprocessor does not expand a macro again within its own expansion, so the name after the
// dot stays the table's member. These must follow the table; code below them that calls an Avahi
// function by name loads the library if need be.
#define avahi_address_snprint(...) avahiApi().avahi_address_snprint(__VA_ARGS__)
#define avahi_alternative_service_name(...) avahiApi().avahi_alternative_service_name(__VA_ARGS__)
#define avahi_client_errno(...) avahiApi().avahi_client_errno(__VA_ARGS__)
#define avahi_client_free(...) avahiApi().avahi_client_free(__VA_ARGS__)
#define avahi_client_new(...) avahiApi().avahi_client_new(__VA_ARGS__)
#define avahi_entry_group_add_service_strlst(...) avahiApi().avahi_entry_group_add_service_strlst(__VA_ARGS__)
#define avahi_entry_group_commit(...) avahiApi().avahi_entry_group_commit(__VA_ARGS__)
#define avahi_entry_group_free(...) avahiApi().avahi_entry_group_free(__VA_ARGS__)
#define avahi_entry_group_get_client(...) avahiApi().avahi_entry_group_get_client(__VA_ARGS__)
#define avahi_entry_group_new(...) avahiApi().avahi_entry_group_new(__VA_ARGS__)
#define avahi_entry_group_reset(...) avahiApi().avahi_entry_group_reset(__VA_ARGS__)
#define avahi_free(...) avahiApi().avahi_free(__VA_ARGS__)
#define avahi_service_browser_free(...) avahiApi().avahi_service_browser_free(__VA_ARGS__)
#define avahi_service_browser_get_client(...) avahiApi().avahi_service_browser_get_client(__VA_ARGS__)
#define avahi_service_browser_new(...) avahiApi().avahi_service_browser_new(__VA_ARGS__)
#define avahi_service_resolver_free(...) avahiApi().avahi_service_resolver_free(__VA_ARGS__)
#define avahi_service_resolver_get_client(...) avahiApi().avahi_service_resolver_get_client(__VA_ARGS__)
#define avahi_service_resolver_new(...) avahiApi().avahi_service_resolver_new(__VA_ARGS__)
#define avahi_strerror(...) avahiApi().avahi_strerror(__VA_ARGS__)
#define avahi_string_list_add_pair(...) avahiApi().avahi_string_list_add_pair(__VA_ARGS__)
#define avahi_string_list_free(...) avahiApi().avahi_string_list_free(__VA_ARGS__)
#define avahi_string_list_get_next(...) avahiApi().avahi_string_list_get_next(__VA_ARGS__)
#define avahi_string_list_get_pair(...) avahiApi().avahi_string_list_get_pair(__VA_ARGS__)
#define avahi_threaded_poll_free(...) avahiApi().avahi_threaded_poll_free(__VA_ARGS__)
#define avahi_threaded_poll_get(...) avahiApi().avahi_threaded_poll_get(__VA_ARGS__)
#define avahi_threaded_poll_lock(...) avahiApi().avahi_threaded_poll_lock(__VA_ARGS__)
#define avahi_threaded_poll_new(...) avahiApi().avahi_threaded_poll_new(__VA_ARGS__)
#define avahi_threaded_poll_start(...) avahiApi().avahi_threaded_poll_start(__VA_ARGS__)
#define avahi_threaded_poll_stop(...) avahiApi().avahi_threaded_poll_stop(__VA_ARGS__)
#define avahi_threaded_poll_unlock(...) avahiApi().avahi_threaded_poll_unlock(__VA_ARGS__)

namespace platform {

// The Avahi client and the thread that serves it. The directory and each operation using it hold a
// share, so operations outlive both the directory and its move to a new client after a failure.
struct AvahiServiceDirectory::Context {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    // Set in clientCallback() and read in context(), which may be on different threads and do not
    // share a lock, hence atomic.
    std::atomic<bool> failed{false};

    // The order matters: stopping the poll ends its thread, so no callback runs while the client
    // is freed, and the client goes before the poll it has its watches on. The null checks serve a
    // Context that context() gave up on half made.
    ~Context() {
        if (poll) avahi_threaded_poll_stop(poll);
        if (client) avahi_client_free(client);
        if (poll) avahi_threaded_poll_free(poll);
    }
    // Needed around Avahi calls made off the poll thread once that thread runs. Callbacks already
    // have the lock held for them.
    void lock() { avahi_threaded_poll_lock(poll); }
    void unlock() { avahi_threaded_poll_unlock(poll); }
};

namespace {

using Context = AvahiServiceDirectory::Context;

NetError avahiError(int code, const std::string& what) {
    return NetError{kAvahiErrorDomain, code, what + ": " + avahi_strerror(code)};
}

// Avahi is given the type without the closing dot: a normalised "_http._tcp." goes out as
// "_http._tcp".
std::string avahiType(const std::string& type) {
    std::string t = normaliseServiceType(type);
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t;
}

// Null leaves the choice to Avahi's default domain. Otherwise the pointer is into the argument's
// own text, so the argument must outlive the Avahi call; a temporary string would not do.
const char* avahiDomain(const std::string& domain) {
    return normaliseServiceDomain(domain) == "local." ? nullptr : domain.c_str();
}

// State shared by one operation, its Avahi callbacks (poll thread) and the owner's run loop.
struct AvahiOp : ServiceOperation, std::enable_shared_from_this<AvahiOp> {
    // Keeps client and thread in being for as long as the operation may need them. Null when no
    // client could be had, and then no Avahi object exists either.
    std::shared_ptr<Context> ctx;
    RunLoop* loop = nullptr;
    // Held apart from the operation so that closures waiting on the run loop can still ask it
    // after the operation is gone.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    // Of these three, an operation sets the one for its kind; stop() frees whichever is there.
    AvahiEntryGroup* group = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    AvahiServiceResolver* resolver = nullptr;
    TimerPtr timer;
    // Publishing.
    ServiceRecord record;
    bool allowRename = false;
    ServiceDirectory::PublishHandler publishHandler;
    // Browsing: how many interface/protocol copies of each name are present.
    ServiceDirectory::BrowseHandlers browseHandlers;
    std::map<std::string, int> copies;
    // Resolving.
    ServiceDirectory::ResolveHandler resolveHandler;

    // Avahi holds a bare pointer to this operation as its userdata, so the Avahi object must be
    // freed before the memory goes.
    ~AvahiOp() override { stop(); }

    void stop() override {
        // The flag falls first, so a callback that gets in before the lock is taken below returns
        // at once, and reports already queued are dropped.
        alive->store(false);
        if (timer) timer->invalidate();
        timer.reset();
        if (!ctx) return;
        // With the lock held no callback is under way, and once the object is freed none will come
        // with this operation's pointer. The pointers are cleared so that a second stop(), as from
        // the destructor, frees nothing twice.
        ctx->lock();
        if (group) avahi_entry_group_free(group);
        if (browser) avahi_service_browser_free(browser);
        if (resolver) avahi_service_resolver_free(resolver);
        group = nullptr;
        browser = nullptr;
        resolver = nullptr;
        ctx->unlock();
    }

    // Runs fn on the owner's loop unless the operation has been stopped by then.
    void post(std::function<void()> fn) {
        // The closure takes the flag and not the operation, so a queued report does not by itself
        // keep the operation alive. The flag is read when the closure runs, not when it is posted:
        // a stop() on the loop's thread between the two still silences it.
        auto flag = alive;
        loop->perform([flag, fn = std::move(fn)] {
            if (flag->load()) fn();
        });
    }
};

// Poll thread, Avahi lock held.
bool addService(AvahiOp* op, int* err) {
    // Both callers have the Avahi lock: publish() takes it, groupCallback() runs under it. A null
    // list is an empty one, and each add returns the new head, which must replace the old.
    AvahiStringList* txt = nullptr;
    for (auto& [k, v] : op->record.txt) txt = avahi_string_list_add_pair(txt, k.c_str(), v.c_str());
    std::string type = avahiType(op->record.type);
    *err = avahi_entry_group_add_service_strlst(op->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                op->record.name.c_str(), type.c_str(), avahiDomain(op->record.domain),
                                                nullptr, op->record.port, txt);
    avahi_string_list_free(txt);
    // AVAHI_OK here means that the registration was taken on, not that the name is free. That is
    // learnt later in groupCallback(), as established or as a collision.
    if (*err == AVAHI_OK) *err = avahi_entry_group_commit(op->group);
    return *err == AVAHI_OK;
}

void reportPublish(AvahiOp* op, std::optional<NetError> error) {
    // Handler and record are copied now because a collision may change the record's name on the
    // poll thread before the loop gets to the report. The handler thus sees the name this report
    // is about, which after a rename is not the one asked for.
    auto handler = op->publishHandler;
    ServiceRecord r = op->record;
    op->post([handler, r, error] {
        // The error pointer is null on success, and otherwise points into this closure, so it
        // holds good only during the call.
        if (handler) handler(r, error ? &*error : nullptr);
    });
}

// Can report more than once for an operation, since the group's state may change again after it
// was established.
void groupCallback(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
    auto* op = static_cast<AvahiOp*>(userdata);
    if (!op->alive->load()) return;
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        reportPublish(op, std::nullopt);
        break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
        if (!op->allowRename) {
            reportPublish(op, NetError{kServiceDirectoryErrorDomain, kServiceErrorNameCollision,
                                       "The service name \"" + op->record.name + "\" is already in use."});
            break;
        }
        // Avahi counts on from the name it is given: "Piano" becomes "Piano #2", and if that is
        // taken too, the next collision comes back here and makes it "Piano #3". The text is
        // Avahi's to free, so it is copied into the record first.
        char* alt = avahi_alternative_service_name(op->record.name.c_str());
        op->record.name = alt;
        avahi_free(alt);
        // Empties the group of the entries that collided, so that the same group can take the
        // service under its new name.
        avahi_entry_group_reset(g);
        int err;
        if (!addService(op, &err)) reportPublish(op, avahiError(err, "The service could not be published"));
        break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
        reportPublish(op, avahiError(avahi_client_errno(avahi_entry_group_get_client(g)), "The service could not be published"));
        break;
    // The states on the way, uncommitted and registering, tell the owner nothing yet.
    default:
        break;
    }
}

void browseCallback(AvahiServiceBrowser* b, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char* name,
                    const char* type, const char* domain, AvahiLookupResultFlags, void* userdata) {
    auto* op = static_cast<AvahiOp*>(userdata);
    if (!op->alive->load()) return;
    auto& h = op->browseHandlers;
    switch (event) {
    case AVAHI_BROWSER_NEW: {
        // Browsing yields a name, type and domain alone; address, port and texts take a resolve().
        // Type and domain are normalised as in the removal below, so both events come to the same
        // key.
        ServiceRecord r{name, normaliseServiceType(type), normaliseServiceDomain(domain), {}, 0, {}};
        // A service seen on two interfaces arrives twice: the count goes 0 to 1 and found is
        // posted, then 1 to 2 in silence. Its removals take it to 1, in silence, then to 0, when
        // removed is posted.
        if (op->copies[r.key()]++ == 0) op->post([h, r] {
            if (h.found) h.found(r);
        });
        break;
    }
    case AVAHI_BROWSER_REMOVE: {
        ServiceRecord r{name, normaliseServiceType(type), normaliseServiceDomain(domain), {}, 0, {}};
        auto it = op->copies.find(r.key());
        // A removal of a key that was not counted is passed over. The entry is erased at zero, so
        // the service is found afresh if it comes back.
        if (it != op->copies.end() && --it->second <= 0) {
            op->copies.erase(it);
            op->post([h, r] {
                if (h.removed) h.removed(r);
            });
        }
        break;
    }
    case AVAHI_BROWSER_FAILURE: {
        NetError e = avahiError(avahi_client_errno(avahi_service_browser_get_client(b)), "Browsing failed");
        op->post([h, e] {
            if (h.failed) h.failed(e);
            if (h.stopped) h.stopped();
        });
        break;
    }
    default:
        break;
    }
}

void resolveCallback(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char* name,
                     const char* type, const char* domain, const char* host, const AvahiAddress* address, uint16_t port,
                     AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    auto* op = static_cast<AvahiOp*>(userdata);
    if (!op->alive->load()) return;
    auto handler = op->resolveHandler;
    // Starts from the record asked about, so its name, type and domain stand in the answer as the
    // caller gave them.
    ServiceRecord rec = op->record;
    std::optional<NetError> error;
    if (event == AVAHI_RESOLVER_FOUND) {
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        // The numeric address is preferred, which spares the caller a name lookup; the host name
        // stands in when no address text was made.
        rec.host = text[0] ? text : (host ? host : "");
        rec.port = port;
        for (AvahiStringList* t = txt; t; t = avahi_string_list_get_next(t)) {
            char* key = nullptr;
            char* value = nullptr;
            // On success key and value are fresh allocations to be freed here. A text without "="
            // has a null value and is kept as an empty one; a key already in the record is
            // overwritten.
            if (avahi_string_list_get_pair(t, &key, &value, nullptr) == 0) {
                rec.txt[key] = value ? value : "";
                avahi_free(key);
                avahi_free(value);
            }
        }
    } else {
        error = avahiError(avahi_client_errno(avahi_service_resolver_get_client(r)), "The service did not resolve");
    }
    // The resolver is freed on the owner's loop and not inside its own callback, and self keeps
    // the operation there for that. The stop() also cancels the timeout and drops answers queued
    // behind this one, as from a second interface, so the first answer is the one reported.
    auto self = op->shared_from_this();
    op->post([self, handler, rec, error] {
        self->stop();
        if (handler) handler(rec, error ? &*error : nullptr);
    });
}

void clientCallback(AvahiClient*, AvahiClientState state, void* userdata) {
    auto* ctx = static_cast<Context*>(userdata);
    // Just marks the client, which cannot be freed from within its own callback; the next
    // context() call replaces it.
    if (state == AVAHI_CLIENT_FAILURE) ctx->failed = true;
}

}  // namespace

AvahiServiceDirectory::AvahiServiceDirectory() = default;
AvahiServiceDirectory::~AvahiServiceDirectory() = default;

std::shared_ptr<Context> AvahiServiceDirectory::context(NetError* error) {
    // Held throughout, so two threads starting operations together do not make two clients.
    std::lock_guard lock(mutex_);
    if (context_ && !context_->failed) return context_;
    // Gives up the directory's share alone; operations still on the failed client keep theirs
    // until they go.
    context_.reset();
    auto ctx = std::make_shared<Context>();
    ctx->poll = avahi_threaded_poll_new();
    if (!ctx->poll) {
        *error = NetError{kAvahiErrorDomain, AVAHI_ERR_NO_MEMORY, "The Avahi poll could not be made"};
        return nullptr;
    }
    int err = 0;
    // The poll thread does not run yet, so no lock is needed here. The client's callback may be
    // called before this returns, which is why it gets the Context and does not use the client.
    ctx->client = avahi_client_new(avahi_threaded_poll_get(ctx->poll), AvahiClientFlags(0), clientCallback, ctx.get(), &err);
    if (!ctx->client) {
        // Said so that a user can set it right: the daemon (or the system bus it answers on) is
        // what is missing, not the network.
        *error = NetError{kAvahiErrorDomain, err,
                          err == AVAHI_ERR_NO_DAEMON
                              ? std::string("The local network's service directory (avahi-daemon) is not running.")
                              : std::string("The local network's service directory (avahi-daemon) cannot be reached (") +
                                    avahi_strerror(err) + ")."};
        return nullptr;
    }
    if (avahi_threaded_poll_start(ctx->poll) < 0) {
        *error = NetError{kAvahiErrorDomain, AVAHI_ERR_FAILURE, "The Avahi poll thread could not start"};
        return nullptr;
    }
    // Stored once everything runs, so a failed attempt leaves nothing behind and the next
    // operation tries again. The error is written on failure alone.
    context_ = ctx;
    return ctx;
}

ServiceOperationPtr AvahiServiceDirectory::publish(const ServiceRecord& record, bool allowRename, PublishHandler handler) {
    auto op = std::make_shared<AvahiOp>();
    // Reports go to the calling thread's loop, so that thread must run its loop to hear of
    // anything.
    op->loop = &RunLoop::current();
    op->record = record;
    op->record.type = normaliseServiceType(record.type);
    op->record.domain = normaliseServiceDomain(record.domain);
    op->allowRename = allowRename;
    op->publishHandler = std::move(handler);
    NetError error;
    auto ctx = context(&error);
    if (!ctx) {
        // Failure too comes through the handler on a later turn of the loop; the returned
        // operation is not null, and just has nothing to stop.
        reportPublish(op.get(), error);
        return op;
    }
    op->ctx = ctx;
    // Held until the service is added, so that a collision cannot reach groupCallback() on the
    // poll thread before the group pointer is set, which the rename there relies on.
    ctx->lock();
    op->group = avahi_entry_group_new(ctx->client, groupCallback, op.get());
    int err = AVAHI_OK;
    if (!op->group)
        err = avahi_client_errno(ctx->client);
    else
        addService(op.get(), &err);
    ctx->unlock();
    // Success is not reported here but from groupCallback(), once the name is established.
    if (err != AVAHI_OK) reportPublish(op.get(), avahiError(err, "The service could not be published"));
    return op;
}

ServiceOperationPtr AvahiServiceDirectory::browse(const std::string& type, const std::string& domain, BrowseHandlers handlers) {
    auto op = std::make_shared<AvahiOp>();
    op->loop = &RunLoop::current();
    op->browseHandlers = handlers;
    NetError error;
    auto ctx = context(&error);
    if (ctx) {
        op->ctx = ctx;
        ctx->lock();
        std::string t = avahiType(type);
        op->browser = avahi_service_browser_new(ctx->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, t.c_str(),
                                                avahiDomain(domain), AvahiLookupFlags(0), browseCallback, op.get());
        if (!op->browser) error = avahiError(avahi_client_errno(ctx->client), "Browsing failed");
        ctx->unlock();
    }
    bool ok = op->browser != nullptr;
    // Posted in either case, so no handler runs inside browse() itself. The error is context()'s
    // when there was no client, or else the one from making the browser.
    op->post([handlers, ok, error] {
        if (ok) {
            if (handlers.willSearch) handlers.willSearch();
            return;
        }
        if (handlers.failed) handlers.failed(error);
        if (handlers.stopped) handlers.stopped();
    });
    return op;
}

ServiceOperationPtr AvahiServiceDirectory::resolve(const ServiceRecord& service, double timeoutSec, ResolveHandler handler) {
    auto op = std::make_shared<AvahiOp>();
    op->loop = &RunLoop::current();
    op->record = service;
    op->resolveHandler = handler;
    NetError error;
    auto ctx = context(&error);
    if (ctx) {
        op->ctx = ctx;
        ctx->lock();
        std::string t = avahiType(service.type);
        // Both protocol arguments are IPv4: the question goes out over it, and the address asked
        // for is an IPv4 one.
        op->resolver = avahi_service_resolver_new(ctx->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, service.name.c_str(),
                                                  t.c_str(), avahiDomain(service.domain), AVAHI_PROTO_INET,
                                                  AvahiLookupFlags(0), resolveCallback, op.get());
        if (!op->resolver) error = avahiError(avahi_client_errno(ctx->client), "The service did not resolve");
        ctx->unlock();
    }
    // Nothing is under way, so no timeout is set and the failure is the single report.
    if (!op->resolver) {
        op->post([handler, service, error] {
            if (handler) handler(service, &error);
        });
        return op;
    }
    // The operation holds the timer and the timer its closure, so a strong pointer in the closure
    // would keep all three alive in a ring.
    std::weak_ptr<AvahiOp> weak = op;
    // An answer may already be posted from the poll thread, but it runs on this same loop after
    // resolve() returns, so its stop() finds the timer set.
    op->timer = op->loop->addTimer(timeoutSec, false, [weak, handler, service](Timer&) {
        auto o = weak.lock();
        if (!o || !o->alive->load()) return;
        // Comes before the handler, so an answer queued meanwhile is dropped and the caller does
        // not hear both a timeout and a result.
        o->stop();
        NetError e{kServiceDirectoryErrorDomain, kServiceErrorNotFound, "The service \"" + service.name + "\" did not resolve."};
        if (handler) handler(service, &e);
    });
    return op;
}

}  // namespace platform
