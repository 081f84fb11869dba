// What the hub link's cross-process tests share: private folders, a unique client name, and a
// look at the client's blocks through a handle of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BlockHeader.h"
#include "HubRecord.h"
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

    PrivateFolders folders;
    std::string client;
};
