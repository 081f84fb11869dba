// ofVideoPlayer forwarding.
#include "ofVideoPlayer.h"

// Forwards each call to the implementation set through setPlayer; with none, queries give false,
// zero or OF_LOOP_NONE, and commands do nothing.
void ofVideoPlayer::setPlayer(std::shared_ptr<ofBaseVideoPlayer> implementation) { player = std::move(implementation); }

bool ofVideoPlayer::isLoaded() const { return player && player->isLoaded(); }

// The implementation's texture, not the texture this object keeps itself.
ofTexture* ofVideoPlayer::getTexturePtr() { return player ? player->getTexturePtr() : nullptr; }

float ofVideoPlayer::getDuration() const { return player ? player->getDuration() : 0.f; }

float ofVideoPlayer::getPosition() const { return player ? player->getPosition() : 0.f; }

void ofVideoPlayer::setPosition(float fraction) {
    if (player) player->setPosition(fraction);
}

void ofVideoPlayer::play() {
    if (player) player->play();
}

void ofVideoPlayer::stop() {
    if (player) player->stop();
}

bool ofVideoPlayer::isPaused() const { return player && player->isPaused(); }

void ofVideoPlayer::setPaused(bool paused) {
    if (player) player->setPaused(paused);
}

// OF_LOOP_NONE stands for no player, matching the other empty defaults.
ofLoopType ofVideoPlayer::getLoopState() const { return player ? player->getLoopState() : OF_LOOP_NONE; }

bool ofVideoPlayer::isPlaying() const { return player && player->isPlaying(); }
