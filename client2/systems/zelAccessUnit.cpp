/*
 * Collects a unit's payload piece by piece in one buffer, replacing it with a larger one only once
 * the allocation has succeeded, so a failure leaves the old bytes in place.
 */
#include "client2/systems/zelAccessUnit.h"

#include "runtime/zelResults.h"

#include <cstring>
#include <new>

int zelAccessUnit::append(const zelUInt8* bytes, zelUInt32 count, zelUInt32 limit) {
    if (count == 0)
        return 0;
    // Added in 64 bits so that the sum cannot wrap and slip under the limit.
    const zelUInt64 wanted = static_cast<zelUInt64>(used) + count;
    if (wanted > limit)
        return 1;
    if (wanted > capacity || !data) {
        // Doubling keeps the copying linear in the unit's size.
        zelUInt64 grown = static_cast<zelUInt64>(capacity) * 2;
        if (grown < 256)
            grown = 256;
        if (grown < wanted)
            grown = wanted;
        // Capping last still leaves room, as wanted is at most limit: capacity 256, wanted 300 and
        // limit 400 give 512, cut to 400.
        if (grown > limit)
            grown = limit;
        std::unique_ptr<zelUInt8[]> bigger(new (std::nothrow) zelUInt8[grown + reserve]);
        if (!bigger)
            return zel::result::outOfMemory;
        if (used > 0)
            std::memcpy(bigger.get(), data.get(), used);
        std::memset(bigger.get() + used, 0, static_cast<size_t>(grown + reserve - used));
        data = std::move(bigger);
        capacity = static_cast<zelUInt32>(grown);
    }
    std::memcpy(data.get() + used, bytes, count);
    used = static_cast<zelUInt32>(wanted);
    return 0;
}
