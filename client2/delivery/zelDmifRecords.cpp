/*
 * Fills and copies the variable-sized parts of the delivery records: byte vectors take copies of
 * the caller's memory, negative counts make empty lists, and command text is cut to its fixed
 * buffer.
 */
#include "client2/delivery/zelDmifRecords.h"

#include <cstring>
#include <new>

zelDmifStreamItem::zelDmifStreamItem(zelUInt32 esId, zelInt32 kind, zelInt32 aggregateControl,
                                     double duration, const zelUInt8* config,
                                     zelUInt32 configLength)
    : esId(esId), kind(kind), aggregateControl(aggregateControl), duration(duration) {
    // A null config leaves the vector empty, whatever configLength says.
    if (config != nullptr)
        this->config.assign(config, config + configLength);
}

int zelDmifAttachParams::setIod(const zelUInt8* bytes, zelUInt32 length) {
    if (bytes == nullptr || length == 0)
        return 1;
    iod.assign(bytes, bytes + length);
    return 0;
}

zelDmifChannelIdArray::zelDmifChannelIdArray(zelInt32 count)
    : entries(count > 0 ? static_cast<size_t>(count) : 0) {}

zelDmifChannelInfo& zelDmifChannelInfo::operator=(const zelDmifChannelInfo& other) {
    if (this == &other)
        return *this;
    esId = other.esId;
    channelId = other.channelId;
    result = other.result;
    // Going through setText derives textLength from the text instead of copying it.
    setText(other.text);
    return *this;
}

void zelDmifChannelInfo::setText(const char* newText) {
    // At most 128, so the terminator lands no later than text[128], the last of the 129 bytes;
    // null gives an empty text.
    const size_t length = newText != nullptr ? strnlen(newText, maxText) : 0;
    // newText may point into text itself, an overlap memmove allows.
    if (length > 0)
        std::memmove(text, newText, length);
    text[length] = '\0';
    textLength = static_cast<zelInt32>(length);
}

zelDmifChannelList::zelDmifChannelList(zelUInt32 callId, zelInt32 word1, zelInt32 word2,
                                       zelInt32 count) {
    this->callId = callId;
    this->word1 = word1;
    this->word2 = word2;
    resize(count);
}

int zelDmifChannelList::resize(zelInt32 count) {
    try {
        entries.assign(count > 0 ? static_cast<size_t>(count) : 0, zelDmifChannelInfo());
    } catch (const std::bad_alloc&) {
        // Leaves getCount() at 0 after a failure, with no old entries behind.
        entries.clear();
        return 20006;
    }
    return 0;
}
