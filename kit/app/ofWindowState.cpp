// Window size and frame rate as the running window reports them.
#include "ofWindowState.h"

ofWindowState& ofGetWindowState() {
    static ofWindowState state;
    return state;
}

int ofGetWidth() { return ofGetWindowState().width; }

int ofGetHeight() { return ofGetWindowState().height; }

float ofGetFrameRate() { return ofGetWindowState().frameRate; }
