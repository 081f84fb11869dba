// The kit's single application window and the run call that owns the application.
#include "ofAppRunner.h"

#include <malloc.h>
#include <signal.h>

#include <iterator>
#include <memory>

#include "ofAppGLFWWindow.h"
#include "ofBaseApp.h"
#include "ofLog.h"
#include "ofUtils.h"

namespace {

volatile sig_atomic_t stopSignal = 0;

void onStopSignal(int sig) { stopSignal = sig; }

const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// While the app runs, INT, TERM and HUP end its loop the way a window close does, so every
// destructor runs and the console is written out; what they did before comes back afterwards.
class StopSignals {
public:
    StopSignals() {
        stopSignal = 0;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(stopSignals); ++i) sigaction(stopSignals[i], &action, &previous[i]);
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < std::size(stopSignals); ++i) sigaction(stopSignals[i], &previous[i], nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction previous[std::size(stopSignals)];
};

// A program started in the background of a script inherits INT and QUIT ignored, and any parent
// may leave signals blocked: the bridge starts from the defaults, so Control+C and the quit key
// reach it as they reach any program.
void restoreDefaultSignals() {
    sigset_t wanted;
    sigemptyset(&wanted);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
        signal(sig, SIG_DFL);
        sigaddset(&wanted, sig);
    }
    sigprocmask(SIG_UNBLOCK, &wanted, nullptr);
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
        return 1;
    }
    restoreDefaultSignals();
    returnLargeBlocksToTheSystem();
    StopSignals signals;
    if (owned) {
        r.window->run(*owned);
        owned->exit();
        owned.reset();
    }
    r.window->close();
    r.window.reset();
    return 0;
}

ofAppGLFWWindow* ofGetCurrentWindow() { return runner().window.get(); }

int ofGetStopSignal() { return stopSignal; }
