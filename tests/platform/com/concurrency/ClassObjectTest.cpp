/*
 * Checks the module's class object cache and lock count under contention: eight threads ask for
 * the same class object, then each creates and drops 200 objects through it.
 */
#include "platform/com/zelComModule.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

// Concurrent first requests for a class object make only one, and objects made on several
// threads keep the module's lock count exact.

namespace {

const CLSID kClass = {0x7A7A7A7A, 0x0001, 0x0002, {0, 1, 2, 3, 4, 5, 6, 7}};

class Plain : public zelComImpl<IUnknown> {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        return zelQueryInterface(iid, object, {{IID_IUnknown, this}});
    }
};

HRESULT createPlain(REFIID iid, void** object)
{
    // A new object starts with one reference. QueryInterface adds the caller's, and Release drops
    // the first, which destroys the object if the interface was refused.
    Plain* plain = new Plain;
    const HRESULT hr = plain->QueryInterface(iid, object);
    plain->Release();
    return hr;
}

const zelComClass kMap[] = {{&kClass, &createPlain, nullptr}};

} // namespace

TEST(ComClassObjectConcurrency, MakesOneClassObjectForConcurrentFirstRequests)
{
    constexpr int threads = 8;
    std::vector<IClassFactory*> factories(threads, nullptr);
    std::vector<std::thread> workers;
    // Compared as a difference, so locks already held elsewhere in the program do not matter.
    const long before = zelComModuleLockCount();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&factories, t] {
            ASSERT_EQ(zelComServerGetClassObject(kMap, 1, kClass, IID_IClassFactory,
                                                 reinterpret_cast<void**>(&factories[t])),
                      S_OK);
            for (int i = 0; i < 200; ++i) {
                zelComPtr<IUnknown> object;
                ASSERT_EQ(factories[t]->CreateInstance(nullptr, IID_IUnknown, object.putVoid()), S_OK);
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    // Every thread got its own reference to the one factory, so the set collapses to one pointer
    // while the loop below still releases eight times.
    std::set<IClassFactory*> distinct(factories.begin(), factories.end());
    EXPECT_EQ(distinct.size(), 1u);
    for (IClassFactory* factory : factories)
        factory->Release();
    EXPECT_EQ(zelComModuleLockCount(), before);
}
