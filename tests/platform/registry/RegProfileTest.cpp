/*
 * Writes integers and texts through a profile object, reads them back and checks which keys and
 * values they become under HKCU.
 */
#include "RegistryTestSupport.h"

#include "platform/registry/zelRegKey.h"
#include "platform/registry/zelRegProfile.h"

#include <gtest/gtest.h>

namespace {

// The store outlives a single test, so it is emptied before and after each one.
class RegProfile : public ::testing::Test {
protected:
    void SetUp() override { clearProcessStore(); }
    void TearDown() override { clearProcessStore(); }
};

} // namespace

TEST_F(RegProfile, KeepsIntegersAndTextsInTheApplicationsSections) {
    zelRegProfile profile("Kemro", "Kemro Lumora Player");
    EXPECT_EQ(profile.keyPath(), "Software\\Kemro\\Kemro Lumora Player");
    // Nothing is written yet, so the caller's defaults come back.
    EXPECT_EQ(profile.GetProfileInt("Settings", "CheckFileAssociation", 1), 1);
    EXPECT_EQ(profile.GetProfileString("Settings", "LastUrl", "none"), "none");

    ASSERT_TRUE(profile.WriteProfileInt("Settings", "CheckFileAssociation", 0));
    // A negative number is kept as its 32-bit two's complement: -20 is ffffffec in the dump below
    // and reads back as -20.
    ASSERT_TRUE(profile.WriteProfileInt("Settings", "WindowPosX", -20));
    ASSERT_TRUE(profile.WriteProfileString("Settings", "LastUrl", "rtsp://127.0.0.1/a.mp4"));
    EXPECT_EQ(profile.GetProfileInt("settings", "checkfileassociation", 1), 0);
    EXPECT_EQ(profile.GetProfileInt("Settings", "WindowPosX", 0), -20);
    EXPECT_EQ(profile.GetProfileString("Settings", "LastUrl"), "rtsp://127.0.0.1/a.mp4");
    // A value of the other type reads as missing.
    EXPECT_EQ(profile.GetProfileInt("Settings", "LastUrl", 7), 7);
    EXPECT_EQ(profile.GetProfileString("Settings", "WindowPosX", "d"), "d");
    EXPECT_EQ(dumpOf("HKCU\\Software\\Kemro\\Kemro Lumora Player"),
              "[HKCU\\Software\\Kemro\\Kemro Lumora Player]\n"
              "[HKCU\\Software\\Kemro\\Kemro Lumora Player\\Settings]\n"
              "\"CheckFileAssociation\"=dword:00000000\n"
              "\"WindowPosX\"=dword:ffffffec\n"
              "\"LastUrl\"=sz:\"rtsp://127.0.0.1/a.mp4\"\n");

    // A null text deletes the value, and the null entry name further down deletes the section with
    // what is left in it. The application's own key stays, empty.
    ASSERT_TRUE(profile.WriteProfileString("Settings", "LastUrl", nullptr));
    EXPECT_EQ(profile.GetProfileString("Settings", "LastUrl", "gone"), "gone");
    ASSERT_TRUE(profile.WriteProfileString("Settings", nullptr, nullptr));
    EXPECT_EQ(profile.GetProfileInt("Settings", "WindowPosX", 5), 5);
    EXPECT_EQ(dumpOf("HKCU\\Software\\Kemro\\Kemro Lumora Player"),
              "[HKCU\\Software\\Kemro\\Kemro Lumora Player]\n");
}
