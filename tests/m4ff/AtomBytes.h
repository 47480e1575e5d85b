#pragma once

// Builders of MP4 atom and descriptor bytes for the tests, and a reader of atom trees.

#include "m4ff/zelM4FFAtom.h"
#include "m4ff/zelM4FFBufferInputStream.h"
#include "m4ff/zelM4FFFile.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace m4fftest {

using bytes = std::vector<zelUInt8>;

struct builder {
    bytes out;
    builder& u8(zelUInt32 v) {
        out.push_back(static_cast<zelUInt8>(v));
        return *this;
    }
    builder& u16(zelUInt32 v) { return u8(v >> 8).u8(v); }
    builder& u24(zelUInt32 v) { return u8(v >> 16).u16(v); }
    builder& u32(zelUInt32 v) { return u16(v >> 16).u16(v); }
    builder& u64(zelUInt64 v) {
        return u32(static_cast<zelUInt32>(v >> 32)).u32(static_cast<zelUInt32>(v));
    }
    builder& code(const char* c) {
        for (int i = 0; i < 4; ++i)
            u8(static_cast<zelUInt8>(c[i]));
        return *this;
    }
    builder& text(const std::string& s) {
        out.insert(out.end(), s.begin(), s.end());
        return *this;
    }
    builder& raw(const bytes& b) {
        out.insert(out.end(), b.begin(), b.end());
        return *this;
    }
    builder& zeros(std::size_t n) {
        out.insert(out.end(), n, 0);
        return *this;
    }
    operator bytes() const { return out; }
};

inline bytes concat(std::initializer_list<bytes> parts) {
    bytes all;
    for (const bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline bytes atom(const char* type, const bytes& body) {
    return builder().u32(static_cast<zelUInt32>(8 + body.size())).code(type).raw(body);
}

inline bytes fullAtom(const char* type, zelUInt8 version, zelUInt32 flags, const bytes& body) {
    return atom(type, builder().u8(version).u24(flags).raw(body));
}

// A descriptor or command with a one-byte size field (payloads below 128 bytes).
inline bytes descriptor(zelUInt8 tag, const bytes& payload) {
    return builder().u8(tag).u8(static_cast<zelUInt32>(payload.size())).raw(payload);
}

// Every atom of a byte block read as top-level atoms; error holds the first failure.
struct tree {
    zelM4FFAtom::atomList atoms;
    std::string error;
    bool ok = true;
};

inline tree readTree(const bytes& data) {
    tree result;
    zelM4FFBufferInputStream stream(data.data(), data.size());
    zelM4FFReadContext context;
    context.stream = &stream;
    while (!stream.isEof()) {
        bool ok = false;
        auto atom = readAtom(context, 0, data.size() - context.position, ok);
        if (!ok) {
            result.ok = false;
            break;
        }
        result.atoms.push_back(std::move(atom));
    }
    result.error = context.error;
    return result;
}

// The bytes a file's bit writer has completed so far.
inline bytes written(zelM4FFFile& file) {
    const zelM4FFBitArray& array = file.getBitWriter().getBitArray();
    return bytes(array.buffer.begin(), array.buffer.begin() + array.bitCount / 8);
}

// Reads the atoms of data and writes them again through a new file's bit writer.
inline bytes rewrite(const bytes& data, std::string* error = nullptr) {
    tree read = readTree(data);
    if (error)
        *error = read.error;
    if (!read.ok)
        return {};
    bool ok = false;
    zelM4FFFile file("rewrite.mp4", zelM4FFFile::createNew, ok);
    for (const auto& atom : read.atoms) {
        atom->bindToFile(&file);
        atom->computeSize();
        atom->write();
    }
    return written(file);
}

} // namespace m4fftest
