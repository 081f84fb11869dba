// The application base that ofRunApp drives: every hook is optional and does nothing by default.
#pragma once

#include "ofBaseSoundInput.h"
#include "ofBaseSoundOutput.h"

class ofBaseApp : public ofBaseSoundInput, public ofBaseSoundOutput {
public:
    ~ofBaseApp() override = default;

    virtual void setup() {}   // once, after the window exists and before the first frame
    virtual void update() {}  // once per frame, before draw
    virtual void draw() {}    // once per frame, with the window's GL context current
    virtual void exit() {}    // once, when the loop has ended, before the app is destroyed

    virtual void windowResized(int /*w*/, int /*h*/) {}

    virtual void keyPressed(int /*key*/) {}
    virtual void keyReleased(int /*key*/) {}

    virtual void mouseMoved(int /*x*/, int /*y*/) {}
    virtual void mouseDragged(int /*x*/, int /*y*/, int /*button*/) {}
    virtual void mousePressed(int /*x*/, int /*y*/, int /*button*/) {}
    virtual void mouseReleased(int /*x*/, int /*y*/, int /*button*/) {}
    virtual void mouseScrolled(int /*x*/, int /*y*/, float /*scrollX*/, float /*scrollY*/) {}
    virtual void mouseEntered(int /*x*/, int /*y*/) {}
    virtual void mouseExited(int /*x*/, int /*y*/) {}
};
