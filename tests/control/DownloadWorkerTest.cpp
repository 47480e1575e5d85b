/*
 * Runs zelDownloadWorker through start() and runThread(), then compares the files, result codes
 * and texts it leaves behind. Refusals and sources that do not open show in the result of start();
 * what happens during the copy arrives through the poster, so messageLog collects it under a mutex
 * and lets the test wait for the end. Tests that start a worker make their userFolders first,
 * because these point the XDG variables at a scratch folder. The last tests need no worker: they
 * check the choice of file class, an HTTP read of unknown size and the progress texts.
 */
#include "control/zelDownloadWorker.h"
#include "runtime/zelFile.h"
#include "runtime/zelFileInternetImpl.h"

#include "DownloadTestPeers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <vector>

// The download worker against real files and python3's http.server on 127.0.0.1: where the
// local file goes and what refuses a start, the copy's bytes and its messages, the ends of a
// short, empty, chunked or stopped source, the text naming why a download failed, that nothing
// of a failed or stopped copy stays under its name, and the status texts of its progress.

using namespace downloadPeers;

namespace {

// What the worker posted, in order.
class messageLog {
public:
    // The function returned keeps a pointer to this log, so the log must outlive the worker; the
    // tests declare it first.
    zelDownloadWorker::Poster poster()
    {
        return [this](int message, int percent) {
            {
                // The inner block gives up the mutex before the notification, so a woken waiter
                // does not run straight into it.
                const std::lock_guard<std::mutex> guard(m_mutex);
                m_messages.push_back({message, percent});
            }
            m_changed.notify_all();
        };
    }
    // Waits (generously) for an end message and gives all messages.
    std::vector<std::pair<int, int>> untilEnd()
    {
        // After 60 seconds without an end message this returns what has come so far, and endOf()
        // then finds no end in it.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return ended(); });
        return m_messages;
    }
    bool waitForProgress()
    {
        // Looks through the whole list and not just at its last entry, so a progress message still
        // counts when others have followed it. False means that none came within the time.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] {
            for (const auto& m : m_messages)
                if (m.first == zelDownloadWorker::progress)
                    return true;
            return false;
        });
    }
    std::vector<std::pair<int, int>> all()
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return m_messages;
    }

private:
    bool ended() const
    {
        // Called with the mutex held, from the wait in untilEnd(). Only the last message is looked
        // at, so the end message has to be the last one posted.
        return !m_messages.empty() && m_messages.back().first != zelDownloadWorker::progress;
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<int, int>> m_messages;
};

// The percentages of the progress messages, checked to rise by whole numbers from 1 to at most
// 100 without repeats, and the end message.
int endOf(const std::vector<std::pair<int, int>>& messages, std::vector<int>* percents)
{
    // Percentages are appended to the caller's vector in the order of their arrival. The result is
    // the last message of another kind, or 0 when there was none.
    int end = 0;
    for (const auto& m : messages) {
        if (m.first == zelDownloadWorker::progress)
            percents->push_back(m.second);
        else
            end = m.first;
    }
    return end;
}

} // namespace

TEST(DownloadWorker, RefusesWhatIsNotAPlainNameOrWouldReplaceAFile)
{
    userFolders folders;
    writeFile(folders.downloadFolder() + "/a.mp4", "keep me");
    scratchFolder media;
    writeFile(media.path() + "/clip.mp4", randomBytes(5000, 1));
    const std::string source = media.path() + "/clip.mp4";
    struct Case {
        bool temporary;
        const char* name;
        HRESULT want;
        std::string cause;
    };
    // The first case is refused for giving a name at all, the next five for names with folders or
    // made of dots only, and the last for a file that is already there.
    const Case cases[] = {
        {true, "x.mp4", E_INVALIDARG, "a temporary copy takes no file name"},
        {false, "../x.mp4", E_INVALIDARG, "the name ../x.mp4 is not a plain file name"},
        {false, "sub/x.mp4", E_INVALIDARG, "the name sub/x.mp4 is not a plain file name"},
        {false, "/tmp/x.mp4", E_INVALIDARG, "the name /tmp/x.mp4 is not a plain file name"},
        {false, ".", E_INVALIDARG, "the name . is not a plain file name"},
        {false, "..", E_INVALIDARG, "the name .. is not a plain file name"},
        {false, "a.mp4", zelDownloadWorker::fileExists,
         "a file named a.mp4 exists in " + folders.downloadFolder()},
    };
    for (const Case& c : cases) {
        // None of these cases gets as far as asking for a path, so there is no function to ask
        // with. runThread() is not called either: the refusal and its text must be there when
        // start() returns.
        zelDownloadWorker worker([](int, int) {}, nullptr);
        EXPECT_EQ(worker.start(source, c.temporary, c.name), c.want) << c.name;
        EXPECT_EQ(worker.getMessage(), "Download of " + source + " refused: " + c.cause);
    }
    EXPECT_EQ(filesIn(folders.downloadFolder()), std::set<std::string>{"a.mp4"});
    // This is the Win32 error ERROR_FILE_EXISTS (80, or 0x50) in HRESULT form.
    EXPECT_EQ(zelDownloadWorker::fileExists, makeHresult(0x80070050u));
    EXPECT_EQ(fileContents(folders.downloadFolder() + "/a.mp4"), "keep me");
    EXPECT_FALSE(exists(folders.downloadFolder() + "/../x.mp4"));
    EXPECT_FALSE(exists(folders.temporaryFolder() + "/00000000.mp4"));
}

TEST(DownloadWorker, AsksForAPermanentPathAndAbortsWhenTheUserCancels)
{
    userFolders folders;
    scratchFolder media;
    const std::string source = media.path() + "/clip.mp4";
    writeFile(source, randomBytes(9000, 2));
    std::string title;
    {
        // An empty path from this function stands for a cancelled dialog. The title goes to a
        // variable outside the block, so it can still be checked once the worker is gone.
        zelDownloadWorker worker([](int, int) {}, [&](const std::string& t) {
            title = t;
            return std::string();
        });
        EXPECT_EQ(worker.start(source, false, ""), E_ABORT);
        EXPECT_EQ(worker.getMessage(), "Download of " + source + " cancelled: no file was chosen");
    }
    EXPECT_EQ(title, "Save " + source + " as...");

    // A chosen existing path is replaced (the dialog asked) once the copy is complete, keeping
    // its permissions; a source that does not open leaves it as it was.
    const std::string chosen = media.path() + "/chosen.mp4";
    writeFile(chosen, "old");
    ::chmod(chosen.c_str(), 0640);
    {
        zelDownloadWorker worker([](int, int) {}, [&](const std::string&) { return chosen; });
        EXPECT_EQ(worker.start(media.path() + "/missing.mp4", false, ""), E_FAIL);
        EXPECT_EQ(worker.getMessage(), "Download of " + media.path() +
                                           "/missing.mp4 failed: the file cannot be opened: No "
                                           "such file or directory");
    }
    EXPECT_EQ(fileContents(chosen), "old");
    messageLog log;
    {
        zelDownloadWorker worker(log.poster(), [&](const std::string&) { return chosen; });
        // start() already opens the source and makes the partial file, but no bytes are copied
        // before runThread(). The checks in between can therefore look at a state that does not
        // change.
        ASSERT_EQ(worker.start(source, false, ""), S_OK);
        EXPECT_FALSE(worker.isTemporary());
        EXPECT_EQ(worker.getTargetPath(), chosen);
        // Written beside it under a hidden name of its own until it is complete.
        const std::string partial = worker.getPartialPath();
        // 13 is the length of "/.chosen.mp4."; what follows it in the name is not checked.
        EXPECT_EQ(partial.compare(0, media.path().size() + 13, media.path() + "/.chosen.mp4."),
                  0)
            << partial;
        EXPECT_TRUE(exists(partial));
        EXPECT_EQ(fileContents(chosen), "old");
        worker.runThread();
        std::vector<int> percents;
        // The complete message may only be posted once the partial file has taken the chosen name;
        // posted earlier, the next check would race with the worker's thread.
        EXPECT_EQ(endOf(log.untilEnd(), &percents), zelDownloadWorker::complete);
        EXPECT_FALSE(exists(partial));
    }
    EXPECT_EQ(md5Of(chosen), md5Of(source));
    // A new file moved over the old one brings its own mode along, so 0640 is here only if the
    // worker carried it over.
    EXPECT_EQ(modeOf(chosen), 0640u);
    EXPECT_EQ(filesIn(media.path()), (std::set<std::string>{"chosen.mp4", "clip.mp4"}));
}

TEST(DownloadWorker, MakesTemporaryCopiesPrivateAndNamedFromACounter)
{
    userFolders folders;
    scratchFolder media;
    const std::string source = media.path() + "/clip.mp4";
    writeFile(source, randomBytes(100, 3));
    // This worker lives to the end of the test and never runs its copy. Its file keeps the first
    // name taken, which is why the next worker gets 00000001.
    zelDownloadWorker first([](int, int) {}, nullptr);
    ASSERT_EQ(first.start(source, true, ""), S_OK);
    EXPECT_TRUE(first.isTemporary());
    EXPECT_EQ(first.getTargetPath(), folders.temporaryFolder() + "/00000000.mp4");
    EXPECT_EQ(first.getPartialPath(), first.getTargetPath()); // written in place
    EXPECT_EQ(modeOf(first.getTargetPath()), 0600u);
    EXPECT_EQ(modeOf(folders.temporaryFolder()), 0700u);
    EXPECT_EQ(first.getSourceUrl(), source);
    EXPECT_EQ(first.getMessage(), "");
    {
        zelDownloadWorker second([](int, int) {}, nullptr);
        ASSERT_EQ(second.start(source, true, ""), S_OK);
        EXPECT_EQ(second.getTargetPath(), folders.temporaryFolder() + "/00000001.mp4");
        // A thousand names taken: no more attempts.
        for (unsigned n = 2; n < zelDownloadWorker::temporaryAttempts; ++n) {
            char name[16];
            // The numbers are hexadecimal with eight digits, so 10 gives "/0000000a.mp4": 13
            // characters and the final zero, which fit into 16. Counting starts at 2 because the
            // two workers above hold 0 and 1.
            std::snprintf(name, sizeof name, "/%08x.mp4", n);
            writeFile(folders.temporaryFolder() + name, "");
        }
        zelDownloadWorker worker([](int, int) {}, nullptr);
        EXPECT_EQ(worker.start(source, true, ""), E_FAIL);
        EXPECT_EQ(worker.getFailureCode(), 1);
        EXPECT_EQ(worker.getMessage(), "Download of " + source +
                                           " failed: every temporary name in " +
                                           folders.temporaryFolder() + " is taken");
    }
    // A worker that goes before its copy completes takes its unfinished copy with it.
    EXPECT_FALSE(exists(folders.temporaryFolder() + "/00000001.mp4"));
    // Its worker has not copied anything either, but it still exists, and so does its file.
    EXPECT_TRUE(exists(folders.temporaryFolder() + "/00000000.mp4"));
}

TEST(DownloadWorker, RemovesTheFileItMadeWhenTheSourceFailsToOpen)
{
    userFolders folders;
    scratchFolder media;
    httpServer server(media.path());
    // The port stays 0 if the server did not start. The failures expected below would then come
    // about for the wrong reason, and the test would pass without a server.
    ASSERT_NE(server.port(), 0);
    const std::string sources[] = {server.url("/files/missing.mp4"), media.path() + "/none.mp4"};
    for (const std::string& source : sources) {
        {
            // The worker ends with this block, before the folder is looked at, so the check covers
            // what start() removes as well as what the destructor does.
            zelDownloadWorker worker([](int, int) {}, nullptr);
            EXPECT_EQ(worker.start(source, true, ""), E_FAIL) << source;
            EXPECT_NE(worker.getFailureCode(), 0);
        }
        EXPECT_FALSE(exists(folders.temporaryFolder() + "/00000000.mp4")) << source;
        {
            zelDownloadWorker worker([](int, int) {}, nullptr);
            EXPECT_EQ(worker.start(source, false, "named.mp4"), E_FAIL) << source;
        }
        EXPECT_FALSE(exists(folders.downloadFolder() + "/named.mp4")) << source;
        EXPECT_TRUE(filesIn(folders.downloadFolder()).empty()) << source;
    }
}

// The partial files of copies killed before they could remove them go with the next permanent
// download into their folder; those of running copies (locked), files just made and other names
// stay.
TEST(DownloadWorker, RemovesThePartialFilesOfCopiesThatEndedWithoutRemovingThem)
{
    userFolders folders;
    scratchFolder media;
    const std::string source = media.path() + "/clip.mp4";
    writeFile(source, randomBytes(5000, 9));
    const std::string folder = folders.downloadFolder();
    struct Case {
        const char* name;
        bool old;    // last written an hour ago
        bool locked; // a running copy holds it
        bool stays;
    };
    // A name counts as a partial file if it has a leading dot, the file's name, eight characters
    // and ".part". The last three cases each miss one of these: no such characters, no leading
    // dot, and four characters where eight belong. Of the three that fit, only the one both old
    // and unlocked goes.
    const Case cases[] = {
        {".killed.mp4.Ab3dE6gH.part", true, false, false},
        {".running.mp4.Xy12Zw34.part", true, true, true},
        {".fresh.mp4.Qr56St78.part", false, false, true},
        {".other.mp4.part", true, false, true},
        {"visible.mp4.Ab3dE6gH.part", true, false, true},
        {".short.mp4.Ab3d.part", true, false, true},
    };
    std::vector<int> held;
    for (const Case& c : cases) {
        const std::string path = folder + "/" + c.name;
        writeFile(path, "partial");
        if (c.old) {
            // writeFile() has just stamped the file with the present time, so its age has to be
            // set by hand.
            const timespec times[2] = {{std::time(nullptr) - 3600, 0},
                                       {std::time(nullptr) - 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        if (c.locked) {
            // A flock() lock belongs to the open file and not to the process. A lock held through
            // this descriptor therefore stops the worker in the same process, just as one held by
            // another program would. Closing the descriptor would drop the lock, so it is kept
            // until the folder has been checked.
            held.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(held.back(), LOCK_EX | LOCK_NB), 0);
        }
    }
    messageLog log;
    {
        zelDownloadWorker worker(log.poster(), nullptr);
        ASSERT_EQ(worker.start(source, false, "x.mp4"), S_OK);
        // A copy's own partial file is locked while it is written.
        const int probe = ::open(worker.getPartialPath().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(probe, 0);
        // LOCK_NB makes the attempt fail at once. A waiting one would never return, since the copy
        // that has to end first is only started further down.
        EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
        ::close(probe);
        worker.runThread();
        std::vector<int> percents;
        EXPECT_EQ(endOf(log.untilEnd(), &percents), zelDownloadWorker::complete);
    }
    std::set<std::string> expected = {"x.mp4"};
    for (const Case& c : cases) {
        if (c.stays)
            expected.insert(c.name);
    }
    EXPECT_EQ(filesIn(folder), expected);
    EXPECT_EQ(md5Of(folder + "/x.mp4"), md5Of(source));
    for (const int fd : held)
        ::close(fd);
}

TEST(DownloadWorker, CopiesByteForByteWithOneProgressMessagePerPercent)
{
    userFolders folders;
    scratchFolder media;
    const std::string original = media.path() + "/big.mp4";
    // Random bytes make a lost, repeated or swapped block show in the MD5, and the fixed seed
    // gives the same file on every run. One percent of this size is about 10486 bytes.
    writeFile(original, randomBytes(1 << 20, 4));
    httpServer server(media.path());
    ASSERT_NE(server.port(), 0);
    struct Case {
        std::string source;
        bool temporary;
        const char* name;
    };
    const Case cases[] = {
        {original, true, ""},
        {server.url("/files/big.mp4"), true, ""},
        {server.url("/files/big.mp4"), false, "kept.mp4"},
    };
    for (const Case& c : cases) {
        messageLog log;
        std::string target;
        {
            zelDownloadWorker worker(log.poster(), nullptr);
            ASSERT_EQ(worker.start(c.source, c.temporary, c.name), S_OK) << c.source;
            target = worker.getTargetPath();
            worker.runThread();
            std::vector<int> percents;
            EXPECT_EQ(endOf(log.untilEnd(), &percents), zelDownloadWorker::complete) << c.source;
            ASSERT_FALSE(percents.empty());
            EXPECT_EQ(percents.back(), 100);
            // A block may cover more than one percent, so numbers may be left out, but none may
            // repeat or fall, and 0 is not reported.
            for (std::size_t i = 0; i < percents.size(); ++i) {
                EXPECT_GE(percents[i], 1);
                if (i > 0) {
                    EXPECT_GT(percents[i], percents[i - 1]);
                }
            }
        }
        // The worker is gone by now: unlike an unfinished copy, a complete one stays when its
        // worker is destroyed.
        EXPECT_EQ(md5Of(target), md5Of(original)) << c.source;
        std::remove(target.c_str());
    }
    EXPECT_FALSE(exists(folders.downloadFolder() + "/kept.mp4")); // removed by the loop above
}

TEST(DownloadWorker, EndsEmptyUnsizedAndShortSourcesAsTheirBytesSay)
{
    userFolders folders;
    scratchFolder media;
    writeFile(media.path() + "/empty.mp4", "");
    // An odd length is no multiple of any usual block size, so the last block read is a partial
    // one.
    const std::string body = randomBytes(123457, 5);
    writeFile(media.path() + "/body.mp4", body);
    httpServer server(media.path());
    ASSERT_NE(server.port(), 0);
    struct Case {
        std::string source;
        int end;
        std::string bytes;
    };
    // An empty source has a size of 0, by which no percentage can be divided, and a chunked reply
    // announces no size. Both must still end as complete. The short reply breaks off before its
    // announced length and must fail, although the bytes it did send were read without trouble.
    const Case cases[] = {
        {media.path() + "/empty.mp4", zelDownloadWorker::complete, ""},
        {server.url("/files/empty.mp4"), zelDownloadWorker::complete, ""},
        {server.url("/chunked/body.mp4"), zelDownloadWorker::complete, body},
        {server.url("/short"), zelDownloadWorker::failed, ""},
    };
    for (const Case& c : cases) {
        messageLog log;
        std::string target;
        {
            zelDownloadWorker worker(log.poster(), nullptr);
            ASSERT_EQ(worker.start(c.source, true, ""), S_OK) << c.source;
            target = worker.getTargetPath();
            worker.runThread();
            std::vector<int> percents;
            EXPECT_EQ(endOf(log.untilEnd(), &percents), c.end) << c.source;
            // The short source does announce a size, so percentages may come before its failure;
            // it is not held to having none.
            if (c.end == zelDownloadWorker::complete) {
                EXPECT_TRUE(percents.empty()) << c.source; // no size, no percentage
                EXPECT_EQ(fileContents(target), c.bytes) << c.source;
            }
        }
        // After a failed copy there may be nothing left to remove, so the result is ignored.
        std::remove(target.c_str());
    }
}

TEST(DownloadWorker, StopsASlowCopyAtOnceWhenDestroyedAndLeavesNothingOfIt)
{
    userFolders folders;
    scratchFolder media;
    scratchFolder chosenFolder;
    writeFile(media.path() + "/big.mp4", randomBytes(1 << 20, 6));
    const std::string chosen = chosenFolder.path() + "/slow.mp4";
    writeFile(chosen, "keep me");
    httpServer server(media.path());
    ASSERT_NE(server.port(), 0);
    struct Case {
        const char* what;
        bool temporary;
        const char* name;
        std::string folder;
    };
    const Case cases[] = {
        {"temporary", true, "", folders.temporaryFolder()},
        {"named", false, "slow.mp4", folders.downloadFolder()},
        {"chosen over an existing file", false, "", chosenFolder.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary folder may not exist yet. filesIn() then gives an empty set, which is also
        // what has to be found after the stop.
        const std::set<std::string> before = filesIn(c.folder);
        messageLog log;
        // Held by a pointer so that the test decides when the worker is destroyed, in the middle
        // of its copy.
        auto worker = std::make_unique<zelDownloadWorker>(
            log.poster(), [&](const std::string&) { return chosen; });
        ASSERT_EQ(worker->start(server.url("/slow/big.mp4"), c.temporary, c.name), S_OK);
        worker->runThread();
        // Without this wait the worker could be destroyed before the first byte arrived, and the
        // test would not show that a running copy can be stopped.
        ASSERT_TRUE(log.waitForProgress());
        const std::string partial = worker->getPartialPath();
        EXPECT_TRUE(exists(partial));
        if (!c.temporary) {
            // Nothing under the name while the copy runs, or the earlier file as it was.
            EXPECT_NE(partial, worker->getTargetPath());
            // With an empty name the target is the chosen file, which exists from the start; only
            // the named case can expect to find nothing there.
            if (c.name[0]) {
                EXPECT_FALSE(exists(worker->getTargetPath()));
            }
            EXPECT_EQ(fileContents(chosen), "keep me");
        }
        const auto start = std::chrono::steady_clock::now();
        worker.reset();
        // The whole slow copy takes close to a minute; the stop does not wait for it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        std::vector<int> percents;
        // Read without waiting: the destructor has to have posted the cancelled message, and ended
        // the thread that posts, before it returns.
        EXPECT_EQ(endOf(log.all(), &percents), zelDownloadWorker::cancelled);
        EXPECT_FALSE(exists(partial));
        EXPECT_EQ(filesIn(c.folder), before);
        EXPECT_EQ(fileContents(chosen), "keep me");
    }
}

// Every failure names its cause, and leaves the folder as it was: no file under the name, an
// earlier file of the chosen name unchanged, no partial file.
TEST(DownloadWorker, NamesTheCauseOfAFailureAndLeavesTheFolderAsItWas)
{
    userFolders folders;
    scratchFolder media;
    scratchFolder chosenFolder;
    writeFile(media.path() + "/body.mp4", randomBytes(20000, 8));
    httpServer server(media.path());
    ASSERT_NE(server.port(), 0);
    const std::string chosen = chosenFolder.path() + "/x.mp4";
    writeFile(chosen, "keep me");
    writeFile(folders.downloadFolder() + "/other.mp4", "keep me");
    enum class setting { none, readOnly, sizeLimit };
    struct Case {
        const char* what;
        std::string source;
        setting folder;
        HRESULT start;
        std::string cause; // for the chosen folder "FOLDER" stands for it
    };
    // The start column tells when a failure shows. A source that does not open or a folder that
    // cannot be written fails in start(); a source that breaks off or outgrows the limit starts
    // with S_OK and fails while it is copied. Each case runs twice, once with a given name and
    // once over an existing chosen file.
    const Case cases[] = {
        {"404", server.url("/files/missing.mp4"), setting::none, E_FAIL,
         "the server answered 404 Not Found"},
        {"redirection loop", server.url("/loop/0"), setting::none, E_FAIL, "too many redirects"},
        {"missing local file", media.path() + "/none.mp4", setting::none, E_FAIL,
         "the file cannot be opened: No such file or directory"},
        {"short source", server.url("/short"), setting::none, S_OK,
         "the source ended after 102400 of 1048576 bytes"},
        // A full disk: the file size limit fails the write as the disk would.
        {"huge source over the size limit", server.url("/huge"), setting::sizeLimit, S_OK,
         "the file grew past the largest size allowed here"},
        {"read-only folder", server.url("/files/body.mp4"), setting::readOnly, E_FAIL,
         "the folder FOLDER is read-only"},
    };
    for (const Case& c : cases) {
        if (c.folder == setting::readOnly && !permissionsBindUs()) {
            std::printf("skipped %s: permissions do not bind root; download_check.py makes a "
                        "read-only mount\n",
                        c.what);
            continue;
        }
        for (const bool named : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (named ? ", named" : ", chosen"));
            const std::string folder = named ? folders.downloadFolder() : chosenFolder.path();
            const std::set<std::string> before = filesIn(folder);
            std::string cause = c.cause;
            // The folder differs between the two runs of a case, so its path is filled in only
            // here; 6 is the length of "FOLDER".
            if (const std::size_t at = cause.find("FOLDER"); at != std::string::npos)
                cause.replace(at, 6, folder);
            messageLog log;
            {
                // The limit holds for the whole process. Declared before the worker, it is lifted
                // after the worker is destroyed, so it covers the whole copy but not the next
                // case. At 300 * 1024 it stops the endless reply after 307200 bytes.
                std::unique_ptr<fileSizeLimit> limit;
                if (c.folder == setting::sizeLimit)
                    limit = std::make_unique<fileSizeLimit>(300 * 1024);
                if (c.folder == setting::readOnly)
                    ::chmod(folder.c_str(), 0555);
                zelDownloadWorker worker(log.poster(), [&](const std::string&) { return chosen; });
                // The folder's permissions are put back right after this call and before the
                // assertion, which could otherwise leave the test with a read-only folder.
                const HRESULT started = worker.start(c.source, false, named ? "x.mp4" : "");
                ::chmod(folder.c_str(), 0700);
                ASSERT_EQ(started, c.start);
                if (SUCCEEDED(started)) {
                    worker.runThread();
                    std::vector<int> percents;
                    EXPECT_EQ(endOf(log.untilEnd(), &percents), zelDownloadWorker::failed);
                }
                const std::string want = "Download of " + c.source + " failed: " + cause;
                // Only the beginning is compared, so the worker may add details after the cause.
                EXPECT_EQ(worker.getMessage().substr(0, want.size()), want);
            }
            EXPECT_EQ(filesIn(folder), before);
            EXPECT_EQ(fileContents(chosen), "keep me");
            EXPECT_EQ(fileContents(folders.downloadFolder() + "/other.mp4"), "keep me");
        }
    }
}

TEST(DownloadWorker, HttpsLocationsGoToTheNetworkFile)
{
    // The class is chosen from the text of the location alone, before anything is opened.
    std::unique_ptr<zelFile> file(createFileForUrl("https://127.0.0.1:1/x.mp4"));
    ASSERT_TRUE(file);
    EXPECT_NE(dynamic_cast<zelFileHttpImpl*>(file.get()), nullptr);
    // Nothing listens there: the network file fails, no local "https:" path is tried.
    EXPECT_NE(file->open("https://127.0.0.1:1/x.mp4", zelFile::openRead), 0);
    std::unique_ptr<zelFile> local(createFileForUrl("/tmp/x.mp4"));
    EXPECT_EQ(dynamic_cast<zelFileHttpImpl*>(local.get()), nullptr);
}

TEST(DownloadWorker, ReadsAnHttpReplyOfUnknownSizeToItsEnd)
{
    scratchFolder media;
    const std::string body = randomBytes(54321, 7);
    writeFile(media.path() + "/body.mp4", body);
    httpServer server(media.path());
    ASSERT_NE(server.port(), 0);
    zelFileHttpImpl file;
    ASSERT_EQ(file.open(server.url("/chunked/body.mp4").c_str(), zelFile::openRead), 0);
    zelUInt64 size = 0;
    EXPECT_NE(file.getSize(&size), 0); // not known before the end
    std::string read;
    char block[4096];
    zelUInt32 got = 0;
    // The end of the reply is a successful read of 0 bytes, not an error. With full blocks, 54321
    // bytes take 13 reads of 4096, one of 1073 and the empty one.
    do {
        ASSERT_EQ(file.read(block, sizeof block, &got), 0);
        read.append(block, got);
    } while (got > 0);
    EXPECT_EQ(read, body);
    // Once the end has been read the size is known, as the number of bytes that came.
    ASSERT_EQ(file.getSize(&size), 0);
    EXPECT_EQ(size, body.size());
}

TEST(DownloadProgress, EstimatesTheRemainingTimeFromTheElapsedTime)
{
    struct Case {
        int percent;
        std::int64_t elapsedMs;
        const char* want;
    };
    // The remaining time is elapsed * (100 - percent) / percent: 20000 ms at 25% give 60000 ms, or
    // 01:00. At 0% this would divide by zero, so no time is shown. Seconds are cut off only at the
    // end: 999 ms at 1% give 98901 ms and so 01:38, where cutting first would give nothing. Hours
    // appear from 3600000 ms on.
    const Case cases[] = {
        {0, 5000, "Downloading... 0%"},
        {25, 20000, "Downloading... 25% 01:00 remaining"},
        {50, 3599999, "Downloading... 50% 59:59 remaining"},
        {50, 3600000, "Downloading... 50% 01:00:00 remaining"},
        {10, 1000000, "Downloading... 10% 02:30:00 remaining"},
        {100, 9000, "Downloading... 100% 00:00 remaining"},
        {1, 999, "Downloading... 1% 01:38 remaining"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zelDownloadProgressText(c.percent, c.elapsedMs), c.want) << c.percent;

    // The test's own clock replaces the real one. It starts at 1000 and not at 0, so that a
    // forgotten start time would show: 21000 ms at 25% would give 01:03.
    std::int64_t now = 1000;
    zelDownloadProgress progress([&] { return now; });
    progress.start();
    now += 20000;
    EXPECT_EQ(progress.text(25), "Downloading... 25% 01:00 remaining");
    // The time counts from start() and not from the last text: 3620000 ms at 50% leave as much
    // again, 01:00:20.
    now += 3600000;
    EXPECT_EQ(progress.text(50), "Downloading... 50% 01:00:20 remaining");
}
