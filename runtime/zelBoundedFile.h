#pragma once

// Reads a small file named by a location the user gave (a session description, a configuration
// file) without trusting what the name points at: anything but a regular file is refused before
// a byte is read (a FIFO is opened without waiting for a writer, a device is never read), and at
// most the limit and one byte more are read, so an endless or huge file costs nothing.

#include <cstddef>
#include <string>

namespace zel {

enum class boundedRead {
    ok,
    missing,     // nothing at that path (or a path the system refuses)
    denied,      // there, but not readable by us
    directory,   // a folder
    notRegular,  // a FIFO, a socket or a device
    empty,       // a regular file with no bytes
    tooLarge,    // more bytes than the limit
    failed,      // the read itself failed
};

// Fills `text` with the whole file when the result is ok; leaves it empty otherwise.
boundedRead readBoundedFile(const std::string& path, std::size_t limit, std::string& text);

// Why a read failed, as words that follow the path: "is a directory", "does not exist", ...
const char* describeBoundedRead(boundedRead result);

} // namespace zel
