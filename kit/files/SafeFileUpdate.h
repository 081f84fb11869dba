// One read, merge and replace of a file that other programs may change at the same time: the
// file is read, the caller merges its own content into what was read, and the replacement
// happens only while the file is still what was read; when it changed meanwhile, the caller
// reads and merges again. Between the read and the replacement it holds the file's lock, where
// one could be had within the wait, so that updates by this program in other processes take
// turns rather than undo each other.
#pragma once

#include <chrono>
#include <string>

#include "FileDescriptor.h"
#include "FilePlace.h"
#include "FileResult.h"
#include "SafeFileReader.h"
#include "SafeFileWriter.h"

class SafeFileUpdate {
public:
    explicit SafeFileUpdate(std::string path);

    // Reads the file as it is now, again after a replace that found it changed. A missing file
    // is read as none (exists() false).
    FileResult read();

    bool exists() const { return seen.exists; }
    // False when every read found it changing: another program was writing it.
    bool settled() const { return seen.settled; }
    // A link on the path was followed: the file is not in the folder the path names.
    bool reachedThroughLink() const { return place.throughLink; }
    const std::string& content() const { return seen.content; }

    // Why the file read could not be replaced, if it could not.
    FileResult mayWrite() const { return SafeFileWriter::mayWrite(place); }
    // A copy of the content read, with the attributes of the file it came from (writeCopy).
    FileResult keepCopy(const std::string& copyPath) const;
    // Writes the content in the file's place (SafeFileWriter::write), unless the file changed
    // since it was read: then nothing is written and the result tells it (changed).
    FileResult replace(const std::string& content);

private:
    std::string path;
    FilePlace place;
    FileSnapshot seen;
    FileDescriptor file;  // the file read; its lock goes with it
    bool locked = false;
    std::chrono::steady_clock::time_point deadline;  // for all waiting on other programs
};
