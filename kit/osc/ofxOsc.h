// The kit's OSC receiving side in one include.
#pragma once

#include "ofxOscArg.h"
#include "ofxOscMessage.h"
#include "ofxOscReceiver.h"
