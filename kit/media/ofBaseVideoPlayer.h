// The kit's video player interface; the panel drives players through it.
#pragma once

#include <cstdint>

#include "ofTexture.h"

enum ofLoopType : int16_t {
    OF_LOOP_NONE = 0x01,
    OF_LOOP_PALINDROME = 0x02,
    OF_LOOP_NORMAL = 0x03
};

class ofBaseVideoPlayer {
public:
    virtual ~ofBaseVideoPlayer() = default;
    virtual bool isLoaded() const = 0;
    virtual ofTexture* getTexturePtr() { return nullptr; }  // none unless the player has one
    virtual float getDuration() const = 0;                  // seconds
    virtual float getPosition() const = 0;                  // fraction 0..1
    virtual void setPosition(float fraction) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual bool isPaused() const = 0;
    virtual void setPaused(bool paused) = 0;
    virtual ofLoopType getLoopState() const = 0;
    virtual bool isPlaying() const = 0;
};
