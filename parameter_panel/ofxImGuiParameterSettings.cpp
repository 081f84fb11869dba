// A panel's settings file: window placement, option flags and parameter values, merged into
// the existing document on save and read back on load.
#include <cerrno>
#include <string>

#include "FileResult.h"
#include "ParameterValues.h"
#include "SafeFileUpdate.h"
#include "SafeFileWriter.h"
#include "XmlTagStack.h"
#include "ofLog.h"
#include "ofUtils.h"
#include "ofxImGuiParameter.h"

namespace {

const char* flagText(bool flag) { return flag ? "true" : "false"; }

// How often a save reads and merges again when another program changed the file between its
// read and its replacement.
constexpr int mostAttempts = 10;

// A file read whole that does not parse (a hand edit gone wrong, or nesting too deep) is copied
// aside before the save replaces it, so that it is not lost: the very content that the save is
// about to replace, never a second read of it. Only a regular file of the settings folder
// itself is set aside and replaced, never one a link leads to (another file the user keeps, or
// one of another user's). The copy is made as a save is, never through a link at its name, and
// is as private as the file: its mode, owner, group, ACL and attributes. The reason it may not
// be replaced when it may not.
FileResult keepUnreadable(const SafeFileUpdate& update, const std::string& resolved) {
    if (!update.settled()) return FileResult::refused("another program kept writing it while it was read");
    if (update.reachedThroughLink()) {
        return FileResult::refused("it does not parse, and a link leads to it, so it is neither set aside nor replaced");
    }
    FileResult result = update.mayWrite();
    if (!result.ok) return result;
    const std::string kept = SafeFileWriter::siblingPath(resolved, ".unreadable");
    result = update.keepCopy(kept);
    if (!result.ok) {
        return FileResult::refused("it could not be read nor kept as " + kept + " (" + result.text() +
                                   "), so it was not replaced");
    }
    ofLogWarning("ofxImGuiParameter", "Settings file %s could not be read; kept it as %s", resolved.c_str(),
                 kept.c_str());
    return FileResult::done();
}

// Only the exact text "true" switches a flag on.
bool readFlag(const XmlTagStack& tags, const std::string& name, bool current) {
    return tags.readText(name, flagText(current)) == "true";
}

}  // namespace

bool ofxImGuiParameter::load(const std::string& path) {
    const std::string resolved = ofToDataPath(path.empty() ? settingsFile : path, false);
    XmlTagStack tags;
    if (!tags.loadFile(resolved)) return false;
    if (!tags.enter("ofxImGuiParameter")) return false;
    if (tags.enter("Settings4ofxImGuiParameter")) {
        if (tags.enter("PosAndSize")) {
            windowRect.x = static_cast<float>(tags.readInt("X", settingsTruncate(windowRect.x)));
            windowRect.y = static_cast<float>(tags.readInt("Y", settingsTruncate(windowRect.y)));
            windowRect.width = static_cast<float>(tags.readInt("Width", settingsTruncate(windowRect.width)));
            windowRect.height = static_cast<float>(tags.readInt("Height", settingsTruncate(windowRect.height)));
            tags.leave();
        }
        isLockedShortcut = readFlag(tags, "IsLockedShortcut", isLockedShortcut);
        isVisible = !readFlag(tags, "IsHidden", !isVisible);
        isEnableMessage = readFlag(tags, "IsEnableMessage", isEnableMessage);
        isMessageAutoGone = readFlag(tags, "IsMessageAutoGone", isMessageAutoGone);
        isFittingWindow = readFlag(tags, "IsFittingWindow", isFittingWindow);
        tags.leave();
    }
    loadTree(tags, roots);
    tags.leave();
    ofLogNotice("ofxImGuiParameter", "Load %s from %s", name.c_str(), resolved.c_str());
    ofNotifyEvent(loadedE, resolved, this);
    return true;
}

void ofxImGuiParameter::mergeSettings(XmlTagStack& tags) const {
    if (!tags.enterOrCreate("ofxImGuiParameter", "", "")) return;
    if (tags.enterOrCreate("Settings4ofxImGuiParameter", "", "")) {
        if (tags.enterOrCreate("PosAndSize", "", "")) {
            tags.writeInt("X", settingsTruncate(windowRect.x));
            tags.writeInt("Y", settingsTruncate(windowRect.y));
            tags.writeInt("Width", settingsTruncate(windowRect.width));
            tags.writeInt("Height", settingsTruncate(windowRect.height));
            tags.leave();
        }
        tags.writeText("IsLockedShortcut", flagText(isLockedShortcut));
        tags.writeText("IsHidden", flagText(!isVisible));
        tags.writeText("IsEnableMessage", flagText(isEnableMessage));
        tags.writeText("IsMessageAutoGone", flagText(isMessageAutoGone));
        tags.writeText("IsFittingWindow", flagText(isFittingWindow));
        tags.leave();
    }
    saveTree(tags, roots);
    tags.leave();
}

bool ofxImGuiParameter::save(const std::string& path) {
    const std::string resolved = ofToDataPath(path.empty() ? settingsFile : path, false);
    bool announced = false;
    const auto announce = [&] {
        if (!announced) ofLogNotice("ofxImGuiParameter", "Save %s to %s", name.c_str(), resolved.c_str());
        announced = true;
    };
    const auto fail = [&](const FileResult& why) {
        announce();
        ofLogWarning("ofxImGuiParameter", "Settings file %s was not saved: %s", resolved.c_str(), why.text().c_str());
        return false;
    };
    // The panel's state merged into the file as it is, read again and merged again whenever
    // another program changed it before the new content could take its place.
    SafeFileUpdate update(resolved);
    for (int attempt = 0; attempt < mostAttempts; ++attempt) {
        const FileResult read = update.read();
        if (!read.ok) return fail(read);
        XmlTagStack tags;
        if (update.exists() && !tags.loadText(update.content())) {
            const FileResult kept = keepUnreadable(update, resolved);
            if (!kept.ok) return fail(kept);
        }
        mergeSettings(tags);
        announce();
        const FileResult written = update.replace(tags.getRoot().documentText());
        if (written.changed) continue;
        if (!written.ok) return fail(written);
        ofNotifyEvent(savedE, resolved, this);
        return true;
    }
    return fail(FileResult::refused("another program changed it each time it was read again, " +
                                    std::to_string(mostAttempts) + " times"));
}
