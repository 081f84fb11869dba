// Core events and key state.
#include "ofEvents.h"

#include <mutex>
#include <set>

namespace {

// A set, so a key pressed twice and then released once no longer counts as held.
struct KeyState {
    std::mutex mutex;
    std::set<int> held;
};

KeyState& keyState() {
    static KeyState state;
    return state;
}

}  // namespace

ofCoreEvents& ofEvents() {
    static ofCoreEvents events;
    return events;
}

namespace {

// Records the key as held or released, then notifies the matching event.
void notifyKey(ofKeyEventArgs::Type type, int key, int keycode, int scancode, uint32_t codepoint) {
    {
        // The state changes before the listeners run, so ofGetKeyPressed inside a keyPressed
        // listener already sees the key as held.
        std::lock_guard<std::mutex> lock(keyState().mutex);
        if (type == ofKeyEventArgs::Pressed) {
            keyState().held.insert(key);
        } else {
            keyState().held.erase(key);
        }
    }
    ofKeyEventArgs args;
    args.type = type;
    args.key = key;
    args.keycode = keycode;
    args.scancode = scancode;
    args.codepoint = codepoint;
    // Sent after the lock is released, so listeners may call ofGetKeyPressed without deadlocking.
    ofNotifyEvent(type == ofKeyEventArgs::Pressed ? ofEvents().keyPressed : ofEvents().keyReleased, args);
}

}  // namespace

void ofNotifyKeyPressed(int key, int keycode, int scancode, uint32_t codepoint) {
    notifyKey(ofKeyEventArgs::Pressed, key, keycode, scancode, codepoint);
}

void ofNotifyKeyReleased(int key, int keycode, int scancode, uint32_t codepoint) {
    notifyKey(ofKeyEventArgs::Released, key, keycode, scancode, codepoint);
}

bool ofGetKeyPressed(int key) {
    std::lock_guard<std::mutex> lock(keyState().mutex);
    auto& held = keyState().held;
    if (key == -1) return !held.empty();
    if (key == OF_KEY_SHIFT || key == OF_KEY_CONTROL || key == OF_KEY_ALT || key == OF_KEY_SUPER) {
        // Looks up the left and right codes, not the plain one. For example, OF_KEY_SHIFT (0x1)
        // checks 0x1001 and 0x2001.
        return held.count(0x1000 | key) > 0 || held.count(0x2000 | key) > 0;
    }
    return held.count(key) > 0;
}
