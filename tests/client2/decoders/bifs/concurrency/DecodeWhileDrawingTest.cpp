// The decoder parses on its own thread while another thread ticks and walks
// the scene under the global scene lock, as the render thread does.

#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/decoders/bifs/zelBtWriter.h"
#include "client2/decoders/bifs/zelSceneStreamFile.h"
#include "client2/scene/zelCommandFrame.h"
#include "runtime/zelRef.h"
#include "runtime/zelTraceRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace {

TEST(BifsDecoder, ParsesWhileAnotherThreadTicksAndWalksTheScene) {
    // Trace output is sent to the null device. The handle is static, so it stays open after the
    // test body ends.
    static std::FILE* sink = std::fopen("/dev/null", "w");
    getTraceRegistry()->redirectForTesting(sink, sink);
    zel::bifs::zelSceneStream stream;
    ASSERT_TRUE(zel::bifs::readSceneStreamFile(
        std::string(KEMRO_TEST_DATA_DIR) + "/bifs/commands_nodes.bifs", stream));
    ASSERT_GT(stream.units.size(), 2u);

    zelBifsDecoder decoder;
    zel::bifs::configureDecoder(decoder, stream);

    // The scene the session shows, guarded by the global scene lock.
    zelRef<zelScene> current;
    std::atomic<bool> done{false};
    // Holds the lock for one whole tick and walk, so the scene cannot be swapped halfway through.
    // Time moves only while a scene exists: 40 on the first such pass, then 80.
    std::thread drawer([&] {
        zelInt64 ms = 0;
        while (!done.load()) {
            lockSceneGraph(-1);
            if (current) {
                current->updateTime(ms += 40);
                std::string text;
                zel::bifs::zelBtWriter(text).writeScene(*current);
            }
            unlockSceneGraph();
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 20; ++round) {
        for (const zel::bifs::zelSceneUnit& unit : stream.units) {
            // Decoding runs without the lock, so it can overlap the walk; only executing the frame
            // and swapping the scene exclude the drawer. One decoder serves all 20 rounds and
            // keeps its state between them.
            const zelRef<zelCommandFrame> frame = decoder.decodeUnit(unit.data, unit.size);
            ASSERT_TRUE(frame);
            lockSceneGraph(-1);
            frame->execute(current.get());
            // A frame that decoded no scene leaves the current one in place.
            if (zelScene* replaced = frame->getDecodedScene())
                current = zelRef<zelScene>(replaced);
            unlockSceneGraph();
        }
    }
    // The drawer captures locals by reference, so it must be joined before they go away.
    done.store(true);
    drawer.join();
    lockSceneGraph(-1);
    current.reset();
    unlockSceneGraph();
}

} // namespace
