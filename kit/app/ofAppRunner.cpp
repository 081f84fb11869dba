// The kit's single application window and the run call that owns the application.
#include "ofAppRunner.h"

#include <malloc.h>
#include <signal.h>

#include <memory>

#include "ofAppGLFWWindow.h"
#include "ofBaseApp.h"
#include "ofConsole.h"
#include "ofLog.h"
#include "ofUtils.h"

namespace {

volatile sig_atomic_t stopSignal = 0;  // the first stop signal since ofSetupOpenGL
volatile sig_atomic_t runOver = 0;     // ofRunApp's loop has ended: what is left is the end's write-out
ofConsole* endConsole = nullptr;       // the console the handler hurries; set before it is installed

// The first stop signal ends the loop; one that comes after it, or once the loop is over, cuts
// the console's write-out at the end short, so the process still ends by the stop path.
void onStopSignal(int sig) {
    bool first = stopSignal == 0;
    if (first) stopSignal = sig;
    if ((!first || runOver) && endConsole != nullptr) endConsole->cutEndShort();
}

const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// INT, TERM and HUP take the stop path from here until the process ends, the end's write-out
// included. A signal ignored now stays ignored, as the one who started the program asked
// (nohup ignores HUP; a script's background job has INT and QUIT ignored); QUIT is left as it
// came. A stop signal that a parent left blocked is let through once the handler is in place,
// so one that is pending already is answered, not fatal.
void catchStopSignals() {
    stopSignal = 0;
    runOver = 0;
    endConsole = &ofGetConsole();
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : stopSignals) sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_RESTART;
    sigset_t caught;
    sigemptyset(&caught);
    for (int sig : stopSignals) {
        struct sigaction before {};
        if (sigaction(sig, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
        if (sigaction(sig, &action, nullptr) == 0) sigaddset(&caught, sig);
    }
    sigprocmask(SIG_UNBLOCK, &caught, nullptr);
}

// OSC messages of many arguments come and go by the megabyte. glibc raises its threshold for
// giving such blocks their own mapping each time one is freed, after which freed ones stay in
// the heap; a fixed threshold keeps them going back to the system when the queue lets them go.
void returnLargeBlocksToTheSystem() { mallopt(M_MMAP_THRESHOLD, 128 * 1024); }

struct RunnerState {
    std::unique_ptr<ofAppGLFWWindow> window;  // the open window, if any
    bool clockStarted = false;                // the first ofSetupOpenGL restarts the clock
    bool setupFailed = false;                 // the last ofSetupOpenGL logged its failure already
};

RunnerState& runner() {
    static RunnerState state;
    return state;
}

}  // namespace

void ofSetupOpenGL(int w, int h, ofWindowMode screenMode) {
    // First of all: making the window takes a while, and a stop signal meanwhile is answered.
    catchStopSignals();
    RunnerState& r = runner();
    if (!r.clockStarted) {
        ofResetElapsedTimeCounter();
        r.clockStarted = true;
    }
    if (r.window) {
        ofLogError("ofAppRunner") << "ofSetupOpenGL(): a window is open already";
        return;
    }
    auto window = std::make_unique<ofAppGLFWWindow>();
    r.setupFailed = !window->setup(w, h, screenMode);
    if (!r.setupFailed) r.window = std::move(window);
}

int ofRunApp(ofBaseApp* app) {
    RunnerState& r = runner();
    std::unique_ptr<ofBaseApp> owned(app);
    if (!r.window) {
        if (!r.setupFailed) ofLogFatalError("ofAppRunner") << "ofRunApp(): there is no window; call ofSetupOpenGL first";
        r.setupFailed = false;
        runOver = 1;
        return 1;
    }
    returnLargeBlocksToTheSystem();
    if (owned) {
        r.window->run(*owned);
        owned->exit();
        owned.reset();
    }
    r.window->close();
    r.window.reset();
    runOver = 1;
    return 0;
}

ofAppGLFWWindow* ofGetCurrentWindow() { return runner().window.get(); }

int ofGetStopSignal() { return stopSignal; }
