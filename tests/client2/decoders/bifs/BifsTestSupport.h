#pragma once

#include "BitWriter.h"

#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/decoders/bifs/zelNodeCodes.h"
#include "client2/scene/zelNodeTypeCodes.h"
#include "client2/scene/zelScene.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// The version-1 code of a node type in a node data type's list.
inline unsigned nodeCode(zelUInt8 ndt, zelInt32 type) {
    const zel::bifs::zelNodeCodeList* list = zel::bifs::nodeCodeList(1, ndt);
    for (unsigned i = 0; list && i < list->count; ++i) {
        if (list->types[i] == type)
            return i + 1;
    }
    ADD_FAILURE() << "no version-1 code for type " << type;
    return 0;
}

inline unsigned nodeCodeBits(zelUInt8 ndt) {
    return zel::bifs::nodeCodeList(1, ndt)->bits;
}

// A decoder configured for a command stream with the given ID widths, reading
// the units the tests write.
class BifsDecoding : public testing::Test {
protected:
    static constexpr unsigned idBits = 5;

    void SetUp() override { configure(idBits, 3); }

    void configure(unsigned nodeIdBits, unsigned routeIdBits) {
        const auto config = BitWriter()
                                .put(nodeIdBits, 5)
                                .put(routeIdBits, 5)
                                .bit(1)
                                .bit(1)
                                .bit(1)
                                .put(320, 16)
                                .put(240, 16)
                                .bytes();
        const zelUInt8* info = config.data();
        const auto size = static_cast<zelUInt32>(config.size());
        decoder.setObjectType(1);
        decoder.setDecoderConfig(1, &info, &size);
    }

    // A scene for the readers to register nodes in.
    zelScene* scene(bool useNames = false) {
        zelScene* s = decoder.createScene();
        s->setUseNames(useNames);
        return s;
    }

    // Sets the bits to read.
    void load(const BitWriter& w) {
        m_bytes = w.bytes();
        m_bits = w.bitCount();
        decoder.beginUnit(m_bytes.data(), m_bytes.size());
    }
    // True when exactly the written bits were read.
    bool readAll() const {
        return decoder.ok() && m_bytes.size() * 8 - decoder.bitsLeft() == m_bits;
    }

    // isReused 0, the node code, and the node ID when id >= 0.
    BitWriter& node(BitWriter& w, zelUInt8 ndt, zelInt32 type, int id = -1,
                    const std::string& name = std::string()) {
        w.bit(0).put(nodeCode(ndt, type), nodeCodeBits(ndt));
        if (id < 0)
            return w.bit(0);
        w.bit(1).put(static_cast<unsigned>(id), idBits);
        if (!name.empty())
            w.cstring(name);
        return w;
    }
    // A mask description with every field left out.
    static BitWriter& defaults(BitWriter& w, unsigned defCount) {
        w.bit(1);
        for (unsigned i = 0; i < defCount; ++i)
            w.bit(0);
        return w;
    }
    static BitWriter& use(BitWriter& w, unsigned id) { return w.bit(1).put(id, idBits); }

    zelBifsDecoder decoder;

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_bits = 0;
};

// node's syntax check of each script text, or a skip when node is not installed.
inline void checkScriptSyntax(const std::vector<std::string>& sources) {
    if (std::system("node --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "node is not installed: the scripts' syntax is not checked";
    char path[] = "/tmp/bifs_script_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    for (const std::string& source : sources) {
        std::ofstream(path) << source;
        EXPECT_EQ(std::system((std::string("node --check ") + path + " 2>&1").c_str()), 0)
            << source;
    }
    std::remove(path);
}
