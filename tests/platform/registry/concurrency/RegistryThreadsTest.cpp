/*
 * Lets four threads write 400 values into one key through two store objects on the same folder
 * while a fifth thread enumerates that key, then reads everything back through a third store
 * object. The threads only count their failures, and the main thread checks the counts once all
 * have been joined.
 */
#include "platform/registry/zelRegKey.h"
#include "platform/registry/zelRegistryStore.h"

#include <cstdlib>
#include <ftw.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A fresh folder, memory-backed when the system has one, removed with what it holds.
class TemporaryFolder {
public:
    TemporaryFolder() {
        const char* base = ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
        m_path = std::string(base) + "/kemro-registry-threads-XXXXXX";
        // mkdtemp fills in the X characters in place, so the path is final only after this call.
        if (!::mkdtemp(&m_path[0]))
            std::abort();
    }
    ~TemporaryFolder() {
        ::nftw(m_path.c_str(),
               [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); },
               16, FTW_DEPTH | FTW_PHYS);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace

TEST(RegistryThreads, ThreadsOnTwoCopiesOfTheStoreLoseNoValue) {
    // Declared ahead of the stores, so it is destroyed after them and the folder is removed only
    // once they are gone.
    TemporaryFolder folder;
    zelRegistryStore first(folder.path());
    zelRegistryStore second(folder.path());
    constexpr int threads = 4;
    constexpr int perThread = 100;
    // One slot for each writer and a last one for the reader. No two threads touch the same slot,
    // so the counts need no lock.
    std::vector<int> failures(threads + 1, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Even threads use the first store and odd ones the second, so there is contention
            // both inside one store object and between the two.
            zelRegistryStore& store = t % 2 ? second : first;
            for (int i = 0; i < perThread; ++i) {
                // A handle per value, so that opening and closing run on every thread too.
                HKEY key = nullptr;
                if (store.createKeyEx(HKEY_CURRENT_USER, "Threads", KEY_ALL_ACCESS, &key,
                                      nullptr) != ERROR_SUCCESS) {
                    ++failures[t];
                    continue;
                }
                // The number is tied to the name: thread 2 at i = 7 writes 2007 as "t2_7". As i
                // stays below 1000, no two values share a number, and a mix-up shows when they are
                // read back.
                DWORD number = static_cast<DWORD>(t * 1000 + i);
                std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                if (RegSetValueEx(key, name.c_str(), 0, REG_DWORD,
                                  reinterpret_cast<const BYTE*>(&number), 4) != ERROR_SUCCESS)
                    ++failures[t];
                RegCloseKey(key);
            }
        });
    }
    // A reader enumerates while the writers run: every enumeration sees whole values.
    workers.emplace_back([&] {
        for (int round = 0; round < 20; ++round) {
            HKEY key = nullptr;
            // The reader may be ahead of the first writer, so a key that does not open only uses
            // up a round and is no failure.
            if (first.openKeyEx(HKEY_CURRENT_USER, "Threads", 0, KEY_READ, &key) != ERROR_SUCCESS)
                continue;
            for (DWORD index = 0;; ++index) {
                char name[32];
                DWORD nameSize = sizeof name;
                DWORD type = REG_NONE;
                DWORD number = 0;
                DWORD size = sizeof number;
                LONG status = RegEnumValue(key, index, name, &nameSize, nullptr, &type,
                                           reinterpret_cast<BYTE*>(&number), &size);
                if (status == ERROR_NO_MORE_ITEMS)
                    break;
                // How many values a round sees is left open, as the writers are still adding some;
                // each one seen must be a whole 4-byte number.
                if (status != ERROR_SUCCESS || type != REG_DWORD || size != 4)
                    ++failures[threads];
            }
            RegCloseKey(key);
        }
    });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(failures, std::vector<int>(threads + 1, 0));

    // A new store object has nothing in memory from the run, so what it finds comes from the
    // folder.
    zelRegistryStore check(folder.path());
    HKEY key = nullptr;
    ASSERT_EQ(check.openKeyEx(HKEY_CURRENT_USER, "Threads", 0, KEY_READ, &key), ERROR_SUCCESS);
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
            DWORD number = 0;
            DWORD size = sizeof number;
            EXPECT_EQ(RegQueryValueEx(key, name.c_str(), nullptr, nullptr,
                                      reinterpret_cast<BYTE*>(&number), &size),
                      ERROR_SUCCESS)
                << name;
            EXPECT_EQ(number, static_cast<DWORD>(t * 1000 + i));
        }
    }
    RegCloseKey(key);
}
