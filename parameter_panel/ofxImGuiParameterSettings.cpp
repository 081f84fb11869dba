// A panel's settings file: window placement, option flags and parameter values, merged into
// the existing document on save and read back on load.
#include <cerrno>
#include <string>

#include "FileResult.h"
#include "ParameterValues.h"
#include "SafeFileReader.h"
#include "SafeFileWriter.h"
#include "XmlTagStack.h"
#include "ofLog.h"
#include "ofUtils.h"
#include "ofxImGuiParameter.h"

namespace {

const char* flagText(bool flag) { return flag ? "true" : "false"; }

// A file that is there but cannot be read (it does not parse, nests too deep, may not be read)
// is copied aside before the save replaces it, so that a hand edit gone wrong is not lost. The
// copy is made as a save is, never through a link at its name, and is as private as the file:
// its mode, owner and ACL. False when it could not be kept: then it must not be replaced.
bool keepUnreadable(const std::string& resolved) {
    // Nothing there, or nothing the save may replace: the save fails by itself then, and says why.
    if (!SafeFileWriter::mayReplace(resolved)) return true;
    const std::string kept = SafeFileWriter::siblingPath(resolved, ".unreadable");
    std::string content;
    FileAttributes attributes;
    FileResult result = SafeFileReader::read(resolved, content, &attributes);
    if (!result.ok && result.error == ENOENT) return true;
    if (result.ok) result = SafeFileWriter::writeCopy(kept, content, attributes);
    if (!result.ok) {
        ofLogWarning("ofxImGuiParameter", "Settings file %s could not be read nor kept as %s (%s), so it was not replaced",
                     resolved.c_str(), kept.c_str(), result.text().c_str());
        return false;
    }
    ofLogWarning("ofxImGuiParameter", "Settings file %s could not be read; kept it as %s", resolved.c_str(),
                 kept.c_str());
    return true;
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

bool ofxImGuiParameter::save(const std::string& path) {
    const std::string resolved = ofToDataPath(path.empty() ? settingsFile : path, false);
    XmlTagStack tags;
    const bool loaded = tags.loadFile(resolved);  // a missing or broken file leaves the document empty
    if (tags.enterOrCreate("ofxImGuiParameter", "", "")) {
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
    ofLogNotice("ofxImGuiParameter", "Save %s to %s", name.c_str(), resolved.c_str());
    if (!loaded && !keepUnreadable(resolved)) return false;
    const FileResult written = tags.getRoot().trySave(resolved);
    if (!written.ok) {
        ofLogWarning("ofxImGuiParameter", "Settings file %s was not saved: %s", resolved.c_str(), written.text().c_str());
        return false;
    }
    ofNotifyEvent(savedE, resolved, this);
    return true;
}
