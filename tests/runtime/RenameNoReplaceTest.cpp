#include "runtime/zelRenameNoReplace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

class scratchFolder {
public:
    scratchFolder() {
        char pattern[] = "/tmp/kemro-rename-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~scratchFolder() {
        std::string command = "rm -rf '" + m_path + "'";
        (void)std::system(command.c_str());
    }
    std::string file(const char* name, const std::string& bytes) const {
        const std::string path = m_path + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RenameNoReplace, NamesAFileWhereNothingIsAndNeverReplacesOne) {
    const scratchFolder folder;
    const std::string from = folder.file("partial", "new");
    const std::string to = folder.path() + "/named";
    int error = 0;
    ASSERT_TRUE(zel::renameWithoutReplacing(from, to, error));
    EXPECT_EQ(contents(to), "new");
    EXPECT_NE(::access(from.c_str(), F_OK), 0);

    const std::string second = folder.file("second", "other");
    EXPECT_FALSE(zel::renameWithoutReplacing(second, to, error));
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(contents(to), "new");
    EXPECT_EQ(contents(second), "other");

    EXPECT_FALSE(zel::renameWithoutReplacing(folder.path() + "/missing", folder.path() + "/x",
                                             error));
    EXPECT_EQ(error, ENOENT);
}

} // namespace
