// The media manager's holds of a link taken and given back on several threads at once: holds
// of its handle and track readers, as the RTSP connections and RTP sessions take them.

#include "server/mediaSvc/mediaManager.h"
#include "protocols/sdp/zelSdpDescription.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using zel::mediaSvc::mediaManager;
using zel::mediaSvc::trackReader;

namespace {

// Several threads share one manager and repeatedly resolve the same file, use the link and give
// their hold back. A resolve adds a hold that releaseLink ends, and a track reader keeps the link
// by itself until releaseTrackReader. The link goes with its last hold: one test keeps a hold
// throughout, the other lets the count fall to zero between rounds. Each thread counts its
// successes in an element of its own, and the main thread checks the counts after joining.
const std::string fixture = std::string(KEMRO_TEST_DATA_DIR) + "/server/mp4_sp_aac_iods.mp4";

TEST(MediaManager, KeepsALinkHeldOnOneThreadWhileOthersTakeAndGiveBackHolds) {
    mediaManager manager("", 1, zelTimeValue{0, 500000});
    manager.allowFile(fixture);
    // This hold lasts through all the rounds, so the link stays and each resolve on the threads
    // must return the same handle.
    zelUInt32 kept = 0;
    ASSERT_EQ(manager.resolve(fixture, kept), 0);

    constexpr int threads = 4;
    constexpr int rounds = 50;
    std::vector<int> sameLink(threads, 0);
    std::vector<int> readOk(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                zelUInt32 handle = 0;
                if (manager.resolve(fixture, handle) != 0)
                    continue;
                sameLink[t] += handle == kept;
                // Rounds alternate between tracks 1 and 2, so each thread reads both of them 25
                // times.
                zelRef<trackReader> reader = manager.createTrackReader(handle, 1 + round % 2);
                // The hold of the handle goes before the reader: the reader keeps the link.
                manager.releaseLink(handle);
                if (reader) {
                    const zelUInt8* data = nullptr;
                    zelUInt32 size = 0, duration = 0, flags = 0;
                    zelUInt64 dts = 0, cts = 0;
                    readOk[t] += reader->readNextAU(data, size, dts, cts, duration, flags) == 0;
                    manager.releaseTrackReader(std::move(reader));
                }
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(sameLink[t], rounds) << "thread " << t;
        // Reaches 50 only if each round got a reader and read a unit after its handle's hold was
        // gone.
        EXPECT_EQ(readOk[t], rounds) << "thread " << t;
    }
    // Only the first hold is left; the link goes with it.
    EXPECT_EQ(manager.getLinkCount(), 1u);
    EXPECT_EQ(manager.getHolders(kept), 1u);
    manager.releaseLink(kept);
    EXPECT_EQ(manager.getLinkCount(), 0u);
    EXPECT_EQ(manager.getHolders(kept), 0u);
}

// No hold is kept outside the threads, so a round may join a link another thread holds or cause a
// new one to be made. The handle may therefore change, and only the success of each resolve is
// counted.
TEST(MediaManager, MakesTheLinkAnewWhenThreadsTakeItAfterItsLastHoldWent) {
    mediaManager manager("", 1, zelTimeValue{0, 500000});
    manager.allowFile(fixture);
    constexpr int threads = 4;
    constexpr int rounds = 30;
    std::vector<int> resolved(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                zelUInt32 handle = 0;
                if (manager.resolve(fixture, handle) != 0)
                    continue;
                ++resolved[t];
                zelSdpDescription description;
                // Uses the link while this thread still holds it, as other threads give theirs
                // back.
                manager.describe(handle, description, 1);
                manager.releaseLink(handle);
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(resolved[t], rounds) << "thread " << t;
    EXPECT_EQ(manager.getLinkCount(), 0u);
}

} // namespace
