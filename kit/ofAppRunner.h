// Opening the kit's application window and running an application in it.
#pragma once

class ofBaseApp;
class ofAppGLFWWindow;

enum ofWindowMode {
    OF_WINDOW = 0,
    OF_FULLSCREEN = 1,
    OF_GAME_MODE = 2
};

// Opens the application window (GLFW, OpenGL 2.1 context, GLEW initialised). The first call
// also restarts the kit's elapsed-time clock. Without a display the window cannot be opened:
// one fatal error is logged and ofRunApp then returns at once.
void ofSetupOpenGL(int w, int h, ofWindowMode screenMode);

// Takes ownership of app. Calls setup once, then update and draw once per frame (60 per second)
// on this thread until Escape, the window's close button or a stop signal (INT, TERM or HUP,
// caught while it runs, even where INT was inherited ignored) ends the loop; then calls exit,
// destroys the app and closes the window. Returns 0, or 1 when there was no window to run in.
int ofRunApp(ofBaseApp* app);

// The stop signal that came while ofRunApp runs, or 0.
int ofGetStopSignal();

// The open window, or null before ofSetupOpenGL succeeded and after ofRunApp closed it.
ofAppGLFWWindow* ofGetCurrentWindow();
