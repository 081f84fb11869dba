// The bridge's entry: opens the kit's 640x480 window and hands it one ofApp to run.
#include "ofApp.h"
#include "ofMain.h"

int main() {
    ofSetupOpenGL(640, 480, OF_WINDOW);
    ofRunApp(new ofApp());
    return 0;
}
