/*
 * Moves the bodies of the object content information descriptors between a bit buffer and their
 * fields, each method serving both directions, so its order of calls is the layout. Parts of
 * variable size are measured in one of three ways: by what is left of the body, by a count or
 * length field moved just before, or by a run of length bytes. Lengths and counts are written as
 * stored, so whoever fills a descriptor keeps them in step with the texts and entries.
 */
#include "client2/od/zelOCI_Descriptor.h"

#include "client2/od/zelODSerialize.h"

using zel::od::ok;
using zel::od::reading;
using zel::od::serializeEntries;
using zel::od::serializeText;

int zelContentClassificationDescriptor::serializeBody(zelBitBuffer& buffer, int direction) {
    classificationEntity.serialize(buffer, direction, "classificationEntity");
    classificationTable.serialize(buffer, direction, "classificationTable");
    // The layout has no length for this data. On reading it is whatever follows the 6 bytes above,
    // so a 10-byte body gives 4; on writing the string's own count is used.
    const zelUInt32 count =
        direction == reading ? restOfBody(buffer) : contentClassificationData.getCount();
    return contentClassificationData.serialize(buffer, direction, count,
                                               "contentClassificationData");
}

int zelKeyWordDescriptor::serializeBody(zelBitBuffer& buffer, int direction) {
    languageCode.serialize(buffer, direction, "languageCode");
    isUtf8String.serialize(buffer, direction, "isUTF8_string");
    // The language and the flag take 25 bits, so the 7 bits left in the fourth byte are passed
    // over and the count starts at byte 4.
    buffer.byteAlign();
    keyWordCount.serialize(buffer, direction, "keyWordCount");
    const zelUInt32 utf8 = isUtf8String.getValue();
    // An entry takes at least 1 byte, a length of 0 with no text. The one flag read above applies
    // to the texts of all entries.
    return serializeEntries(
        buffer, direction, keyWordCount.getValue(), 1, keyWords, [&](zelKeyWord& entry) {
            entry.keyWordLength.serialize(buffer, direction, "keyWordLength");
            return serializeText(buffer, direction, entry.keyWord, entry.keyWordLength.getValue(),
                                 utf8, "keyWord");
        });
}

int zelRatingDescriptor::serializeBody(zelBitBuffer& buffer, int direction) {
    ratingEntity.serialize(buffer, direction, "ratingEntity");
    ratingCriteria.serialize(buffer, direction, "ratingCriteria");
    const zelUInt32 count = direction == reading ? restOfBody(buffer) : ratingInfo.getCount();
    return ratingInfo.serialize(buffer, direction, count, "ratingInfo");
}

int zelLanguageDescriptor::serializeBody(zelBitBuffer& buffer, int direction) {
    languageCode.serialize(buffer, direction, "languageCode");
    return ok;
}

int zelShortTextualDescriptor::serializeBody(zelBitBuffer& buffer, int direction) {
    languageCode.serialize(buffer, direction, "languageCode");
    isUtf8String.serialize(buffer, direction, "isUTF8_string");
    buffer.byteAlign();
    const zelUInt32 utf8 = isUtf8String.getValue();
    eventNameLength.serialize(buffer, direction, "eventNameLength");
    // The length is in characters, so a name of length 5 takes 5 bytes with the flag 1 and 10
    // bytes with the flag 0.
    int result =
        serializeText(buffer, direction, eventName, eventNameLength.getValue(), utf8, "eventName");
    // The text length follows the name directly, so it can't be located once the name has failed.
    if (result != ok)
        return result;
    eventTextLength.serialize(buffer, direction, "eventTextLength");
    return serializeText(buffer, direction, eventText, eventTextLength.getValue(), utf8,
                         "eventText");
}

int zelExpandedTextualDescriptor::serializeBody(zelBitBuffer& buffer, int direction) {
    languageCode.serialize(buffer, direction, "languageCode");
    isUtf8String.serialize(buffer, direction, "isUTF8_string");
    buffer.byteAlign();
    const zelUInt32 utf8 = isUtf8String.getValue();
    itemCount.serialize(buffer, direction, "itemCount");
    // The smallest item is 2 bytes: both lengths 0 and both texts empty.
    int result =
        serializeEntries(buffer, direction, itemCount.getValue(), 2, items, [&](zelTextItem& item) {
            item.itemDescriptionLength.serialize(buffer, direction, "itemDescriptionLength");
            int entryResult =
                serializeText(buffer, direction, item.itemDescription,
                              item.itemDescriptionLength.getValue(), utf8, "itemDescription");
            if (entryResult != ok)
                return entryResult;
            item.itemLength.serialize(buffer, direction, "itemLength");
            return serializeText(buffer, direction, item.itemText, item.itemLength.getValue(), utf8,
                                 "itemText");
        });
    if (result != ok)
        return result;
    // Summed in 64 bits so that a long run of 255 values can't wrap around before the limit below
    // is applied.
    zelUInt64 length = 0;
    if (direction == reading) {
        zelUInt32 part = 0;
        // The first value under 255 ends the run: 255, 255, 90 gives 600, and 255, 0 gives exactly
        // 255.
        do {
            part = buffer.readBits(8, "textLength");
            length += part;
        } while (part == 255);
        // Past the end of the body the reads are 0, so the loop ends there; the text checks the
        // length against the body.
        nonItemTextLength = length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<zelUInt32>(length);
        // The text is read with the limited value, so the stored length and the length asked for
        // are the same.
        length = nonItemTextLength;
    } else {
        length = nonItemTextLength;
        zelUInt64 rest = length;
        // The inverse of the reading loop: 600 is written as 255, 255, 90.
        for (; rest >= 255; rest -= 255)
            buffer.writeBits(255, 8);
        // Written even when it is 0, as for a length of 255 or 510; without it a reader would take
        // the first byte of the text as more length.
        buffer.writeBits(static_cast<zelUInt32>(rest), 8);
    }
    return serializeText(buffer, direction, nonItemText, length, utf8, "nonItemText");
}

int zelCreatorNameDescriptor::serializeBody(zelBitBuffer& buffer, int direction) {
    count.serialize(buffer, direction, "count");
    // The smallest entry is 5 bytes: 3 of language, 1 holding the flag and its padding, and 1 of
    // name length.
    return serializeEntries(
        buffer, direction, count.getValue(), 5, names, [&](zelCreatorName& entry) {
            entry.languageCode.serialize(buffer, direction, "languageCode");
            entry.isUtf8String.serialize(buffer, direction, "isUTF8_string");
            // Done inside each entry because each name has its own flag; the next entry then
            // starts on a byte boundary again.
            buffer.byteAlign();
            entry.nameLength.serialize(buffer, direction, "nameLength");
            return serializeText(buffer, direction, entry.name, entry.nameLength.getValue(),
                                 entry.isUtf8String.getValue(), "name");
        });
}

int zelCreationDateDescriptor::serializeBody(zelBitBuffer& buffer, int direction) {
    // The fields add up to 16 + 6 * 4 = 40 bits, so the body ends on a byte boundary. The time
    // 12:34:56 is held as the digits 1, 2, 3, 4, 5, 6, and their range is not checked here.
    modifiedJulianDate.serialize(buffer, direction, "modifiedJulianDate");
    hourTens.serialize(buffer, direction, "hourTens");
    hourUnits.serialize(buffer, direction, "hourUnits");
    minuteTens.serialize(buffer, direction, "minuteTens");
    minuteUnits.serialize(buffer, direction, "minuteUnits");
    secondTens.serialize(buffer, direction, "secondTens");
    secondUnits.serialize(buffer, direction, "secondUnits");
    return ok;
}

int zelSegmentDescriptor::serializeBody(zelBitBuffer& buffer, int direction) {
    // The two times are plain doubles rather than scalar fields, so each direction needs its own
    // calls; both must keep start before duration.
    if (direction == reading) {
        start = buffer.readDouble("start");
        duration = buffer.readDouble("duration");
    } else {
        buffer.writeDouble(start);
        buffer.writeDouble(duration);
    }
    segmentNameLength.serialize(buffer, direction, "segmentNameLength");
    return segmentName.serialize(buffer, direction, segmentNameLength.getValue(), "segmentName");
}
