/*
 * Exercises the registry calls directly: creating, opening, setting, querying, enumerating and
 * deleting, with the status codes they return. Small helpers wrap the longer calls, and results
 * are checked either through the calls themselves or through a text dump of a subtree. Later parts
 * cover access rights, handles that are closed or whose key is gone, and arguments that must be
 * refused. The last test goes through the key wrapper class and reads values back by type. All
 * tests work on one store, which the fixture empties before and after each of them, and handles
 * got from the helpers are closed by the tests.
 */
#include "RegistryTestSupport.h"

#include "platform/registry/zelRegKey.h"
#include "platform/registry/zelRegistry.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class RegistryCalls : public ::testing::Test {
protected:
    void SetUp() override { clearProcessStore(); }
    void TearDown() override { clearProcessStore(); }
};

// The caller owns the handle and has to close it. A failure is recorded with the path, but the
// test carries on with whatever handle the call left.
HKEY create(HKEY parent, const char* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(parent, path, 0, nullptr, 0, access, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    return key;
}

// The size counts the closing NUL, so "hello" is stored as 6 bytes.
LONG setText(HKEY key, const char* name, const std::string& text) {
    return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1));
}

// The number is passed as its 4 bytes in memory, which is the size a REG_DWORD must have.
LONG setNumber(HKEY key, const char* name, DWORD number) {
    return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
}

// Asks for index 0, 1, 2 and so on until the call says there are no more items, so the names come
// in the order the store keeps them. The buffer holds a key name of the longest length, 255
// characters, and its NUL.
std::vector<std::string> subkeysOf(HKEY key) {
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char name[256];
        // The size is room on the way in and name length without the NUL on the way out, so it has
        // to be set again for each index.
        DWORD size = sizeof name;
        LONG status = RegEnumKeyEx(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        EXPECT_EQ(status, ERROR_SUCCESS);
        // Any other failure would come back for each further index, and the loop would have no
        // end.
        if (status != ERROR_SUCCESS)
            break;
        names.emplace_back(name, size);
    }
    return names;
}

// Works like subkeysOf. The default value takes part in the enumeration and shows up as an empty
// name.
std::vector<std::string> valuesOf(HKEY key) {
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD size = sizeof name;
        LONG status = RegEnumValue(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        EXPECT_EQ(status, ERROR_SUCCESS);
        if (status != ERROR_SUCCESS)
            break;
        names.emplace_back(name, size);
    }
    return names;
}

} // namespace

TEST_F(RegistryCalls, KeyPathsIgnoreCaseAndKeepTheFirstSpelling) {
    // One call makes the whole path, Software and Kemro included. The handle is not needed, so it
    // is closed at once.
    RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Kemro\\Player"));
    DWORD disposition = 0;
    HKEY again = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\kemro\\Settings", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &again, &disposition),
              ERROR_SUCCESS);
    // The disposition speaks of the last key in the path: Software\Kemro was there already, but
    // Settings is new.
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(again);
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "software\\KEMRO\\SETTINGS", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &again, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    RegCloseKey(again);

    // The last spelling shows that leading, doubled and trailing backslashes in a path are
    // ignored.
    const char* spellings[] = {"Software\\Kemro\\Player", "SOFTWARE\\KEMRO\\PLAYER",
                               "software\\kemro\\player", "\\Software\\\\Kemro\\Player\\"};
    for (const char* spelling : spellings) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, spelling, 0, KEY_READ, &key), ERROR_SUCCESS)
            << spelling;
        RegCloseKey(key);
    }
    EXPECT_EQ(dumpOf("HKCU"), "[HKCU\\Software]\n"
                              "[HKCU\\Software\\Kemro]\n"
                              "[HKCU\\Software\\Kemro\\Player]\n"
                              "[HKCU\\Software\\Kemro\\Settings]\n");
    // The dump accepts the long root name in any case, and prints the short root name and the
    // stored spelling.
    EXPECT_EQ(dumpOf("hkey_current_user\\SOFTWARE\\KEMRO\\settings"),
              "[HKCU\\Software\\Kemro\\Settings]\n");
}

TEST_F(RegistryCalls, ValueNamesIgnoreCaseAndKeepTheFirstSpelling) {
    HKEY key = create(HKEY_CURRENT_USER, "Software\\Kemro");
    ASSERT_EQ(setNumber(key, "Volume", 1), ERROR_SUCCESS);
    // This replaces the number 1 under the existing name, so the dump has one value, still spelled
    // Volume.
    ASSERT_EQ(setNumber(key, "VOLUME", 2), ERROR_SUCCESS);
    DWORD number = 0;
    DWORD size = sizeof number;
    DWORD type = REG_NONE;
    EXPECT_EQ(RegQueryValueEx(key, "volume", nullptr, &type, reinterpret_cast<BYTE*>(&number),
                              &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(number, 2u);
    EXPECT_EQ(dumpOf("HKCU\\Software\\Kemro"), "[HKCU\\Software\\Kemro]\n"
                                               "\"Volume\"=dword:00000002\n");
    RegCloseKey(key);
}

TEST_F(RegistryCalls, SubkeysAndValuesEnumerateInCreationOrder) {
    HKEY key = create(HKEY_CURRENT_USER, "Order");
    // The steps below leave the subkeys Zeta, alpha, Mid as Zeta, Mid, Alpha: the deleted key is
    // made anew at the end and takes its new spelling.
    for (const char* name : {"Zeta", "alpha", "Mid"})
        RegCloseKey(create(key, name));
    // The order b, A, c becomes A, c, b once b is deleted and set again, and the default value set
    // after that comes last. It gets no special place at the front.
    for (const char* name : {"b", "A", "c"})
        ASSERT_EQ(setText(key, name, "first"), ERROR_SUCCESS);
    // A replaced value keeps its place; a deleted one comes back last.
    ASSERT_EQ(setText(key, "a", "second"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValue(key, "B"), ERROR_SUCCESS);
    ASSERT_EQ(setText(key, "b", "third"), ERROR_SUCCESS);
    ASSERT_EQ(setText(key, nullptr, "default"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKey(key, "ALPHA"), ERROR_SUCCESS);
    RegCloseKey(create(key, "Alpha"));

    EXPECT_EQ(subkeysOf(key), (std::vector<std::string>{"Zeta", "Mid", "Alpha"}));
    EXPECT_EQ(valuesOf(key), (std::vector<std::string>{"A", "c", "b", ""}));
    // Values are printed before subkeys, even though the subkeys were created first here.
    EXPECT_EQ(dumpOf("HKCU\\Order"), "[HKCU\\Order]\n"
                                     "\"A\"=sz:\"second\"\n"
                                     "\"c\"=sz:\"first\"\n"
                                     "\"b\"=sz:\"third\"\n"
                                     "@=sz:\"default\"\n"
                                     "[HKCU\\Order\\Zeta]\n"
                                     "[HKCU\\Order\\Mid]\n"
                                     "[HKCU\\Order\\Alpha]\n");
    RegCloseKey(key);
}

TEST_F(RegistryCalls, ShortBuffersGetMoreDataAndStayUnwritten) {
    HKEY key = create(HKEY_CURRENT_USER, "Buffers");
    RegCloseKey(create(key, "LongSubkeyName"));
    ASSERT_EQ(setText(key, "LongValueName", "hello"), ERROR_SUCCESS);

    struct Case {
        const char* what;
        DWORD nameRoom;  // for the enumerations
        DWORD dataRoom;
        DWORD expectedNameSize;
        DWORD expectedDataSize;
    };
    // The needed sizes include the NUL: 6 for "hello", 14 for the 13 letters of LongValueName and
    // 15 for the 14 of LongSubkeyName. The call reports the size that was too short and leaves the
    // other one as it was: with a name room of 13 the name size becomes 14 while the data size
    // stays 64.
    const Case cases[] = {
        {"query, data one byte short", 0, 5, 0, 6},
        {"enumerated value, name one char short", 13, 64, 14, 64},
        {"enumerated value, data short", 64, 2, 64, 6},
        {"enumerated subkey, name without room for the NUL", 14, 0, 15, 0},
    };
    for (const Case& c : cases) {
        // The fill bytes show whether a refused call wrote anything: both buffers must still hold
        // the pattern throughout.
        std::vector<char> name(64, '\x55');
        std::vector<BYTE> data(64, 0xAA);
        DWORD nameSize = c.nameRoom;
        DWORD dataSize = c.dataRoom;
        LONG status;
        // The call is picked by the wording of the row: one that starts with "query" queries, one
        // that contains "subkey" enumerates subkeys, and the rest enumerate values. A new row has
        // to be worded to match.
        if (std::strncmp(c.what, "query", 5) == 0)
            status = RegQueryValueEx(key, "LongValueName", nullptr, nullptr, data.data(),
                                     &dataSize);
        else if (std::strstr(c.what, "subkey"))
            status = RegEnumKeyEx(key, 0, name.data(), &nameSize, nullptr, nullptr, nullptr,
                                  nullptr);
        else
            status = RegEnumValue(key, 0, name.data(), &nameSize, nullptr, nullptr, data.data(),
                                  &dataSize);
        EXPECT_EQ(status, ERROR_MORE_DATA) << c.what;
        EXPECT_EQ(nameSize, c.expectedNameSize) << c.what;
        EXPECT_EQ(dataSize, c.expectedDataSize) << c.what;
        EXPECT_EQ(name, std::vector<char>(64, '\x55')) << c.what;
        EXPECT_EQ(data, std::vector<BYTE>(64, 0xAA)) << c.what;
    }

    // Without a buffer the size is told; with room the text arrives with its NUL.
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(key, "LongValueName", nullptr, nullptr, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    char text[6];
    // The size is still 6 from the question before, which is exactly the room in the array.
    EXPECT_EQ(RegQueryValueEx(key, "LongValueName", nullptr, nullptr,
                              reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, "hello");
    RegCloseKey(key);
}

TEST_F(RegistryCalls, EnumerationPastTheEndGivesNoMoreItems) {
    HKEY key = create(HKEY_CURRENT_USER, "Ends");
    char name[64];
    DWORD size = sizeof name;
    // An empty key has no item 0, so the very first index already ends the enumeration.
    EXPECT_EQ(RegEnumKeyEx(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumValue(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(create(key, "One"));
    ASSERT_EQ(setNumber(key, "One", 1), ERROR_SUCCESS);
    // The calls may have changed the size, so the full room is stated again before each one.
    size = sizeof name;
    EXPECT_EQ(RegEnumKeyEx(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    size = sizeof name;
    EXPECT_EQ(RegEnumKeyEx(key, 1, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    size = sizeof name;
    EXPECT_EQ(RegEnumValue(key, 1, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    size = sizeof name;
    // The largest index must end the enumeration too, rather than wrap round to an item that
    // exists.
    EXPECT_EQ(RegEnumValue(key, 0xFFFFFFFFu, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

TEST_F(RegistryCalls, HandlesWithoutTheNeededRightAreDenied) {
    // This handle has all rights. It prepares the value and the subkey that the rows need, and
    // cleans up between them.
    HKEY full = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Rights");
    ASSERT_EQ(setNumber(full, "n", 1), ERROR_SUCCESS);
    RegCloseKey(create(full, "Existing"));

    enum class Call { query, set, deleteValue, enumKeys, enumValues, createNew, openExisting };
    struct Case {
        const char* what;
        REGSAM access;
        Call call;
        LONG expected;
    };
    // The rows share one key and run in order. The row that deletes the value is denied, so the
    // later rows still find it.
    const Case cases[] = {
        {"query with KEY_WRITE", KEY_WRITE, Call::query, ERROR_ACCESS_DENIED},
        {"set with KEY_READ", KEY_READ, Call::set, ERROR_ACCESS_DENIED},
        {"delete value with KEY_READ", KEY_READ, Call::deleteValue, ERROR_ACCESS_DENIED},
        {"enumerate keys with KEY_QUERY_VALUE", KEY_QUERY_VALUE, Call::enumKeys,
         ERROR_ACCESS_DENIED},
        {"enumerate values with KEY_ENUMERATE_SUB_KEYS", KEY_ENUMERATE_SUB_KEYS,
         Call::enumValues, ERROR_ACCESS_DENIED},
        {"create a new subkey with KEY_READ", KEY_READ, Call::createNew, ERROR_ACCESS_DENIED},
        {"open an existing subkey through create with KEY_READ", KEY_READ, Call::openExisting,
         ERROR_SUCCESS},
        {"query with KEY_READ", KEY_READ, Call::query, ERROR_SUCCESS},
        {"set with KEY_WRITE", KEY_WRITE, Call::set, ERROR_SUCCESS},
        {"enumerate keys with KEY_READ", KEY_READ, Call::enumKeys, ERROR_SUCCESS},
        {"enumerate values with KEY_QUERY_VALUE", KEY_QUERY_VALUE, Call::enumValues,
         ERROR_SUCCESS},
        {"create a new subkey with KEY_WRITE", KEY_WRITE, Call::createNew, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        HKEY key = nullptr;
        // The rights are those asked for when the handle is opened, so each row opens its own
        // handle to the same key.
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "software\\rights", 0, c.access, &key),
                  ERROR_SUCCESS);
        char name[64];
        DWORD size = sizeof name;
        DWORD number = 0;
        DWORD numberSize = sizeof number;
        HKEY sub = nullptr;
        // No row expects this value, so a call that did not run could not pass for a result.
        LONG status = -1;
        switch (c.call) {
        case Call::query:
            status = RegQueryValueEx(key, "n", nullptr, nullptr, reinterpret_cast<BYTE*>(&number),
                                     &numberSize);
            break;
        case Call::set:
            status = setNumber(key, "n", 2);
            break;
        case Call::deleteValue:
            status = RegDeleteValue(key, "n");
            break;
        case Call::enumKeys:
            status = RegEnumKeyEx(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
            break;
        case Call::enumValues:
            status = RegEnumValue(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
            break;
        case Call::createNew:
        case Call::openExisting:
            // Making a new subkey needs a right that KEY_READ lacks, but when the subkey exists
            // the call merely opens it, and KEY_READ is enough.
            status = RegCreateKeyEx(key, c.call == Call::createNew ? "New" : "Existing", 0,
                                    nullptr, 0, KEY_READ, nullptr, &sub, nullptr);
            RegCloseKey(sub);
            // Removes the subkey a row may have made, so that "New" is really new for the next
            // one. Where there is none, the result does not matter.
            RegDeleteKey(full, "New");
            break;
        }
        EXPECT_EQ(status, c.expected) << c.what;
        RegCloseKey(key);
    }
    RegCloseKey(full);
}

TEST_F(RegistryCalls, MissingKeysAndValuesAreNotFound) {
    HKEY key = create(HKEY_CLASSES_ROOT, "Present");
    HKEY other = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, "Absent", 0, KEY_READ, &other),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, "Present\\Absent", 0, KEY_READ, &other),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Present", 0, KEY_READ, &other),
              ERROR_FILE_NOT_FOUND); // another root
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(key, "nothing", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    // A null name means the default value, which a new key does not have until it is set.
    EXPECT_EQ(RegQueryValueEx(key, nullptr, nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValue(key, "nothing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKey(key, "nothing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTree(key, "nothing"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryCalls, AKeyWithSubkeysIsDeletedOnlyAsATree) {
    RegCloseKey(create(HKEY_CURRENT_USER, "Tree\\Branch\\Leaf"));
    // A key that still has subkeys is refused with the same code as a missing right, and the tree
    // stays as it was. Deleting the leaf first makes the next call on the branch succeed.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Tree\\Branch"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Tree\\Branch\\Leaf"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Tree\\Branch"), ERROR_SUCCESS);
    RegCloseKey(create(HKEY_CURRENT_USER, "Tree\\Branch\\Leaf"));
    // The named key goes together with all below it. HKCU is then empty, and a root without values
    // gets no line in the dump.
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "TREE"), ERROR_SUCCESS);
    EXPECT_EQ(dumpOf("HKCU"), "");
}

TEST_F(RegistryCalls, AHandleOfADeletedKeyReportsItDeleted) {
    HKEY key = create(HKEY_CURRENT_USER, "Gone");
    // The key is deleted by its path while the handle is still open. The handle stays valid as a
    // handle: calls report the deleted key, not a bad handle, and it still has to be closed.
    ASSERT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Gone"), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(key, "x", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(setNumber(key, "x", 1), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryCalls, BadHandlesNamesAndDataAreRefused) {
    HKEY key = create(HKEY_CURRENT_USER, "Bad");
    HKEY closed = create(HKEY_CURRENT_USER, "Bad\\Closed");
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(nullptr, "x", nullptr, nullptr, nullptr, &size),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueEx(closed, "x", nullptr, nullptr, nullptr, &size),
              ERROR_INVALID_HANDLE);
    // A second close is an error, whereas closing a root such as HKCU succeeds and the root can
    // still be used, as the dump below shows.
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);

    HKEY sub = nullptr;
    // One character more than the 255 a key name may have.
    const std::string longName(256, 'n');
    for (const std::string& bad : {std::string("tab\there"), std::string("new\nline"), longName}) {
        EXPECT_EQ(RegCreateKeyEx(key, bad.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub,
                                 nullptr),
                  ERROR_INVALID_PARAMETER)
            << bad;
    }
    const BYTE three[3] = {1, 2, 3};
    // A REG_DWORD must be exactly 4 bytes, so 3 are refused.
    EXPECT_EQ(RegSetValueEx(key, "d", 0, REG_DWORD, three, 3), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueEx(key, "m", 0, 7 /* REG_MULTI_SZ */, three, 3),
              ERROR_INVALID_PARAMETER);
    // Null data with a size above 0 has nothing to copy from.
    EXPECT_EQ(RegSetValueEx(key, "n", 0, REG_BINARY, nullptr, 3), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyEx(key, nullptr, 1, KEY_READ, &sub), ERROR_INVALID_PARAMETER);
    // An empty path would mean the key of the handle itself, and this call does not delete that.
    EXPECT_EQ(RegDeleteKey(key, ""), ERROR_INVALID_PARAMETER);
    // The refused calls left no value and no subkey; the closed handle did not take its key with
    // it.
    EXPECT_EQ(dumpOf("HKCU\\Bad"), "[HKCU\\Bad]\n[HKCU\\Bad\\Closed]\n");
    RegCloseKey(key);
}

TEST_F(RegistryCalls, EachTypeIsStoredAndDumpedInItsForm) {
    zelRegKey key;
    ASSERT_EQ(key.create(HKEY_CURRENT_USER, "Types"), ERROR_SUCCESS);
    ASSERT_EQ(key.setString(nullptr, "plain"), ERROR_SUCCESS);
    // In the dump the newline and the byte 1 turn into \x0a and \x01, quotes and the backslash are
    // escaped, and the UTF-8 letters stay as they are.
    ASSERT_EQ(key.setString("Quoted", "say \"hi\" \\ there\n\x01 \xc3\xa9t\xc3\xa9"),
              ERROR_SUCCESS);
    ASSERT_EQ(key.setDword("Count", 2), ERROR_SUCCESS);
    ASSERT_EQ(key.setBinary("Bytes", {0x01, 0xff}), ERROR_SUCCESS);
    ASSERT_EQ(key.setBinary("Empty", {}), ERROR_SUCCESS);
    // Text set without its NUL gets one.
    ASSERT_EQ(RegSetValueEx(key.handle(), "NoNul", 0, REG_SZ,
                            reinterpret_cast<const BYTE*>("abc"), 3),
              ERROR_SUCCESS);
    EXPECT_EQ(dumpOf("HKCU\\Types"),
              "[HKCU\\Types]\n"
              "@=sz:\"plain\"\n"
              "\"Quoted\"=sz:\"say \\\"hi\\\" \\\\ there\\x0a\\x01 \xc3\xa9t\xc3\xa9\"\n"
              "\"Count\"=dword:00000002\n"
              "\"Bytes\"=hex:01,ff\n"
              "\"Empty\"=hex:\n"
              "\"NoNul\"=sz:\"abc\"\n");
    std::string text;
    // The text comes back without the NUL that is stored with it.
    EXPECT_EQ(key.getString("nonul", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "abc");
    std::vector<BYTE> bytes;
    // Reading as binary takes a value of another type and gives its raw bytes, so the added NUL
    // shows up as the fourth byte.
    EXPECT_EQ(key.getBinary("NoNul", bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, (std::vector<BYTE>{'a', 'b', 'c', 0}));
    DWORD number = 0;
    EXPECT_EQ(key.getDword("count", number), ERROR_SUCCESS);
    EXPECT_EQ(number, 2u);
    // The typed readers treat a value of the wrong type like one that is missing, so the caller
    // cannot tell the two apart by the status.
    EXPECT_EQ(key.getDword("Bytes", number), ERROR_FILE_NOT_FOUND); // not a number
    EXPECT_EQ(key.getString("Count", text), ERROR_FILE_NOT_FOUND);  // not a text
}
