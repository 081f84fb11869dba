// What the save tests share: a panel whose save shows, the old files it meets, and looks at
// the folder and at what a save in a child process reported.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "PanelFixtures.h"
#include "SafeFileReader.h"
#include "TempDataFolder.h"
#include "Unprivileged.h"
#include "ofXml.h"

namespace savecases {

namespace fs = std::filesystem;

inline const std::string oldText = "<?xml version=\"1.0\"?>\n<ofxImGuiParameter><Count>1</Count></ofxImGuiParameter>\n";
inline const std::string brokenText = "<?xml version=\"1.0\"?>\n<ofxImGuiParameter><Count>1</Count</ofxImGuiParameter>\n";

// A panel whose save writes Count 2.
struct CountPanel : TestPanel {
    ofParameter<int> count{"Count", 2};
    CountPanel() { panel.add(count, 1); }
};

inline bool holdsNewValue(const fs::path& file) {
    return TempDataFolder::readFile(file).find("<Count>2</Count>") != std::string::npos;
}

// The Label text of a settings file; "unloadable" when it does not load.
inline std::string labelIn(const fs::path& file) {
    ofXml doc;
    if (!doc.load(file.string())) return "unloadable";
    return doc.getChild("ofxImGuiParameter").getChild("Label").getValue();
}

inline std::string settingsWithLabel(const std::string& label) {
    return "<?xml version=\"1.0\"?>\n<ofxImGuiParameter>\n\t<Label>" + label + "</Label>\n</ofxImGuiParameter>\n";
}

inline mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Where the data folders of cases that the unprivileged child works in are made.
inline fs::path childBase() {
    const fs::path base = unprivileged::reachableTemporaryFolder();
    if (base.empty()) ADD_FAILURE() << "no temporary folder that user " << unprivileged::uid() << " can reach";
    return base.empty() ? fs::temp_directory_path() : base;
}

// In a child: "saved", or "failed" followed by the warnings the save logged.
inline std::string saveReport(ofxImGuiParameter& panel, const std::string& path) {
    LogCapture log;
    if (panel.save(path)) return "saved";
    std::string text = "failed";
    for (const auto& line : log.lines()) {
        if (line.level == OF_LOG_WARNING) text += "; " + line.message;
    }
    return text;
}

// In a child that saves one file back to back with others: the bridge waits for another
// program's lock only a small share of a frame and then fails or goes on without it, which
// programs that do nothing but save would meet all the time; these wait for their turn.
inline void waitForTurns() { SafeFileReader::lockWait = std::chrono::seconds(2); }

inline std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace savecases
