// What a file operation came to: done, or the step that failed and the system's reason, so
// that a caller can say in its own words why a file was not read or written.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

struct FileResult {
    bool ok = true;
    int error = 0;     // the system's error number of the failed step; 0 when a rule refused it
    std::string what;  // the failed step, as a clause about the file: "it may not be written"
    bool changed = false;  // refused because the file changed since it was read: read it again


    // The step with the system's reason: "it may not be written: Permission denied".
    std::string text() const { return error == 0 ? what : what + ": " + std::strerror(error); }

    static FileResult done() { return {}; }
    static FileResult failed(std::string step, int errorNumber = errno) { return {false, errorNumber, std::move(step)}; }
    static FileResult refused(std::string step) { return {false, 0, std::move(step)}; }
    static FileResult changedMeanwhile() { return {false, 0, "it changed while it was saved", true}; }
};
