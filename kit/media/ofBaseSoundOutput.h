// The kit's sound output interface: what a sound stream calls to fill a buffer for playing.
#pragma once

class ofBaseSoundOutput {
public:
    virtual ~ofBaseSoundOutput() = default;
    // Interleaved samples of one buffer, nChannels per frame, to be filled.
    virtual void audioOut(float* /*output*/, int /*bufferSize*/, int /*nChannels*/) {}
};
