// Core events and key state.
#include "ofEvents.h"

#include <mutex>
#include <set>

namespace {

// The keys currently down. Being a set, a key pressed twice without a release between is held
// once, so a single release clears it.
struct KeyState {
    std::mutex mutex;
    std::set<int> held;
};

// A function-local static, so it is built on first use and is ready even when called during
// another object's static initialisation.
KeyState& keyState() {
    static KeyState state;
    return state;
}

}  // namespace

ofCoreEvents& ofEvents() {
    static ofCoreEvents events;
    return events;
}

// The key is marked held before listeners are notified, so a listener that calls
// ofGetKeyPressed(key) already sees it down.
void ofNotifyKeyPressed(int key, int keycode, int scancode, uint32_t codepoint) {
    {
        std::lock_guard<std::mutex> lock(keyState().mutex);
        keyState().held.insert(key);
    }
    ofKeyEventArgs args;
    args.type = ofKeyEventArgs::Pressed;
    args.key = key;
    args.keycode = keycode;
    args.scancode = scancode;
    args.codepoint = codepoint;
    ofNotifyEvent(ofEvents().keyPressed, args);
}

// The key is removed before listeners are notified, so they already see it up.
void ofNotifyKeyReleased(int key, int keycode, int scancode, uint32_t codepoint) {
    {
        std::lock_guard<std::mutex> lock(keyState().mutex);
        keyState().held.erase(key);
    }
    ofKeyEventArgs args;
    args.type = ofKeyEventArgs::Released;
    args.key = key;
    args.keycode = keycode;
    args.scancode = scancode;
    args.codepoint = codepoint;
    ofNotifyEvent(ofEvents().keyReleased, args);
}

bool ofGetKeyPressed(int key) {
    std::lock_guard<std::mutex> lock(keyState().mutex);
    auto& held = keyState().held;
    // -1 asks whether any key at all is held.
    if (key == -1) return !held.empty();
    // A modifier counts as held when the key with 0x1000 or with 0x2000 or'ed in is held. The
    // plain key value itself is not looked up.
    if (key == OF_KEY_SHIFT || key == OF_KEY_CONTROL || key == OF_KEY_ALT || key == OF_KEY_SUPER) {
        return held.count(0x1000 | key) > 0 || held.count(0x2000 | key) > 0;
    }
    return held.count(key) > 0;
}
