// The kit's single application window and the run call that owns the application.
#include "ofAppRunner.h"

#include <memory>

#include "ofAppGLFWWindow.h"
#include "ofBaseApp.h"
#include "ofLog.h"
#include "ofUtils.h"

namespace {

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
