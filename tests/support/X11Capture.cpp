// Screen capture through Xlib: the root window's pixels, converted by the visual's masks.
#include "X11Capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>

namespace {

// The channel's 8-bit value from a pixel, by its mask (the masks of a 24-bit TrueColor visual).
unsigned char channel(unsigned long pixel, unsigned long mask) {
    // With a zero mask, the shift loop below would never end.
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    // Example: mask 0xFF0000 and pixel 0x123456 give shift 16, value 0x12 and max 255, which
    // scales to 18. A 5-bit mask scales its maximum of 31 up to 255.
    unsigned long value = (pixel & mask) >> shift;
    unsigned long max = mask >> shift;
    return static_cast<unsigned char>(value * 255 / max);
}

}  // namespace

bool captureScreen(Image& image) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XImage* shot = nullptr;
    // If the attributes cannot be read, shot stays null and the function returns false after the
    // display is closed.
    if (XGetWindowAttributes(display, root, &attributes)) {
        shot = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                         static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    }
    if (shot) {
        image.width = shot->width;
        image.height = shot->height;
        // Three bytes per pixel, row after row, in the order Image::at reads them.
        image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
        std::size_t i = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                unsigned long pixel = XGetPixel(shot, x, y);
                image.rgb[i++] = channel(pixel, shot->red_mask);
                image.rgb[i++] = channel(pixel, shot->green_mask);
                image.rgb[i++] = channel(pixel, shot->blue_mask);
            }
        }
        XDestroyImage(shot);
    }
    XCloseDisplay(display);
    return shot != nullptr;
}

bool writePpm(const Image& image, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    // The P6 header gives width, height and a maximum of 255, and the raw RGB bytes follow it.
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
    // The stream state covers both the header and the pixel write.
    return static_cast<bool>(out);
}
