// Asks an X window to close the way a window manager's close button does: a WM_DELETE_WINDOW
// message of the WM_PROTOCOLS kind. Under Xvfb there is no window manager to press it.
#pragma once

// windowId: the X window; uses the display named by DISPLAY. False when it could not be sent.
bool sendX11CloseRequest(unsigned long windowId);
