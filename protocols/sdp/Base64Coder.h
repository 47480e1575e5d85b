#pragma once

#include "runtime/zelTypes.h"

#include <vector>

// Base64 (RFC 2045 alphabet) both ways, for a=mpeg4-iod and data: URLs. A
// coder holds one byte side and one text side; encode fills the text from
// bytes, decode the bytes from text. Used by one thread at a time.
class Base64Coder {
public:
    Base64Coder();
    virtual ~Base64Coder();

    // A terminated text's characters as bytes (nothing for null).
    virtual void encode(const char* text);
    virtual void encode(const zelUInt8* bytes, zelUInt32 length);
    // Line breaks, tabs and blanks are skipped; characters outside the
    // alphabet count as unspecified bits of their group.
    virtual void decode(const char* text);
    virtual void decode(const char* text, zelUInt32 length);

    // getDecodedLength() bytes.
    virtual const zelUInt8* getDecoded() const;
    // Always terminated.
    virtual const char* getEncoded() const;
    zelUInt32 getDecodedLength() const { return m_decodedLength; }
    zelUInt32 getEncodedLength() const { return m_encodedLength; }

    // Makes room for n bytes or characters (in steps of 4096), zeroed, and
    // empties that side.
    virtual void reserveEncoded(zelUInt32 n);
    virtual void reserveDecoded(zelUInt32 n);
    // Keeps the characters that isSkipped does not skip.
    virtual void setEncoded(const char* text, zelUInt32 length);
    virtual void setDecoded(const zelUInt8* bytes, zelUInt32 length);

protected:
    // Up to 3 bytes into 4 characters.
    virtual void encodeGroup(const zelUInt8 group[3], char out[4]) const;
    // 4 six-bit values into 3 bytes.
    virtual void decodeGroup(const zelUInt8 values[4], zelUInt8 out[3]) const;
    virtual void splitGroup(const zelUInt8 bytes[3], zelUInt8 values[4]) const;
    virtual void joinGroup(const zelUInt8 values[4], zelUInt8 out[3]) const;
    // Characters 7 to 13 and the blank.
    virtual bool isSkipped(char c) const;

private:
    std::vector<zelUInt8> m_decoded;
    std::vector<char> m_encoded;
    zelUInt32 m_decodedLength = 0;
    zelUInt32 m_encodedLength = 0;
};
