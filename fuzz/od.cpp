// Reads arbitrary bytes as an initial object descriptor and as the commands of an object
// descriptor access unit, then checks that what was read writes back to bytes that read the
// same again.

#include "client2/od/zelODBlock.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Touches everything a trace receives.
class CountingTrace : public zelBitBufferTrace {
public:
    void onInstance(int depth, const char*, zelUInt32 tag, zelUInt32 size) override {
        // With the usual 32-bit types this addition is unsigned and may wrap before it is widened,
        // which does no harm because only reading the values matters.
        m_sum += depth + tag + size;
    }
    void onField(int depth, const char*, int bits, zelUInt32 value) override {
        m_sum += depth + bits + value;
    }
    void onDouble(int depth, const char*, double) override { m_sum += depth; }
    void onBytes(int depth, const char*, const zelUInt8* bytes, zelUInt32 count) override {
        // Reading each byte makes a pointer or count that reaches outside the input show up under
        // a memory checker.
        for (zelUInt32 i = 0; i < count; ++i)
            m_sum += bytes[i];
        m_sum += depth;
    }
    void onUnread(int depth, const zelUInt8* bytes, zelUInt32 count) override {
        onBytes(depth, nullptr, bytes, count);
    }

private:
    zelUInt64 m_sum = 0;
};

// Takes the tree in whatever state the first read left it, so even a rejected input must leave a
// tree that can be written. The comparison is between the first and second writing, not with the
// input, which need not be in the form the writer produces.
template <class Tree, class Read> void checkRewrite(Tree& tree, Read read) {
    std::vector<zelUInt8> first;
    if (zel::od::writeBlock(tree, first) != zel::od::ok)
        std::abort();
    Tree again;
    const zelODReadOutcome outcome = read(first, again);
    if (outcome.result != zel::od::ok)
        std::abort();
    std::vector<zelUInt8> second;
    if (zel::od::writeBlock(again, second) != zel::od::ok || second != first)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The readers take a 32-bit count; without this check a size of 0x100000001 would be cast to
    // 1.
    if (size > 0xFFFFFFFFu)
        return 0;
    const auto count = static_cast<zelUInt32>(size);
    CountingTrace trace;

    zelInitialObjectDescriptor iod;
    // The outcome is ignored on purpose: checkRewrite runs after failed reads too.
    zel::od::readInitialObjectDescriptor(data, count, iod, &trace);
    checkRewrite(iod, [](const std::vector<zelUInt8>& bytes, zelInitialObjectDescriptor& tree) {
        return zel::od::readInitialObjectDescriptor(bytes.data(),
                                                    static_cast<zelUInt32>(bytes.size()), tree);
    });

    zelODCommandList commands;
    // Reads the same bytes again from the start, independently of the descriptor read above.
    zel::od::readCommands(data, count, commands, &trace);
    checkRewrite(commands, [](const std::vector<zelUInt8>& bytes, zelODCommandList& tree) {
        return zel::od::readCommands(bytes.data(), static_cast<zelUInt32>(bytes.size()), tree);
    });
    return 0;
}
