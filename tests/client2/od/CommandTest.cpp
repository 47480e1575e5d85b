/*
 * Checks how zelODCommandList turns an access unit into commands and writes them back. Most tests
 * assemble the bytes with instance and concat, read them with odtest::read, and then look at each
 * command through commandAt. The thread through them is that a command's declared size bounds
 * everything read for it: lists stop there, short bodies read as zeros, and the next command
 * starts there whatever was left unread. An unknown tag ends the list without an error, while a
 * size beyond the access unit is malformed.
 */
#include "client2/od/zelODCommands.h"
#include "client2/od/zelODFactory.h"

#include "OdTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using odtest::Bytes;
using odtest::bytes;
using odtest::concat;
using odtest::instance;

namespace {

// An object descriptor with one ES descriptor that has an empty decoder configuration and a
// predefined SL configuration.
Bytes objectDescriptor(int id, int esId) {
    // The ES_ID takes two bytes and the zero after it leaves all flags clear, so the decoder
    // configuration follows directly.
    const Bytes es =
        instance(0x03, concat({bytes({esId >> 8, esId & 0xFF, 0x00}), instance(0x04, Bytes(13, 0)),
                               instance(0x06, bytes({0x02}))}));
    // The ID is 10 bits wide: the upper eight fill the first byte and the lower two lead the
    // second. 0x1F leaves the URL flag clear and sets the five reserved bits, so id 5 becomes 0x01
    // 0x5F.
    return instance(0x01, concat({bytes({id >> 2, ((id & 3) << 6) | 0x1F}), es}));
}

// Gives null when the command at the index is of another class, so a test can check the type and
// fetch the command in one step. The list still owns the command.
template <class T> T* commandAt(const zelODCommandList& list, int index) {
    return dynamic_cast<T*>(list.getAt(index));
}

} // namespace

TEST(CommandTagTable, CreatesTheCommandOfEachTag) {
    const char* names[] = {"ObjectDescriptorUpdate", "ObjectDescriptorRemove",
                           "ES_DescriptorUpdate",    "ES_DescriptorRemove",
                           "IPMP_DescriptorUpdate",  "IPMP_DescriptorRemove"};
    for (zelUInt32 tag = 1; tag <= 6; ++tag) {
        // The factory hands over a raw pointer that the caller has to delete, hence the
        // unique_ptr.
        std::unique_ptr<zelBaseCommand> command(zelBaseCommandFactory::createByTag(tag));
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->getTag(), tag);
        EXPECT_STREQ(command->getClassName(), names[tag - 1]);
    }
    // 0 and 7 lie just outside the range of command tags and give null rather than a default
    // command.
    EXPECT_EQ(zelBaseCommandFactory::createByTag(0), nullptr);
    EXPECT_EQ(zelBaseCommandFactory::createByTag(7), nullptr);
}

TEST(ODCommandList, ReadsTwoUpdatesEachWithItsOwnDescriptors) {
    const Bytes au =
        concat({instance(0x01, concat({objectDescriptor(3, 30), objectDescriptor(4, 40)})),
                instance(0x01, objectDescriptor(5, 50))});
    zelODCommandList list;
    const auto outcome = odtest::read(au, list);
    ASSERT_EQ(outcome.result, zel::od::ok);
    EXPECT_FALSE(outcome.overrun);
    ASSERT_EQ(list.getCount(), 2);
    auto* first = commandAt<zelObjectDescriptorUpdate>(list, 0);
    auto* second = commandAt<zelObjectDescriptorUpdate>(list, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(first->objectDescriptors.getCount(), 2);
    EXPECT_EQ(first->getObjectDescriptor(1)->objectDescriptorId.getValue(), 4u);
    EXPECT_EQ(first->getObjectDescriptor(1)->esDescriptors.getAt(0)->esId.getValue(), 40u);
    ASSERT_EQ(second->objectDescriptors.getCount(), 1);
    EXPECT_EQ(second->getObjectDescriptor(0)->objectDescriptorId.getValue(), 5u);
}

TEST(ODCommandList, ReadsRemovesAsManyIdsAsTheBodyHolds) {
    struct Case {
        Bytes body;
        std::vector<zelUInt32> ids;
    };
    // The count is the number of whole 10-bit ids in the body. Two bytes hold 16 bits, so one id
    // and six spare bits; five bytes hold exactly four ids; three bytes hold two with four bits
    // over; a single byte holds none.
    const Case cases[] = {
        {bytes({0x00, 0x40}), {1}},
        {bytes({0x00, 0x40, 0x20, 0x0C, 0x04}), {1, 2, 3, 4}},
        {bytes({0xFF, 0xC0, 0x00}), {1023, 0}},
        {bytes({}), {}},
        {bytes({0x12}), {}},
    };
    for (const auto& c : cases) {
        zelODCommandList list;
        ASSERT_EQ(odtest::read(instance(0x02, c.body), list).result, zel::od::ok);
        auto* remove = commandAt<zelObjectDescriptorRemove>(list, 0);
        ASSERT_NE(remove, nullptr);
        ASSERT_EQ(remove->objectDescriptorIds.getCount(), c.ids.size());
        EXPECT_EQ(remove->objectDescriptorIds.getEntryWidth(), 10);
        for (zelUInt32 i = 0; i < c.ids.size(); ++i)
            EXPECT_EQ(remove->objectDescriptorIds.getAt(i), c.ids[i]);
    }
}

// 0x00 0x7F is id 1 followed by six one bits. Reading on from the cursor would take those bits for
// the next tag, so the list has to go to the end given by the size.
TEST(ODCommandList, ReadsTheCommandAfterARemoveFromItsDeclaredEnd) {
    const Bytes au =
        concat({instance(0x02, bytes({0x00, 0x7F})), instance(0x01, objectDescriptor(9, 90))});
    zelODCommandList list;
    ASSERT_EQ(odtest::read(au, list).result, zel::od::ok);
    ASSERT_EQ(list.getCount(), 2);
    EXPECT_EQ(commandAt<zelObjectDescriptorRemove>(list, 0)->objectDescriptorIds.getAt(0), 1u);
    EXPECT_EQ(commandAt<zelObjectDescriptorUpdate>(list, 1)
                  ->getObjectDescriptor(0)
                  ->objectDescriptorId.getValue(),
              9u);
}

TEST(ODCommandList, ReadsEsDescriptorUpdatesAndRemoves) {
    const Bytes es = instance(0x03, concat({bytes({0x00, 0x21, 0x00}), instance(0x04, Bytes(13, 0)),
                                            instance(0x06, bytes({0x02}))}));
    // 0x01 0xC0 is 0000000111 and six spare bits, so the id is 7. In the remove, the 16-bit ES ids
    // start at the next byte: (6 - 2) / 2 = 2 of them.
    const Bytes au = concat({instance(0x03, concat({bytes({0x01, 0xC0}), es})),
                             instance(0x04, bytes({0x01, 0xC0, 0x00, 0x21, 0x00, 0x22})),
                             instance(0x04, bytes({0x01}))});
    zelODCommandList list;
    ASSERT_EQ(odtest::read(au, list).result, zel::od::ok);
    ASSERT_EQ(list.getCount(), 3);
    auto* update = commandAt<zelES_DescriptorUpdate>(list, 0);
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->objectDescriptorId.getValue(), 7u);
    ASSERT_EQ(update->esDescriptors.getCount(), 1);
    EXPECT_EQ(update->esDescriptors.getAt(0)->esId.getValue(), 0x21u);
    auto* remove = commandAt<zelES_DescriptorRemove>(list, 1);
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->objectDescriptorId.getValue(), 7u);
    ASSERT_EQ(remove->esIds.getCount(), 2u);
    EXPECT_EQ(remove->esIds.getAt(1), 0x22u);
    // A body shorter than the id: no ES ids, rather than (1 - 2) / 2 of them.
    auto* empty = commandAt<zelES_DescriptorRemove>(list, 2);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->esIds.getCount(), 0u);
    // The only byte gives 00000001 and the two missing bits read as zero: 0000000100 is 4.
    EXPECT_EQ(empty->objectDescriptorId.getValue(), 4u);
}

// The body of an ES descriptor update as encoders write it: the 10-bit ID, the descriptors
// right after it, zero bits up to the next byte boundary.
Bytes idThenOffBoundary(int id, const Bytes& descriptors) {
    // Needs at least one descriptor byte: with none, 10 bits would still be pending at the end and
    // the last shift count would be negative.
    Bytes body;
    // Holds the bits not yet written in its low end. Bits already written stay above them until
    // they shift out, which does no harm because the cast to a byte cuts them off.
    zelUInt32 held = static_cast<zelUInt32>(id) & 0x3FF;
    int bits = 10;
    for (const zelUInt8 byte : descriptors) {
        held = (held << 8) | byte;
        bits += 8;
        // The first descriptor byte brings 18 bits, so two bytes go out; each later one brings 10
        // and sends one. Two bits are left pending every time, and no more than 18 are ever needed
        // of the 32.
        while (bits >= 8) {
            body.push_back(static_cast<zelUInt8>(held >> (bits - 8)));
            bits -= 8;
        }
    }
    // The two pending bits move to the top of the last byte and the six below them become the zero
    // padding.
    body.push_back(static_cast<zelUInt8>(held << (8 - bits)));
    return body;
}

TEST(ODCommandList, ReadsEsDescriptorsThatFollowTheIdOffTheByteBoundary) {
    const Bytes es = instance(0x03, concat({bytes({0x00, 0x21, 0x00}), instance(0x04, Bytes(13, 0)),
                                            instance(0x06, bytes({0x02}))}));
    const Bytes whole = idThenOffBoundary(20, es);
    Bytes notPadding = whole;
    // Sets the lowest of the six padding bits: the last byte goes from 0x80 to 0x81.
    notPadding.back() |= 0x01;
    // A list that does not end at the padding is not taken in that form: the bytes after the
    // byte boundary hold no ES descriptor then and stay unread.
    struct Case {
        const char* what;
        Bytes body;
        int count;
    };
    const Case cases[] = {
        {"one descriptor and the padding", whole, 1},
        {"two descriptors", idThenOffBoundary(20, concat({es, es})), 2},
        {"a byte after the padding", concat({whole, bytes({0xAA})}), 0},
        {"a descriptor cut short", Bytes(whole.begin(), whole.end() - 3), 0},
        {"padding that is not zero", notPadding, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The remove after the update shows that the next command is found from the declared size,
        // whether or not the body's list was accepted.
        const Bytes au =
            concat({instance(0x03, c.body), instance(0x04, bytes({0x01, 0xC0, 0x00, 0x22}))});
        zelODCommandList list;
        ASSERT_EQ(odtest::read(au, list).result, zel::od::ok);
        ASSERT_EQ(list.getCount(), 2);
        auto* update = commandAt<zelES_DescriptorUpdate>(list, 0);
        ASSERT_NE(update, nullptr);
        EXPECT_EQ(update->objectDescriptorId.getValue(), 20u);
        ASSERT_EQ(update->esDescriptors.getCount(), c.count);
        // In both accepted cases the last descriptor is a copy of es, so it carries ES_ID 0x21.
        if (c.count > 0)
            EXPECT_EQ(update->esDescriptors.getAt(c.count - 1)->esId.getValue(), 0x21u);
        else
            EXPECT_FALSE(update->getUnreadBytes().empty());
        auto* remove = commandAt<zelES_DescriptorRemove>(list, 1);
        ASSERT_NE(remove, nullptr);
        EXPECT_EQ(remove->esIds.getAt(0), 0x22u);
    }
}

TEST(ODCommandList, WritesAnUpdateBackSoThatItReadsTheSameWay) {
    // Bits after the ID that are no padding are kept; had they been written as zeros, the
    // next reading would take the following 0xE5 for a list starting off the boundary.
    const Bytes au = instance(0x03, bytes({0x00, 0x11, 0xE5, 0x00, 0x10, 0x04}));
    zelODCommandList list;
    ASSERT_EQ(odtest::read(au, list).result, zel::od::ok);
    EXPECT_EQ(odtest::write(list), au);
}

TEST(ODCommandList, PassesOverIpmpCommandsWhole) {
    const Bytes au = concat({instance(0x05, bytes({0x01, 0x02, 0x0B, 0x01, 0x02})),
                             instance(0x06, bytes({0x07})), instance(0x02, bytes({0x00, 0x80}))});
    zelODCommandList list;
    ASSERT_EQ(odtest::read(au, list).result, zel::od::ok);
    ASSERT_EQ(list.getCount(), 3);
    ASSERT_NE(commandAt<zelIPMP_DescriptorUpdate>(list, 0), nullptr);
    // All five body bytes are kept as unread: nothing in them is interpreted, not even the 0x0B
    // that could pass for a tag.
    EXPECT_EQ(commandAt<zelIPMP_DescriptorUpdate>(list, 0)->getUnreadBytes().size(), 5u);
    ASSERT_NE(commandAt<zelIPMP_DescriptorRemove>(list, 1), nullptr);
    EXPECT_EQ(commandAt<zelObjectDescriptorRemove>(list, 2)->objectDescriptorIds.getAt(0), 2u);
}

TEST(ODCommandList, StopsAtTheFirstTagThatIsNoCommand) {
    struct Case {
        Bytes au;
        int count;
    };
    // Tag 0, the tag just after the last command, and a foreign tag after a valid remove. The
    // result stays ok in each case and the commands read before are kept.
    const Case cases[] = {
        {bytes({0x00}), 0},
        {bytes({0x07, 0x02, 0x00, 0x40}), 0},
        {concat({instance(0x02, bytes({0x00, 0x40})), bytes({0x11, 0x00})}), 1},
    };
    for (const auto& c : cases) {
        zelODCommandList list;
        EXPECT_EQ(odtest::read(c.au, list).result, zel::od::ok);
        EXPECT_EQ(list.getCount(), c.count);
    }
}

TEST(ODCommandList, NeverTakesAFollowingCommandForAnObjectDescriptor) {
    // The update's body ends after one descriptor; the remove after it has tag 2, which the
    // update's list would accept as an initial object descriptor.
    const Bytes au =
        concat({instance(0x01, objectDescriptor(1, 10)), instance(0x02, bytes({0x00, 0x40}))});
    zelODCommandList list;
    ASSERT_EQ(odtest::read(au, list).result, zel::od::ok);
    ASSERT_EQ(list.getCount(), 2);
    EXPECT_EQ(commandAt<zelObjectDescriptorUpdate>(list, 0)->objectDescriptors.getCount(), 1);
    EXPECT_NE(commandAt<zelObjectDescriptorRemove>(list, 1), nullptr);
}

TEST(ODCommandList, ReadsZerosPastAShortBodyAndGoesOnAtItsEnd) {
    const Bytes au = concat({instance(0x03, bytes({0x02})), instance(0x02, bytes({0x00, 0x40}))});
    zelODCommandList list;
    const auto outcome = odtest::read(au, list);
    ASSERT_EQ(outcome.result, zel::od::ok);
    EXPECT_TRUE(outcome.overrun);
    ASSERT_EQ(list.getCount(), 2);
    // The body holds only 00000010; with two zeros for the missing bits the ID is 0000001000,
    // which is 8. The overrun is reported for the whole reading although the remove after it is
    // complete.
    EXPECT_EQ(commandAt<zelES_DescriptorUpdate>(list, 0)->objectDescriptorId.getValue(), 8u);
    EXPECT_EQ(commandAt<zelES_DescriptorUpdate>(list, 0)->esDescriptors.getCount(), 0);
}

TEST(ODCommandList, RefusesACommandLargerThanTheAccessUnitAndKeepsThoseBefore) {
    // The size 0x85 0x00 has a continuation bit in its first byte: 5 * 128 + 0 = 640 bytes, with a
    // single byte left.
    const Bytes au = concat({instance(0x02, bytes({0x00, 0x40})), bytes({0x01, 0x85, 0x00, 0x01})});
    zelODCommandList list;
    const auto outcome = odtest::read(au, list);
    EXPECT_EQ(outcome.result, zel::od::malformed);
    ASSERT_NE(outcome.fault, nullptr);
    EXPECT_EQ(list.getCount(), 1);
    EXPECT_LE(outcome.position, au.size());
}

TEST(ODCommandList, HandsItsCommandsOutOneByOne) {
    const Bytes au =
        concat({instance(0x02, bytes({0x00, 0x40})), instance(0x02, bytes({0x00, 0x80}))});
    zelODCommandList list;
    ASSERT_EQ(odtest::read(au, list).result, zel::od::ok);
    std::unique_ptr<zelBaseCommand> first = list.removeAt(0);
    // Index 0 again: taking the first command out moves the second one down. Ownership passes to
    // the caller with each call.
    std::unique_ptr<zelBaseCommand> second = list.removeAt(0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(static_cast<zelObjectDescriptorRemove&>(*second).objectDescriptorIds.getAt(0), 2u);
}
