#pragma once

#include <cstdarg>

// The engine's 8-bit character string: one pointer to a reference-counted,
// copy-on-write buffer. Buffers of up to 512 characters come from four
// process-wide fixed-block pools (64, 128, 256, 512); longer ones from the heap.
// Reference counts are plain integers: a string value, and every copy sharing
// its buffer, belongs to one thread at a time. Positions and counts are
// zero-based character indexes; a null C text counts as empty.
class zelString {
public:
    zelString() noexcept;
    zelString(const char* text);
    // The first `length` characters of text (zero characters included).
    zelString(const char* text, int length);
    zelString(const zelString& other) noexcept;
    zelString(zelString&& other) noexcept;
    ~zelString();

    zelString& operator=(const zelString& other);
    zelString& operator=(zelString&& other) noexcept;
    zelString& operator=(const char* text);

    zelString& operator+=(const char* text);
    zelString& operator+=(char character);
    zelString& operator+=(const zelString& other);

    friend zelString operator+(const zelString& left, const zelString& right);
    friend zelString operator+(const zelString& left, const char* right);
    friend zelString operator+(const char* left, const zelString& right);

    int getLength() const;
    bool isEmpty() const;
    // Characters that fit without a new buffer: 0, 64, 128, 256, 512 or the heap block's size.
    int getCapacity() const;
    // Always terminated; valid until the string is next changed or destroyed.
    const char* getText() const { return m_chars; }

    // Drops the buffer; the string becomes empty.
    void empty();
    // Makes the buffer unshared with room for max(minimumCapacity, length)
    // characters, content kept; returns the getCapacity() writable characters.
    char* getBuffer(int minimumCapacity);
    // Sets the length after writing through getBuffer; -1 counts up to the first zero character.
    void releaseBuffer(int length = -1);

    void makeLower();

    zelString mid(int first) const;
    zelString mid(int first, int count) const;
    zelString left(int count) const;
    zelString right(int count) const;
    zelString spanIncluding(const char* set) const;
    zelString spanExcluding(const char* set) const;

    // Index of the first occurrence at or after start, -1 when there is none
    // (also for a start past the length).
    int find(const char* text) const;
    int find(const char* text, int start) const;
    int reverseFind(char character) const;

    // Replaces every occurrence, left to right without overlap; the inserted
    // text is not searched again. A null replacement deletes. Returns the count.
    int replace(const char* oldText, const char* newText);

    // Replaces the content with the printf-style formatting of the arguments.
    void format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void formatV(const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));

private:
    void release() noexcept;
    void makeUnique();
    void assign(const char* text, int length);
    void append(const char* text, long long length);

    char* m_chars;
};

bool operator==(const zelString& left, const zelString& right);
bool operator==(const zelString& left, const char* right);
inline bool operator==(const char* left, const zelString& right) {
    return right == left;
}
inline bool operator!=(const zelString& left, const zelString& right) {
    return !(left == right);
}
inline bool operator!=(const zelString& left, const char* right) {
    return !(left == right);
}
inline bool operator!=(const char* left, const zelString& right) {
    return !(right == left);
}
