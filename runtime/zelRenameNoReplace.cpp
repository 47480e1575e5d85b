/*
 * Tries a single renameat2() call first and falls back on a hard link, because link() also fails
 * with EEXIST where the name is taken.
 */
#include "runtime/zelRenameNoReplace.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <unistd.h>

namespace zel {

bool renameWithoutReplacing(const std::string& from, const std::string& to, int& error) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only an unsupported flag or system call leads to the fallback; other errors are final.
    if (errno != EINVAL && errno != ENOSYS) {
        error = errno;
        return false;
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        error = errno;
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

} // namespace zel
