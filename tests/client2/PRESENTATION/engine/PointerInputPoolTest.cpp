// The pointer-input manager's pools: a steady stream of moves allocates nothing once they are
// warm, and none of them keeps more than 50 spares. Allocations are counted by replacing the
// global allocation functions of this test program; only this file's tests switch counting on.

#include "PickingBench.h"

#include "client2/PRESENTATION/zelPointerInputManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* allocate(std::size_t size) {
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(PointerInputPools, AllocateNothingForTenThousandMovesOverASensorOnceWarm) {
    PickingBench bench;
    if (!bench.ok)
        GTEST_SKIP() << "no EGL display for off-screen drawing";
    // Two overlapping rectangles, each under a TouchSensor, several transforms deep: every move
    // files two hits, keeps one and searches it for sensors.
    TestScene<zelOrderedGroup> scene;
    zelMFNode* into = scene.root()->getChildren();
    for (int depth = 0; depth < 6; ++depth)
        into = scene.add(new zelTransform2D(), into)->getChildren();
    named<zelTouchSensor>(scene, "TS", into);
    shapeWith<zelRectangle>(scene, into)->size.storeValue(40, 40);
    auto* other = scene.add(new zelTransform2D(), into);
    named<zelTouchSensor>(scene, "TS2", other->getChildren());
    shapeWith<zelRectangle>(scene, other->getChildren())->size.storeValue(40, 40);
    const zelCamera& camera = bench.camera2D(scene.root());
    bench.root = scene.root();

    zelPointerInputManager manager(bench);
    ASSERT_EQ(manager.createGrabber(), 0);
    manager.enable();
    auto moveTo = [&](zelInt32 i) {
        zelFloat32 px = 0;
        zelFloat32 py = 0;
        bench.pixelOf(camera, static_cast<zelFloat32>(i % 20 - 10), 0, 0, px, py);
        zelEvent e;
        e.setKind(zelEvent::move);
        e.setPosition(static_cast<zelInt32>(px), static_cast<zelInt32>(py));
        e.setDispatch(true);
        manager.dispatchPointerEvent(e);
    };
    for (zelInt32 i = 0; i < 100; ++i)
        moveTo(i);
    ASSERT_TRUE(manager.getGrabber()->isGrabbing());
    ASSERT_EQ(manager.getCursorKind(), 1);

    // The counter sees allocations at all (a sanitizer's own allocator would hide them).
    allocations.store(0);
    counting.store(true);
    std::vector<int>* probe = new std::vector<int>(3);
    counting.store(false);
    delete probe;
    ASSERT_GE(allocations.load(), 1);

    allocations.store(0);
    counting.store(true);
    for (zelInt32 i = 0; i < 10000; ++i)
        moveTo(i);
    counting.store(false);
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_LE(manager.getHitList().spareCount(), zelPickPoolMaxSpares);
    EXPECT_LE(manager.getPickPathPool().spareCount(), zelPickPoolMaxSpares);
}

TEST(PointerInputPools, KeepAtMostFiftySpares) {
    zelPickPathPool pool;
    zelHitList hits;
    std::vector<std::unique_ptr<zelPickPath>> paths;
    for (int i = 0; i < 80; ++i) {
        paths.push_back(pool.take());
        paths.back()->hit = hits.takeSpare();
        paths.back()->hitList = &hits;
        for (int k = 0; k < 60; ++k)
            paths.back()->sensors.add(nullptr, zelSensorTouch, 0);
    }
    EXPECT_EQ(paths.front()->sensors.count(), 60u);
    paths.front()->sensors.clear();
    EXPECT_EQ(paths.front()->sensors.spareCount(), zelPickPoolMaxSpares);
    for (auto& path : paths)
        pool.giveBack(std::move(path));
    EXPECT_EQ(pool.spareCount(), zelPickPoolMaxSpares);
    EXPECT_EQ(hits.spareCount(), zelPickPoolMaxSpares);
}

} // namespace
