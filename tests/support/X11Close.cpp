// The close-button request of X11 window managers, sent by hand.
#include "X11Close.h"

#include <X11/Xlib.h>

bool sendX11CloseRequest(unsigned long windowId) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = windowId;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // WM_PROTOCOLS messages carry the protocol atom in l[0] and a timestamp in l[1].
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask, the event goes to the client that created the window.
    Status sent = XSendEvent(display, windowId, False, NoEventMask, &event);
    // XSync makes sure the event has gone out before the display is closed.
    XSync(display, False);
    XCloseDisplay(display);
    // True means only that XSendEvent accepted the event, not that the window closed.
    return sent != 0;
}
