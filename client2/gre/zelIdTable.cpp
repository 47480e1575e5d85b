/*
 * Keeps a chained hash table from non-zero 32-bit keys to object pointers, together with the
 * largest key put since the last clear. The low six bits of a key choose one of 64 linked lists,
 * which find, put and remove walk. nextFreeKeys counts on from the largest key but reserves
 * nothing, so a caller must put its objects under the keys before asking again. When the block
 * could not be allocated, the table behaves as an empty one.
 */
#include "client2/gre/zelIdTable.h"

#include <cstdlib>

zelIdTable::zelIdTable() : m_block(static_cast<Block*>(std::calloc(1, sizeof(Block)))) {}

zelIdTable::~zelIdTable() {
    freeEntries();
    std::free(m_block);
}

void zelIdTable::freeEntries() {
    if (m_block == nullptr) {
        return;
    }
    for (Entry*& head : m_block->buckets) {
        while (head != nullptr) {
            Entry* const next = head->next;
            std::free(head);
            head = next;
        }
    }
}

void* zelIdTable::find(zelUInt32 key) const {
    if (key == 0 || m_block == nullptr) {
        return nullptr;
    }
    for (const Entry* e = m_block->buckets[key & 63]; e != nullptr; e = e->next) {
        if (e->key == key) {
            return e->value;
        }
    }
    return nullptr;
}

void zelIdTable::put(zelUInt32 key, void* value) {
    if (key == 0 || m_block == nullptr) {
        return;
    }
    // The maximum stays up when its key is removed, so that nextFreeKeys does not soon hand out
    // the key of an object that is gone.
    if (key > m_block->maximumKey) {
        m_block->maximumKey = key;
    }
    // Keys 1, 65 and 129 share bucket 1. The mask must stay one less than bucketCount, here and in
    // find and remove.
    Entry*& head = m_block->buckets[key & 63];
    for (Entry* e = head; e != nullptr; e = e->next) {
        if (e->key == key) {
            e->value = value;
            return;
        }
    }
    auto* entry = static_cast<Entry*>(std::malloc(sizeof(Entry)));
    if (entry == nullptr) {
        return;
    }
    *entry = Entry{key, value, head};
    head = entry;
}

void zelIdTable::remove(zelUInt32 key) {
    if (key == 0 || m_block == nullptr) {
        return;
    }
    // link is the address of the pointer that leads to the entry, so the head of a bucket is
    // unlinked like an entry further on.
    for (Entry** link = &m_block->buckets[key & 63]; *link != nullptr; link = &(*link)->next) {
        if ((*link)->key == key) {
            Entry* const gone = *link;
            *link = gone->next;
            std::free(gone);
            return;
        }
    }
}

void zelIdTable::clear() {
    freeEntries();
    if (m_block != nullptr) {
        *m_block = Block{};
    }
}

zelUInt32 zelIdTable::maximumKey() const {
    return m_block != nullptr ? m_block->maximumKey : 0;
}

zelUInt32 zelIdTable::nextFreeKeys(zelUInt32 count) const {
    const zelUInt32 maximum = maximumKey();
    // With maximum 10 and count 3 the answer is 11, for keys 11 to 13.
    if (maximum < 0xFFFFFFFFu - count) {
        return maximum + 1;
    }
    // Near the top of the key range the gaps left by removed keys are searched from 1 upwards,
    // with one find for each key tried.
    zelUInt32 runStart = 1;
    zelUInt32 runLength = 0;
    for (zelUInt32 key = 1; key != 0xFFFFFFFFu; ++key) {
        if (find(key) == nullptr) {
            if (runLength == 0) {
                runStart = key;
            }
            if (++runLength >= count) {
                return runStart;
            }
        } else {
            runLength = 0;
        }
    }
    return 0;
}

bool zelIdTable::Iterator::hasMore() const {
    if (m_table == nullptr || m_table->m_block == nullptr || m_bucket >= m_buckets) {
        return false;
    }
    if (m_entry != nullptr) {
        return true;
    }
    for (zelInt32 b = m_bucket + 1; b < m_buckets; ++b) {
        if (m_table->m_block->buckets[b] != nullptr) {
            return true;
        }
    }
    return false;
}

void* zelIdTable::Iterator::next() {
    if (m_buckets == 0 || m_table == nullptr || m_table->m_block == nullptr) {
        return nullptr;
    }
    if (m_entry == nullptr) {
        ++m_bucket;
        while (m_bucket < m_buckets && m_table->m_block->buckets[m_bucket] == nullptr) {
            ++m_bucket;
        }
        if (m_bucket >= m_buckets) {
            return nullptr;
        }
        m_entry = m_table->m_block->buckets[m_bucket];
    }
    const auto* entry = static_cast<const Entry*>(m_entry);
    // Moving on before returning lets the caller remove the entry just handed out, but not the one
    // after it, which the iterator now points at.
    m_entry = entry->next;
    return entry->value;
}

void zelIdTable::Iterator::reset() {
    m_table = nullptr;
    m_bucket = -1;
    m_entry = nullptr;
}
