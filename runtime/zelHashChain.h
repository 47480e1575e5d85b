#pragma once

#include "runtime/zelTypes.h"

#include <climits>
#include <memory>
#include <utility>

namespace zel::detail {

// The chained table behind zelHashtable and zelHashtablevoid. The hash of a key
// is its low 32 bits; a key matches when hash and whole key are equal, so keys
// wider than the hash never collide into one entry. Values are never deleted.
template <typename Key, typename Value> class HashChain {
public:
    struct Entry {
        zelUInt32 hash;
        Key key;
        Value value;
        Entry* next;
    };

    HashChain(zelInt32 bucketCount, float loadFactor)
        : m_bucketCount(bucketCount > 0 ? bucketCount : 1),
          m_loadFactor(loadFactor > 0.0f ? loadFactor : 0.75f),
          m_buckets(std::make_unique<Entry*[]>(m_bucketCount)),
          m_threshold(thresholdFor(m_bucketCount)) {}

    ~HashChain() { freeEntries(); }

    HashChain(const HashChain&) = delete;
    HashChain& operator=(const HashChain&) = delete;

    Entry* find(Key key) const {
        const zelUInt32 hash = hashOf(key);
        for (Entry* e = m_buckets[indexFor(hash, m_bucketCount)]; e; e = e->next)
            if (e->hash == hash && e->key == key)
                return e;
        return nullptr;
    }

    Value get(Key key) const {
        const Entry* e = find(key);
        return e ? e->value : Value{};
    }

    Value put(Key key, Value value) {
        if (!value)
            return Value{};
        if (Entry* e = find(key)) {
            Value old = e->value;
            e->value = value;
            return old;
        }
        if (m_count >= m_threshold)
            rehash();
        const zelUInt32 hash = hashOf(key);
        Entry*& head = m_buckets[indexFor(hash, m_bucketCount)];
        head = new Entry{hash, key, value, head};
        ++m_count;
        return Value{};
    }

    Value remove(Key key) {
        const zelUInt32 hash = hashOf(key);
        for (Entry** link = &m_buckets[indexFor(hash, m_bucketCount)]; *link;
             link = &(*link)->next) {
            Entry* e = *link;
            if (e->hash == hash && e->key == key) {
                *link = e->next;
                --m_count;
                Value value = e->value;
                delete e;
                return value;
            }
        }
        return Value{};
    }

    void clear() {
        freeEntries();
        m_count = 0;
    }

    zelInt32 size() const { return m_count; }
    zelInt32 bucketCount() const { return m_bucketCount; }

    // Walks the entries the way the engine's enumerators do: buckets from the
    // last to the first, each chain from its head. A cursor stops for good when
    // its table is rehashed or cleared, rather than read a freed bucket array
    // or entry; removing the entry it returned last is safe.
    class Cursor {
    public:
        explicit Cursor(const HashChain& table) { reset(table); }

        void reset(const HashChain& table) {
            m_table = &table;
            m_buckets = table.m_buckets.get();
            m_index = table.m_bucketCount;
            m_next = nullptr;
            m_layout = table.m_layout;
        }

        bool hasMore() {
            settle();
            return m_next != nullptr;
        }

        const Entry* take() {
            settle();
            const Entry* e = m_next;
            if (e)
                m_next = e->next;
            return e;
        }

    private:
        void settle() {
            if (m_layout != m_table->m_layout) {
                m_next = nullptr;
                m_index = 0;
                return;
            }
            while (!m_next && m_index > 0)
                m_next = m_buckets[--m_index];
        }

        const HashChain* m_table = nullptr;
        Entry* const* m_buckets = nullptr;
        zelInt32 m_index = 0;
        Entry* m_next = nullptr;
        zelUInt32 m_layout = 0;
    };

private:
    static zelUInt32 hashOf(Key key) { return static_cast<zelUInt32>(key); }

    static zelInt32 indexFor(zelUInt32 hash, zelInt32 bucketCount) {
        return static_cast<zelInt32>((hash & 0x7FFFFFFFu) % static_cast<zelUInt32>(bucketCount));
    }

    zelInt32 thresholdFor(zelInt32 bucketCount) const {
        const double threshold = static_cast<double>(bucketCount) * m_loadFactor;
        return threshold >= static_cast<double>(INT_MAX) ? INT_MAX
                                                         : static_cast<zelInt32>(threshold);
    }

    void rehash() {
        if (m_bucketCount > (INT_MAX - 1) / 2) {
            m_threshold = INT_MAX;
            return;
        }
        const zelInt32 newCount = 2 * m_bucketCount + 1;
        auto newBuckets = std::make_unique<Entry*[]>(newCount);
        for (zelInt32 i = m_bucketCount - 1; i >= 0; --i) {
            Entry* e = m_buckets[i];
            while (e) {
                Entry* next = e->next;
                Entry*& head = newBuckets[indexFor(e->hash, newCount)];
                e->next = head;
                head = e;
                e = next;
            }
        }
        m_buckets = std::move(newBuckets);
        m_bucketCount = newCount;
        m_threshold = thresholdFor(newCount);
        ++m_layout;
    }

    void freeEntries() {
        for (zelInt32 i = m_bucketCount - 1; i >= 0; --i) {
            Entry* e = m_buckets[i];
            while (e) {
                Entry* next = e->next;
                delete e;
                e = next;
            }
            m_buckets[i] = nullptr;
        }
        ++m_layout;
    }

    zelInt32 m_bucketCount;
    float m_loadFactor;
    std::unique_ptr<Entry*[]> m_buckets;
    zelInt32 m_threshold;
    zelInt32 m_count = 0;
    zelUInt32 m_layout = 0; // changes whenever entries or the bucket array may be freed
};

} // namespace zel::detail
