/*
 * Turns a list of bit strings into the flat array that decode and peek index. The passes depend on
 * their order: parse and measure the codes, find the depth of each second-level table, append
 * those tables behind the primary one, then fill in the values. A short code is repeated over each
 * index it is a prefix of, so a lookup needs no search.
 */
#include "client2/decoders/video/common/zelVlcTable.h"

#include <algorithm>
#include <cstring>

bool zelVlcTable::build(const code* codes, int count, int primaryBits) {
    struct parsed {
        zelUInt32 bits;
        int length;
        int value;
    };
    std::vector<parsed> list;
    int maxLength = 1;
    for (int i = 0; i < count; ++i) {
        const int length = static_cast<int>(std::strlen(codes[i].bits));
        // An empty code could not be stored, since length 0 marks a free slot.
        if (length == 0 || length > 24)
            return false;
        zelUInt32 bits = 0;
        for (int b = 0; b < length; ++b) {
            const char c = codes[i].bits[b];
            if (c != '0' && c != '1')
                return false;
            bits = (bits << 1) | static_cast<zelUInt32>(c - '0');
        }
        list.push_back({bits, length, codes[i].value});
        maxLength = std::max(maxLength, length);
    }
    m_maxLength = maxLength;
    // Lookups shift by m_maxLength - m_primaryBits, which must not go negative.
    m_primaryBits = std::min(primaryBits, maxLength);
    m_entries.assign(static_cast<size_t>(1) << m_primaryBits, entry{});

    // Size the second-level tables by the longest code behind each primary index.
    for (const auto& p : list) {
        if (p.length <= m_primaryBits)
            continue;
        auto& e = m_entries[p.bits >> (p.length - m_primaryBits)];
        e.subBits = static_cast<zelUInt8>(std::max<int>(e.subBits, p.length - m_primaryBits));
    }
    // The bound n is taken before the array grows, so appended slots are not scanned.
    for (size_t i = 0, n = m_entries.size(); i < n; ++i) {
        if (m_entries[i].subBits) {
            m_entries[i].subIndex = static_cast<zelUInt32>(m_entries.size());
            m_entries.resize(m_entries.size() + (static_cast<size_t>(1) << m_entries[i].subBits));
        }
    }
    for (const auto& p : list) {
        size_t first;
        size_t span;
        if (p.length <= m_primaryBits) {
            // With 2 primary bits, the code "1" fills slots 2 and 3.
            first = static_cast<size_t>(p.bits) << (m_primaryBits - p.length);
            span = static_cast<size_t>(1) << (m_primaryBits - p.length);
        } else {
            const auto& head = m_entries[p.bits >> (p.length - m_primaryBits)];
            const int rest = p.length - m_primaryBits;
            const zelUInt32 tail = p.bits & ((1u << rest) - 1);
            first = head.subIndex + (static_cast<size_t>(tail) << (head.subBits - rest));
            span = static_cast<size_t>(1) << (head.subBits - rest);
        }
        for (size_t i = first; i < first + span; ++i) {
            // A slot that is filled or leads to a second-level table means a duplicate code or a
            // prefix clash.
            if (m_entries[i].length != 0 || m_entries[i].subBits != 0)
                return false;
            m_entries[i].value = static_cast<zelInt16>(p.value);
            m_entries[i].length = static_cast<zelUInt8>(p.length);
        }
    }
    return true;
}
