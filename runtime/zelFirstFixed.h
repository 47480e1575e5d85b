#pragma once

#include "runtime/zelTypes.h"

#include <atomic>
#include <limits>

// A value several parties propose and the first of them fixes: each later proposal is answered
// with the one fixed. Any thread.
class zelFirstFixed {
public:
    // The value already fixed, or `proposed` when this call fixes it.
    zelInt64 settle(zelInt64 proposed) {
        zelInt64 expected = unset;
        if (m_value.compare_exchange_strong(expected, proposed, std::memory_order_acq_rel))
            return proposed;
        return expected;
    }
    // False while nobody has fixed it.
    bool fixed(zelInt64& out) const {
        const zelInt64 value = m_value.load(std::memory_order_acquire);
        if (value == unset)
            return false;
        out = value;
        return true;
    }

private:
    static constexpr zelInt64 unset = std::numeric_limits<zelInt64>::min();
    std::atomic<zelInt64> m_value{unset};
};
