// File mappings on POSIX: zero-filled creation, the creator's size, and a lifetime that ends
// with the last holder in any process, also one that died.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "ForkedPeer.h"
#include "PrivateFolders.h"
#include "win32.h"

namespace {

struct Mapped {
    HANDLE mapping = nullptr;
    unsigned char* view = nullptr;
    DWORD error = 0;
    Mapped(const std::string& name, DWORD size) {
        mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str());
        error = GetLastError();
        if (mapping != nullptr) view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    }
    ~Mapped() { close(); }
    void close() {
        if (view != nullptr) UnmapViewOfFile(view);
        if (mapping != nullptr) CloseHandle(mapping);
        view = nullptr;
        mapping = nullptr;
    }
    SIZE_T region() const {
        MEMORY_BASIC_INFORMATION info;
        return VirtualQuery(view, &info, sizeof(info)) ? info.RegionSize : 0;
    }
    bool allZero(size_t n) const {
        for (size_t i = 0; i < n; ++i) {
            if (view[i] != 0) return false;
        }
        return true;
    }
};

class FileMapping : public ::testing::Test {
protected:
    PrivateFolders folders;
    std::string name = PrivateFolders::uniqueName("map");
};

}  // namespace

TEST_F(FileMapping, NewSectionIsZeroFilledAndAnExistingOneKeepsItsCreatorsSize) {
    Mapped first(name, 10000);
    ASSERT_NE(first.view, nullptr);
    EXPECT_EQ(first.error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(first.allZero(10000));
    EXPECT_EQ(first.region(), 12288u);  // whole pages, as Windows reports a view
    first.view[9999] = 0xAB;

    Mapped second(name, 200000);
    ASSERT_NE(second.view, nullptr);
    EXPECT_EQ(second.error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(second.region(), 12288u);
    EXPECT_EQ(second.view[9999], 0xAB);
}

TEST_F(FileMapping, SectionLivesOnlyWhileSomeProcessHoldsIt) {
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "holder killed" : "holder closed");
        ForkedPeer peer([&](ForkedPeer& self) {
            Mapped m(name, 4096);
            if (m.view == nullptr) return 1;
            m.view[100] = 0x5C;
            self.tell();
            self.hear();
            if (crash) raise(SIGKILL);
            m.close();
            return 0;
        });
        ASSERT_TRUE(peer.hear());
        {
            Mapped held(name, 4096);  // while the child holds it: its bytes
            ASSERT_NE(held.view, nullptr);
            EXPECT_EQ(held.error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
            EXPECT_EQ(held.view[100], 0x5C);
        }
        peer.tell();
        peer.join();
        Mapped after(name, 4096);  // nobody holds it: a new, zero-filled section
        ASSERT_NE(after.view, nullptr);
        EXPECT_EQ(after.error, static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_TRUE(after.allZero(4096));
    }
}

TEST_F(FileMapping, ViewKeepsSectionAliveAfterItsHandleIsClosed) {
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
    auto* view = static_cast<unsigned char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    view[0] = 7;
    EXPECT_TRUE(CloseHandle(h));
    {
        Mapped again(name, 4096);
        EXPECT_EQ(again.error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        EXPECT_EQ(again.view[0], 7);
    }
    EXPECT_TRUE(UnmapViewOfFile(view));
    Mapped fresh(name, 4096);
    EXPECT_EQ(fresh.error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(fresh.view[0], 0);
}

TEST_F(FileMapping, BadInputGetsWindowsAnswers) {
    struct Case {
        const char* what;
        HANDLE file;
        DWORD protect;
        DWORD size;
        std::string name;
        DWORD error;
    };
    const Case cases[] = {
        {"slash in name", INVALID_HANDLE_VALUE, PAGE_READWRITE, 4096, "a/b", ERROR_INVALID_NAME},
        {"dot name", INVALID_HANDLE_VALUE, PAGE_READWRITE, 4096, "..", ERROR_INVALID_NAME},
        {"name too long", INVALID_HANDLE_VALUE, PAGE_READWRITE, 4096, std::string(300, 'n'), ERROR_FILENAME_EXCED_RANGE},
        {"size 0", INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, name, ERROR_INVALID_PARAMETER},
        {"not the paging file", nullptr, PAGE_READWRITE, 4096, name, ERROR_INVALID_HANDLE},
        {"bad protection", INVALID_HANDLE_VALUE, 0x40, 4096, name, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(CreateFileMappingA(c.file, nullptr, c.protect, 0, c.size, c.name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }

    int notAHandle = 0;
    EXPECT_EQ(MapViewOfFile(&notAHandle, FILE_MAP_ALL_ACCESS, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(UnmapViewOfFile(&notAHandle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    for (HANDLE h : {HANDLE(nullptr), INVALID_HANDLE_VALUE, HANDLE(&notAHandle)}) {
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }

    Mapped m(name, 4096);
    EXPECT_EQ(MapViewOfFile(m.mapping, FILE_MAP_ALL_ACCESS, 0, 4096, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MAPPED_ALIGNMENT));
    EXPECT_EQ(MapViewOfFile(m.mapping, FILE_MAP_ALL_ACCESS, 0, 0, 8192), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(FileMapping, RuntimeFolderThatIsMissingOrNotPrivateRefusesNamedObjects) {
    setenv("XDG_RUNTIME_DIR", (folders.root + "/missing").c_str(), 1);
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    std::string open = folders.root + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((open + "/trigger-bridge").c_str(), 0755), 0);
    chmod((open + "/trigger-bridge").c_str(), 0755);
    setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}
