#include "platform/host/Host.h"

#include "platform/audio/SdlLibrary.h"
#include "platform/graphics/CairoLibrary.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <exception>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/FirstFrame.h"
#include "platform/host/DisplayLoss.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Context.h"
#include "platform/ui/Layer.h"

namespace platform::host {

namespace {

std::atomic<bool> gQuit{false};
std::atomic<bool> gEnding{false};
std::atomic<int> gExitCode{0};
// Set by SIGUSR1: the screenshot is due now (lock-free, so the handler may set it).
volatile sig_atomic_t gScreenshotNow = 0;

void screenshotNow(int) { gScreenshotNow = 1; }
// Set by SIGUSR2 when QUORVANE_MAIN_STALL_SEC is set: the main thread is due to stall (a test
// proves that the music goes on while the screens are held).
volatile sig_atomic_t gStallNow = 0;

void stallNow(int) { gStallNow = 1; }
std::function<std::shared_ptr<void>()> gStallHold;
bool gHeadless = true;

double seconds() { return hostTimeToSeconds(int64_t(hostTime())); }

bool parseNumber(const char* s, double& out) {
    char* end = nullptr;
    out = strtod(s, &end);
    return end && *end == 0 && std::isfinite(out);
}

// Draws the tree into an ARGB32 surface of the window's pixel size.
struct Frame {
    cairo_surface_t* surface = nullptr;
    int w = 0, h = 0;
    ~Frame() { if (surface) cairo_surface_destroy(surface); }
    bool draw(Window& window, double scale) {
        Size s = window.bounds().size;
        int pw = int(std::ceil(s.width * scale)), ph = int(std::ceil(s.height * scale));
        if (!surface || pw != w || ph != h) {
            if (surface) cairo_surface_destroy(surface);
            surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
            w = pw;
            h = ph;
        }
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return false;
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, scale, scale);
        {
            auto ctx = Context::wrapNative(cr, s, scale);
            if (ctx) window.renderInContext(*ctx);
        }
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        return true;
    }
};

bool writeScreenshot(Window& window, const std::string& path, double scale) {
    ImagePtr img = window.snapshot(scale);
    if (!img || !img->writePNG(path)) {
        QV_ERROR("host: cannot write the screenshot %s", path.c_str());
        return false;
    }
    QV_LOG("host: screenshot written to %s (%d x %d)", path.c_str(), img->pixelWidth(), img->pixelHeight());
    return true;
}

}  // namespace

bool haveDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

bool isHeadless() { return gHeadless; }

bool ending() { return gEnding.load(); }

void quit(int code) {
    gExitCode.store(code);
    gQuit.store(true);
    if (RunLoop::isMainThread()) return;
    RunLoop::main().wake();
}

void setMainStallHold(std::function<std::shared_ptr<void>()> hold) { gStallHold = std::move(hold); }

bool parseArguments(int& argc, char** argv, Options& o, std::string* error) {
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](double& v) {
            if (i + 1 >= argc || !parseNumber(argv[i + 1], v)) {
                if (error) *error = a + " needs a number";
                return false;
            }
            ++i;
            return true;
        };
        if (a == "--headless") {
            o.headless = true;
        } else if (a == "--iphone") {
            o.idiom = DeviceIdiom::Phone;
        } else if (a == "--ipad") {
            o.idiom = DeviceIdiom::Pad;
        } else if (a == "--scale") {
            double s;
            if (!value(s)) return false;
            if (s != 1 && s != 2) {
                if (error) *error = "--scale takes 1 or 2";
                return false;
            }
            o.scale = s;
        } else if (a == "--screenshot") {
            if (i + 1 >= argc || !*argv[i + 1]) {
                if (error) *error = "--screenshot needs a file";
                return false;
            }
            o.screenshotPath = argv[++i];
        } else if (a == "--screenshot-delay") {
            if (!value(o.screenshotDelaySec) || o.screenshotDelaySec < 0) {
                if (error) *error = "--screenshot-delay needs a number of seconds";
                return false;
            }
        } else if (a == "--run-for") {
            if (!value(o.runForSec) || o.runForSec < 0) {
                if (error) *error = "--run-for needs a number of seconds";
                return false;
            }
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    argv[argc] = nullptr;
    return true;
}

bool handleDeviceKey(char key) {
    auto& app = Application::shared();
    if (key >= '1' && key <= '6') {
        app.setDeviceOrientation(key - '0');
        return true;
    }
    switch (key) {
        case 'f': case 'F': app.setDeviceOrientation(orientation::FaceDown); return true;
        case 'm': case 'M': app.simulateMemoryWarning(); return true;
        case 'b': case 'B':
            if (app.isInBackground()) app.enterForeground();
            else app.enterBackground();
            return true;
        default: return false;
    }
}

Point windowOrigin(const Rect& display, const Size& window) {
    return Point(display.x() + std::max(0.0, std::floor((display.width() - window.width) / 2)),
                 display.y() + std::max(0.0, std::floor((display.height() - window.height) / 2)));
}

int run(const Options& options, const std::function<void(Window&)>& onLaunch,
        const std::function<void()>& onDisplayOpened) {
    gQuit = false;
    gEnding = false;
    gExitCode = 0;
    auto& app = Application::shared();
    app.configure(options.idiom, options.scale);
    auto window = std::make_shared<Window>(app.screenBounds());
    window->makeKeyAndVisible();

    bool headless = options.headless || !haveDisplay();
    SDL_Window* sdlWindow = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int texW = 0, texH = 0;
    bool displayOpened = false;
    // Work the start leaves for after the first frame (the library is read beside the window's
    // start) waits for it; without a window nothing is awaited and such work is done as it comes.
    if (!headless) expectFirstFrame();
    if (!headless) {
        // A display named in the environment that cannot be opened is a fault the user must hear
        // of: without the check SDL falls back to a driver that draws nowhere (offscreen, dummy)
        // and the application would run unseen for ever.
        auto displayFails = [](const std::string& why) {
            const char* x = std::getenv("DISPLAY");
            const char* w = std::getenv("WAYLAND_DISPLAY");
            std::string which = x && *x ? std::string("DISPLAY=") + x : std::string("WAYLAND_DISPLAY=") + (w ? w : "");
            QV_ERROR("host: the display cannot be opened (%s): %s; run with --headless for no window", which.c_str(), why.c_str());
            platform::firstFrameShown();
            return 1;
        };
        // Without its runtime folder no Wayland server can be reached (its socket lies there,
        // unless WAYLAND_DISPLAY is a path): SDL's probe of it would only make the Wayland client
        // library print "error: XDG_RUNTIME_DIR is invalid or not set" to a user with nothing
        // wrong. The X server is asked alone then, unless the user chose a driver.
        {
            const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            const char* wayland = std::getenv("WAYLAND_DISPLAY");
            const char* x = std::getenv("DISPLAY");
            struct stat st {};
            const bool runtimeUsable = runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode);
            if (!runtimeUsable && !(wayland && wayland[0] == '/') && x && *x && !std::getenv("SDL_VIDEODRIVER"))
                ::setenv("SDL_VIDEODRIVER", "x11", 1);
        }
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return displayFails(SDL_GetError());
        const char* driver = SDL_GetCurrentVideoDriver();
        const char* asked = std::getenv("SDL_VIDEODRIVER");
        const std::string chosen = driver ? driver : "";
        if (chosen != "x11" && chosen != "wayland" && !(asked && chosen == asked)) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            return displayFails("no X or Wayland server answers there (the video driver would be \"" + chosen + "\")");
        }
        {
            displayOpened = true;
            if (onDisplayOpened) onDisplayOpened();
            Size s = window->bounds().size;
            // Centred on the display, but never with its top-left corner off it: a window larger
            // than the screen (--scale 2 on a small one) keeps its header and menu reachable.
            const Size pixels(s.width * options.scale, s.height * options.scale);
            Point origin(SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
            if (SDL_Rect d; SDL_GetDisplayUsableBounds(0, &d) == 0)
                origin = windowOrigin(Rect(d.x, d.y, d.w, d.h), pixels);
            sdlWindow = SDL_CreateWindow(options.title.c_str(), int(origin.x), int(origin.y), int(pixels.width), int(pixels.height),
                                         SDL_WINDOW_SHOWN);
            if (sdlWindow) renderer = SDL_CreateRenderer(sdlWindow, -1, SDL_RENDERER_SOFTWARE);
            if (!sdlWindow || !renderer) {
                QV_WARN("host: cannot open the window (%s); running headless", SDL_GetError());
                if (sdlWindow) SDL_DestroyWindow(sdlWindow);
                sdlWindow = nullptr;
                SDL_QuitSubSystem(SDL_INIT_VIDEO);
                headless = true;
            } else {
                QV_LOG("host: window %d x %d", int(s.width * options.scale), int(s.height * options.scale));
                SDL_StartTextInput();
                watchForDisplayLoss(sdlWindow);
            }
        }
    }
    gHeadless = headless;
    // No window after all: what waits for its frame runs from the main run loop.
    if (headless) platform::firstFrameShown();
    if (headless) QV_LOG("host: headless");
    if (!displayOpened && onDisplayOpened) onDisplayOpened();

    // A program driving the window (a test) says when the screen shows what it wants; the
    // delay stays as the upper bound. The main loop wakes at least once a frame, so the flag
    // alone is enough.
    gScreenshotNow = 0;
    if (!options.screenshotPath.empty()) {
        struct sigaction sa {};
        sa.sa_handler = screenshotNow;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGUSR1, &sa, nullptr);
    }

    // A test's stand-in for a screen that holds the main thread (a long library build, an alert):
    // each SIGUSR2 makes the main thread sleep QUORVANE_MAIN_STALL_SEC seconds.
    gStallNow = 0;
    double stallSec = 0;
    if (const char* stall = std::getenv("QUORVANE_MAIN_STALL_SEC"); stall && *stall) {
        if (parseNumber(stall, stallSec) && stallSec > 0 && stallSec <= 600) {
            struct sigaction sa {};
            sa.sa_handler = stallNow;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESTART;
            sigaction(SIGUSR2, &sa, nullptr);
        } else {
            QV_WARN("host: QUORVANE_MAIN_STALL_SEC=%s is no number of seconds from 0 to 600: left aside", stall);
            stallSec = 0;
        }
    }

    // An error out of the launch or the loop still ends the application as a closed window does
    // (its library saved, its recording closed) on its way to the caller.
    struct TerminateOnError {
        Application& app;
        int exceptions = std::uncaught_exceptions();
        ~TerminateOnError() {
            if (std::uncaught_exceptions() <= exceptions) return;
            gEnding = true;
            try {
                app.terminate();
            } catch (const std::exception& e) {
                QV_ERROR("host: the application's end failed: %s", e.what());
            } catch (...) {
                QV_ERROR("host: the application's end failed");
            }
        }
    } terminateOnError{app};
    onLaunch(*window);

    auto& loop = RunLoop::main();
    double start = seconds();
    uint64_t drawnChange = 0;
    bool mouseDown = false;
    Frame frame;
    const char* statsEnv = std::getenv("QUORVANE_FRAME_STATS");
    bool frameStats = statsEnv && *statsEnv && std::string(statsEnv) != "0";
    int framesDrawn = 0;
    bool firstFrameShown = false;
    double statsStart = 0;
    double redrawUntil = 0;
    double lastDraw = 0;
    // When the screenshot was asked for: a screen still sliding into place then (the library
    // comes up over 0.2 s) is taken once it is there, within two seconds.
    double screenshotDueAt = -1;
    while (!gQuit) {
        if (gStallNow) {
            gStallNow = 0;
            std::shared_ptr<void> held = gStallHold ? gStallHold() : nullptr;
            QV_LOG("host: the main thread stalls for %.1f s%s", stallSec, held ? ", holding the library" : "");
            std::this_thread::sleep_for(std::chrono::duration<double>(stallSec));
            held.reset();
            QV_LOG("host: the main thread's stall is over");
        }
        double now = seconds() - start;
        if (options.runForSec > 0 && now >= options.runForSec) break;
        if (!options.screenshotPath.empty() && screenshotDueAt < 0 && (now >= options.screenshotDelaySec || gScreenshotNow))
            screenshotDueAt = now;
        if (screenshotDueAt >= 0 && (now - screenshotDueAt >= 2.0 || !Layer::anyEndingAnimationShownUnder(window->layer()))) {
            gExitCode = writeScreenshot(*window, options.screenshotPath, options.scale) ? 0 : 1;
            break;
        }
        if (sdlWindow) {
            SDL_Event e{};
            while (SDL_PollEvent(&e)) {
                double sc = options.scale;
                switch (e.type) {
                    case SDL_QUIT: gQuit = true; break;
                    case SDL_MOUSEBUTTONDOWN:
                        if (e.button.button == SDL_BUTTON_LEFT) {
                            mouseDown = true;
                            window->sendMouseDown(Point(e.button.x / sc, e.button.y / sc));
                        }
                        break;
                    case SDL_MOUSEMOTION:
                        if (mouseDown) window->sendMouseMoved(Point(e.motion.x / sc, e.motion.y / sc));
                        break;
                    case SDL_MOUSEBUTTONUP:
                        if (e.button.button == SDL_BUTTON_LEFT && mouseDown) {
                            mouseDown = false;
                            window->sendMouseUp(Point(e.button.x / sc, e.button.y / sc));
                        }
                        break;
                    case SDL_TEXTINPUT:
                        if (Responder::firstResponder() && !(SDL_GetModState() & KMOD_CTRL)) app.typeText(e.text.text);
                        break;
                    case SDL_KEYDOWN: {
                        SDL_Keycode k = e.key.keysym.sym;
                        bool typing = Responder::firstResponder() != nullptr;
                        // Return and Escape go to the application whether a field has the focus or
                        // not: an alert that is up takes them (the application decides).
                        if (k == SDLK_RETURN || k == SDLK_KP_ENTER) app.typeReturn();
                        else if (k == SDLK_ESCAPE) app.typeEscape();
                        else if (typing && k == SDLK_BACKSPACE) app.typeBackspace();
                        else if (typing && k == SDLK_a && (SDL_GetModState() & KMOD_CTRL)) app.typeSelectAll();
                        else if (typing && (k == SDLK_RIGHT || k == SDLK_END)) app.typeMoveToEnd();
                        else if ((!typing || (SDL_GetModState() & KMOD_CTRL)) && k < 128) handleDeviceKey(char(k));
                        break;
                    }
                    case SDL_WINDOWEVENT:
                        switch (e.window.event) {
                            case SDL_WINDOWEVENT_EXPOSED:
                            case SDL_WINDOWEVENT_SIZE_CHANGED: drawnChange = 0; break;
                            // Iconified (or unmapped) is the device's background, shown again
                            // its foreground.
                            case SDL_WINDOWEVENT_MINIMIZED:
                            case SDL_WINDOWEVENT_HIDDEN: app.enterBackground(); break;
                            case SDL_WINDOWEVENT_RESTORED:
                            case SDL_WINDOWEVENT_SHOWN:
                                app.enterForeground();
                                drawnChange = 0;
                                break;
                            default: break;
                        }
                        break;
                }
            }
            if (gQuit) break;
        }
        // QUORVANE_FRAME_STATS=1: a line a second with the frames drawn in it (benchmarks).
        if (frameStats && now - statsStart >= 1.0) {
            QV_LOG("host: %d frames in %.2f s", framesDrawn, now - statsStart);
            framesDrawn = 0;
            statsStart = now;
        }
        // Serve the main run loop until the next frame is due.
        loop.runOnce(1.0 / 60);
        while (loop.runOnce(0)) {
        }
        if (sdlWindow && (Layer::changeCount() != drawnChange || now < redrawUntil || now - lastDraw >= 1.0 ||
                          Layer::anyAnimationShownUnder(window->layer()))) {
            drawnChange = Layer::changeCount();
            // A still screen is drawn again once a second all the same: a window server that
            // lost the picture (a resize, an expose that never came) gets it back.
            lastDraw = now;
            Size s = window->bounds().size;
            int pw = int(std::ceil(s.width * options.scale)), ph = int(std::ceil(s.height * options.scale));
            int ww, wh;
            SDL_GetWindowSize(sdlWindow, &ww, &wh);
            if (ww != pw || wh != ph) {
                SDL_SetWindowSize(sdlWindow, pw, ph);
                // The server shows the resized window empty until it is drawn again, which a
                // still screen would not do by itself: draw for a moment after the resize.
                redrawUntil = now + 1.0;
            }
            if (!texture || texW != pw || texH != ph) {
                if (texture) SDL_DestroyTexture(texture);
                // Cairo's ARGB32 is native-endian premultiplied ARGB, SDL's ARGB8888 on a little-endian
                // machine; the window shows it over black, so premultiplication does not matter.
                texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, pw, ph);
                texW = pw;
                texH = ph;
            }
            if (frameStats) ++framesDrawn;
            if (texture && frame.draw(*window, options.scale)) {
                SDL_UpdateTexture(texture, nullptr, cairo_image_surface_get_data(frame.surface),
                                  cairo_image_surface_get_stride(frame.surface));
                SDL_RenderClear(renderer);
                SDL_RenderCopy(renderer, texture, nullptr, nullptr);
                SDL_RenderPresent(renderer);
                // When the user first sees the application (start-up benchmarks wait for it).
                if (!firstFrameShown) {
                    firstFrameShown = true;
                    QV_LOG("host: first frame shown");
                    platform::firstFrameShown();
                }
            }
        }
    }
    gEnding = true;
    // The application terminates (its library saved, its recording closed) before the window's
    // teardown, which talks to a display that may go away meanwhile (a session ending).
    app.terminate();
    if (sdlWindow && !displayLost()) {
        SDL_StopTextInput();
        if (texture) SDL_DestroyTexture(texture);
        SDL_DestroyRenderer(renderer);
        SDL_DestroyWindow(sdlWindow);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    window.reset();
    loop.runUntilIdle();
    return gExitCode.load();
}

}  // namespace platform::host
