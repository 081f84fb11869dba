// A file descriptor that is closed when its owner goes.
#pragma once

#include <unistd.h>

#include <utility>

class FileDescriptor {
public:
    // -1 stands for no descriptor.
    explicit FileDescriptor(int fd = -1) : fd(fd) {}
    ~FileDescriptor() { reset(); }
    // The moved-from owner is left holding -1, so only one of the two ever closes the descriptor.
    FileDescriptor(FileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }
    void reset(int next = -1) {
        // Negative values are never passed to close.
        if (fd >= 0) ::close(fd);
        fd = next;
    }

private:
    int fd;
};
