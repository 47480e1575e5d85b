/*
 * Keeps each text in one block, a counted header followed by the characters, and lets copies share
 * that block until one of them is written to. m_chars points at the characters, so headerOf()
 * steps back to reach the count, length and capacity. Writers work in place only in an unshared
 * block with enough room; otherwise they fill a fresh one from allocate() and then release() the
 * old one. Texts up to 512 characters live in pool blocks, longer ones on the heap. Code that
 * fills the characters directly calls getBuffer() first and releaseBuffer() after.
 */
#include "runtime/zelString.h"

#include "runtime/zelStringPool.h"
#include "runtime/zelTypes.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace {

// Every buffer starts with this header; its characters follow immediately.
struct BufferHeader {
    zelInt32 refs; // negative only for the shared empty buffer, which is never counted
    zelInt32 length;
    // Characters that fit, without the terminator, for which each block has one byte more.
    zelInt32 capacity;
};
static_assert(sizeof(BufferHeader) == 12);

struct EmptyBuffer {
    BufferHeader header;
    char text[4];
};
// headerOf() subtracts the header's size from any text pointer, so the empty buffer's text must
// sit at the same distance.
static_assert(offsetof(EmptyBuffer, text) == sizeof(BufferHeader));

// Constant-initialised, so strings built by other static objects find it ready.
EmptyBuffer g_emptyBuffer = {{-1, 0, 0}, {0, 0, 0, 0}};

constexpr int poolCapacities[] = {64, 128, 256, 512};
constexpr int poolCount = sizeof(poolCapacities) / sizeof(poolCapacities[0]);
// The margin of 64 keeps length, header and terminator together (13 bytes more than the text)
// within 32 bits.
constexpr std::int64_t maxLength = INT32_MAX - 64;

char* emptyChars() {
    return g_emptyBuffer.text;
}

// Valid only for pointers that came from allocate() or emptyChars(), which have a header in front
// of them.
BufferHeader* headerOf(const char* chars) {
    return reinterpret_cast<BufferHeader*>(const_cast<char*>(chars) - sizeof(BufferHeader));
}

// Ends the process for a failed allocation as well as for a text over maxLength, so callers of
// allocate() need no null check.
[[noreturn]] void outOfMemory() {
    std::fputs("zelString: out of memory\n", stderr);
    std::abort();
}

struct StringPools {
    // In the order of poolCapacities, since poolIndexFor() gives an index into both. The first
    // pool's blocks take 12 + 64 + 1 = 77 bytes.
    zelStringPool pools[poolCount] = {zelStringPool(sizeof(BufferHeader) + 64 + 1),
                                      zelStringPool(sizeof(BufferHeader) + 128 + 1),
                                      zelStringPool(sizeof(BufferHeader) + 256 + 1),
                                      zelStringPool(sizeof(BufferHeader) + 512 + 1)};
};

StringPools& stringPools();

void releasePoolsAtExit() {
    for (auto& pool : stringPools().pools)
        pool.releaseAtExit();
}

// Created on first use and never destroyed: a static string destroyed late in
// exit still returns its block to a live pool, and the pool frees its chunks
// once the last block is home.
StringPools& stringPools() {
    static StringPools* const pools = [] {
        auto* created = new StringPools;
        std::atexit(releasePoolsAtExit);
        return created;
    }();
    return *pools;
}

// Capacity alone tells where a block came from: heap blocks are made only for more than 512
// characters, so they never match a pool's capacity.
int poolIndexFor(int capacity) {
    for (int i = 0; i < poolCount; ++i) {
        if (capacity == poolCapacities[i])
            return i;
    }
    return -1;
}

// A buffer for n characters with count 1, length n and its terminator; n = 0 gives the empty
// buffer.
char* allocate(std::int64_t n) {
    if (n <= 0)
        return emptyChars();
    if (n > maxLength)
        outOfMemory();
    // Rounded up to the first pool that fits: 100 characters get a capacity of 128. 600 fit no
    // pool and get a heap block of exactly 600.
    int capacity = static_cast<int>(n);
    for (const int poolCapacity : poolCapacities) {
        if (n <= poolCapacity) {
            capacity = poolCapacity;
            break;
        }
    }
    const int pool = poolIndexFor(capacity);
    void* const memory =
        pool >= 0
            ? stringPools().pools[pool].take()
            : ::operator new(sizeof(BufferHeader) + static_cast<std::size_t>(n) + 1, std::nothrow);
    if (!memory)
        outOfMemory();
    auto* const header = new (memory) BufferHeader{1, static_cast<zelInt32>(n), capacity};
    char* const chars = reinterpret_cast<char*>(header + 1);
    // Only the terminator is written; the n characters before it are for the caller to fill,
    // though the header already counts them.
    chars[n] = 0;
    return chars;
}

void freeBuffer(char* chars) {
    BufferHeader* const header = headerOf(chars);
    const int pool = poolIndexFor(header->capacity);
    if (pool >= 0)
        stringPools().pools[pool].give(header);
    else
        ::operator delete(header);
}

std::int64_t lengthOf(const char* text) {
    return text ? static_cast<std::int64_t>(std::strlen(text)) : 0;
}

bool inSet(char c, const char* set, std::size_t setLength) {
    // A null set comes with length 0 and matches nothing, without memchr seeing the pointer.
    return setLength != 0 && std::memchr(set, static_cast<unsigned char>(c), setLength) != nullptr;
}

// Compares integers, because ordering pointers into unrelated arrays has no defined result.
bool pointsInto(const char* text, const char* begin, std::size_t size) {
    const auto address = reinterpret_cast<std::uintptr_t>(text);
    const auto first = reinterpret_cast<std::uintptr_t>(begin);
    return address >= first && address <= first + size;
}

} // namespace

zelString::zelString() noexcept : m_chars(emptyChars()) {}

// m_chars needs the empty buffer before assign(), which reads the header behind it. The length is
// checked while still 64 bits wide, before the cast to int could cut it.
zelString::zelString(const char* text) : m_chars(emptyChars()) {
    const std::int64_t length = lengthOf(text);
    if (length > maxLength)
        outOfMemory();
    assign(text, static_cast<int>(length));
}

zelString::zelString(const char* text, int length) : m_chars(emptyChars()) {
    if (text && length > 0)
        assign(text, length);
}

// Shares the buffer and counts one more holder. The count is a plain integer, so strings sharing a
// buffer need outside locking when threads copy, change or destroy them at the same time.
zelString::zelString(const zelString& other) noexcept : m_chars(other.m_chars) {
    BufferHeader* const header = headerOf(m_chars);
    if (header->refs >= 0)
        ++header->refs;
}

zelString::zelString(zelString&& other) noexcept : m_chars(other.m_chars) {
    other.m_chars = emptyChars();
}

zelString::~zelString() {
    release();
}

// Drops this string's hold, frees the block with the last one, and leaves the string empty and
// usable. The negative count of the empty buffer is left alone.
void zelString::release() noexcept {
    BufferHeader* const header = headerOf(m_chars);
    if (header->refs >= 0 && --header->refs <= 0)
        freeBuffer(m_chars);
    m_chars = emptyChars();
}

zelString& zelString::operator=(const zelString& other) {
    // Covers self-assignment and two strings that already share a buffer; releasing first could
    // free the very text to be taken.
    if (m_chars == other.m_chars)
        return *this;
    if (other.getLength() == 0) {
        BufferHeader* const header = headerOf(m_chars);
        // A sole holder keeps its room for the next text; a shared buffer is let go, as clearing
        // it would empty the other strings too.
        if (header->refs == 1) {
            header->length = 0;
            m_chars[0] = 0;
        } else {
            release();
        }
        return *this;
    }
    release();
    m_chars = other.m_chars;
    // No test for the uncounted empty buffer is needed: its length is 0, and that case has
    // returned above.
    ++headerOf(m_chars)->refs;
    return *this;
}

zelString& zelString::operator=(zelString&& other) noexcept {
    if (other.getLength() == 0)
        return *this = static_cast<const zelString&>(other); // keeps an unshared buffer
    if (this != &other) {
        release();
        m_chars = other.m_chars;
        other.m_chars = emptyChars();
    }
    return *this;
}

zelString& zelString::operator=(const char* text) {
    const std::int64_t length = lengthOf(text);
    if (length > maxLength)
        outOfMemory();
    assign(text, static_cast<int>(length));
    return *this;
}

// Expects a length of 0 or more and, above 0, a text that is not null. A shared buffer is never
// written, only replaced.
void zelString::assign(const char* text, int length) {
    BufferHeader* const header = headerOf(m_chars);
    if (header->refs > 1 || header->capacity < length) {
        char* const fresh = allocate(length);
        if (length > 0)
            std::memcpy(fresh, text, static_cast<std::size_t>(length));
        release(); // after the copy: the text may live in the old buffer
        m_chars = fresh;
        return;
    }
    // The empty buffer has capacity 0, so any longer text took the branch above.
    if (header->refs < 0)
        return; // empty buffer and nothing to write
    // memmove, because the text may be a part of this string that overlaps its destination.
    if (length > 0)
        std::memmove(m_chars, text, static_cast<std::size_t>(length));
    header->length = length;
    m_chars[length] = 0;
}

void zelString::append(const char* text, long long count) {
    if (count <= 0)
        return;
    BufferHeader* const header = headerOf(m_chars);
    const int length = header->length;
    // Subtracting from the capacity avoids a sum that could overflow. With 60 of 64 characters
    // used, 10 more do not fit, and allocate(70) gives a capacity of 128. Beyond 512 the block
    // fits exactly, so the next append copies again.
    if (header->refs == 1 && header->capacity - length >= count) {
        std::memmove(m_chars + length, text, static_cast<std::size_t>(count));
        header->length = static_cast<zelInt32>(length + count);
        m_chars[header->length] = 0;
        return;
    }
    char* const fresh = allocate(length + count);
    std::memcpy(fresh, m_chars, static_cast<std::size_t>(length));
    std::memcpy(fresh + length, text, static_cast<std::size_t>(count));
    // Released only now, since the text may lie in the old buffer, as when a string is appended to
    // itself.
    release();
    m_chars = fresh;
}

zelString& zelString::operator+=(const char* text) {
    append(text, lengthOf(text));
    return *this;
}

zelString& zelString::operator+=(char character) {
    append(&character, 1);
    return *this;
}

zelString& zelString::operator+=(const zelString& other) {
    append(other.m_chars, other.getLength());
    return *this;
}

namespace {

zelString concatenate(const char* left, std::int64_t leftLength, const char* right,
                      std::int64_t rightLength) {
    // Added in 64 bits, so two long texts cannot overflow before the limit is checked.
    const std::int64_t length = leftLength + rightLength;
    if (length > maxLength)
        outOfMemory();
    zelString result;
    char* const buffer = result.getBuffer(static_cast<int>(length));
    if (leftLength > 0)
        std::memcpy(buffer, left, static_cast<std::size_t>(leftLength));
    if (rightLength > 0)
        std::memcpy(buffer + leftLength, right, static_cast<std::size_t>(rightLength));
    // The length is passed rather than measured, so zero characters inside either text survive.
    result.releaseBuffer(static_cast<int>(length));
    return result;
}

} // namespace

zelString operator+(const zelString& left, const zelString& right) {
    return concatenate(left.m_chars, left.getLength(), right.m_chars, right.getLength());
}

zelString operator+(const zelString& left, const char* right) {
    return concatenate(left.m_chars, left.getLength(), right, lengthOf(right));
}

zelString operator+(const char* left, const zelString& right) {
    return concatenate(left, lengthOf(left), right.m_chars, right.getLength());
}

int zelString::getLength() const {
    return headerOf(m_chars)->length;
}

bool zelString::isEmpty() const {
    return getLength() == 0;
}

int zelString::getCapacity() const {
    return headerOf(m_chars)->capacity;
}

// Gives up the buffer and its room, whereas assigning an empty string keeps an unshared one.
void zelString::empty() {
    release();
}

void zelString::makeUnique() {
    BufferHeader* const header = headerOf(m_chars);
    // Also true for the empty buffer with its count of -1, which callers must not write to.
    if (header->refs <= 1)
        return;
    const int length = header->length;
    char* const fresh = allocate(length);
    std::memcpy(fresh, m_chars, static_cast<std::size_t>(length));
    release();
    m_chars = fresh;
}

// Returns an unshared buffer, or the empty one, with room for the larger of the request and the
// present text, which is kept. The length stays as it was until releaseBuffer() sets it.
char* zelString::getBuffer(int minimumCapacity) {
    BufferHeader* const header = headerOf(m_chars);
    const int length = header->length;
    const int needed = minimumCapacity > length ? minimumCapacity : length;
    if (header->refs > 1 || header->capacity < needed) {
        char* const fresh = allocate(needed);
        if (needed > 0) {
            std::memcpy(fresh, m_chars, static_cast<std::size_t>(length));
            // allocate() recorded the requested size as the length; only the old text is there
            // yet. With nothing needed, fresh is the shared empty buffer, which must stay
            // untouched.
            headerOf(fresh)->length = length;
            fresh[length] = 0;
        }
        release();
        m_chars = fresh;
    }
    return m_chars;
}

void zelString::releaseBuffer(int length) {
    makeUnique();
    BufferHeader* const header = headerOf(m_chars);
    if (header->refs < 0)
        return;
    const int capacity = header->capacity;
    // A negative length means up to the first zero character, looking no further than the
    // capacity.
    if (length < 0)
        length = static_cast<int>(strnlen(m_chars, static_cast<std::size_t>(capacity)));
    if (length > capacity)
        length = capacity;
    header->length = length;
    m_chars[length] = 0;
}

void zelString::makeLower() {
    const int length = getLength();
    if (length == 0)
        return;
    makeUnique();
    // tolower() is defined only for unsigned char values and EOF, so a negative char has to be
    // converted first.
    for (int i = 0; i < length; ++i)
        m_chars[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(m_chars[i])));
}

zelString zelString::mid(int first) const {
    return mid(first, getLength());
}

zelString zelString::mid(int first, int count) const {
    const int length = getLength();
    if (first < 0)
        first = 0;
    if (count < 0)
        count = 0;
    // Cut to what is left: from 5 characters, mid(3, 10) takes 2. Comparing with length - first
    // avoids the sum first + count, which could overflow.
    int taken = count;
    if (first > length)
        taken = 0;
    else if (count > length - first)
        taken = length - first;
    // The whole text is returned as a copy that shares the buffer.
    if (first == 0 && taken == length)
        return *this;
    if (taken == 0)
        return zelString();
    return zelString(m_chars + first, taken);
}

zelString zelString::left(int count) const {
    const int length = getLength();
    if (count >= length)
        return *this;
    return count > 0 ? zelString(m_chars, count) : zelString();
}

zelString zelString::right(int count) const {
    const int length = getLength();
    if (count >= length)
        return *this;
    // right(2) of 5 characters starts at index 3.
    return count > 0 ? zelString(m_chars + length - count, count) : zelString();
}

zelString zelString::spanIncluding(const char* set) const {
    const std::size_t setLength = set ? std::strlen(set) : 0;
    const int length = getLength();
    int count = 0;
    while (count < length && inSet(m_chars[count], set, setLength))
        ++count;
    // When every character matches, left() hands back the string itself, sharing its buffer.
    return left(count);
}

// Stops at the first character found in the set; an empty or null set therefore gives the whole
// string.
zelString zelString::spanExcluding(const char* set) const {
    const std::size_t setLength = set ? std::strlen(set) : 0;
    const int length = getLength();
    int count = 0;
    while (count < length && !inSet(m_chars[count], set, setLength))
        ++count;
    return left(count);
}

int zelString::find(const char* text) const {
    return find(text, 0);
}

int zelString::find(const char* text, int start) const {
    const int length = getLength();
    // A start equal to the length is allowed: an empty or null text is found there, any other is
    // not.
    if (start > length)
        return -1;
    if (start < 0)
        start = 0;
    const std::string_view content(m_chars, static_cast<std::size_t>(length));
    const std::size_t found = content.find(text ? text : "", static_cast<std::size_t>(start));
    return found == std::string_view::npos ? -1 : static_cast<int>(found);
}

int zelString::reverseFind(char character) const {
    const std::string_view content(m_chars, static_cast<std::size_t>(getLength()));
    const std::size_t found = content.rfind(character);
    return found == std::string_view::npos ? -1 : static_cast<int>(found);
}

// Counts the matches first, so that the final size is known before anything moves, then writes the
// result in a second pass. Returns the number replaced. A null or empty oldText changes nothing; a
// null newText removes the matches.
int zelString::replace(const char* oldText, const char* newText) {
    if (!oldText || !*oldText)
        return 0;
    BufferHeader* header = headerOf(m_chars);
    const int length = header->length;
    const std::string_view content(m_chars, static_cast<std::size_t>(length));

    // Texts taken from this string's own buffer would be overwritten while we substitute.
    std::string oldCopy, newCopy;
    const std::size_t bufferSize = static_cast<std::size_t>(header->capacity) + 1;
    if (pointsInto(oldText, m_chars, bufferSize))
        oldText = (oldCopy = oldText).c_str();
    if (newText && pointsInto(newText, m_chars, bufferSize))
        newText = (newCopy = newText).c_str();
    const std::string_view oldView(oldText);
    const std::string_view newView(newText ? newText : "");

    std::int64_t count = 0;
    // Matches do not overlap, as the search goes on behind each one: "aa" occurs once in "aaa".
    for (std::size_t at = content.find(oldView); at != std::string_view::npos;
         at = content.find(oldView, at + oldView.size()))
        ++count;
    if (count == 0)
        return 0;

    // Signed, since the text may shrink. Two matches of 3 characters replaced by 5 turn a length
    // of 10 into 10 + 2 * 2 = 14.
    const std::int64_t newLength = length + count * (static_cast<std::int64_t>(newView.size()) -
                                                     static_cast<std::int64_t>(oldView.size()));
    if (newLength > maxLength)
        outOfMemory();

    const bool inPlace = header->refs == 1 && header->capacity >= newLength;
    char* const target = inPlace ? m_chars : allocate(newLength);
    const char* source = m_chars;
    if (inPlace && newLength > length) {
        // Move the text to the end of the room first; the writer then never overtakes the reader.
        const std::size_t shift = static_cast<std::size_t>(newLength - length);
        // In that example the text moves up by 4; each replacement uses 2 of the gap, which is
        // closed after the last one.
        std::memmove(m_chars + shift, m_chars, static_cast<std::size_t>(length));
        source = m_chars + shift;
    }
    const std::string_view from(source, static_cast<std::size_t>(length));
    char* out = target;
    std::size_t read = 0;
    for (std::size_t at = from.find(oldView); at != std::string_view::npos;
         at = from.find(oldView, read)) {
        // Source and target can overlap when working in place, hence memmove; the new text was
        // copied out of the buffer if it lay there, so memcpy will do for it.
        std::memmove(out, source + read, at - read);
        out += at - read;
        std::memcpy(out, newView.data(), newView.size());
        out += newView.size();
        read = at + oldView.size();
    }
    std::memmove(out, source + read, static_cast<std::size_t>(length) - read);

    if (inPlace) {
        header->length = static_cast<zelInt32>(newLength);
        m_chars[newLength] = 0;
    } else {
        // The old buffer is read up to the last memmove and can go only after it.
        release();
        m_chars = target;
    }
    return static_cast<int>(count);
}

void zelString::format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    formatV(format, arguments);
    va_end(arguments);
}

void zelString::formatV(const char* format, va_list arguments) {
    int length = -1;
    if (format) {
        va_list measuring;
        // Measuring uses up a va_list, so it runs on a copy and the original is left for the real
        // output.
        va_copy(measuring, arguments);
        length = std::vsnprintf(nullptr, 0, format, measuring);
        va_end(measuring);
    }
    // A null format, a formatting error and an empty result all leave the string empty.
    if (length <= 0) {
        assign(nullptr, 0);
        return;
    }
    // A fresh buffer: the arguments may point into this string's own characters.
    zelString result;
    char* const buffer = result.getBuffer(length);
    // The size includes the terminator, for which every block has its extra byte.
    std::vsnprintf(buffer, static_cast<std::size_t>(length) + 1, format, arguments);
    // Measured again, so the text ends at the first zero character, such as one written by "%c".
    result.releaseBuffer(-1);
    *this = std::move(result);
}

// Lengths are compared first and then the bytes, so zero characters within the text count too.
bool operator==(const zelString& left, const zelString& right) {
    const int length = left.getLength();
    return length == right.getLength() &&
           std::memcmp(left.getText(), right.getText(), static_cast<std::size_t>(length)) == 0;
}

// A null text equals an empty string. A string with a zero character inside equals no C text,
// because strlen() stops there and the lengths or bytes differ.
bool operator==(const zelString& left, const char* right) {
    const std::size_t length = right ? std::strlen(right) : 0;
    return static_cast<std::size_t>(left.getLength()) == length &&
           (length == 0 || std::memcmp(left.getText(), right, length) == 0);
}
