#pragma once

#include "runtime/zelTypes.h"

// Maps positive 32-bit keys to object pointers in 64 buckets and hands out runs of new keys in
// increasing order. The table never owns or frees the objects it maps.
class zelIdTable {
public:
    static constexpr zelInt32 bucketCount = 64;

    zelIdTable();
    ~zelIdTable();
    zelIdTable(const zelIdTable&) = delete;
    zelIdTable& operator=(const zelIdTable&) = delete;

    void* find(zelUInt32 key) const;
    void put(zelUInt32 key, void* value);
    void remove(zelUInt32 key);
    // Frees every entry and forgets the largest key, so that keys start again from 1.
    void clear();
    // The first of count consecutive free keys; 0 when there is no such run.
    zelUInt32 nextFreeKeys(zelUInt32 count) const;
    zelUInt32 maximumKey() const;

    class Iterator {
    public:
        explicit Iterator(const zelIdTable* table = nullptr) : m_table(table) {}
        bool hasMore() const;
        void* next();
        void reset();

    private:
        const zelIdTable* m_table;
        zelInt32 m_bucket = -1;
        const void* m_entry = nullptr;
        zelInt32 m_buckets = bucketCount;
    };
    Iterator iterate() const { return Iterator(this); }

private:
    struct Entry {
        zelUInt32 key;
        void* value;
        Entry* next;
    };
    struct Block {
        Entry* buckets[bucketCount];
        zelUInt32 maximumKey;
    };
    void freeEntries();

    Block* m_block;
};
