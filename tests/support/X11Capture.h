// Screenshots of the test's X server taken in-process (XGetImage), fast enough to catch what
// shows for a few frames only, with pixel access for the checks and a PPM writer for a look.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// An RGB image, 8 bits a channel, rows top to bottom.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    std::vector<int> at(int x, int y) const {
        std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// The whole screen of the display named by DISPLAY; false when it could not be read.
bool captureScreen(Image& image);
// A binary PPM (P6); false when it could not be written.
bool writePpm(const Image& image, const std::string& path);
