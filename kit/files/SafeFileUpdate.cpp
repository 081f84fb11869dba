// A read, merge and replace that gives way to whoever changed the file meanwhile.
#include "SafeFileUpdate.h"

#include <sys/file.h>

#include <utility>

#include "SafeFileWriter.h"

SafeFileUpdate::SafeFileUpdate(std::string path)
    : path(std::move(path)), deadline(std::chrono::steady_clock::now() + SafeFileReader::lockWait) {}

FileResult SafeFileUpdate::read() {
    file.reset();  // and with it the lock on what was read before
    locked = false;
    seen = FileSnapshot();
    place = FilePlace::find(path);
    if (!place.result.ok) return place.result;
    return SafeFileReader::readAt(place, LOCK_EX, deadline, file, locked, seen);
}

FileResult SafeFileUpdate::keepCopy(const std::string& copyPath) const {
    return SafeFileWriter::writeCopy(copyPath, seen.content, seen.attributes);
}

FileResult SafeFileUpdate::replace(const std::string& content) {
    return SafeFileWriter::replace(place, content, seen, locked, deadline);
}
