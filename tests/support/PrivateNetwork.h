// The whole-program tests need UDP port 7001 and the machine-wide hub objects of the client
// "OUTPUT", which a bridge running beside the tests holds. Where the system allows it, a test
// process takes a network (with its own loopback) and a /dev/shm of its own as it starts, and so
// do the programs it starts; where it does not, a test that finds them held fails naming the
// holder, rather than passing without having run.
#pragma once

#include <string>

#include <gtest/gtest.h>

struct PrivateNetwork {
    bool entered = false;  // this process has a network and a /dev/shm of its own
    std::string whyNot;    // when not
};

// Entered before main, while the process has one thread, as namespaces of a user need.
const PrivateNetwork& privateNetwork();

// Success when nobody holds UDP port 7001; else a failure naming each socket on it with its
// owner and process, and why this process has no network of its own.
::testing::AssertionResult port7001IsFreeForTheBridge();
// Success when no other process holds the hub objects of the client "OUTPUT"; else a failure
// saying so and why this process has no /dev/shm of its own.
::testing::AssertionResult outputBlocksAreFreeForTheBridge();
