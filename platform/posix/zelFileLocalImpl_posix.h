#pragma once

#include "runtime/zelFile.h"

// A local file on a POSIX descriptor with 64-bit positions. A regular file's position is kept
// here alone: a seek only sets it and each read or write names it, so that a reader that jumps
// from place to place (a track's samples between another track's) costs one system call a read.
class zelFileLocalImpl_posix : public zelFile {
public:
    zelFileLocalImpl_posix() = default;
    ~zelFileLocalImpl_posix() override;
    zelFileLocalImpl_posix(const zelFileLocalImpl_posix&) = delete;
    zelFileLocalImpl_posix& operator=(const zelFileLocalImpl_posix&) = delete;

    int getSize(zelUInt64* size) override;
    int open(const char* location, zelUInt32 flags) override;
    int setBufferSize(zelUInt32 size) override;
    int getPosition(zelUInt64* position) override;
    int seek(zelInt64 offset, zelUInt32 origin) override;
    int read(void* buffer, zelUInt32 count, zelUInt32* bytesRead) override;
    int write(const void* buffer, zelUInt32 count, zelUInt32* bytesWritten) override;
    std::string getErrorText() const override { return m_errorText; }

private:
    void close();
    int fail(const char* what, int error);

    int m_fd = -1;
    zelUInt64 m_position = 0;
    // A regular file, read and written at m_position; other files follow the system's offset.
    bool m_positioned = false;
    std::string m_errorText;
};
