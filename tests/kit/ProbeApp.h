// An application whose hooks a test fills in, with a frame limit so no test can hang on a
// window that never closes.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ofAppGLFWWindow.h"
#include "ofAppRunner.h"
#include "ofBaseApp.h"

struct ProbeRecord {
    std::vector<std::string> calls;           // "setup", "update 1", "draw 1", "exit", ...
    std::vector<std::thread::id> hookThreads; // the thread of every setup/update/draw
    std::vector<int> keysPressed;             // through the app's keyPressed hook
    std::vector<int> keysReleased;
    bool destroyed = false;
    bool windowOpenAtDestruction = false;
    bool timedOut = false;
    int frames = 0;
};

class ProbeApp : public ofBaseApp {
public:
    explicit ProbeApp(ProbeRecord& record, int maxFrames = 600) : record(record), maxFrames(maxFrames) {}
    ~ProbeApp() override {
        record.destroyed = true;
        record.windowOpenAtDestruction = ofGetCurrentWindow() != nullptr;
    }

    std::function<void(ProbeApp&)> onSetup;
    std::function<void(ProbeApp&)> onUpdate;  // frame() counts from 1
    std::function<void(ProbeApp&)> onDraw;
    std::function<void(ProbeApp&)> onExit;  // the window and its GL context still exist

    int frame() const { return record.frames; }
    void closeWindow() { ofGetCurrentWindow()->setWindowShouldClose(); }

    void setup() override {
        note("setup");
        if (onSetup) onSetup(*this);
    }
    void update() override {
        ++record.frames;
        note("update " + std::to_string(record.frames));
        if (onUpdate) onUpdate(*this);
        if (record.frames >= maxFrames) {
            record.timedOut = true;
            closeWindow();
        }
    }
    void draw() override {
        note("draw " + std::to_string(record.frames));
        if (onDraw) onDraw(*this);
    }
    void exit() override {
        record.calls.push_back("exit");
        if (onExit) onExit(*this);
    }
    void keyPressed(int key) override { record.keysPressed.push_back(key); }
    void keyReleased(int key) override { record.keysReleased.push_back(key); }

    ProbeRecord& record;

private:
    void note(const std::string& call) {
        record.calls.push_back(call);
        record.hookThreads.push_back(std::this_thread::get_id());
    }
    int maxFrames;
};
