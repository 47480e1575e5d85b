#include "client2/decoders/video/common/zelVisualStreamDecoder.h"
#include "client2/decoders/zelDecoderContext.h"
#include "client2/decoders/zelDecoderFactory.h"
#include "client2/od/zelDecoderConfigDescriptor.h"
#include "control/zelControlPostFilter.h"
#include "control/zelControlSettings.h"
#include "platform/registry/zelRegKey.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The post filter the control sets (its SetPostFilter and GetPostFilter forward here) reaches a visual decoder made by the process's decoder
// registry while it runs, and the setting is kept in the store as a name (REG_SZ only).

namespace {

using Bytes = std::vector<zelUInt8>;

// A visual decoder as a presentation's stream gets it: from the registry, for the configuration
// of a real stream (its bytes up to the first picture).
std::unique_ptr<zelStreamDecoder> runningVisualDecoder()
{
    std::ifstream file(std::string(KEMRO_TEST_DATA_DIR) + "/vdec/mp4v_sp_176x144.m4v",
                       std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB6) {
            bytes.resize(i);
            break;
        }
    zelDecoderConfigDescriptor descriptor;
    descriptor.streamType.setValue(4);
    descriptor.objectTypeIndication.setValue(32);
    auto info = std::make_unique<zelDecoderSpecificInfo>();
    info->data.assign(bytes.data(), static_cast<zelUInt32>(bytes.size()));
    descriptor.decoderSpecificInfo.append(std::move(info));
    static zel::decoder::factory registry;
    static const bool filled = zel::decoder::registerDecoderFactoryElements(&registry) != 0;
    EXPECT_TRUE(filled);
    return registry.createDecoder(descriptor);
}

} // namespace

TEST(ControlPostFilter, SettingItTurnsARunningVisualDecoder)
{
    RegDeleteTree(HKEY_CURRENT_USER, zelControlSettings::kSettingsKey);
    auto decoder = runningVisualDecoder();
    auto* visual = dynamic_cast<zelVisualStreamDecoder*>(decoder.get());
    ASSERT_NE(visual, nullptr);

    struct Case {
        int value;
        zel::vdec::postFilter mode;
        const char* stored;
    };
    const Case cases[] = {
        {2, zel::vdec::postFilter::fourTap, "deblockFourTap"},
        {1, zel::vdec::postFilter::eightTap, "deblockEightTap"},
        {7, zel::vdec::postFilter::off, "deblockOff"},
        {2, zel::vdec::postFilter::fourTap, "deblockFourTap"},
        {0, zel::vdec::postFilter::off, "deblockOff"},
    };
    for (const Case& c : cases) {
        zelControlPostFilter::set(c.value);
        EXPECT_EQ(visual->postFilterMode(), c.mode) << c.value;
        EXPECT_EQ(zelControlPostFilter::get(), c.value == 7 ? 0 : c.value) << c.value;
        std::string stored;
        ASSERT_TRUE(zelControlSettings::readPostFilter(stored));
        EXPECT_EQ(stored, c.stored);
    }
    // What the store holds comes back at the next start of the engine; a value of another type
    // does not.
    ASSERT_TRUE(zelControlSettings::writePostFilter("deblockEightTap"));
    EXPECT_TRUE(zelControlPostFilter::applyStored());
    EXPECT_EQ(visual->postFilterMode(), zel::vdec::postFilter::eightTap);
    zelRegKey key;
    ASSERT_EQ(key.create(HKEY_CURRENT_USER, zelControlSettings::kPostFilterKey), ERROR_SUCCESS);
    ASSERT_EQ(key.setBinary("", {'d', 'e', 'b', 'l', 'o', 'c', 'k', 'O', 'f', 'f', 0}), ERROR_SUCCESS);
    EXPECT_FALSE(zelControlPostFilter::applyStored());
    EXPECT_EQ(visual->postFilterMode(), zel::vdec::postFilter::eightTap);
}

TEST(ControlPostFilter, ReadsBackOnlyTheExactNames)
{
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = {
        {"deblockFourTap", 2}, {"deblockEightTap", 1}, {"deblockOff", 0},
        {"deblockEighttap", 0}, {"", 0},
    };
    zel::config::params& tree = zel::decoder::context::instance()->getConfiguration();
    for (const Case& c : cases) {
        {
            const std::lock_guard<std::mutex> guard(zel::decoder::context::configurationMutex());
            tree.set(zel::vdec::postFilterPath, c.text);
        }
        EXPECT_EQ(zelControlPostFilter::get(), c.value) << c.text;
    }
    {
        const std::lock_guard<std::mutex> guard(zel::decoder::context::configurationMutex());
        tree.clear();
    }
    EXPECT_EQ(zelControlPostFilter::get(), 0);
}
