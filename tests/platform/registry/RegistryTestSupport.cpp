/*
 * Gives the registry tests their temporary folders and small file helpers. The first call of
 * registryTestFolders makes the folders and points the environment variables and the current
 * folder at them; this must happen before the process's store is first used. A global test
 * environment makes that call before the first test and deletes the whole tree after the last.
 */
#include "RegistryTestSupport.h"

#include "platform/registry/zelRegistryStore.h"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FoldersEnvironment : public ::testing::Environment {
public:
    void SetUp() override { registryTestFolders(); }
    void TearDown() override {
        // Children of the stress tests are gone by now; nothing else writes there.
        ::nftw(registryTestFolders().top.c_str(),
               [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); },
               16, FTW_DEPTH | FTW_PHYS);
    }
};

// Registered while statics are set up, ahead of the test run. The framework owns the object and
// deletes it.
const auto* environment = ::testing::AddGlobalTestEnvironment(new FoldersEnvironment);

std::string makeFolder(const std::string& path) {
    ::mkdir(path.c_str(), 0700);
    return path;
}

} // namespace

const RegistryTestFolders& registryTestFolders() {
    static const RegistryTestFolders folders = [] {
        // Memory-backed when the system has it: every change is flushed to the disk, and the
        // stress tests make thousands of changes.
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp && tmp[0] ? tmp : "/tmp";
        if (::access("/dev/shm", W_OK | X_OK) == 0)
            base = "/dev/shm";
        std::string pattern = base + "/kemro-registry-XXXXXX";
        std::string top(pattern);
        // mkdtemp writes the final name over the X characters, so it needs a buffer it may change.
        // Without the folder the tests would reach the user's real configuration, hence the abort.
        if (!::mkdtemp(&top[0]))
            std::abort();
        RegistryTestFolders f;
        f.top = top;
        f.configHome = makeFolder(top + "/config");
        f.home = makeFolder(top + "/home");
        f.work = makeFolder(top + "/work");
        ::setenv("XDG_CONFIG_HOME", f.configHome.c_str(), 1);
        ::setenv("HOME", f.home.c_str(), 1);
        if (::chdir(f.work.c_str()) != 0)
            std::abort();
        return f;
    }();
    return folders;
}

std::string makeTestFolder(const std::string& name) {
    // The number keeps folders apart when a name is used again: a first call with "held" gives
    // "held-1".
    static int counter = 0;
    return makeFolder(registryTestFolders().top + "/" + name + "-" + std::to_string(++counter));
}

void clearProcessStore() {
    for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        ASSERT_EQ(RegDeleteTree(root, nullptr), ERROR_SUCCESS);
}

std::string dumpOf(const std::string& path) {
    std::string out;
    zelRegistryStore::process().dump(path, out);
    return out;
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened reads as empty text.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}
