/*
 * Checks which decoder class a registry makes for a pair of stream type and object type, and how a
 * proxy puts off making its decoder until the first decode call. Descriptors come from
 * makeDescriptor, and kindOf turns the resulting object into an enum value that a test can
 * compare. The proxy tests register an element whose decoder writes its calls to a log, so both
 * the calls and their order can be checked. The tests that go through the decoder context work on
 * process-wide objects, so what they leave behind is seen by later tests in the same process.
 */
#include "client2/decoders/audio/zelAacAudioStreamDecoder.h"
#include "client2/decoders/audio/zelCelpAudioDecoder.h"
#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/decoders/image/zelJpegDecoder.h"
#include "client2/decoders/image/zelPNGDecoder.h"
#include "client2/decoders/video/advancedSimple/zelASPVideoDecoder.h"
#include "client2/decoders/video/simple/zelScalableVideoDecoder.h"
#include "client2/decoders/video/zelVideoDSIParser.h"
#include "client2/decoders/zelDecoderContext.h"
#include "client2/decoders/zelDecoderFactory.h"
#include "client2/decoders/zelInteractionDecoder.h"
#include "client2/decoders/zelODDecoder.h"
#include "client2/decoders/zelStreamDecoderProxy.h"
#include "client2/od/zelDecoderConfigDescriptor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<zelUInt8>;

std::unique_ptr<zelDecoderConfigDescriptor> makeDescriptor(zelUInt32 streamType,
                                                           zelUInt32 objectType, const Bytes& info) {
    auto descriptor = std::make_unique<zelDecoderConfigDescriptor>();
    descriptor->streamType.setValue(streamType);
    descriptor->objectTypeIndication.setValue(objectType);
    // Empty info adds no entry at all, rather than an entry of no bytes; the cases without a
    // configuration rest on this.
    if (!info.empty()) {
        auto dsi = std::make_unique<zelDecoderSpecificInfo>();
        dsi->data.assign(info.data(), static_cast<zelUInt32>(info.size()));
        descriptor->decoderSpecificInfo.append(std::move(dsi));
    }
    return descriptor;
}

// The configuration of a real visual stream: its bytes up to the first picture.
Bytes visualConfigOf(const char* name) {
    std::ifstream file(std::string(KEMRO_TEST_DATA_DIR) + "/vdec/" + name, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives an empty vector, which the callers assert against.
    const Bytes all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Stops before the bytes 00 00 01 B6, the start code of an MPEG-4 picture. The bound adds to i
    // instead of subtracting from the size, which would wrap round for a file under 3 bytes.
    for (size_t i = 0; i + 3 < all.size(); ++i)
        if (all[i] == 0 && all[i + 1] == 0 && all[i + 2] == 1 && all[i + 3] == 0xB6)
            return Bytes(all.begin(), all.begin() + static_cast<long>(i));
    // Without a picture the whole file counts as configuration.
    return all;
}

enum class made { nothing, bifs, od, interaction, jpeg, png, aac, celp, simpleVideo, advancedVideo };

// The first cast that succeeds decides, and a cast also succeeds for a derived class, so the order
// matters if classes in this list derive from one another. The value nothing stands for a null
// pointer and for a class not listed here.
made kindOf(const zelStreamDecoder* decoder) {
    if (!decoder)
        return made::nothing;
    if (dynamic_cast<const zelBifsDecoder*>(decoder))
        return made::bifs;
    if (dynamic_cast<const zelODDecoder*>(decoder))
        return made::od;
    if (dynamic_cast<const zelInteractionDecoder*>(decoder))
        return made::interaction;
    if (dynamic_cast<const zelJpegDecoder*>(decoder))
        return made::jpeg;
    if (dynamic_cast<const zelPNGDecoder*>(decoder))
        return made::png;
    if (dynamic_cast<const zelAacAudioStreamDecoder*>(decoder))
        return made::aac;
    if (dynamic_cast<const zelCelpAudioDecoder*>(decoder))
        return made::celp;
    if (dynamic_cast<const zelASPVideoDecoder*>(decoder))
        return made::advancedVideo;
    if (dynamic_cast<const zelScalableVideoDecoder*>(decoder))
        return made::simpleVideo;
    return made::nothing;
}

TEST(DecoderRegistry, MakesTheDecoderOfEachRegisteredKey) {
    zel::decoder::factory registry;
    // Registration reports success with a nonzero value and refusal with 0.
    ASSERT_NE(zel::decoder::registerDecoderFactoryElements(&registry), 0);

    const Bytes visual = visualConfigOf("mp4v_asp_bf2.m4v");
    ASSERT_FALSE(visual.empty());
    // The expected class is worked out from the stream's own header, so the case below holds for
    // either kind of test stream.
    zelVideoDSIParser probe;
    probe.parse(visual.data(), static_cast<zelUInt32>(visual.size()));
    const made visualKind = probe.versionNotOne ? made::advancedVideo : made::simpleVideo;

    struct Case {
        const char* what;
        zelUInt32 streamType;
        zelUInt32 objectType;
        Bytes info;
        made expected;
    };
    // In the audio rows the top five bits of the first configuration byte are the audio object
    // type: 0x40 >> 3 is 8 for CELP, 0x08 >> 3 is 1 and 0x27 >> 3 is 4, the two ends of the AAC
    // range. Their neighbours 0x07 and 0x28 give 0 and 5, which must make nothing. The other rows
    // without an element sit next to registered keys, to catch a match that is too wide.
    const Case cases[] = {
        {"visual 33 has no element", 4, 33, {}, made::nothing},
        {"audio without configuration", 5, 64, {}, made::nothing},
        {"visual without configuration", 4, 32, {}, made::nothing},
        {"visual with a configuration", 4, 32, visual, visualKind},
        {"BIFS version 2", 3, 2, {}, made::bifs},
        {"BIFS version 0", 3, 0, {}, made::bifs},
        {"scene 3 has no element", 3, 3, {}, made::nothing},
        {"OD 1", 1, 1, {}, made::od},
        {"OD 2", 1, 2, {}, made::od},
        {"OD 3 has no element", 1, 3, {}, made::nothing},
        {"JPEG", 4, 108, {}, made::jpeg},
        {"PNG", 4, 109, {}, made::png},
        {"CELP, audioObjectType 8", 5, 64, {0x40, 0x00}, made::celp},
        {"AAC main, lowest first byte", 5, 64, {0x08, 0x10}, made::aac},
        {"AAC LTP, highest first byte", 5, 64, {0x27, 0x10}, made::aac},
        {"below AAC", 5, 64, {0x07, 0x10}, made::nothing},
        {"above AAC", 5, 64, {0x28, 0x10}, made::nothing},
        {"audio 65 has no element", 5, 65, {0x10, 0x10}, made::nothing},
        {"interaction", 10, 3, {}, made::interaction},
        {"interaction 2 has no element", 10, 2, {}, made::nothing},
    };
    for (const Case& c : cases) {
        const auto descriptor = makeDescriptor(c.streamType, c.objectType, c.info);
        // The temporary owner returned by createDecoder lives until the end of this expression, so
        // the raw pointer is valid inside kindOf.
        EXPECT_EQ(kindOf(registry.createDecoder(*descriptor).get()), c.expected) << c.what;
    }
}

TEST(DecoderRegistry, RegistersEachKeyOnceAndRefusesASecondStart) {
    zel::decoder::factory registry;
    EXPECT_NE(zel::decoder::registerDecoderFactoryElements(&registry), 0);
    EXPECT_EQ(registry.size(), 11u);
    // The refused second call must leave the registry as it was: the count stays, and the key
    // below still makes its decoder.
    EXPECT_EQ(zel::decoder::registerDecoderFactoryElements(&registry), 0);
    EXPECT_EQ(registry.size(), 11u);
    EXPECT_EQ(kindOf(registry.createDecoder(*makeDescriptor(3, 1, {})).get()), made::bifs);
}

TEST(DecoderContext, FillsTheProcessRegistryOnItsFirstStartOnly) {
    zel::decoder::context* context = zel::decoder::context::instance();
    // Expects a nonzero result, so nothing earlier in the process may have started this context.
    EXPECT_NE(context->start(zel::config::params()), 0);
    EXPECT_EQ(zel::decoder::factory::instance()->size(), 11u);
    context->stop();
    // Stopping does not empty the registry, so a start after a stop has nothing to add and returns
    // 0.
    EXPECT_EQ(context->start(zel::config::params()), 0);
    EXPECT_EQ(zel::decoder::factory::instance()->size(), 11u);
    EXPECT_TRUE(zel::decoder::factory::instance()->contains(10, 3));
}

TEST(DecoderRegistry, VisualDecodersFollowThePostFilterOfTheDecoderContext) {
    zel::decoder::factory registry;
    ASSERT_NE(zel::decoder::registerDecoderFactoryElements(&registry), 0);
    zel::config::params& tree = zel::decoder::context::instance()->getConfiguration();
    // The mutex is held only for the write and is free again before a decoder is asked for its
    // mode. A change must therefore have taken effect by the time set returns.
    const auto set = [&tree](const char* text) {
        const std::lock_guard<std::mutex> guard(zel::decoder::context::configurationMutex());
        tree.set(zel::vdec::postFilterPath, text);
    };
    set("deblockEightTap");
    // Each round ends with the eight-tap value set again, because the next decoder is expected to
    // pick it up when it is created.
    for (const char* name : {"mp4v_asp_bf2.m4v", "mp4v_sp_176x144.m4v"}) {
        const Bytes visual = visualConfigOf(name);
        ASSERT_FALSE(visual.empty()) << name;
        // The descriptor is a temporary that is gone after this statement, while the decoder goes
        // on being used.
        auto decoder = registry.createDecoder(*makeDescriptor(4, 32, visual));
        // The cast to the shared visual base lets one check serve whichever decoder class the
        // stream leads to.
        auto* visualDecoder = dynamic_cast<zelVisualStreamDecoder*>(decoder.get());
        ASSERT_NE(visualDecoder, nullptr) << name;
        // The value at creation applies, and so does every later change while it lives.
        EXPECT_EQ(visualDecoder->postFilterMode(), zel::vdec::postFilter::eightTap) << name;
        set("deblockFourTap");
        EXPECT_EQ(visualDecoder->postFilterMode(), zel::vdec::postFilter::fourTap) << name;
        set("deblockOff");
        EXPECT_EQ(visualDecoder->postFilterMode(), zel::vdec::postFilter::off) << name;
        set("deblockEightTap");
    }
    // The decoders have left the tree's listeners: a change now reaches nobody.
    set("deblockFourTap");
    // The tree belongs to the process-wide context, so it is emptied under its mutex to keep this
    // test's value from reaching others.
    const std::lock_guard<std::mutex> guard(zel::decoder::context::configurationMutex());
    tree.clear();
}

// Each large number would be negative if compared as signed: 0x80000000 would then sort before 4,
// and 0xFFFFFFFF, being -1, before 1. The keys are registered out of order so that the registry
// has to do the sorting.
TEST(DecoderRegistry, OrdersKeysAsUnsignedNumbers) {
    class nothingElement : public zel::decoder::factoryElement {
    public:
        // Only keys are looked at here, so no decoder is ever needed.
        std::unique_ptr<zelStreamDecoder> create(const zelDecoderConfigDescriptor&) const override {
            return nullptr;
        }
    };
    zel::decoder::factory registry;
    EXPECT_TRUE(registry.registerElement(0x80000000u, 0, std::make_unique<nothingElement>()));
    EXPECT_TRUE(registry.registerElement(4, 0xFFFFFFFFu, std::make_unique<nothingElement>()));
    EXPECT_TRUE(registry.registerElement(4, 1, std::make_unique<nothingElement>()));
    // A key already taken is refused, and the order below still lists it once.
    EXPECT_FALSE(registry.registerElement(4, 1, std::make_unique<nothingElement>()));
    std::vector<std::pair<zelUInt32, zelUInt32>> order;
    registry.forEachKey([&](const zel::decoder::factoryKey& key) {
        order.emplace_back(key.streamType, key.objectType);
    });
    const std::vector<std::pair<zelUInt32, zelUInt32>> expected = {
        {4, 1}, {4, 0xFFFFFFFFu}, {0x80000000u, 0}};
    EXPECT_EQ(order, expected);
}

// A decoder that writes down the calls it gets, in order.
class recordingDecoder : public zelStreamDecoder {
public:
    // The log is held by reference and must outlive the decoder. A nonzero configResult makes the
    // decoder refuse its configuration.
    explicit recordingDecoder(std::vector<std::string>& log, int configResult = 0)
        : m_log(log), m_configResult(configResult) {}
    int init(zelUInt8 layers) override {
        m_log.push_back("init " + std::to_string(layers));
        return 0;
    }
    int release() override { return 0; }
    int setDecoderConfig(zelUInt8, const zelUInt8* const* infos, const zelUInt32* sizes) override {
        // Writes the size and first byte of the first layer, so three bytes starting with 7 become
        // "config 3 7". The caller must pass at least one layer with at least one byte.
        m_log.push_back("config " + std::to_string(sizes[0]) + " " + std::to_string(infos[0][0]));
        return m_configResult;
    }
    int decode(zelUInt8, const zelUInt8* const*, const zelUInt32* sizes, zelUInt8* output,
               zelUInt32* outputSize, const zelUInt32*) override {
        m_log.push_back("decode " + std::to_string(sizes[0]));
        // Writes only when there is room, and the byte 0xAB then shows that a unit really reached
        // this decoder.
        if (output && outputSize && *outputSize > 0) {
            output[0] = 0xAB;
            *outputSize = 1;
        }
        return 0;
    }
    void setOptionA(bool) override {}
    void setOptionB(bool) override {}
    int setOutputSize(zelUInt32) override { return 0; }
    // This size and the name below differ from the 0 and null of an unbound proxy, so a test can
    // tell which of the two answered.
    zelUInt32 getOutputSize() override { return 64; }
    const char* getName() override { return "recorded"; }
    void setStamp(zelUInt32 low, zelUInt32 high) override {
        m_log.push_back("stamp " + std::to_string(low) + " " + std::to_string(high));
    }

private:
    std::vector<std::string>& m_log;
    int m_configResult;
};

class recordingElement : public zel::decoder::factoryElement {
public:
    recordingElement(std::vector<std::string>& log, int& made, int configResult)
        : m_log(log), m_made(made), m_configResult(configResult) {}
    std::unique_ptr<zelStreamDecoder> create(const zelDecoderConfigDescriptor&) const override {
        // Counts every decoder made, including one that refuses its configuration afterwards.
        ++m_made;
        return std::make_unique<recordingDecoder>(m_log, m_configResult);
    }

private:
    std::vector<std::string>& m_log;
    int& m_made;
    int m_configResult;
};

// The log and the counter are declared before the registry, so they are destroyed after it and the
// element's references to them stay valid for its whole life.
struct ProxyFixture {
    explicit ProxyFixture(int configResult = 0) : descriptor(makeDescriptor(4, 32, {7, 8, 9})) {
        registry.registerElement(4, 32, std::make_unique<recordingElement>(log, made, configResult));
    }
    std::vector<std::string> log;
    int made = 0;
    zel::decoder::factory registry;
    std::unique_ptr<zelDecoderConfigDescriptor> descriptor;
};

TEST(StreamDecoderConfigProxy, BindsOnTheFirstDecodeWithoutDecodingIt) {
    ProxyFixture f;
    zelStreamDecoderConfigProxy proxy(*f.descriptor, &f.registry);
    const zelUInt8 info[] = {7, 8, 9};
    const zelUInt8* infos[] = {info};
    const zelUInt32 infoSizes[] = {3};
    // The configuration is only kept for now: the log stays empty until the first decode.
    EXPECT_EQ(proxy.setDecoderConfig(1, infos, infoSizes), 0);
    EXPECT_EQ(proxy.getName(), nullptr);
    EXPECT_EQ(proxy.getOutputSize(), 0u);
    proxy.setStamp(1, 2);
    // Replaces the stamp before it; only the latest one reaches the decoder when it is bound.
    proxy.setStamp(3, 4);
    EXPECT_TRUE(f.log.empty());

    const zelUInt8 unit[] = {1, 2, 3, 4, 5};
    const zelUInt8* units[] = {unit};
    const zelUInt32 sizes[] = {5};
    zelUInt8 output[8] = {};
    zelUInt32 outputSize = sizeof output;
    // This call makes and configures the decoder but does not pass the unit on, although it
    // returns 0. The untouched output and size below are the proof, and a caller has to send the
    // unit again.
    EXPECT_EQ(proxy.decode(1, units, sizes, output, &outputSize, nullptr), 0);
    EXPECT_EQ(output[0], 0);
    EXPECT_EQ(outputSize, sizeof output);
    EXPECT_STREQ(proxy.getName(), "recorded");
    EXPECT_EQ(proxy.getOutputSize(), 64u);
    // The order is part of the check: init with the layer count, then the latest stamp, then the
    // configuration.
    const std::vector<std::string> bound = {"init 1", "stamp 3 4", "config 3 7"};
    EXPECT_EQ(f.log, bound);

    // Bound: the same unit now decodes, and stamps go straight through.
    proxy.setStamp(5, 6);
    // outputSize still holds 8 from before, so the decoder has room to write its mark.
    EXPECT_EQ(proxy.decode(1, units, sizes, output, &outputSize, nullptr), 0);
    EXPECT_EQ(output[0], 0xAB);
    EXPECT_EQ(f.log.back(), "decode 5");
    // The stamp comes directly before the decode, with no second init or configuration between
    // them.
    EXPECT_EQ(f.log[f.log.size() - 2], "stamp 5 6");
    EXPECT_EQ(f.made, 1);
}

TEST(StreamDecoderConfigProxy, StaysUnboundAfterARefusedConfigurationWithoutASecondDecoder) {
    // 14 is an arbitrary refusal code, distinct from the proxy's own failure value of 1.
    ProxyFixture f(14);
    zelStreamDecoderConfigProxy proxy(*f.descriptor, &f.registry);
    const zelUInt8 info[] = {7};
    const zelUInt8* infos[] = {info};
    const zelUInt32 infoSizes[] = {1};
    proxy.setDecoderConfig(1, infos, infoSizes);
    const zelUInt8 unit[] = {1};
    const zelUInt8* units[] = {unit};
    const zelUInt32 sizes[] = {1};
    // The first call hands on the decoder's own code. Later calls return 1 without trying again,
    // which the count of one made decoder confirms.
    EXPECT_EQ(proxy.decode(1, units, sizes, nullptr, nullptr, nullptr), 14);
    EXPECT_EQ(proxy.decode(1, units, sizes, nullptr, nullptr, nullptr), 1);
    EXPECT_FALSE(proxy.isBound());
    EXPECT_EQ(f.made, 1);
}

TEST(StreamDecoderConfigProxy, FailsTheBindingCallWithoutADecoderForTheKey) {
    zel::decoder::factory empty;
    const auto descriptor = makeDescriptor(4, 32, {1});
    zelStreamDecoderConfigProxy proxy(*descriptor, &empty);
    // No layers and null arrays are accepted here, as the failure is to come from the missing
    // element alone.
    proxy.setDecoderConfig(0, nullptr, nullptr);
    EXPECT_EQ(proxy.decode(0, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(proxy.getName(), nullptr);
    // An unbound proxy has no decoder to ask and answers 0, even for a null unit.
    EXPECT_EQ(proxy.peekAccessUnitType(nullptr, 0), 0);
}

} // namespace
