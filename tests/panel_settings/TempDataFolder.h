// A data folder of its own for one test: the kit's relative paths land in a fresh temporary
// folder, which is removed with everything in it when the test ends.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ofUtils.h"

class TempDataFolder {
public:
    TempDataFolder() : TempDataFolder(std::filesystem::temp_directory_path()) {}
    // In the given folder, open to every user (search and read), for tests that run part of
    // their work as another user.
    explicit TempDataFolder(const std::filesystem::path& base, bool openToAll = false) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string label = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
        for (char& c : label) {
            if (c == '/') c = '_';
        }
        folder = base / ("tb-panel-" + std::to_string(::getpid()) + "-" + label);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        if (openToAll) std::filesystem::permissions(folder, std::filesystem::perms(0755));
        previousRoot = ofGetDataPathRoot();
        ofSetDataPathRoot(folder.string());
    }
    ~TempDataFolder() {
        ofSetDataPathRoot(previousRoot);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;

    std::filesystem::path path(const std::string& name) const { return folder / name; }

    // Copies a fixture of tests/data/panel into the folder under the given name.
    std::filesystem::path copyFixture(const std::string& fixture, const std::string& name) const {
        const std::filesystem::path target = folder / name;
        std::filesystem::copy_file(fixturePath(fixture), target, std::filesystem::copy_options::overwrite_existing);
        return target;
    }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(folder / name, std::ios::binary) << content;
    }

    static std::filesystem::path fixturePath(const std::string& fixture) {
        return std::filesystem::path(TB_TEST_DATA_DIR) / "panel" / fixture;
    }
    static std::string readFile(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    std::filesystem::path folder;

private:
    std::string previousRoot;
};
