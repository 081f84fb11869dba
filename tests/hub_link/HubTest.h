// What the hub link's cross-process tests share: private folders, a unique client name, and a
// look at the client's blocks through a handle of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BlockHeader.h"
#include "HubRecord.h"
#include "HubValueType.h"
#include "PrivateFolders.h"
#include "SharedBlock.h"

class HubTest : public ::testing::Test {
protected:
    explicit HubTest(const std::string& tag) : client(PrivateFolders::uniqueName(tag)) {}

    // A copy of the client's block (suffix "_getter" or "_setter").
    std::vector<uint8_t> block(const std::string& suffix, uint32_t capacity) {
        SharedBlock probe;
        std::vector<uint8_t> bytes;
        if (probe.open((client + suffix).c_str(), hubBlockSize(capacity)) != 0) return bytes;
        if (auto* view = static_cast<const uint8_t*>(probe.lock())) {
            bytes.assign(view, view + hubBlockSize(capacity));
            probe.unlock();
        }
        return bytes;
    }
    // hub_stub's arguments for this client, with a line per doorbell.
    std::vector<std::string> stubArgs(std::vector<std::string> more) {
        std::vector<std::string> args{"--client", client, "--print-knocks"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    static const uint8_t* slot(const std::vector<uint8_t>& b, size_t i) {
        return b.data() + kBlockHeaderSize + i * kRecordSize;
    }
    // Plays a hub in this process: fills the client's getter block under its mutex with the given
    // slots (each 256 bytes), both tags set; the block lives while the test does.
    bool serveGetter(uint32_t capacity, const std::vector<std::vector<uint8_t>>& slots) {
        if (ownGetter.open((client + "_getter").c_str(), hubBlockSize(capacity)) != 0) return false;
        auto* view = static_cast<uint8_t*>(ownGetter.lock());
        if (view == nullptr) return false;
        for (size_t i = 0; i < slots.size() && i < capacity; ++i) {
            std::copy(slots[i].begin(), slots[i].begin() + kRecordSize, view + kBlockHeaderSize + i * kRecordSize);
        }
        hubWriteU32(view + kHubTagOffset, kHubTag);
        hubWriteU32(view + kDataTagOffset, kHubTag);
        hubWriteU32(view + kCountOffset, static_cast<uint32_t>(slots.size()));
        ownGetter.unlock();
        return true;
    }

    PrivateFolders folders;
    std::string client;
    SharedBlock ownGetter;  // the getter block when the test plays the hub itself
};
