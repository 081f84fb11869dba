// Mailslots on POSIX: a client can open only a live mailslot, every write is one message and
// never blocks, reads time out, and a mailslot left by a dead server is gone.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

#include "ForkedPeer.h"
#include "PrivateFolders.h"
#include "win32.h"

namespace {

class Mailslot : public ::testing::Test {
protected:
    // Opens the mailslot for writing only; with OPEN_EXISTING the call fails instead of creating
    // anything when no server holds the name, so tests read the outcome from INVALID_HANDLE_VALUE
    // and GetLastError.
    HANDLE openClient() {
        return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    PrivateFolders folders;
    std::string path = "\\\\.\\mailslot\\" + PrivateFolders::uniqueName("knocker");
};

}  // namespace

TEST_F(Mailslot, ClientCannotOpenAMailslotNobodyServes) {
    // With no server yet, the client open fails with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    HANDLE server = CreateMailslotA(path.c_str(), 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE client = openClient();
    EXPECT_NE(client, INVALID_HANDLE_VALUE);
    CloseHandle(client);
    CloseHandle(server);
    // Once the server's handle is closed the name no longer opens, even though no client is left
    // either.
    EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
}

TEST_F(Mailslot, EachWriteIsOneMessageAndReadsTimeOut) {
    // A 50 ms read timeout makes the last read on an empty mailslot fail after that wait instead
    // of blocking.
    HANDLE server = CreateMailslotA(path.c_str(), 0, 50, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE client = openClient();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    const char first[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(client, first, 8, &n, nullptr));
    EXPECT_EQ(n, 8u);
    // Two writes of 8 and 3 bytes must come back as two reads of 8 and 3, not as one merged read
    // of 11.
    EXPECT_TRUE(WriteFile(client, "abc", 3, &n, nullptr));

    char buffer[16] = {};
    EXPECT_FALSE(ReadFile(server, buffer, 4, &n, nullptr));  // too small: the message stays
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The 8-byte message survived the failed 4-byte read and arrives whole; buffer[7] == 8 checks
    // its last byte.
    EXPECT_TRUE(ReadFile(server, buffer, sizeof(buffer), &n, nullptr));
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(buffer[7], 8);
    EXPECT_TRUE(ReadFile(server, buffer, sizeof(buffer), &n, nullptr));
    EXPECT_EQ(n, 3u);
    // The queue is empty now, so this read waits out the 50 ms and reports ERROR_SEM_TIMEOUT.
    EXPECT_FALSE(ReadFile(server, buffer, sizeof(buffer), &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));

    // Each end refuses the other's operation.
    EXPECT_FALSE(ReadFile(client, buffer, sizeof(buffer), &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The server handle, in turn, refuses a write.
    EXPECT_FALSE(WriteFile(server, buffer, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(client);
    CloseHandle(server);
}

TEST_F(Mailslot, WriteToAHubThatDoesNotReadFailsInsteadOfBlocking) {
    // This server never reads, so messages pile up until the writer is refused.
    HANDLE server = CreateMailslotA(path.c_str(), 0, 0, nullptr);
    HANDLE client = openClient();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    const char message[8] = {};
    DWORD n = 0;
    int sent = 0;
    while (sent < 1000000 && WriteFile(client, message, 8, &n, nullptr)) ++sent;
    // The cap of one million writes keeps the loop finite; a write must fail with
    // ERROR_NOT_ENOUGH_QUOTA before it is reached.
    EXPECT_LT(sent, 1000000);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    CloseHandle(client);
    CloseHandle(server);
}

TEST_F(Mailslot, OneServerPerNameAndADeadServersSocketIsGone) {
    HANDLE server = CreateMailslotA(path.c_str(), 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // A second server for a name that is already served is refused with ERROR_ALREADY_EXISTS.
    EXPECT_EQ(CreateMailslotA(path.c_str(), 0, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(server);

    // The child serves the name, signals, waits, then kills itself with SIGKILL so that it never
    // closes its handle; it returns 1 if it cannot create the mailslot.
    ForkedPeer peer([&](ForkedPeer& self) {
        if (CreateMailslotA(path.c_str(), 0, 0, nullptr) == INVALID_HANDLE_VALUE) return 1;
        self.tell();
        self.hear();
        raise(SIGKILL);
        return 0;
    });
    ASSERT_TRUE(peer.hear());
    EXPECT_EQ(CreateMailslotA(path.c_str(), 0, 0, nullptr), INVALID_HANDLE_VALUE);  // it lives
    peer.tell();
    peer.join();
    // After the killed child is joined, no client can open the name: the mailslot went with its
    // process.
    EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The dead server's name is free for a new server.
    server = CreateMailslotA(path.c_str(), 0, 0, nullptr);
    EXPECT_NE(server, INVALID_HANDLE_VALUE);
    CloseHandle(server);
}

TEST_F(Mailslot, BadNamesAndHandlesGetWindowsAnswers) {
    struct Case {
        std::string name;
        DWORD error;
    };
    // Each name must be refused with the same error by both the server call and the client open:
    // an empty mailslot name, a forward slash, "..", a path outside the mailslot prefix, and a
    // 120-character name.
    const Case cases[] = {
        {"\\\\.\\mailslot\\", ERROR_INVALID_NAME},
        {"\\\\.\\mailslot\\a/b", ERROR_INVALID_NAME},
        {"\\\\.\\mailslot\\..", ERROR_INVALID_NAME},
        {"C:\\temp\\file.txt", ERROR_PATH_NOT_FOUND},
        {"\\\\.\\mailslot\\" + std::string(120, 'x'), ERROR_FILENAME_EXCED_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CreateMailslotA(c.name.c_str(), 0, 0, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(CreateFileA(c.name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // A null name is a parameter error, not a name error.
    EXPECT_EQ(CreateMailslotA(nullptr, 0, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // The prefix is case-insensitive, as Windows paths are.
    std::string upper = "\\\\.\\MAILSLOT\\" + path.substr(13);
    HANDLE server = CreateMailslotA(upper.c_str(), 0, 0, nullptr);
    EXPECT_NE(server, INVALID_HANDLE_VALUE);
    CloseHandle(server);

    int notAHandle = 0;
    DWORD n = 5;
    // A pointer to an int is not a handle; n starts at 5 so the test can see that the failed write
    // sets it to 0.
    EXPECT_FALSE(WriteFile(&notAHandle, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(ReadFile(nullptr, &n, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A forked child gets a copy of the server's handle, as a child process that inherits handles
// does on Windows: the mailslot lives while either process holds its copy, and a close in one of
// them neither removes it under the other nor lets a second server take the name.
TEST_F(Mailslot, ServerHandleAForkedChildInheritsServesOnItsOwn) {
    // The first pass has the child close its copy while the parent keeps the server; the second
    // has the parent close while the child keeps its copy.
    for (bool childCloses : {true, false}) {
        SCOPED_TRACE(childCloses ? "the child closes its copy" : "the server closes, the child keeps its copy");
        // A 5000 ms read timeout lets the child's read wait for the knock the parent sends later.
        HANDLE server = CreateMailslotA(path.c_str(), 0, 5000, nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        ForkedPeer child([&](ForkedPeer& self) {
            // The child only closes its inherited copy and exits, with code 0 if the close
            // succeeded.
            if (childCloses) return CloseHandle(server) ? 0 : 1;
            self.tell();
            self.hear();
            char message[8];
            DWORD n = 0;
            // Exit code 2 means the child's read failed or did not return the 8-byte knock.
            int code = ReadFile(server, message, sizeof message, &n, nullptr) && n == 8 ? 0 : 2;
            CloseHandle(server);
            return code;
        });
        if (childCloses) {
            EXPECT_EQ(child.join(), 0);
        } else {
            ASSERT_TRUE(child.hear());
            EXPECT_TRUE(CloseHandle(server));
        }
        // Whichever process still holds a copy, the mailslot still opens for a client and its name
        // stays taken.
        HANDLE client = openClient();
        EXPECT_NE(client, INVALID_HANDLE_VALUE);  // error 2: the socket was removed under the holder
        EXPECT_EQ(CreateMailslotA(path.c_str(), 0, 0, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        const char knock[8] = {};
        DWORD n = 0;
        EXPECT_TRUE(WriteFile(client, knock, 8, &n, nullptr));
        if (childCloses) {
            char message[8];
            // With the child's copy closed, the parent reads the knock through its own handle.
            EXPECT_TRUE(ReadFile(server, message, sizeof message, &n, nullptr));
            EXPECT_EQ(n, 8u);
            EXPECT_TRUE(CloseHandle(server));
        } else {
            // The child, still holding its copy, reads the knock and exits with code 0.
            child.tell();
            EXPECT_EQ(child.join(), 0);
        }
        if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
        // The last holder is gone: so is the mailslot, and the name is free for a new server.
        EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        // The name can be served again once every copy is closed.
        HANDLE again = CreateMailslotA(path.c_str(), 0, 0, nullptr);
        EXPECT_NE(again, INVALID_HANDLE_VALUE);
        CloseHandle(again);
    }
}
