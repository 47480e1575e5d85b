#pragma once

// Gives a file a new name only where nothing has that name yet: a file that appears under the
// name meanwhile is never replaced.

#include <string>

namespace zel {

// Renames `from` to `to` unless something is at `to`: true, or false with errno's value in
// `error` (EEXIST when `to` exists). On a file system without RENAME_NOREPLACE a second link is
// made and the first removed, which fails all the same rather than replace a file.
bool renameWithoutReplacing(const std::string& from, const std::string& to, int& error);

} // namespace zel
