/*
 * Checks the file-backed registry store from both sides: through its handle calls and through the
 * hive files it leaves in a folder. Forked writers and second store objects on the same folder
 * show that changes made elsewhere are neither lost nor missed, and files written by hand show how
 * damage is handled. The helpers at the top start and reap writers, count values and parse a hive
 * directly. The last test uses the process-wide store and empties it again, while the others work
 * in a folder of their own from makeTestFolder.
 */
#include "RegistryTestSupport.h"

#include "platform/registry/zelRegHive.h"
#include "platform/registry/zelRegKey.h"
#include "platform/registry/zelRegistryStore.h"

#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The warnings a store gives while `body` runs, one line each.
template <typename Body> std::vector<std::string> warnings(zelRegistryStore& store, Body body) {
    std::vector<std::string> lines;
    store.setWarningSink([&](const std::string& line) { lines.push_back(line); });
    body();
    // The sink refers to the local vector, so it has to come off before this function returns. A
    // sink set earlier is not put back.
    store.setWarningSink(nullptr);
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// A folder that cannot be opened gives the same empty set as an empty folder.
std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (struct dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        ::closedir(dir);
    }
    return names;
}

// Sets count values "<prefix><n>" under HKCU\Shared through a store of its own, in a child
// process; never returns in the child.
pid_t spawnWriter(const std::string& folder, const std::string& prefix, int count) {
    // Both the child's pid and the -1 of a failed fork go back to the caller, which has to check
    // for a value above 0.
    pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    int failures = 0;
    {
        // The store is made after the fork, so the child shares no open file or lock with a store
        // of the parent. The inner block ends before the final _exit because _exit runs no
        // destructors; returning instead would run the rest of the test a second time in the
        // child.
        zelRegistryStore store(folder);
        HKEY key = nullptr;
        // Exit code 2 means the key could not be made, 1 that some write failed, 0 that every
        // write succeeded.
        if (store.createKeyEx(HKEY_CURRENT_USER, "Shared", KEY_ALL_ACCESS, &key, nullptr) != 0)
            ::_exit(2);
        // With a negative count the first half of the condition always holds, so the child writes
        // until it is killed.
        for (int i = 0; count < 0 || i < count; ++i) {
            DWORD number = static_cast<DWORD>(i);
            std::string name = prefix + std::to_string(i);
            if (RegSetValueEx(key, name.c_str(), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&number), 4) != ERROR_SUCCESS)
                ++failures;
        }
        RegCloseKey(key);
    }
    ::_exit(failures == 0 ? 0 : 1);
}

// Reaps the child. A normal exit gives its own code and death by a signal gives 128 plus the
// signal number, so SIGKILL (9) reads as 137. A failed wait gives -1.
int exitCodeOf(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A key that cannot be opened counts as 0, which lets a caller poll before the writer has made the
// key.
size_t valueCount(zelRegistryStore& store, const char* path) {
    HKEY key = nullptr;
    if (store.openKeyEx(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    size_t count = 0;
    for (DWORD index = 0;; ++index) {
        char name[64];
        // The size goes in as the room in the buffer and comes back as the length of the name, so
        // it is set afresh for each value.
        DWORD size = sizeof name;
        if (RegEnumValue(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
        ++count;
    }
    RegCloseKey(key);
    return count;
}

// Hands the bytes of the file to the parser without going through a store, since a store that
// reads a damaged hive repairs it and would hide the damage. It takes no lock, so callers first
// wait until the writers have ended.
void expectFileParses(const std::string& path, const char* root) {
    std::string text = readFile(path);
    zelRegNode tree("");
    std::string error;
    EXPECT_TRUE(zelRegParseHive(text.data(), text.size(), root, tree, error)) << error;
}

} // namespace

// Both writers change the same key under different names. A writer that saved the hive from a
// stale copy would drop the other's values, and fewer than 1000 + 1000 would be left.
TEST(RegistryStore, TwoProcessesWritingOneHiveLoseNothing) {
    const std::string folder = makeTestFolder("two-writers");
    pid_t first = spawnWriter(folder, "first", 1000);
    pid_t second = spawnWriter(folder, "second", 1000);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(exitCodeOf(first), 0);
    EXPECT_EQ(exitCodeOf(second), 0);

    expectFileParses(folder + "/registry-HKCU.txt", "HKCU");
    zelRegistryStore store(folder);
    HKEY key = nullptr;
    ASSERT_EQ(store.openKeyEx(HKEY_CURRENT_USER, "Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
    for (const char* prefix : {"first", "second"}) {
        for (int i = 0; i < 1000; ++i) {
            // The expected numbers run from 0 to 999, so this start value shows up if a query
            // succeeds without filling it in.
            DWORD number = 0xFFFFFFFFu;
            DWORD size = sizeof number;
            std::string name = prefix + std::to_string(i);
            ASSERT_EQ(RegQueryValueEx(key, name.c_str(), nullptr, nullptr,
                                      reinterpret_cast<BYTE*>(&number), &size),
                      ERROR_SUCCESS)
                << name;
            EXPECT_EQ(number, static_cast<DWORD>(i));
        }
    }
    RegCloseKey(key);
    // The loop above proves that the expected values exist; the total proves that there are no
    // others.
    EXPECT_EQ(valueCount(store, "Shared"), 2000u);
}

TEST(RegistryStore, AWriterKilledMidRunLeavesACompleteFile) {
    const std::string folder = makeTestFolder("killed-writer");
    pid_t writer = spawnWriter(folder, "v", -1);
    ASSERT_GT(writer, 0);
    // Made after the fork, so the child inherits nothing from it. The polling below sleeps 1 ms a
    // round and stops after 600000 rounds, so a writer that makes no progress cannot hang the
    // test.
    zelRegistryStore store(folder);
    // Wait (by the writer's progress, not by the clock) until it has written a good part.
    for (int polls = 0; valueCount(store, "Shared") < 200 && polls < 600000; ++polls)
        ::usleep(1000);
    ASSERT_EQ(::kill(writer, SIGKILL), 0);
    // A child that has already ended but is not yet reaped still accepts the signal, so only this
    // code proves that the writer was running when it was killed.
    EXPECT_EQ(exitCodeOf(writer), 128 + SIGKILL);

    // This has to come before the store reads the hive again, as that read could repair a torn
    // file.
    expectFileParses(folder + "/registry-HKCU.txt", "HKCU");
    size_t count = valueCount(store, "Shared");
    // The 200 values were already seen through the store, so the kill must not take them back.
    EXPECT_GE(count, 200u);
    // Every value the file holds is complete, and the next write still works and clears any
    // temporary file the killed writer left.
    HKEY key = nullptr;
    ASSERT_EQ(store.createKeyEx(HKEY_CURRENT_USER, "Shared", KEY_ALL_ACCESS, &key, nullptr),
              ERROR_SUCCESS);
    DWORD number = 7;
    EXPECT_EQ(RegSetValueEx(key, "after", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The writer's names are "v0", "v1" and so on, so "after" is a new value and raises the count
    // by exactly one.
    EXPECT_EQ(valueCount(store, "Shared"), count + 1);
    EXPECT_EQ(filesIn(folder), (std::set<std::string>{"registry-HKCU.txt", "registry-HKCU.txt.lock"}));
}

TEST(RegistryStore, TwoCopiesInOneProcessReadEachOthersWrites) {
    const std::string folder = makeTestFolder("two-copies");
    zelRegistryStore first(folder);
    zelRegistryStore second(folder);
    HKEY a = nullptr;
    ASSERT_EQ(first.createKeyEx(HKEY_CLASSES_ROOT, "CLSID\\{X}", KEY_ALL_ACCESS, &a, nullptr),
              ERROR_SUCCESS);
    // A null name addresses the default value of the key. The size of 4 is three letters and the
    // closing zero.
    ASSERT_EQ(RegSetValueEx(a, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("one"), 4),
              ERROR_SUCCESS);

    HKEY b = nullptr;
    // The path is spelled in the other case on purpose: key names match without regard to case.
    ASSERT_EQ(second.openKeyEx(HKEY_CLASSES_ROOT, "clsid\\{x}", 0, KEY_ALL_ACCESS, &b),
              ERROR_SUCCESS);
    char text[16] = {};
    DWORD size = sizeof text;
    ASSERT_EQ(RegQueryValueEx(b, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, "one");

    // The same size, written back to back: the change is still seen.
    ASSERT_EQ(RegSetValueEx(b, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("two"), 4),
              ERROR_SUCCESS);
    // The query before this one left the length of its data here, so the full room is set again.
    size = sizeof text;
    ASSERT_EQ(RegQueryValueEx(a, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, "two");

    // The tree goes away through one store while the other still has a handle into it. That handle
    // reports a deleted key, whereas opening the path afresh reports a missing one.
    ASSERT_EQ(second.deleteTree(HKEY_CLASSES_ROOT, "CLSID"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(a, nullptr, nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    HKEY gone = nullptr;
    EXPECT_EQ(first.openKeyEx(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &gone),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(a);
    RegCloseKey(b);
}

// One store goes through all cases in order, and the order matters: each saved copy stays, so the
// next one gets the next free name, from .corrupt to .corrupt.1 and .corrupt.2.
TEST(RegistryStore, ADamagedFileKeepsWhatCanBeReadAndEveryDamagedCopyIsSaved) {
    const std::string folder = makeTestFolder("damaged");
    const std::string hive = folder + "/registry-HKLM.txt";
    zelRegistryStore store(folder);
    struct Case {
        const char* what;
        std::string text;
        std::string kept; // the dump of the hive afterwards
        std::vector<std::string> warned;
        // Where the damaged file is expected to end up.
        std::string aside;
    };
    // One character over the longest key name allowed, which is 255.
    const std::string longName(256, 'k');
    const Case cases[] = {
        {"one bad value among others, with CR LF line ends",
         "kemro-registry 1\r\n[HKLM\\A]\r\n\"good\"=dword:00000001\r\n"
         "\"broken\"=dword:0000zzzz\r\n[HKLM\\B]\r\n\"text\"=sz:\"kept\"\r\n",
         "[HKLM\\A]\n\"good\"=dword:00000001\n[HKLM\\B]\n\"text\"=sz:\"kept\"\n",
         {"registry file " + hive + ", line 4: bad dword; the line is left out",
          "registry file " + hive + " kept what could be read; the file as it was is saved as " +
              hive + ".corrupt"},
         hive + ".corrupt"},
        {"an unknown type and a key name of 256 characters",
         "kemro-registry 1\n[HKLM\\A]\n\"x\"=multi:\"a\"\n\"y\"=hex:01\n[HKLM\\A\\" + longName +
             "]\n\"lost\"=hex:02\n[HKLM\\C]\n",
         "[HKLM\\A]\n\"y\"=hex:01\n[HKLM\\C]\n",
         {"registry file " + hive + ", line 3: unknown value type \"multi\"; the line is left out",
          "registry file " + hive +
              ", line 5: key name longer than 255 characters (its 1 value is left out with it); "
              "the line is left out",
          "registry file " + hive + " kept what could be read; the file as it was is saved as " +
              hive + ".corrupt.1"},
         hive + ".corrupt.1"},
        {"no hive file at all",
         "[HKLM\\A]\n\"x\"=hex:01\n",
         "",
         {"registry file " + hive + " cannot be read (line 1: not a registry file): moved to " +
          hive + ".corrupt.2, and the hive starts empty"},
         hive + ".corrupt.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This replaces the hive behind the store's back, so the store has to notice the new
        // content by itself.
        writeFile(hive, c.text);
        std::string dump;
        const std::vector<std::string> lines =
            warnings(store, [&] { EXPECT_EQ(store.dump("HKLM", dump), ERROR_SUCCESS); });
        EXPECT_EQ(dump, c.kept);
        EXPECT_EQ(lines, c.warned) << joined(lines);
        // The damaged file is saved as it was, and the hive holds what could be read.
        EXPECT_EQ(readFile(c.aside), c.text);
        // When nothing is kept the file has been moved away, so there is no hive to look at.
        if (!c.kept.empty()) {
            expectFileParses(hive, "HKLM");
            // The rewritten hive is the header plus the dump, with plain LF line ends even where
            // the damaged file had CR LF.
            EXPECT_EQ(readFile(hive), "kemro-registry 1\n" + c.kept);
        }
        // Read again, the hive is whole: nothing more is said or saved.
        EXPECT_TRUE(warnings(store, [&] {
                        std::string again;
                        store.dump("HKLM", again);
                    }).empty());
    }
    // Every saved copy is still there, each as it was.
    EXPECT_EQ(readFile(hive + ".corrupt"), cases[0].text);
    EXPECT_EQ(readFile(hive + ".corrupt.1"), cases[1].text);
    // The hive itself is absent from this list because the last case moved it away; the lock file
    // stays.
    EXPECT_EQ(filesIn(folder), (std::set<std::string>{
                                   "registry-HKLM.txt.lock", "registry-HKLM.txt.corrupt",
                                   "registry-HKLM.txt.corrupt.1", "registry-HKLM.txt.corrupt.2"}));
    // The emptied hive takes changes.
    HKEY key = nullptr;
    ASSERT_EQ(store.createKeyEx(HKEY_LOCAL_MACHINE, "B", KEY_ALL_ACCESS, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // Only the new key is there: nothing from the earlier cases comes back out of memory.
    EXPECT_EQ(readFile(hive), "kemro-registry 1\n[HKLM\\B]\n");
}

TEST(RegistryStore, ALockHeldTooLongFailsTheCallWithAWarningInsteadOfHanging) {
    const std::string folder = makeTestFolder("held");
    zelRegistryStore store(folder);
    HKEY key = nullptr;
    // This first change also creates the lock file, which the open below expects to find, as it
    // passes no O_CREAT.
    ASSERT_EQ(store.createKeyEx(HKEY_LOCAL_MACHINE, "A", KEY_ALL_ACCESS, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    store.setLockWait(100);

    // A process stopped in the middle of a change: its lock stays taken.
    int holder = ::open((folder + "/registry-HKLM.txt.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // An flock lock belongs to the open file, not to the process, so this separate open shuts out
    // the store even though both are in one process.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    const std::vector<std::string> lines = warnings(store, [&] {
        EXPECT_NE(store.createKeyEx(HKEY_LOCAL_MACHINE, "B", KEY_ALL_ACCESS, &key, nullptr),
                  ERROR_SUCCESS);
        // Reading needs the lock as well, so this call is refused too and gives the second of the
        // two equal warnings.
        EXPECT_NE(store.openKeyEx(HKEY_LOCAL_MACHINE, "A", 0, KEY_READ, &key), ERROR_SUCCESS);
    });
    const std::string locked = "registry file " + folder +
                               "/registry-HKLM.txt stays locked by another process: call "
                               "refused";
    EXPECT_EQ(lines, (std::vector<std::string>{locked, locked})) << joined(lines);

    // Once it lets go, calls go through again and nothing was lost.
    ::flock(holder, LOCK_UN);
    ::close(holder);
    ASSERT_EQ(store.openKeyEx(HKEY_LOCAL_MACHINE, "A", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    // The refused creation of "B" left no trace in the file.
    EXPECT_EQ(readFile(folder + "/registry-HKLM.txt"), "kemro-registry 1\n[HKLM\\A]\n");
}

TEST(RegistryStore, TheProcessStoreWritesOnlyInTheConfigurationFolder) {
    const RegistryTestFolders& folders = registryTestFolders();
    EXPECT_EQ(zelRegistryStore::process().folder(), folders.configHome + "/Kemro");
    // One key under each root brings all three hives and their lock files into being, six files in
    // all.
    for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        zelRegKey key;
        ASSERT_EQ(key.create(root, "Software\\Kemro\\Check"), ERROR_SUCCESS);
        ASSERT_EQ(key.setString("Where", "here"), ERROR_SUCCESS);
    }
    EXPECT_EQ(filesIn(folders.configHome), std::set<std::string>{"Kemro"});
    EXPECT_EQ(filesIn(folders.configHome + "/Kemro"),
              (std::set<std::string>{"registry-HKCR.txt", "registry-HKCR.txt.lock",
                                     "registry-HKCU.txt", "registry-HKCU.txt.lock",
                                     "registry-HKLM.txt", "registry-HKLM.txt.lock"}));
    EXPECT_TRUE(filesIn(folders.home).empty());
    EXPECT_TRUE(filesIn(folders.work).empty());
    // Other tests in this program share the process's store, so it is left empty for them.
    clearProcessStore();
}
