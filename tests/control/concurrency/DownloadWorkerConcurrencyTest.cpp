#include "control/zelDownloadWorker.h"

#include "../DownloadTestPeers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

// The download worker's thread against its owner: a worker destroyed at any point of its copy,
// from before its first block to after its end, stops, and posts exactly one end message.

TEST(DownloadWorkerConcurrency, EndsOnceWhereverItsDestructionFindsTheCopy)
{
    downloadPeers::userFolders folders;
    downloadPeers::scratchFolder media;
    const std::string source = media.path() + "/clip.mp4";
    downloadPeers::writeFile(source, downloadPeers::randomBytes(256 * 1024, 11));
    for (int round = 0; round < 40; ++round) {
        std::atomic<int> ends{0};
        std::atomic<int> progress{0};
        std::string target;
        {
            zelDownloadWorker worker(
                [&](int message, int) {
                    if (message == zelDownloadWorker::progress)
                        ++progress;
                    else
                        ++ends;
                },
                nullptr);
            ASSERT_EQ(worker.start(source, true, ""), S_OK);
            target = worker.getTargetPath();
            worker.runThread();
            // Let the copy run a varying while before the destructor meets it.
            while (progress.load() < round * 3 && ends.load() == 0)
                std::this_thread::yield();
        }
        EXPECT_EQ(ends.load(), 1) << round;
        std::remove(target.c_str());
    }
}
