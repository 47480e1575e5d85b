/*
 * Puts values into the registry under HKEY_CURRENT_USER, either directly through zelRegKey or
 * through the zelControlSettings writers, and checks what the readers make of them. The tests
 * share one settings key, so each begins by deleting it; a value left by an earlier test would
 * otherwise pass for a stored setting. The numbers are checked as the settings give them or, for
 * the buffering cases, after a further pass through zelClientDeliveryConfig.
 */
#include "client2/delivery/zelClientDeliveryConfig.h"
#include "control/zelControlSettings.h"
#include "platform/registry/zelRegKey.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

// The control's settings in the registry store (the program's environment gives it a fresh
// one): defaults, the values the delivery takes from them, the post-filter names and the
// decimal point whatever the locale.

namespace {

void clearSettings()
{
    RegDeleteTree(HKEY_CURRENT_USER, zelControlSettings::kSettingsKey);
}

zelRegKey settingsKey()
{
    zelRegKey key;
    // EXPECT_EQ and not ASSERT_EQ, which cannot be used in a function that returns a value.
    EXPECT_EQ(key.create(HKEY_CURRENT_USER, zelControlSettings::kSettingsKey), ERROR_SUCCESS);
    return key;
}

// The buffering time a delivery session gets from the stored text.
float deliveredBuffering()
{
    // The stored text goes in through readDelivery() and comes out of the config's getter, so a
    // limit applied in either place shows here: a stored "0.1" comes back as 0.25.
    zelClientDeliveryConfig config(5.0f, 30, 10000, false);
    config.setBufferingTime(zelControlSettings::readDelivery().bufferingTime);
    return config.getBufferingTime();
}

} // namespace

TEST(ControlSettings, GivesTheDefaultsForAnEmptyStore)
{
    clearSettings();
    const zelControlSettings::Delivery delivery = zelControlSettings::readDelivery();
    EXPECT_EQ(delivery.transportType, 1);
    EXPECT_FLOAT_EQ(delivery.bufferingTime, 5.0f);
    EXPECT_FALSE(zelControlSettings::readUseOverlay());
    std::string filter;
    EXPECT_FALSE(zelControlSettings::readPostFilter(filter));
}

TEST(ControlSettings, ReadsTransportAndBufferingAsTheDeliveryTakesThem)
{
    struct Case {
        DWORD transport;
        const char* buffering;
        int wantTransport;
        float wantBuffering;
    };
    // Transport 2 is kept, while 3 and 0 both fall back to 1. Text that is no number, "none",
    // gives the default of 5 seconds.
    const Case cases[] = {
        {2, "3.00", 2, 3.0f}, {3, "0.1", 1, 0.25f}, {0, "7.5", 1, 7.5f}, {1, "none", 1, 5.0f},
    };
    for (const Case& c : cases) {
        clearSettings();
        zelRegKey key = settingsKey();
        ASSERT_EQ(key.setDword("RTPTransportType", c.transport), ERROR_SUCCESS);
        ASSERT_EQ(key.setString("BufferingTime", c.buffering), ERROR_SUCCESS);
        EXPECT_EQ(zelControlSettings::readDelivery().transportType, c.wantTransport) << c.transport;
        EXPECT_FLOAT_EQ(deliveredBuffering(), c.wantBuffering) << c.buffering;
    }
}

TEST(ControlSettings, KeepsThePostFilterAsANameAndIgnoresOtherTypes)
{
    clearSettings();
    ASSERT_TRUE(zelControlSettings::writePostFilter(zelControlSettings::postFilterName(7)));
    std::string filter;
    ASSERT_TRUE(zelControlSettings::readPostFilter(filter));
    EXPECT_EQ(filter, "deblockOff");
    EXPECT_STREQ(zelControlSettings::postFilterName(1), "deblockEightTap");
    EXPECT_STREQ(zelControlSettings::postFilterName(2), "deblockFourTap");
    EXPECT_EQ(zelControlSettings::postFilterValue("deblockFourTap"), 2);
    // The lower-case t keeps this from matching "deblockEightTap": names are compared with their
    // case, and an unknown one gives 0.
    EXPECT_EQ(zelControlSettings::postFilterValue("deblockEighttap"), 0);

    zelRegKey key;
    ASSERT_EQ(key.create(HKEY_CURRENT_USER, zelControlSettings::kPostFilterKey), ERROR_SUCCESS);
    ASSERT_EQ(key.setBinary("", {'d', 'e', 'b', 'l', 'o', 'c', 'k', 'F', 'o', 'u', 'r', 'T', 'a', 'p', 0}),
              ERROR_SUCCESS);
    EXPECT_FALSE(zelControlSettings::readPostFilter(filter));
}

TEST(ControlSettings, WritesSecondsWithAPointUnderACommaLocale)
{
    clearSettings();
    // A default-constructed std::locale copies the current global one, which is kept here to be
    // put back.
    std::locale previous;
    try {
        std::locale::global(std::locale("de_DE.UTF-8"));
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no de_DE.UTF-8 locale";
    }
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    ASSERT_TRUE(zelControlSettings::writeBufferingTime(2.5f));
    std::string stored;
    settingsKey().getString("BufferingTime", stored);
    const zelControlSettings::Delivery delivery = zelControlSettings::readDelivery();
    // Both locales go back before the checks, so that neither their output nor a later test runs
    // with a decimal comma.
    std::locale::global(previous);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(stored, "2.50");
    EXPECT_FLOAT_EQ(delivery.bufferingTime, 2.5f);
}
