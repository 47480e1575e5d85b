/*
 * Holds the values of single-valued scene fields, from booleans and numbers to text, URLs, raw
 * buffers, command frames and images, and announces their changes. A value comes in through a
 * setter or through assign, which copies or shares what another field holds and does nothing when
 * that field is null or has another type code. The new value is stored first and signalChange runs
 * after it, so whatever reacts to the change reads the new value. The argument of signalChange
 * selects the steps that run: eventSequence for ordinary sets, parentNotification for the NoRoute
 * setters. Constructors and the store helpers of the vector, rotation, image and URL types write
 * without signalling.
 */
#include "client2/scene/zelSFTypes.h"

#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelNode.h"
#include "runtime/zelTraceRegistry.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

zelUInt8 maskOf(const char* className) {
    return getTraceRegistry()->getMask(className);
}

// The time-dependent node types whose timing fields resist change while active.
bool isTimeDependent(zelInt32 nodeType) {
    switch (nodeType) {
    case 1:  // AnimationStream
    case 3:  // AudioBuffer
    case 4:  // AudioClip
    case 60: // MovieTexture
    case 91: // TimeSensor
        return true;
    default:
        return false;
    }
}

// A field that is missing or is not an SFBool counts as false, so a node without the named flag is
// treated as if the flag were off.
bool boolField(const zelNode& node, const char* name) {
    const zelField* field = node.findField(name);
    return field && field->getTypeCode() == zel::fieldType::SFBool &&
           static_cast<const zelSFBool*>(field)->getValue();
}

} // namespace

zelSFBool::zelSFBool(bool value) : zelField(kTypeCode), m_value(value) {
    setTraceMask(maskOf("zelSFBool"));
}

void zelSFBool::assign(const zelField* other) {
    if (!other || other->getTypeCode() != kTypeCode)
        return;
    m_value = static_cast<const zelSFBool*>(other)->m_value;
    signalChange(eventSequence);
}

void zelSFBool::setValue(bool value) {
    m_value = value;
    signalChange(eventSequence);
}

void zelSFBool::setValueNoRoute(bool value) {
    m_value = value;
    signalChange(parentNotification);
}

zelSFInt32::zelSFInt32(zelInt32 value) : zelField(kTypeCode), m_value(value) {
    setTraceMask(maskOf("zelSFInt32"));
}

void zelSFInt32::assign(const zelField* other) {
    if (!other || other->getTypeCode() != kTypeCode)
        return;
    m_value = static_cast<const zelSFInt32*>(other)->m_value;
    signalChange(eventSequence);
}

void zelSFInt32::setValue(zelInt32 value) {
    m_value = value;
    signalChange(eventSequence);
}

void zelSFInt32::setValueNoRoute(zelInt32 value) {
    m_value = value;
    signalChange(parentNotification);
}

zelSFFloat::zelSFFloat(float value) : zelField(kTypeCode), m_value(value) {
    setTraceMask(maskOf("zelSFFloat"));
}

void zelSFFloat::assign(const zelField* other) {
    if (!other || other->getTypeCode() != kTypeCode)
        return;
    m_value = static_cast<const zelSFFloat*>(other)->m_value;
    signalChange(eventSequence);
}

void zelSFFloat::setValue(float value) {
    m_value = value;
    signalChange(eventSequence);
}

void zelSFFloat::setValueNoRoute(float value) {
    m_value = value;
    signalChange(parentNotification);
}

zelSFTime::zelSFTime(double seconds) : zelField(kTypeCode), m_value(seconds) {
    setTraceMask(maskOf("zelSFTime"));
}

// While a time-dependent node is active, some of its timing fields refuse the new value: the
// method returns before storing or signalling anything. The tests look at the parent node and at
// this field's name within it, so a time field outside a node takes every value. setValue and
// setValueNoRoute make no such test.
void zelSFTime::assign(const zelField* other) {
    if (!other || other->getTypeCode() != kTypeCode)
        return;
    const double value = static_cast<const zelSFTime*>(other)->m_value;
    zelField* const parent = getParent();
    // The type code is checked before the cast, because a parent need not be a node.
    if (parent && parent->getTypeCode() == zel::fieldType::node) {
        const auto* node = static_cast<const zelNode*>(parent);
        const zelInt32 type = node->getNodeType();
        if (isTimeDependent(type) && boolField(*node, "isActive")) {
            if (hasName("startTime"))
                return;
            // Only a TimeSensor (type 91) protects cycleInterval; the other time-dependent types
            // accept it even while active.
            if (type == 91 && hasName("cycleInterval"))
                return;
            if (hasName("stopTime")) {
                const zelField* start = node->findField("startTime");
                // An active node takes a stopTime only if it lies after startTime. With startTime
                // 10, a stopTime of 10 or 8 is refused and 10.5 is stored. The negated comparison
                // also refuses a NaN. Without an SFTime startTime there is nothing to compare
                // with, and the value is stored.
                if (start && start->getTypeCode() == kTypeCode &&
                    !(value > static_cast<const zelSFTime*>(start)->m_value))
                    return;
            }
        }
    }
    m_value = value;
    signalChange(eventSequence);
}

void zelSFTime::setValue(double seconds) {
    m_value = seconds;
    signalChange(eventSequence);
}

void zelSFTime::setValueNoRoute(double seconds) {
    m_value = seconds;
    signalChange(parentNotification);
}

zelSFVec2f::zelSFVec2f(float x, float y) {
    storeValue(x, y);
}

void zelSFVec2f::setValue(float x, float y) {
    storeValue(x, y);
    signalChange(eventSequence);
}

void zelSFVec2f::storeValue(float x, float y) {
    m_value[0] = x;
    m_value[1] = y;
}

void zelSFVec2f::assignFrom(const zelSFVec2f& other) {
    setValueArray(other.m_value);
}

zelSFVec3f::zelSFVec3f(float x, float y, float z) {
    storeValue(x, y, z);
}

// Lets a derived type with the same three floats carry its own type code, as zelSFColor does for
// red, green and blue.
zelSFVec3f::zelSFVec3f(zelUInt8 code, float x, float y, float z) {
    setTypeCode(code);
    storeValue(x, y, z);
}

void zelSFVec3f::setValue(float x, float y, float z) {
    storeValue(x, y, z);
    signalChange(eventSequence);
}

void zelSFVec3f::storeValue(float x, float y, float z) {
    m_value[0] = x;
    m_value[1] = y;
    m_value[2] = z;
}

void zelSFVec3f::assignFrom(const zelSFVec3f& other) {
    setValueArray(other.m_value);
}

zelSFColor::zelSFColor(float red, float green, float blue)
    : zelSFVec3f(kTypeCode, red, green, blue) {}

zelSFRotation::zelSFRotation(float x, float y, float z, float angle) {
    storeValue(x, y, z, angle);
}

void zelSFRotation::setValue(float x, float y, float z, float angle) {
    storeValue(x, y, z, angle);
    signalChange(eventSequence);
}

void zelSFRotation::storeValue(float x, float y, float z, float angle) {
    m_value[0] = x;
    m_value[1] = y;
    m_value[2] = z;
    m_value[3] = angle;
}

zelSFString::zelSFString() : zelField(kTypeCode) {}

zelSFString::zelSFString(const char* text) : zelField(kTypeCode) {
    setText(text);
}

// Only the text is copied. The base is built afresh from the type code, so the copy takes over
// none of the other field's base state.
zelSFString::zelSFString(const zelSFString& other) : zelField(kTypeCode) {
    setText(other.getText());
}

zelSFString::~zelSFString() = default;

void zelSFString::assign(const zelField* other) {
    if (!other || other->getTypeCode() != kTypeCode)
        return;
    setValue(static_cast<const zelSFString*>(other)->getText());
}

void zelSFString::setValue(const char* text) {
    store(text, eventSequence);
}

void zelSFString::setValueNoRoute(const char* text) {
    store(text, parentNotification);
}

// Puts the text in a block of exactly its own size: "abc" gives m_length 3 and m_size 4, the
// terminator included. Null text empties the string but keeps the block for later use. Text too
// long for a zelInt32 length, or a failed allocation, drops the old text and returns without
// running the signal steps, though the field is already marked changed.
void zelSFString::store(const char* text, unsigned steps) {
    setChanged(true);
    setTypeCode(kTypeCode);
    if (text) {
        const std::size_t length = std::strlen(text);
        if (length >= static_cast<std::size_t>(std::numeric_limits<zelInt32>::max())) {
            m_text.reset();
            m_length = m_size = 0;
            return;
        }
        // A copy first: the text may be this field's own.
        std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
        if (!copy) {
            m_text.reset();
            m_length = m_size = 0;
            return;
        }
        std::memcpy(copy.get(), text, length + 1);
        m_text = std::move(copy);
        m_length = static_cast<zelInt32>(length);
        m_size = m_length + 1;
    } else {
        m_length = 0;
        if (m_text)
            m_text[0] = '\0';
    }
    // The mark was set at the top, so that step is taken out and only the remaining ones run.
    signalChange(steps & ~markChanged);
}

// Makes m_size at least needed, keeping the present bytes. The block grows by a quarter or by 16,
// whichever is more, so that repeated small additions do not reallocate each time: from 100 bytes,
// a need of 102 gives 125, while a need of 300 gives 300. A failed allocation frees the old block,
// so callers set m_length to 0 when this returns false.
bool zelSFString::reserve(zelInt32 needed) {
    // The pointer is tested as well because a failed allocation clears m_text but leaves m_size as
    // it was.
    if (needed <= m_size && m_text)
        return true;
    zelInt64 size = static_cast<zelInt64>(m_size) + std::max<zelInt32>(m_size / 4, 16);
    size = std::max<zelInt64>(size, needed);
    if (size > std::numeric_limits<zelInt32>::max())
        return false;
    std::unique_ptr<char[]> bigger(new (std::nothrow) char[static_cast<std::size_t>(size)]);
    if (!bigger) {
        m_text.reset();
        return false;
    }
    if (m_text)
        std::memcpy(bigger.get(), m_text.get(), static_cast<std::size_t>(m_size));
    else
        bigger[0] = '\0';
    m_text = std::move(bigger);
    m_size = static_cast<zelInt32>(size);
    return true;
}

// Makes index a valid position. With pad, the gap is blanked and the length extended: length 3 and
// index 6 put blanks at 3 to 5, set the length to 7 and the terminator at 7. The character at
// index itself is not written here. Without pad only the room is made. The upper bound on index
// keeps index + 2 from overflowing.
void zelSFString::grow(zelInt32 index, bool pad) {
    if (index < 0 || index > std::numeric_limits<zelInt32>::max() - 2)
        return;
    // Room for the character at index and a terminator after it.
    if (!reserve(index + 2)) {
        m_length = 0;
        return;
    }
    if (!pad)
        return;
    for (zelInt32 i = m_length; i < index; ++i)
        m_text[i] = ' ';
    if (index >= m_length) {
        m_length = index + 1;
        m_text[index + 1] = '\0';
    }
}

// Inserts n copies of character before position. In "abcd", position 1 and n 2 move the
// three-character tail to 3 and give length 6. With "abc", position 5 and n 2, positions 3 and 4
// become blanks, there is no tail, and the length is 7. The sum is taken in 64 bits so that it can
// be tested before it is narrowed.
void zelSFString::insertFill(zelInt32 position, char character, zelInt32 n) {
    if (position < 0 || n < 0)
        return;
    const zelInt64 newLength = static_cast<zelInt64>(n) + std::max(m_length, position);
    if (newLength >= std::numeric_limits<zelInt32>::max() ||
        !reserve(static_cast<zelInt32>(newLength) + 1)) {
        m_length = 0;
        return;
    }
    // A position past the end leaves no unwritten gap: blanks fill it.
    for (zelInt32 i = m_length; i < position; ++i)
        m_text[i] = ' ';
    const zelInt32 tail = std::max(m_length - position, 0);
    // The old and new places of the tail can overlap, which memmove allows and memcpy does not.
    std::memmove(m_text.get() + position + n, m_text.get() + position,
                 static_cast<std::size_t>(tail));
    std::memset(m_text.get() + position, character, static_cast<std::size_t>(n));
    m_length = static_cast<zelInt32>(newLength);
    m_text[m_length] = '\0';
}

// Sets the text without marking or signalling, for constructors and zelSFUrl::storeValue. Unlike
// store, it reuses the present block when that is large enough. Null frees the block; text that is
// too long leaves the old text in place.
void zelSFString::setText(const char* text) {
    if (!text) {
        m_text.reset();
        m_length = m_size = 0;
        return;
    }
    const std::size_t length = std::strlen(text);
    if (length >= static_cast<std::size_t>(std::numeric_limits<zelInt32>::max() - 2))
        return;
    const std::string copy(text, length); // the text may be this field's own
    if (!reserve(static_cast<zelInt32>(length) + 1)) {
        m_length = 0;
        return;
    }
    std::memcpy(m_text.get(), copy.c_str(), length + 1);
    m_length = static_cast<zelInt32>(length);
}

zelSFUrl::zelSFUrl() : zelField(kTypeCode) {}

zelSFUrl::zelSFUrl(const char* url) : zelField(kTypeCode), m_url(url) {}

void zelSFUrl::assign(const zelField* other) {
    if (!other || other->getTypeCode() != kTypeCode)
        return;
    const auto* url = static_cast<const zelSFUrl*>(other);
    m_objectId = url->m_objectId;
    // The inner string runs its own event sequence here, before this field signals; the object ID
    // is already the new one by then.
    m_url.setValue(url->m_url.getText());
    signalChange(eventSequence);
}

void zelSFUrl::setObjectId(zelInt32 id) {
    m_objectId = id;
    signalChange(eventSequence);
}

void zelSFUrl::setObjectIdNoRoute(zelInt32 id) {
    m_objectId = id;
    signalChange(parentNotification);
}

// Still marks the field and propagates; the step left out is notifyParent.
void zelSFUrl::setObjectIdSilently(zelInt32 id) {
    m_objectId = id;
    signalChange(markChanged | propagate);
}

void zelSFUrl::setUrl(const char* text) {
    m_url.setValue(text);
    signalChange(parentNotification);
}

// setUrl has already signalled with parentNotification, so only the propagate step is added.
void zelSFUrl::setUrlAndPropagate(const char* text) {
    setUrl(text);
    signalChange(propagate);
}

void zelSFUrl::storeValue(zelInt32 id, const char* text) {
    m_objectId = id;
    m_url.setText(text);
}

zelSFBuffer::zelSFBuffer() : zelField(kTypeCode) {}

void zelSFBuffer::assign(const zelField* other) {
    if (!other || other->getTypeCode() != kTypeCode || other == this)
        return;
    const auto* buffer = static_cast<const zelSFBuffer*>(other);
    setDataCopy(buffer->m_data.get(), buffer->m_size);
}

// Takes ownership of block, which must come from new[] as the one in setDataCopy does. A null
// block gives size 0, and a negative size is stored as 0.
void zelSFBuffer::setData(zelUInt8* block, zelInt32 size) {
    // Handing back the block already held changes only the size; resetting to the same pointer
    // would free the memory still in use.
    if (block != m_data.get())
        m_data.reset(block);
    m_size = block ? std::max(size, 0) : 0;
    signalChange(eventSequence);
}

// The caller keeps its bytes. Null bytes, a size of 0 or less, or a failed allocation leave the
// buffer empty, and the change is signalled all the same.
void zelSFBuffer::setDataCopy(const void* bytes, zelInt32 size) {
    zelUInt8* copy = nullptr;
    if (bytes && size > 0) {
        copy = new (std::nothrow) zelUInt8[static_cast<std::size_t>(size)];
        if (copy)
            std::memcpy(copy, bytes, static_cast<std::size_t>(size));
    }
    setData(copy, copy ? size : 0);
}

zelSFCommandBuffer::zelSFCommandBuffer() : zelField(kTypeCode) {}

zelSFCommandBuffer::zelSFCommandBuffer(zelRef<zelCommandFrame> frame)
    : zelField(kTypeCode), m_frame(std::move(frame)) {}

zelSFCommandBuffer::~zelSFCommandBuffer() = default;

void zelSFCommandBuffer::replace(zelRef<zelCommandFrame> frame) {
    // The old frame goes last: a frame running now keeps itself alive until it ends.
    const zelRef<zelCommandFrame> old = std::exchange(m_frame, std::move(frame));
}

// The frame is shared, not copied: afterwards both fields refer to the same one. Assigning the
// frame already held replaces nothing but still signals.
void zelSFCommandBuffer::assign(const zelField* other) {
    if (!other || other->getTypeCode() != kTypeCode)
        return;
    const zelRef<zelCommandFrame>& frame = static_cast<const zelSFCommandBuffer*>(other)->m_frame;
    if (frame != m_frame)
        replace(frame);
    signalChange(eventSequence);
}

void zelSFCommandBuffer::setFrame(zelRef<zelCommandFrame> frame) {
    if (frame != m_frame)
        replace(std::move(frame));
    signalChange(eventSequence);
}

zelSFImage::zelSFImage() : zelField(kTypeCode) {}

// The number of bytes assign copies for the stored dimensions: 640 by 480 with 3 components gives
// 921600. Zero means there is nothing to copy, either because a dimension is not positive or
// because the result is above 2 to the power 40.
std::size_t zelSFImage::getByteCount() const {
    if (m_width <= 0 || m_height <= 0 || m_components <= 0)
        return 0;
    const zelUInt64 bytes = static_cast<zelUInt64>(m_width) * static_cast<zelUInt64>(m_height) *
                            static_cast<zelUInt64>(m_components);
    return bytes > (zelUInt64(1) << 40) ? 0 : static_cast<std::size_t>(bytes);
}

void zelSFImage::storeSize(zelInt32 width, zelInt32 height, zelInt32 components) {
    m_width = width;
    m_height = height;
    m_components = components;
}

// Copies the pixels into a block of its own. If the other image has none, or the allocation fails,
// the dimensions are still taken and m_pixels is null, so the dimensions alone do not show that
// pixels exist.
void zelSFImage::assign(const zelField* other) {
    if (!other || other->getTypeCode() != kTypeCode || other == this)
        return;
    const auto* image = static_cast<const zelSFImage*>(other);
    storeSize(image->m_width, image->m_height, image->m_components);
    const std::size_t bytes = getByteCount();
    zelUInt8* copy = nullptr;
    if (image->m_pixels && bytes > 0) {
        copy = new (std::nothrow) zelUInt8[bytes];
        if (copy)
            std::memcpy(copy, image->m_pixels.get(), bytes);
    }
    m_pixels.reset(copy);
    signalChange(eventSequence);
}

// Takes ownership of pixels, which must come from new[] and hold at least getByteCount bytes,
// since assign on another image reads that many. Passing the block already held keeps it and
// changes only the dimensions.
void zelSFImage::setValue(zelInt32 width, zelInt32 height, zelInt32 components, zelUInt8* pixels) {
    storeSize(width, height, components);
    if (pixels != m_pixels.get())
        m_pixels.reset(pixels);
    signalChange(eventSequence);
}

void zelSFImage::setValue(zelInt32 width, zelInt32 height, zelInt32 components,
                          std::unique_ptr<zelUInt8[]> pixels) {
    storeSize(width, height, components);
    m_pixels = std::move(pixels);
    signalChange(eventSequence);
}

// The dimensions stay as they are, so the new block has to fit them.
void zelSFImage::setPixels(zelUInt8* pixels) {
    if (pixels != m_pixels.get())
        m_pixels.reset(pixels);
    signalChange(eventSequence);
}

void zelSFImage::setPixelsNoRoute(zelUInt8* pixels) {
    if (pixels != m_pixels.get())
        m_pixels.reset(pixels);
    signalChange(parentNotification);
}

zelSFScript::zelSFScript() : zelField(kTypeCode) {}

// Takes no value from the other script. A matching type only leads to notifying the parent and
// propagating, without the markChanged step.
void zelSFScript::assign(const zelField* other) {
    if (!other || other->getTypeCode() != kTypeCode)
        return;
    signalChange(notifyParent | propagate);
}
