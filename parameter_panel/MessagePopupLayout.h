// Countdown, size and place of a panel's message popup: plain arithmetic, kept apart from the
// drawing so that it can be checked without a GUI frame.
#pragma once

#include <cstdint>

#include <imgui.h>

struct MessagePopupLayout {
    int width = 0;    // popup width in whole pixels
    int height = 0;   // popup height in whole pixels
    int textX = 0;    // offset of the message text from the popup's left edge
    int buttonX = 0;  // offset of the "Confirm" button from the popup's left edge (0 without it)
    int x = 0;        // popup's left edge on screen; negative when wider than the app window
    int y = 0;        // popup's top edge on screen; negative when higher than the app window

    // Frames a popup posted at this frame rate stays up: half a second's worth, truncated.
    static uint64_t frameCount(float frameRate);

    // Layout from the measured title, text and button sizes (button (0, 0) without a button)
    // and the application window's size.
    static MessagePopupLayout compute(ImVec2 titleSize, ImVec2 textSize, ImVec2 buttonSize, bool withButton,
                                      int appWidth, int appHeight);
};
