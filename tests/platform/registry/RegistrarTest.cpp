/*
 * Applies a registration script to HKCR, forwards to register and backwards to unregister, and
 * checks the registry through text dumps. The script is a tree of keys with values and a marking
 * that decides what happens to a key on removal. Placeholders in the values are filled from a list
 * of replacements that is handed over with the script. Several tests plant keys and values that
 * the script does not know, before or after registering, to see which of them survive. The store
 * is shared by the tests, so the fixture empties it around each one.
 */
#include "RegistryTestSupport.h"

#include "platform/registry/zelRegKey.h"
#include "platform/registry/zelRegistrar.h"

#include <gtest/gtest.h>

namespace {

using M = zelRegMarking;
using V = zelRegScriptValue;

const char* const kClsid = "{A6AA4801-8835-4298-9DB4-0BFD1EEDA63E}";

// Values and subkeys are positional, so a row that has subkeys but no values must pass an empty
// list in between.
zelRegScriptKey key(std::string name, M marking, std::vector<V> values = {},
                    std::vector<zelRegScriptKey> subkeys = {}) {
    return zelRegScriptKey::make(std::move(name), marking, std::move(values), std::move(subkeys));
}

// The slash in a type such as video/mp4 is part of the key's name; only backslashes separate keys
// in a path.
zelRegScriptKey contentType(const char* type) {
    return key(type, M::plain, {V::sz("CLSID", kClsid), V::sz("Extension", ".mp4")});
}

// The player control's registration rows, as its module registers them under HKCR.
zelRegScript playerControlScript() {
    zelRegScript script;
    script.root = HKEY_CLASSES_ROOT;
    // The markings follow who may own content in a key. MIME, Database, Content Type and the top
    // CLSID key are shared with others and stay on removal. The class key is removed with whatever
    // it holds. Plain keys lose the script's own rows and go if nothing foreign is left. A value
    // with an empty name is the key's default value, shown as @ in a dump.
    script.keys = {
        key("KemroTerminal.MP4Player.1", M::plain, {V::sz("", "MP4Player Class")},
            {key("CLSID", M::plain, {V::sz("", kClsid)})}),
        key("KemroTerminal.MP4Player", M::plain, {V::sz("", "MP4Player Class")},
            {key("CLSID", M::plain, {V::sz("", kClsid)}),
             key("CurVer", M::plain, {V::sz("", "KemroTerminal.MP4Player.1")})}),
        key(".mp4", M::plain, {V::sz("", "mpeg4file"), V::sz("Content Type", "application/MPEG-4")}),
        key("mpeg4file", M::plain, {V::sz("", "MPEG-4 File")}),
        key("MIME", M::keepOnRemoval, {},
            {key("Database", M::keepOnRemoval, {},
                 {key("Content Type", M::keepOnRemoval, {},
                      {contentType("video/x-mpeg-4"), contentType("video/mp4"),
                       contentType("video/mpeg4"), contentType("application/MPEG-4")})})}),
        key("CLSID", M::keepOnRemoval, {},
            {key(kClsid, M::forceRemoval, {V::sz("", "Kemro MPEG-4 Terminal ActiveX Control")},
                 {key("ProgID", M::plain, {V::sz("", "KemroTerminal.MP4Player.1")}),
                  key("VersionIndependentProgID", M::plain, {V::sz("", "KemroTerminal.MP4Player")}),
                  key("Programmable", M::forceRemoval),
                  key("InprocServer32", M::plain,
                      {V::sz("", "%MODULE%"), V::sz("ThreadingModel", "Apartment")}),
                  key("Control", M::forceRemoval),
                  key("Insertable", M::forceRemoval),
                  key("ToolboxBitmap32", M::forceRemoval, {V::sz("", "%MODULE%, 101")}),
                  key("EnableFullPage", M::forceRemoval, {}, {key(".mp4", M::forceRemoval)}),
                  key("MiscStatus", M::plain, {V::sz("", "0")},
                      {key("1", M::plain, {V::sz("", "131473")})}),
                  key("TypeLib", M::plain, {V::sz("", "{187643FE-B6E1-491A-A802-21E54A4361FC}")}),
                  key("Version", M::plain, {V::sz("", "1.0")})})}),
    };
    return script;
}

// The name is given without its percent signs. With this entry "%MODULE%, 101" becomes
// "/opt/kemro/lib/libkemroctl.so, 101".
const zelRegReplacements kModule = {{"MODULE", "/opt/kemro/lib/libkemroctl.so"}};

class Registrar : public ::testing::Test {
protected:
    void SetUp() override { clearProcessStore(); }
    void TearDown() override { clearProcessStore(); }
};

// Creating the deep path also makes the keys above it, so MIME and CLSID exist before the script
// runs. An ASSERT that fails in here returns from this function only, and the calling test goes
// on.
void addForeignContent() {
    zelRegKey foreign;
    ASSERT_EQ(foreign.create(HKEY_CLASSES_ROOT, "MIME\\Database\\Content Type\\audio/mpeg"),
              ERROR_SUCCESS);
    ASSERT_EQ(foreign.setString("Extension", ".mp3"), ERROR_SUCCESS);
    ASSERT_EQ(foreign.create(HKEY_CLASSES_ROOT, "CLSID\\{00000000-1111-2222-3333-444444444444}"),
              ERROR_SUCCESS);
    ASSERT_EQ(foreign.setString(nullptr, "Another Control"), ERROR_SUCCESS);
}

} // namespace

TEST_F(Registrar, WritesTheRowsWithTheModulePath) {
    // The last argument chooses the direction: true registers, false unregisters.
    ASSERT_EQ(zelApplyRegScript(playerControlScript(), kModule, true), ERROR_SUCCESS);
    const std::string classKey = std::string("HKCR\\CLSID\\") + kClsid;
    EXPECT_EQ(dumpOf(classKey + "\\InprocServer32"),
              "[" + classKey + "\\InprocServer32]\n"
              "@=sz:\"/opt/kemro/lib/libkemroctl.so\"\n"
              "\"ThreadingModel\"=sz:\"Apartment\"\n");
    EXPECT_EQ(dumpOf(classKey + "\\ToolboxBitmap32"),
              "[" + classKey + "\\ToolboxBitmap32]\n"
              "@=sz:\"/opt/kemro/lib/libkemroctl.so, 101\"\n");
    EXPECT_EQ(dumpOf("HKCR\\.mp4"), "[HKCR\\.mp4]\n"
                                    "@=sz:\"mpeg4file\"\n"
                                    "\"Content Type\"=sz:\"application/MPEG-4\"\n");
    EXPECT_EQ(dumpOf("HKCR\\MIME\\Database\\Content Type\\video/mp4"),
              "[HKCR\\MIME\\Database\\Content Type\\video/mp4]\n"
              "\"CLSID\"=sz:\"{A6AA4801-8835-4298-9DB4-0BFD1EEDA63E}\"\n"
              "\"Extension\"=sz:\".mp4\"\n");
    // A dump covers the whole subtree, the key's own values first and its subkeys after them.
    EXPECT_EQ(dumpOf(classKey + "\\MiscStatus"), "[" + classKey + "\\MiscStatus]\n"
                                                 "@=sz:\"0\"\n"
                                                 "[" + classKey + "\\MiscStatus\\1]\n"
                                                 "@=sz:\"131473\"\n");
}

TEST_F(Registrar, RegisteringTwiceGivesTheSameDump) {
    // The foreign class comes first in CLSID, so the script's class key is last there. Registering
    // again removes that key and adds it at the end, which is the same place, and the dumps can
    // match to the byte.
    addForeignContent();
    ASSERT_EQ(zelApplyRegScript(playerControlScript(), kModule, true), ERROR_SUCCESS);
    const std::string once = dumpOf("HKCR");
    ASSERT_EQ(zelApplyRegScript(playerControlScript(), kModule, true), ERROR_SUCCESS);
    EXPECT_EQ(dumpOf("HKCR"), once);
}

TEST_F(Registrar, UnregisteringLeavesOnlyTheKeptKeysAndForeignContent) {
    addForeignContent();
    const std::string before = dumpOf("HKCR");
    ASSERT_EQ(zelApplyRegScript(playerControlScript(), kModule, true), ERROR_SUCCESS);
    EXPECT_EQ(zelApplyRegScript(playerControlScript(), kModule, false), ERROR_SUCCESS);
    // The kept keys were already there because of the foreign content, so the dump returns exactly
    // to its earlier state.
    EXPECT_EQ(dumpOf("HKCR"), before);
    EXPECT_EQ(before, "[HKCR\\MIME]\n"
                      "[HKCR\\MIME\\Database]\n"
                      "[HKCR\\MIME\\Database\\Content Type]\n"
                      "[HKCR\\MIME\\Database\\Content Type\\audio/mpeg]\n"
                      "\"Extension\"=sz:\".mp3\"\n"
                      "[HKCR\\CLSID]\n"
                      "[HKCR\\CLSID\\{00000000-1111-2222-3333-444444444444}]\n"
                      "@=sz:\"Another Control\"\n");

    // Without foreign content the kept keys stay, empty.
    clearProcessStore();
    ASSERT_EQ(zelApplyRegScript(playerControlScript(), kModule, true), ERROR_SUCCESS);
    EXPECT_EQ(zelApplyRegScript(playerControlScript(), kModule, false), ERROR_SUCCESS);
    EXPECT_EQ(dumpOf("HKCR"), "[HKCR\\MIME]\n"
                              "[HKCR\\MIME\\Database]\n"
                              "[HKCR\\MIME\\Database\\Content Type]\n"
                              "[HKCR\\CLSID]\n");
}

TEST_F(Registrar, APlainKeyWithForeignContentStaysWithIt) {
    ASSERT_EQ(zelApplyRegScript(playerControlScript(), kModule, true), ERROR_SUCCESS);
    zelRegKey extension;
    // This opens the key the script made, since names ignore case; the dump below still shows the
    // first spelling, .mp4.
    ASSERT_EQ(extension.create(HKEY_CLASSES_ROOT, ".MP4"), ERROR_SUCCESS);
    ASSERT_EQ(extension.setString("PerceivedType", "video"), ERROR_SUCCESS);
    extension.close();
    EXPECT_EQ(zelApplyRegScript(playerControlScript(), kModule, false), ERROR_SUCCESS);
    EXPECT_EQ(dumpOf("HKCR\\.mp4"), "[HKCR\\.mp4]\n\"PerceivedType\"=sz:\"video\"\n");
}

TEST_F(Registrar, AForceRemovalKeyLosesForeignContent) {
    ASSERT_EQ(zelApplyRegScript(playerControlScript(), kModule, true), ERROR_SUCCESS);
    const std::string classKey = std::string("CLSID\\") + kClsid;
    zelRegKey foreign;
    ASSERT_EQ(foreign.create(HKEY_CLASSES_ROOT, (classKey + "\\Implemented Categories").c_str()),
              ERROR_SUCCESS);
    // The same object now moves on to the class key itself, so that the foreign content is one
    // subkey and one value.
    ASSERT_EQ(foreign.create(HKEY_CLASSES_ROOT, classKey.c_str()), ERROR_SUCCESS);
    ASSERT_EQ(foreign.setString("Stray", "value"), ERROR_SUCCESS);
    foreign.close();
    // This dump is taken with the foreign subkey and value in place, so the next registration has
    // to change it.
    const std::string clean = [&] {
        std::string text = dumpOf("HKCR\\" + classKey);
        return text;
    }();

    // Registering again first removes the class key with what others put there.
    ASSERT_EQ(zelApplyRegScript(playerControlScript(), kModule, true), ERROR_SUCCESS);
    const std::string again = dumpOf("HKCR\\" + classKey);
    EXPECT_EQ(again.find("Implemented Categories"), std::string::npos);
    EXPECT_EQ(again.find("Stray"), std::string::npos);
    EXPECT_NE(clean, again);

    // Unregistering removes it whatever it holds.
    ASSERT_EQ(foreign.create(HKEY_CLASSES_ROOT, (classKey + "\\Implemented Categories").c_str()),
              ERROR_SUCCESS);
    foreign.close();
    EXPECT_EQ(zelApplyRegScript(playerControlScript(), kModule, false), ERROR_SUCCESS);
    // The dump of a key that does not exist is an empty text.
    EXPECT_EQ(dumpOf("HKCR\\" + classKey), "");
}

TEST_F(Registrar, AMissingReplacementChangesNothing) {
    // The first rows of the script have no placeholder and could be written, yet HKCR stays empty:
    // the call refuses the script as a whole and leaves no part of it behind.
    EXPECT_EQ(zelApplyRegScript(playerControlScript(), {}, true), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(dumpOf("HKCR"), "");
    zelRegScript percent;
    percent.root = HKEY_CURRENT_USER;
    // A doubled percent sign stands for a single one, so "100%% of %MODULE%" gives "100% of " and
    // then the module path.
    percent.keys = {key("Percent", M::plain, {V::sz("Text", "100%% of %MODULE%")})};
    ASSERT_EQ(zelApplyRegScript(percent, kModule, true), ERROR_SUCCESS);
    EXPECT_EQ(dumpOf("HKCU"), "[HKCU\\Percent]\n"
                              "\"Text\"=sz:\"100% of /opt/kemro/lib/libkemroctl.so\"\n");
    EXPECT_EQ(zelApplyRegScript(percent, kModule, false), ERROR_SUCCESS);
    EXPECT_EQ(dumpOf("HKCU"), "");
}
