// The service directory: the loopback registry read and written by a python3 peer, browsing
// and resolving, name collisions, stale entries; Avahi without a daemon.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/net/AvahiServiceDirectory.h"
#include "platform/net/LoopbackServiceRegistry.h"
#include "tests/support/TestSupport.h"

using namespace platform;

namespace {

// The trailing dot is the form parseRecord returns: the table further down feeds it "_x._tcp" and
// expects "_x._tcp." back.
const char* kType = "_kelvora-earphone._tcp.";

// Leaves host and txt unset for the tests to fill in where they matter. Callers that only look a
// service up pass port 0, since the port is what resolving has to find.
ServiceRecord record(const std::string& name, uint16_t port) {
    ServiceRecord r;
    r.name = name;
    r.type = kType;
    r.domain = "local.";
    r.port = port;
    return r;
}

// Catches the single answer of a publish call. The handler holds a pointer to this object, so the
// object must stay in place until the answer has come. The error arrives as a pointer and is
// copied, which lets the test read it after the callback returns; an empty error with done set
// means success.
struct Published {
    bool done = false;
    ServiceRecord record;
    std::optional<NetError> error;
    ServiceDirectory::PublishHandler handler() {
        return [this](const ServiceRecord& r, const NetError* e) {
            done = true;
            record = r;
            if (e) error = *e;
        };
    }
};

// The temporary stream is flushed and closed at the end of the statement, so the whole text is on
// disk when this returns. The file is written under its final name, without the rename the python
// peer uses.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

}  // namespace

TEST(LoopbackServiceRegistry, APublishedServiceIsAFileThatPythonReads) {
    qvtest::TempDir dir;
    // The test does not create this subfolder. The peer expects a file in it after publishing, so
    // the registry has to make the folder itself.
    LoopbackServiceRegistry reg(dir.path() + "/services");
    // The quotes in the name show that it is escaped in the file. The host is left unset here, yet
    // the peer is expected to read 127.0.0.1.
    ServiceRecord r = record("Headphones on Studio \"B\"", 50123);
    r.txt["k"] = "v";
    Published p;
    auto op = reg.publish(r, false, p.handler());
    EXPECT_FALSE(p.done);  // reported from the run loop, not from inside the call
    ASSERT_TRUE(qvtest::runMainUntil([&] { return p.done; }));
    ASSERT_FALSE(p.error);
    std::string out;
    // The python source sits in shell double quotes and so uses single quotes inside. With no
    // .json file, f[0] raises and the command exits non-zero, which fails the check below.
    std::string cmd = "python3 -c \"import json,glob,sys; f=glob.glob(sys.argv[1]+'/*.json'); d=json.load(open(f[0])); "
                      "print(len(f), d['name'], d['type'], d['domain'], d['host'], d['port'], d['txt']['k'], d['pid'])\" " +
                      dir.path() + "/services";
    ASSERT_EQ(qvtest::runCommand(cmd, &out), 0) << out;
    // The leading 1 is the number of .json files, so one publish must leave exactly one. The last
    // field is the pid of this test process, which marks the entry as live.
    EXPECT_EQ(out, "1 Headphones on Studio \"B\" _kelvora-earphone._tcp. local. 127.0.0.1 50123 v " +
                       std::to_string(::getpid()) + "\n");
    // The run loop does not turn between these two lines, so the record must be gone by the time
    // stop() returns.
    op->stop();
    EXPECT_TRUE(reg.liveRecords().empty());
}

// The log grows by one line per event: "will", then "found", then "removed". The waits below test
// for an exact size, and the text at each index is checked, so a stray event shows up as a wrong
// size or a wrong line.
TEST(LoopbackServiceRegistry, BrowsingFindsAPythonPeerResolvesItAndSeesItGo) {
    qvtest::TempDir dir;
    LoopbackServiceRegistry reg(dir.path());
    std::vector<std::string> log;
    ServiceDirectory::BrowseHandlers h;
    h.willSearch = [&] { log.push_back("will"); };
    h.found = [&](const ServiceRecord& r) { log.push_back("found " + r.name); };
    h.removed = [&](const ServiceRecord& r) { log.push_back("removed " + r.name); };
    auto browser = reg.browse(kType, "", h);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return !log.empty(); }));
    EXPECT_EQ(log, std::vector<std::string>{"will"});

    // A peer publishes the way the format asks: a temporary file renamed into place.
    std::string cmd = "python3 -c \"import json,os,sys; d=sys.argv[1]; "
                      "json.dump({'name':'Headphones on Py','type':'_kelvora-earphone._tcp','port':4321,'pid':os.getpid()}, open(d+'/py.tmp','w')); "
                      "os.rename(d+'/py.tmp', d+'/py.json')\" " + dir.path();
    // The python process has exited by the time we look: its pid is gone, so the entry is stale.
    ASSERT_EQ(qvtest::runCommand(cmd), 0);
    // An event that must not come cannot be waited for, so the loop runs for a fixed time and the
    // log must still hold only "will".
    RunLoop::current().runFor(0.3);
    EXPECT_EQ(log.size(), 1u) << "a dead publisher's entry is ignored";

    // Without a pid (or with a live one) the entry counts.
    writeFile(dir.file("other.json"), "{\"name\": \"Headphones on Py\", \"type\": \"_kelvora-earphone._tcp.\", \"port\": 4321}");
    // Cut-off JSON and a valid record of another type lie beside the good file. Neither may add a
    // line: a late "found Party" would take the place of "removed" at log[2].
    writeFile(dir.file("junk.json"), "{\"name\": ");
    writeFile(dir.file("wrongtype.json"), "{\"name\": \"Party\", \"type\": \"_kvr_wfp._tcp.\", \"port\": 80}");
    ASSERT_TRUE(qvtest::runMainUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log[1], "found Headphones on Py");

    std::optional<ServiceRecord> resolved;
    // Only the name, type and domain are known going in. The port 4321 comes from the file, and
    // the host, which the file does not give, becomes 127.0.0.1.
    auto res = reg.resolve(record("Headphones on Py", 0), 5.0, [&](const ServiceRecord& r, const NetError* e) {
        EXPECT_EQ(e, nullptr);
        resolved = r;
    });
    ASSERT_TRUE(qvtest::runMainUntil([&] { return bool(resolved); }));
    EXPECT_EQ(resolved->host, "127.0.0.1");
    EXPECT_EQ(resolved->port, 4321);

    ::unlink(dir.file("other.json").c_str());
    // py.json still holds the same name, but its publisher is dead, so it must not keep the
    // service listed once other.json is gone.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return log.size() == 3; }));
    EXPECT_EQ(log[2], "removed Headphones on Py");
    browser->stop();
    writeFile(dir.file("again.json"), "{\"name\": \"Late\", \"type\": \"_kelvora-earphone._tcp.\", \"port\": 1}");
    RunLoop::current().runFor(0.3);
    EXPECT_EQ(log.size(), 3u) << "nothing is reported after stop()";
}

// Records written by other programs: which ones count, and what a missing field becomes.
TEST(LoopbackServiceRegistry, RecordsFromOtherWritersAreReadOrRefused) {
    // The default values let a refused record be written with just its text and false.
    struct Case {
        const char* json;
        bool valid;
        const char* domain = "";  // the rest only for a valid record
        const char* host = "";
        uint16_t port = 0;
        long pid = 0;
    };
    // The rows pair up at the limits: port 65535 is read and 65536 refused, 80.0 is read and 80.5
    // refused. A null domain or host counts as missing, while a host of the wrong kind refuses the
    // whole record. A pid given as text does not; it is read as 0.
    const Case cases[] = {
        {R"({"name": "A", "type": "_x._tcp", "port": 80})", true, "local.", "127.0.0.1", 80, 0},
        {R"({"name": "A", "type": "_x._tcp.", "domain": null, "host": null, "port": 80.0, "pid": 12})", true,
         "local.", "127.0.0.1", 80, 12},
        {R"({"name": "A", "type": "_x._tcp.", "domain": "local", "host": "127.0.0.2", "port": 65535})", true,
         "local.", "127.0.0.2", 65535, 0},
        {R"({"name": "A", "type": "_x._tcp.", "port": 80, "pid": "12"})", true, "local.", "127.0.0.1", 80, 0},
        {R"({"name": "A", "type": "_x._tcp.", "port": true})", false},
        {R"({"name": "A", "type": "_x._tcp.", "port": "80"})", false},
        {R"({"name": "A", "type": "_x._tcp.", "port": 0})", false},
        {R"({"name": "A", "type": "_x._tcp.", "port": 65536})", false},
        {R"({"name": "A", "type": "_x._tcp.", "port": 80.5})", false},
        {R"({"name": "A", "type": "_x._tcp.", "host": 7, "port": 80})", false},
        {R"({"name": "", "type": "_x._tcp.", "port": 80})", false},
        {R"({"type": "_x._tcp.", "port": 80})", false},
        {R"({"name": "A", "port": 80})", false},
        {R"(["name", "A"])", false},
        {R"({"name": "A", "type": "_x._tcp.", "port": 80} trailing)", false},
    };
    for (const auto& c : cases) {
        // Starts at a value no row expects, so a record without a pid passes only if parseRecord
        // itself writes 0.
        long pid = -1;
        auto r = LoopbackServiceRegistry::parseRecord(c.json, &pid);
        ASSERT_EQ(bool(r), c.valid) << c.json;
        if (!r) continue;
        EXPECT_EQ(r->name, "A");
        EXPECT_EQ(r->type, "_x._tcp.") << c.json;
        EXPECT_EQ(r->domain, c.domain) << c.json;
        EXPECT_EQ(r->host, c.host) << c.json;
        EXPECT_EQ(r->port, c.port) << c.json;
        EXPECT_EQ(pid, c.pid) << c.json;
    }
    // TXT entries that are not text are dropped, the rest kept.
    auto r = LoopbackServiceRegistry::parseRecord(
        R"({"name": "A", "type": "_x._tcp.", "port": 80, "txt": {"k": "v", "n": 1, "u": "\u00e9"}})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->txt, (std::map<std::string, std::string>{{"k", "v"}, {"u", "\xC3\xA9"}}));
}

// Anyone on the machine may put files in the folder: a FIFO must not stall a scan, and an
// oversized record is not read.
TEST(LoopbackServiceRegistry, FilesThatCannotBeRecordsAreSkippedWithoutStalling) {
    qvtest::TempDir dir;
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // plain open would hang the test.
    ASSERT_EQ(::mkfifo(dir.file("a-stall.json").c_str(), 0600), 0);
    // 70 * 1024 is 71680 bytes. The JSON around the padding is well formed and of a valid type, so
    // size is the one thing that can keep this record out.
    std::string padding(70 * 1024, 'x');
    writeFile(dir.file("b-big.json"),
              R"({"name": "Big", "type": "_kelvora-earphone._tcp.", "port": 2, "txt": {"p": ")" + padding + "\"}}");
    writeFile(dir.file("c-ok.json"), R"({"name": "Fine", "type": "_kelvora-earphone._tcp.", "port": 3})");
    LoopbackServiceRegistry reg(dir.path());
    auto live = reg.liveRecords();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].name, "Fine");
}

// What we write, we read back unchanged, whatever the name holds.
TEST(LoopbackServiceRegistry, AWrittenRecordReadsBack) {
    // Covers what JSON has to escape, a quote, a backslash and two control characters, plus the
    // UTF-8 bytes of an accented letter, which must survive unchanged.
    ServiceRecord r = record("Studio \"B\" \\ caf\xC3\xA9 \x01\n", 50123);
    r.host = "127.0.0.3";
    r.txt["path"] = "/a b";
    long pid = 0;
    auto back = LoopbackServiceRegistry::parseRecord(LoopbackServiceRegistry::formatRecord(r, 4242), &pid);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, r.name);
    EXPECT_EQ(back->type, r.type);
    EXPECT_EQ(back->domain, r.domain);
    EXPECT_EQ(back->host, r.host);
    EXPECT_EQ(back->port, r.port);
    EXPECT_EQ(back->txt, r.txt);
    EXPECT_EQ(pid, 4242);
}

TEST(LoopbackServiceRegistry, ResolvingAnAbsentServiceTimesOut) {
    qvtest::TempDir dir;
    LoopbackServiceRegistry reg(dir.path());
    std::optional<NetError> error;
    auto res = reg.resolve(record("Nobody", 0), 0.2, [&](const ServiceRecord&, const NetError* e) {
        // A failed ASSERT leaves only this lambda. It keeps a null pointer from being read, and
        // since error then stays empty, the wait below fails too.
        ASSERT_NE(e, nullptr);
        error = *e;
    });
    ASSERT_TRUE(qvtest::runMainUntil([&] { return bool(error); }));
    EXPECT_EQ(error->code, kServiceErrorNotFound);
}

// All four calls are made before the loop runs, on one registry, and the first one gets the name.
// The strict second call fails and takes no name, so the renaming third call gets " (2)", not "
// (3)".
TEST(LoopbackServiceRegistry, ATakenNameFailsWithoutRenamingAndIsRenamedWithIt) {
    qvtest::TempDir dir;
    LoopbackServiceRegistry reg(dir.path());
    Published first, strict, renaming, bad;
    auto a = reg.publish(record("Headphones on X", 1000), false, first.handler());
    auto b = reg.publish(record("Headphones on X", 1001), false, strict.handler());
    auto c = reg.publish(record("Headphones on X", 1002), true, renaming.handler());
    auto d = reg.publish(record("", 1003), false, bad.handler());
    ASSERT_TRUE(qvtest::runMainUntil([&] { return first.done && strict.done && renaming.done && bad.done; }));
    EXPECT_FALSE(first.error);
    ASSERT_TRUE(strict.error);
    EXPECT_EQ(strict.error->code, kServiceErrorNameCollision);
    EXPECT_FALSE(renaming.error);
    EXPECT_EQ(renaming.record.name, "Headphones on X (2)");
    ASSERT_TRUE(bad.error);
    EXPECT_EQ(bad.error->code, kServiceErrorBadArgument);
    // Withdrawing frees the name.
    a->stop();
    Published again;
    // The renamed service still holds "Headphones on X (2)", but the plain name is free again, so
    // this call succeeds without being allowed to rename.
    auto e = reg.publish(record("Headphones on X", 1004), false, again.handler());
    ASSERT_TRUE(qvtest::runMainUntil([&] { return again.done; }));
    EXPECT_FALSE(again.error);
}

TEST(ServiceDirectory, TheEnvironmentChoosesTheBackend) {
    qvtest::TempDir dir;
    ::setenv(ServiceDirectory::kRegistryEnvironmentVariable, dir.path().c_str(), 1);
    // The variable is looked at on each call, not just the first: the same process gets the
    // loopback backend while it is set and Avahi once it is unset.
    EXPECT_STREQ(ServiceDirectory::shared()->backendName(), "loopback");
    EXPECT_EQ(ServiceDirectory::shared()->listenAddress(), "127.0.0.1");
    ::unsetenv(ServiceDirectory::kRegistryEnvironmentVariable);
    EXPECT_STREQ(ServiceDirectory::shared()->backendName(), "avahi");
}

TEST(AvahiServiceDirectory, WithoutADaemonEveryOperationFailsClearly) {
    // Point the client at a bus that does not exist, so no daemon can answer (and nothing is
    // sent on the network).
    const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied before setenv, which may invalidate the pointer getenv returned. From then on old
    // only tells whether the variable was set at all, so an empty value is restored as empty, not
    // removed.
    std::string saved = old ? old : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qv-no-bus", 1);
    AvahiServiceDirectory avahi;
    Published p;
    auto pub = avahi.publish(record("Headphones on Nobody", 1234), false, p.handler());
    std::optional<NetError> browseError;
    bool stopped = false;
    ServiceDirectory::BrowseHandlers h;
    h.failed = [&](const NetError& e) { browseError = e; };
    h.stopped = [&] { stopped = true; };
    auto br = avahi.browse(kType, "", h);
    // The wait is for stopped, yet browseError is checked right after, so a failing browse has to
    // report failed no later than stopped.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return p.done && stopped; }));
    ASSERT_TRUE(p.error);
    EXPECT_EQ(p.error->domain, kAvahiErrorDomain);
    EXPECT_NE(p.error->description.find("avahi-daemon"), std::string::npos) << p.error->description;
    ASSERT_TRUE(browseError);
    EXPECT_EQ(browseError->domain, kAvahiErrorDomain);
    if (old)
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
    else
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
