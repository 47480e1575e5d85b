/*
 * Checks that zel::renameWithoutReplacing moves a file to a free name, and that it refuses a name
 * in use and leaves both files unchanged. It returns true on success; on failure it returns false
 * and puts an errno value in its last argument.
 */
#include "runtime/zelRenameNoReplace.h"

#include "tests/runtime/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using runtimetest::scratchFolder;

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A missing or empty file inserts nothing, giving an empty string.
    text << in.rdbuf();
    return text.str();
}

TEST(RenameNoReplace, NamesAFileWhereNothingIsAndNeverReplacesOne) {
    const scratchFolder folder("kemro-rename");
    const std::string from = folder.file("partial", "new");
    const std::string to = folder.path() + "/named";
    int error = 0;
    ASSERT_TRUE(zel::renameWithoutReplacing(from, to, error));
    EXPECT_EQ(contents(to), "new");
    EXPECT_NE(::access(from.c_str(), F_OK), 0);

    const std::string second = folder.file("second", "other");
    // The name is taken by the rename above, so this step depends on it.
    EXPECT_FALSE(zel::renameWithoutReplacing(second, to, error));
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(contents(to), "new");
    EXPECT_EQ(contents(second), "other");

    EXPECT_FALSE(zel::renameWithoutReplacing(folder.path() + "/missing", folder.path() + "/x",
                                             error));
    EXPECT_EQ(error, ENOENT);
}

} // namespace
