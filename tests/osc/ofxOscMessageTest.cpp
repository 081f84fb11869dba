// Message storage and the typed reads, including the ones asked of the wrong argument.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "LogCapture.h"
#include "ofxOscMessage.h"

TEST(ofxOscMessage, KeepsAddressAndArgumentsInOrder) {
    ofxOscMessage m;
    m.setAddress("/m");
    m.addIntArg(1);
    m.addFloatArg(0.5f);
    m.addStringArg("go");
    EXPECT_EQ(m.getAddress(), "/m");
    ASSERT_EQ(m.getNumArgs(), 3u);
    EXPECT_EQ(m.getArgType(0), OFXOSC_TYPE_INT32);
    EXPECT_EQ(m.getArgType(1), 'f');
    EXPECT_EQ(m.getArgTypeName(2), "s");
    EXPECT_EQ(m.getArgAsInt32(0), 1);
    EXPECT_EQ(m.getArgAsFloat(1), 0.5f);
    EXPECT_EQ(m.getArgAsString(2), "go");
    m.clear();
    EXPECT_EQ(m.getAddress(), "");
    EXPECT_EQ(m.getNumArgs(), 0u);
}

TEST(ofxOscMessage, BadReadsLogAnErrorAndGiveEmptyValues) {
    LogCapture log;
    ofxOscMessage m;
    m.setAddress("/a");
    m.addStringArg("text");
    m.addBlobArg("xy");
    EXPECT_EQ(m.getArgType(2), OFXOSC_TYPE_INDEXOUTOFBOUNDS);
    EXPECT_EQ(m.getArgTypeName(2), "");
    EXPECT_EQ(m.getArgAsInt32(5), 0);
    EXPECT_EQ(m.getArgAsInt32(0), 0);       // a string is no number
    EXPECT_EQ(m.getArgAsString(1), "");     // nor is a blob a string
    EXPECT_EQ(m.getArgAsFloat(1), 0.0f);
    EXPECT_EQ(log.count(OF_LOG_ERROR), 6u);
}

TEST(ofxOscMessage, NumbersConvertBetweenTypes) {
    LogCapture log;
    ofxOscMessage m;
    m.addFloatArg(2.75f);
    m.addInt64Arg(-3);
    m.addBoolArg(true);
    m.addDoubleArg(std::numeric_limits<double>::quiet_NaN());
    m.addDoubleArg(1e300);
    EXPECT_EQ(m.getArgAsInt32(0), 2);
    EXPECT_EQ(m.getArgAsFloat(1), -3.0f);
    EXPECT_EQ(m.getArgAsInt32(2), 1);
    EXPECT_EQ(m.getArgAsInt64(3), 0);
    EXPECT_EQ(m.getArgAsInt64(4), std::numeric_limits<int64_t>::max());
    EXPECT_TRUE(std::isnan(m.getArgAsDouble(3)));
    EXPECT_EQ(log.count(OF_LOG_ERROR), 0u);
}
