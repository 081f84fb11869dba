// Opening the kit's application window and running an application in it.
#pragma once

class ofBaseApp;
class ofAppGLFWWindow;

enum ofWindowMode {
    OF_WINDOW = 0,
    OF_FULLSCREEN = 1,
    OF_GAME_MODE = 2
};

// Opens the application window (GLFW, OpenGL 2.1 context, GLEW initialised). First of all it
// catches the stop signals, INT, TERM and HUP, for the rest of the process: each that is not
// ignored at that moment (a signal ignored at the start stays ignored, as under nohup) and is
// let through if it was blocked. The first call also restarts the kit's elapsed-time clock.
// Without a display the window cannot be opened: one fatal error is logged and ofRunApp then
// returns at once.
void ofSetupOpenGL(int w, int h, ofWindowMode screenMode);

// Takes ownership of app. Calls setup once, then update and draw once per frame (60 per second)
// on this thread until Escape, the window's close button or a stop signal ends the loop; then
// calls exit, destroys the app and closes the window. A stop signal that came while the window
// was made ends it before setup; one during setup, before the first frame. A stop signal after
// the first one, or after the loop, cuts the console's write-out at the end short (ofConsole::
// cutEndShort). Returns 0, or 1 when there was no window to run in.
int ofRunApp(ofBaseApp* app);

// The first stop signal since ofSetupOpenGL, or 0.
int ofGetStopSignal();

// The open window, or null before ofSetupOpenGL succeeded and after ofRunApp closed it.
ofAppGLFWWindow* ofGetCurrentWindow();
