// The kit's core events (key presses) and the key state behind ofGetKeyPressed.
#pragma once

#include <cstdint>

#include "ofEvent.h"

// Modifier codes for ofGetKeyPressed: each stands for the left and the right key of its kind.
enum {
    OF_KEY_SHIFT = 0x1,
    OF_KEY_CONTROL = 0x2,
    OF_KEY_ALT = 0x4,
    OF_KEY_SUPER = 0x10,
    OF_KEY_LEFT_SHIFT = 0x1001,
    OF_KEY_RIGHT_SHIFT = 0x2001,
    OF_KEY_LEFT_CONTROL = 0x1002,
    OF_KEY_RIGHT_CONTROL = 0x2002,
    OF_KEY_LEFT_ALT = 0x1004,
    OF_KEY_RIGHT_ALT = 0x2004,
    OF_KEY_LEFT_SUPER = 0x1010,
    OF_KEY_RIGHT_SUPER = 0x2010,
    OF_KEY_ESC = 27,
    OF_KEY_RETURN = 13,
    OF_KEY_BACKSPACE = 8,
    OF_KEY_DEL = 127
};

class ofKeyEventArgs {
public:
    enum Type { Pressed, Released };
    Type type = Pressed;
    int key = 0;          // the kit's key: a character or one of the OF_KEY_ codes
    int keycode = 0;      // the window system's key code (GLFW_KEY_...) of the physical key
    int scancode = 0;
    uint32_t codepoint = 0;
    bool isRepeat = false;
    int modifiers = 0;
};

class ofCoreEvents {
public:
    ofEvent<ofKeyEventArgs> keyPressed;
    ofEvent<ofKeyEventArgs> keyReleased;
};

ofCoreEvents& ofEvents();

// Records the key as held and notifies keyPressed / keyReleased.
void ofNotifyKeyPressed(int key, int keycode = -1, int scancode = -1, uint32_t codepoint = 0);
void ofNotifyKeyReleased(int key, int keycode = -1, int scancode = -1, uint32_t codepoint = 0);

// True while the key is held; -1 asks for any key; OF_KEY_SHIFT, OF_KEY_CONTROL and
// OF_KEY_ALT stand for both keys of their kind.
bool ofGetKeyPressed(int key = -1);
