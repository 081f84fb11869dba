// The kit's sound player interface; the panel drives players through it.
#pragma once

class ofBaseSoundPlayer {
public:
    virtual ~ofBaseSoundPlayer() = default;
    virtual bool isLoaded() const = 0;
    virtual float getPosition() const = 0;  // 0 at the start, 1 at the end
    virtual void setPosition(float fraction) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
};
