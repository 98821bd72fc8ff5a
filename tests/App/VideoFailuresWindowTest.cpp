// The video library's failures as the user sees them, in the real window: the channel list and a
// video search against a web service that answers every request with 500, and against a port
// where nothing listens. Each failure is told on the screen, with why, in the window's text log.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/TestSupport.h"

namespace {

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }

const std::string kEnv = "QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=online ASAN_OPTIONS=detect_leaks=0";

// A web service whose every answer is 500; its port is the first line it prints.
const char* kFailingServer =
    "import http.server, sys\n"
    "class H(http.server.BaseHTTPRequestHandler):\n"
    "    def do_GET(self):\n"
    "        self.send_error(500, 'broken on purpose')\n"
    "    def log_message(self, *a):\n"
    "        pass\n"
    "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
    "print(s.server_address[1], flush=True)\n"
    "s.serve_forever()\n";

}  // namespace

TEST(VideoFailuresWindowTest, TheChannelListAndTheSearchSayTheyFailedAndWhy) {
    if (!qvtest::haveProgram("xvfb-run") || !qvtest::haveProgram("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool missing";
    struct Case {
        const char* name;
        bool server;       // the service answers 500; else nothing listens at its port
        const char* why;   // the reason the screen gives
    };
    const Case cases[] = {
        {"a service answering 500", true, "server is down"},
        {"a closed port", false, "connect to server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir dir;
        std::string docs = dir.file("docs"), texts = dir.file("texts.txt"), out;
        ASSERT_EQ(qvtest::runCommand("export " + kEnv + "; " + app() + " --headless --seconds 0 --documents " + docs + " 2>&1", &out), 0)
            << out;
        std::ostringstream script;
        script << "export " << kEnv << " QUORVANE_TEXT_LOG=" << texts << "\nLOG=" << dir.file("app.log") << "\n";
        if (c.server) {
            qvtest::runCommand("cat > " + dir.file("server.py") + " <<'PY'\n" + kFailingServer + "PY\n");
            script << qvtest::python() << " " << dir.file("server.py") << " > " << dir.file("server.out") << " 2>&1 &\n"
                   << "server=$!\ntrap 'kill $server 2>/dev/null' EXIT\n"
                   << "waitline " << dir.file("server.out") << " '^[0-9]'\n"
                   << "url=http://127.0.0.1:$(head -1 " << dir.file("server.out") << ")\n";
        } else {
            // A port that was free a moment ago: nothing listens there.
            script << "url=http://127.0.0.1:$(" << qvtest::python()
                   << " -c 'import socket; s = socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])')\n";
        }
        // The menu (iPad, scale 1): Music Videos in the seventh row; the video library's search
        // field at x 700-810, y 28-56.
        script << "export QUORVANE_SERVICE_URL=$url/ QUORVANE_VIDEO_FEED_URL=$url/feeds QUORVANE_VIDEO_SITE_URL=$url/site/ "
                  "QUORVANE_MUSIC_STORE_URL=$url/store\n"
               << "launch " << app() << " --documents " << docs << "\nwaitscreen ProDJViewController\n"
               << "tap 46 745\nwaitscreen MainMenuViewController\ntapuntil 760 518 'screen: VLibViewController'\n"
               << "waitline " << texts << " 'The video channel list failed: .*" << c.why << "'\n"
               << "tap 755 42\nxdotool type --delay 40 'Night Drive'\nxdotool key Return\n"
               << "waitline " << texts << " 'The video search failed: .*" << c.why << "'\n"
               << qvtest::python() << " " << QV_SOURCE_DIR << "/tests/App/tools/close_window.py $W\nwait $pid\necho finished\n";
        ASSERT_EQ(qvtest::runWindowSession(script.str(), dir.file("session.sh"), &out), 0)
            << out << qvtest::readFile(dir.file("app.log")) << qvtest::readFile(texts);
        EXPECT_NE(out.find("finished"), std::string::npos) << out;
        // Each failure's text is drawn whole, none cut off.
        const std::string record = qvtest::readFile(texts);
        std::istringstream lines(record);
        for (std::string line; std::getline(lines, line);)
            if (line.find(" failed: ") != std::string::npos) { EXPECT_EQ(line.rfind("whole\t", 0), 0u) << line; }
    }
}
