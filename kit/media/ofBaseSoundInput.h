// The kit's sound input interface: what a sound stream calls with recorded samples.
#pragma once

class ofBaseSoundInput {
public:
    virtual ~ofBaseSoundInput() = default;
    // Interleaved samples of one buffer, nChannels per frame.
    virtual void audioIn(float* /*input*/, int /*bufferSize*/, int /*nChannels*/) {}
};
