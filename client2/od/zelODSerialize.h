#pragma once

#include "client2/od/zelExpandableClass.h"

#include <vector>

// Helpers shared by the serialise operations of the descriptor and command classes.
namespace zel::od {

// A text whose length counts characters: two bytes each unless isUtf8String is 1.
int serializeText(zelBitBuffer& buffer, int direction, zelByteString& text, zelUInt64 length,
                  zelUInt32 isUtf8String, const char* name);

// count entries of a counted list, each taking at least minimumBytes. Reading refuses a count
// that the rest of the body cannot hold before anything is allocated; writing puts out
// exactly count entries, blank ones after the list's own.
template <class Entry, class Serialize>
int serializeEntries(zelBitBuffer& buffer, int direction, zelUInt32 count, zelUInt32 minimumBytes,
                     std::vector<Entry>& entries, Serialize serializeEntry) {
    if (direction == reading) {
        entries.clear();
        if (static_cast<zelUInt64>(count) * minimumBytes > buffer.bytesLeft()) {
            buffer.setFault("a count is larger than the rest of its descriptor holds");
            return malformed;
        }
        entries.resize(count);
        for (auto& entry : entries) {
            const int result = serializeEntry(entry);
            if (result != ok)
                return result;
        }
        return ok;
    }
    for (zelUInt32 i = 0; i < count; ++i) {
        Entry blank;
        const int result = serializeEntry(i < entries.size() ? entries[i] : blank);
        if (result != ok)
            return result;
    }
    return ok;
}

} // namespace zel::od
