// What the kit knows of its application window: size and measured frame rate.
#pragma once

struct ofWindowState {
    int width = 0;          // application window width in pixels
    int height = 0;         // application window height in pixels
    float frameRate = 0.f;  // measured frames per second
};

// The shared state, written by the window each frame (and by tests running without one).
ofWindowState& ofGetWindowState();

int ofGetWidth();
int ofGetHeight();
float ofGetFrameRate();
