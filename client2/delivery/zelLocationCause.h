#pragma once

// What is wrong with a location the delivery could not attach, in words that follow the
// location in an error line: "is a directory", "is truncated (its 'mdat' box runs past the
// end)", "cannot be reached (Connection refused)". The delivery says it where the attach fails,
// from what it tried: the local file it asked its server for, the data: URL it could not read,
// the connection it could not open.

#include <string>

namespace zel::delivery {

// A local file the in-process server did not serve: missing, not a regular file, empty, not
// readable, not an MP4 file, one whose boxes are cut short, or one the movie reader refuses, in
// its words, which name the box and its fault; never empty.
std::string localFileCause(const std::string& path);

// What is wrong with a local file that was served and then failed (it showed nothing): what
// localFileCause says, or empty when neither the file's state nor its boxes show a fault.
std::string damageCause(const std::string& path);

// What keeps a local path from being served at all, from the file's state alone: missing, not
// a regular file, empty, not readable; empty for a readable regular file with bytes in it.
std::string unservedFileCause(const std::string& path);

// The delivery error code of a local file the delivery could not serve: "not found" only for a
// path where no file is; any file that is there (a directory, a damaged movie) is unavailable.
int localFileError(const std::string& path);

// A data: URL that holds no session description the delivery reads; never empty.
std::string dataUrlCause(const std::string& url);

// A file on an HTTP or FTP server that the delivery's own server could not serve: what is wrong
// with it, and the delivery error it is told with. Only a file its server says is not there is
// not found (fileNotFound); a server that cannot be reached is an error connecting
// (connecting); a file that is there and cannot be played (refused, cut short, empty, not an
// MP4 file) is unavailable, as a local file is.
struct fetchedFailure {
    int error = 0;
    std::string cause;
};
// The server is tried and asked for the file as schemeCause says; never an empty cause.
fetchedFailure fetchedFileFailure(const std::string& location);

// Whether the location names a file on an HTTP or FTP server ("http://", "ftp://", in any
// case), which the delivery's own server fetches and serves like a local file.
bool isFetchedLocation(const std::string& location);

// A location with a scheme of its own that was taken for a local path ("gopher://",
// "file://", "http://"): what that scheme's location is; empty when the location has no
// scheme. A file:// location is looked at as its local file. An http:// or ftp:// location is
// one the server could not play: its server is tried once, for at most a second, to say
// whether it could be reached, then asked for the file, whose answer and boxes say what is
// wrong with it (its box headers are read with range requests, never the whole file).
std::string schemeCause(const std::string& location);

// A connection the delivery could not open to a server, from the error of its attempt.
std::string unreachableCause(int error);

} // namespace zel::delivery
