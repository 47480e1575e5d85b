/*
 * Exercises the per-node render maps, the pointer-keyed table, the texture handle map, the vertex
 * array set and the cache entry, using recording doubles instead of a real engine or audio driver.
 * Filled maps are released for one node or for the graphics side, and the tests then compare what
 * the engine still holds live and which streams the audio double saw destroyed. Node and stream
 * pointers here are made-up addresses, so nothing may dereference them.
 */
#include "RecordingEngine.h"

#include "client2/PRESENTATION/zelRenderMaps.h"
#include "client2/PRESENTATION/zelTextureHandleMap.h"
#include "client2/engine/zelAudioRenderer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Distinct addresses to key the maps with; the maps never read through them.
struct Keys {
    // Each index is a one-byte offset, so indices 0 to 63 give distinct keys inside the array; the
    // tests go no higher than 40.
    char bytes[64];
    const zelNode* node(int i) const { return reinterpret_cast<const zelNode*>(bytes + i); }
};

// Logs each stream it is asked to destroy and never reads through the pointer, which is what lets
// the tests pass invented stream addresses.
class RecordingAudio : public zelAudioRenderer {
public:
    int destroyStream(zelAREStream* stream) override {
        destroyed.push_back(stream);
        return 0;
    }
    int open(zelInt32, zelInt32, zelInt32, zelWidget*, zelUserInterface*) override { return 0; }
    void pause() override {}
    void resume() override {}
    void resynchronize(zelInt64) override { ++resynchronized; }
    void stopDriver() override {}
    std::vector<zelAREStream*> destroyed;
    int resynchronized = 0;
};

// Builds a non-null address from a number, so 1 gives 64 and 2 gives 128. The result is good only
// for comparing, never for reading.
zelAREStream* streamNumber(std::uintptr_t n) {
    return reinterpret_cast<zelAREStream*>(n * 64);
}

// Keeps every node it was told to forget, in order and with repeats, so a test can detect a
// missing or a doubled notification.
class CountingSet : public zelBindableSet {
public:
    void forget(const zelNode* node) override { forgotten.push_back(node); }
    std::vector<const zelNode*> forgotten;
};

// Fills every map for the node: a mesh with two display lists, a video port, a stream, and
// plain records in the others.
void fillEveryMap(zelRenderMaps& maps, RecordingEngine& engine, const zelNode* node,
                  zelAREStream* stream) {
    auto mesh = std::make_unique<zelMeshCache>();
    // The lists come from the engine so that it counts them as live; invented handles would leave
    // nothing for the release checks to measure.
    mesh->displayLists = {engine.genDisplayList(), engine.genDisplayList()};
    maps.meshCaches.put(node, std::move(mesh));
    zelInt32 port = 0;
    engine.genVideoPorts(1, &port);
    maps.videoPorts.put(node, std::make_unique<zelVideoPortEntry>(port));
    maps.bindableSets.put(node, std::make_unique<CountingSet>());
    maps.noteBound(node);
    maps.lightHandles.put(node, std::make_unique<zelLightHandleEntry>(1));
    maps.curve2DCaches.put(node, std::make_unique<zelCurve2DCache>());
    maps.textureSizes.put(node, std::make_unique<zelTextureSize>());
    maps.videoBuffers.put(node, std::make_unique<zelCacheEntry>());
    maps.cameras.put(node, std::make_unique<zelCamera>());
    maps.fonts.put(node, std::make_unique<zelFontRecord>());
    auto record = std::make_unique<zelAudioStreamRecord>();
    record->stream = stream;
    // The map takes over the record, while the stream inside it stays a plain pointer that only
    // the audio renderer can destroy.
    maps.audioStreams.put(node, std::move(record));
}

} // namespace

TEST(RenderMaps, ReleaseEveryEntryOfADestroyedNodeAndItsEngineResources) {
    RecordingEngine engine;
    RecordingAudio audio;
    zelRenderMaps maps;
    Keys keys;
    fillEveryMap(maps, engine, keys.node(1), streamNumber(1));
    fillEveryMap(maps, engine, keys.node(2), streamNumber(2));
    // Two nodes with two lists each. The later count of 2 means something only if all four were
    // live to begin with.
    ASSERT_EQ(engine.liveDisplayLists().size(), 4u);

    maps.releaseNodeResources(keys.node(1), &engine, &audio);
    // Cameras and video buffers included: a later node at this address inherits nothing.
    EXPECT_FALSE(maps.holds(keys.node(1)));
    EXPECT_TRUE(maps.holds(keys.node(2)));
    EXPECT_EQ(engine.liveDisplayLists().size(), 2u);
    EXPECT_EQ(engine.liveVideoPorts().size(), 1u);
    EXPECT_EQ(audio.destroyed, std::vector<zelAREStream*>{streamNumber(1)});
    // The other node's bindable set was told to let go of the node.
    ASSERT_NE(maps.bindableSets.get(keys.node(2)), nullptr);
    // The cast is valid because fillEveryMap put a CountingSet there. Comparing the whole vector
    // also fails if node 1 was reported twice or node 2 was told to forget itself.
    EXPECT_EQ(static_cast<CountingSet*>(maps.bindableSets.get(keys.node(2)))->forgotten,
              std::vector<const zelNode*>{keys.node(1)});
}

TEST(RenderMaps, ChangeNothingForANodeThatWasNeverDrawn) {
    RecordingEngine engine;
    RecordingAudio audio;
    zelRenderMaps maps;
    Keys keys;
    fillEveryMap(maps, engine, keys.node(1), streamNumber(1));
    // Filling the maps already made engine calls; dropping them means that any call found below
    // came from the release.
    engine.clearCalls();
    maps.releaseNodeResources(keys.node(3), &engine, &audio);
    EXPECT_TRUE(maps.holds(keys.node(1)));
    EXPECT_TRUE(engine.calls().empty());
    EXPECT_TRUE(audio.destroyed.empty());
}

TEST(RenderMaps, ReleaseGraphicsResourcesButKeepTheAudioStreams) {
    RecordingEngine engine;
    RecordingAudio audio;
    zelRenderMaps maps;
    Keys keys;
    fillEveryMap(maps, engine, keys.node(1), streamNumber(1));
    // No audio renderer is passed here, so the streams have to stay in their map until a release
    // that has one.
    maps.releaseGraphicsResources(&engine);
    EXPECT_TRUE(engine.liveDisplayLists().empty());
    EXPECT_TRUE(engine.liveVideoPorts().empty());
    // Sizes cannot be negative, so a sum of zero proves that each of the three maps is empty.
    EXPECT_EQ(maps.meshCaches.size() + maps.cameras.size() + maps.bindableSets.size(), 0);
    EXPECT_EQ(maps.audioStreams.size(), 1);
    EXPECT_TRUE(audio.destroyed.empty());
}

TEST(RenderMaps, ReplaceAValueAndHandTheOldOneBack) {
    zelRenderMaps maps;
    Keys keys;
    maps.lightHandles.put(keys.node(1), std::make_unique<zelLightHandleEntry>(3));
    // put returns ownership of the displaced entry. It takes no engine, so whatever the old handle
    // refers to is left for the caller to deal with.
    const auto old = maps.lightHandles.put(keys.node(1), std::make_unique<zelLightHandleEntry>(4));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->handle, 3);
    EXPECT_EQ(maps.lightHandles.get(keys.node(1))->handle, 4);
}

// With 11 slots the limit is 8: seven inserts leave the table alone, and the eighth triples it to
// 33 slots with a limit of 24. Both limits equal three quarters of the slots rounded down, from
// 8.25 and 24.75.
TEST(PointerTable, RebuildsFromElevenToThirtyThreeSlotsAtTheEighthInsert) {
    zelPointerTable<int> table;
    Keys keys;
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(table.insert(keys.node(i), std::make_unique<int>(i)));
    }
    EXPECT_EQ(table.getSlotCount(), 11u);
    EXPECT_EQ(table.getLimit(), 8u);
    ASSERT_TRUE(table.insert(keys.node(7), std::make_unique<int>(7)));
    EXPECT_EQ(table.getSlotCount(), 33u);
    EXPECT_EQ(table.getLimit(), 24u);
    // A key's home slot depends on the slot count, so the rebuild has to place every entry anew.
    // Each value equals its key's index, which exposes an entry that was lost or swapped.
    for (int i = 0; i < 8; ++i) {
        ASSERT_NE(table.find(keys.node(i)), nullptr);
        EXPECT_EQ(*table.find(keys.node(i)), i);
    }
    // Inserting a key that is present returns false and keeps the stored 3; the offered 99 is not
    // taken over. This differs from put on the maps, which replaces.
    EXPECT_FALSE(table.insert(keys.node(3), std::make_unique<int>(99)));
    EXPECT_EQ(*table.find(keys.node(3)), 3);
}

TEST(PointerTable, FindsAKeyInsertedPastAnErasedSlotWithTheSameHome) {
    // Three addresses with one home slot among 11: the second and third probe past the first.
    std::vector<const void*> same;
    // Only the addresses in this array matter. The first candidate is the array's start, which
    // matches its own home slot, so the search needs just two more among the remaining 4095.
    static char arena[4096];
    const zelUInt32 home = zelPointerTable<int>::homeSlot(arena, 11);
    for (int i = 0; i < 4096 && same.size() < 3; ++i) {
        if (zelPointerTable<int>::homeSlot(arena + i, 11) == home) {
            same.push_back(arena + i);
        }
    }
    // Must stop the test here if it fails, since same[2] is indexed below.
    ASSERT_EQ(same.size(), 3u);
    zelPointerTable<int> table;
    table.insert(same[0], std::make_unique<int>(0));
    table.insert(same[1], std::make_unique<int>(1));
    // erase hands back the owned value, which lives until the end of this statement, long enough
    // to be compared.
    EXPECT_EQ(*table.erase(same[0]), 0);
    // Inserted after the erase on purpose: lookups of the second and third key must not end at the
    // place the first one left.
    table.insert(same[2], std::make_unique<int>(2));
    EXPECT_EQ(table.find(same[0]), nullptr);
    ASSERT_NE(table.find(same[1]), nullptr);
    ASSERT_NE(table.find(same[2]), nullptr);
    EXPECT_EQ(*table.find(same[2]), 2);
    EXPECT_EQ(table.getCount(), 2u);
}

TEST(PointerTable, FoldsTheWholePointerIntoTheHomeSlot) {
    // Two keys equal in their low 32 bits land apart and are told apart.
    if (sizeof(void*) < 8) {
        // The constants below need more than 32 bits; narrower pointers would cut both down to the
        // same address.
        GTEST_SKIP() << "32-bit pointers";
    }
    // Both keys have 0x00001000 as their low half and differ only above it, 1 against 2. A table
    // that compared or stored just the low half would find b as soon as a was inserted.
    const auto a = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(0x100001000ull));
    const auto b = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(0x200001000ull));
    zelPointerTable<int> table;
    table.insert(a, std::make_unique<int>(1));
    EXPECT_EQ(table.find(b), nullptr);
    table.insert(b, std::make_unique<int>(2));
    EXPECT_EQ(*table.find(a), 1);
    EXPECT_EQ(*table.find(b), 2);
}

TEST(TextureHandleMap, ReleasesEveryHandleOnceThroughItsOwnOperation) {
    RecordingEngine engine;
    zelTextureHandleMap map;
    Keys keys;
    zelInt32 textures[5];
    zelInt32 buffers[4];
    engine.genTextures(5, textures);
    engine.genPixelBuffers(4, buffers);
    // Keys 0 to 4 hold textures and 10 to 13 pixel buffers, so the two groups never collide and
    // make nine entries together.
    for (int i = 0; i < 5; ++i) {
        map.insert(keys.node(i), textures[i], zelTextureKindTexture, 0, 1000u + i);
    }
    for (int i = 0; i < 4; ++i) {
        map.insert(keys.node(10 + i), buffers[i], zelTextureKindPixelBuffer, 0, 0);
    }
    map.insert(keys.node(0), 777, zelTextureKindTexture, 0, 0); // already there: unchanged
    EXPECT_EQ(map.find(keys.node(0))->handle, textures[0]);
    // Nine entries exceed what 11 slots allow, so the table has grown once; the refused duplicate
    // did not add to the count.
    EXPECT_EQ(map.table().getSlotCount(), 33u);

    map.remove(keys.node(10), &engine);
    map.remove(keys.node(40), &engine); // none: nothing
    EXPECT_EQ(engine.livePixelBuffers().size(), 3u);
    map.clear(&engine);
    EXPECT_TRUE(engine.liveTextures().empty());
    EXPECT_TRUE(engine.livePixelBuffers().empty());
    // Five textures give five deletions. The four buffer deletions are one from remove and three
    // from clear, so the removed handle was not released a second time.
    EXPECT_EQ(engine.count("deleteTextures"), 5);
    EXPECT_EQ(engine.count("deletePixelBuffers"), 4);
    // Clearing also gives up the grown table and goes back to the initial 11 slots.
    EXPECT_EQ(map.table().getSlotCount(), 11u);
    EXPECT_EQ(map.getCount(), 0u);
}

TEST(VertexArraySet, StartsAsAnEmptyTriangleListAndDescribesItselfToTheEngine) {
    zelVertexArraySet set(1);
    EXPECT_EQ(set.getFlags(), 0x03);
    EXPECT_EQ(set.getPrimitiveType(), 3);
    EXPECT_EQ(set.texCoords(0).components(), 2);
    // Nine floats and three indices are enough for one triangle with x, y and z per vertex.
    ASSERT_TRUE(set.positions().allocate(9));
    ASSERT_TRUE(set.indices().allocate(3));
    set.setIndexed(true);
    const zelVertexArrays& arrays = set.arrays();
    EXPECT_EQ(arrays.reserved, 2);
    EXPECT_EQ(arrays.texCoordSetCount, 1);
    EXPECT_EQ(arrays.indices->count(), 3u);
    // The same data pointer shows that the description refers to the set's own storage and not to
    // a copy of the positions.
    EXPECT_EQ(arrays.coordinates.data(), set.positions().data());
    EXPECT_EQ(arrays.indexed, 1);
    // A cache sharing the positions keeps them when the set goes.
    zelVertexArray_zelFloat32 shared = set.positions();
    // Copying the array shares its storage and adds a reference: one for the set and one for this
    // copy.
    EXPECT_EQ(shared.referenceCount(), 2u);
}

// Unmarking leads to -1 and not back to 0, so an entry that was marked once stays distinguishable
// from a fresh one.
TEST(CacheEntry, MarksAndUnmarks) {
    zelCacheEntry entry;
    EXPECT_EQ(entry.getState(), 0);
    entry.mark();
    EXPECT_EQ(entry.getState(), 1);
    entry.unmark();
    EXPECT_EQ(entry.getState(), -1);
}
