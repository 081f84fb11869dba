// Players for the media widget tests: they keep their state in plain fields and count calls.
#pragma once

#include "ofBaseSoundPlayer.h"
#include "ofBaseVideoPlayer.h"
#include "ofTexture.h"

// What sound and video players have in common, over either interface.
template <typename Interface>
struct TestTransport : Interface {
    bool loaded = true;
    bool playing = false;
    float position = 0.25f;
    int plays = 0;
    int stops = 0;
    int positionSets = 0;

    bool isLoaded() const override { return loaded; }
    float getPosition() const override { return position; }
    void setPosition(float fraction) override {
        position = fraction;
        ++positionSets;
    }
    void play() override {
        playing = true;
        ++plays;
    }
    void stop() override {
        playing = false;
        ++stops;
    }
    bool isPlaying() const override { return playing; }
};

using TestSoundPlayer = TestTransport<ofBaseSoundPlayer>;

struct TestVideoPlayer : TestTransport<ofBaseVideoPlayer> {
    bool paused = false;
    float duration = 10.0f;
    ofLoopType loop = OF_LOOP_NORMAL;
    ofTexture* texture = nullptr;  // what getTexturePtr gives
    int pauseSets = 0;

    TestVideoPlayer() {
        playing = true;
        position = 0.5f;
    }
    ofTexture* getTexturePtr() override { return texture; }
    float getDuration() const override { return duration; }
    bool isPaused() const override { return paused; }
    void setPaused(bool p) override {
        paused = p;
        ++pauseSets;
    }
    ofLoopType getLoopState() const override { return loop; }
};
