// The kit's concrete video player: forwards to a player implementation when one is set
// (this kit decodes no media itself) and keeps a texture of its own.
#pragma once

#include <memory>

#include "ofBaseVideoPlayer.h"

class ofVideoPlayer : public ofBaseVideoPlayer {
public:
    void setPlayer(std::shared_ptr<ofBaseVideoPlayer> implementation);
    std::shared_ptr<ofBaseVideoPlayer> getPlayer() const { return player; }

    bool isLoaded() const override;
    ofTexture* getTexturePtr() override;
    float getDuration() const override;
    float getPosition() const override;
    void setPosition(float fraction) override;
    void play() override;
    void stop() override;
    bool isPaused() const override;
    void setPaused(bool paused) override;
    ofLoopType getLoopState() const override;
    bool isPlaying() const override;

    ofTexture& getTexture() { return texture; }

private:
    std::shared_ptr<ofBaseVideoPlayer> player;  // the implementation; none: nothing loaded
    ofTexture texture;                          // the player's own texture
};
