/*
 * Builds nodes through createNode and holds them against the tables they are made from: type codes
 * and names, field order and kinds, default values, ID widths and the children reference. The
 * first two tests walk every code below zel::nodeType::count, and the later ones pin chosen types
 * to values written out here, so a mistake in the tables themselves is caught too. Nodes come out
 * of the factory with a reference count of zero, so each test owns its node through a unique_ptr
 * and no holder is involved.
 */
#include "client2/scene/nodes/zelNodeFactory.h"
#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelFieldText.h"
#include "client2/scene/zelScript.h"

#include <gtest/gtest.h>

#include <memory>

TEST(NodeFactory, EveryEntryMakesANodeOfItsOwnCode) {
    int built = 0;
    for (zelInt32 code = 0; code < zel::nodeType::count; ++code) {
        std::unique_ptr<zelNode> node(createNode(code));
        // A code without an entry in nodeFactory must give a null pointer, not a node of some
        // other type.
        if (!nodeFactory[code]) {
            EXPECT_EQ(node, nullptr);
            continue;
        }
        ++built;
        ASSERT_NE(node, nullptr) << code;
        EXPECT_EQ(node->getNodeType(), code);
        EXPECT_STREQ(node->getNodeTypeName(), zel::nodeType::name(code));
        EXPECT_EQ(node->getRefCount(), 0);
        EXPECT_EQ(node->getScene(), nullptr);
    }
    // The count is fixed here so that an entry dropped from the table, which the loop would pass
    // over as an empty code, still fails the test. The codes -1 and 120 must be refused with null.
    EXPECT_EQ(built, 120);
    EXPECT_EQ(createNode(-1), nullptr);
    EXPECT_EQ(createNode(120), nullptr);
}

TEST(NodeFactory, FieldsStandInTableOrderWithTheirCatalogNamesAndKinds) {
    for (zelInt32 code = 0; code < zel::nodeType::count; ++code) {
        std::unique_ptr<zelNode> node(createNode(code));
        // Script is left out here; its three fields have a test of their own below.
        if (!node || code == zel::nodeType::Script)
            continue;
        SCOPED_TRACE(node->getNodeTypeName());
        const zelFieldRow* rows = node->getTypeData().fieldRows();
        ASSERT_NE(rows, nullptr);
        // Stops before the loop if the sizes disagree, because rows is a bare array indexed by the
        // node's own field count.
        ASSERT_EQ(node->getFieldVectorSize(), node->getFieldCount());
        for (zelInt32 i = 0; i < node->getFieldVectorSize(); ++i) {
            const zelField* field = node->getField(i);
            EXPECT_STREQ(field->getName(), rows[i].name);
            EXPECT_EQ(field->getKind(), rows[i].kind);
            EXPECT_EQ(field->getTypeCode(), rows[i].typeCode);
            EXPECT_EQ(field->getNodeDataType(), rows[i].nodeDataType);
            EXPECT_EQ(field->getParent(), node.get());
            // The qualified call reads the field's own flag. The virtual isChanged of a node
            // holder answers false while the holder is empty, which would hide a flag set during
            // construction.
            EXPECT_FALSE(field->zelField::isChanged());
            // The default reads back as the catalog writes it.
            auto fresh = std::unique_ptr<zelNode>(createNode(code));
            // The default is read into a second node, so the first one stays as the factory left
            // it for the isChanged check after the loop.
            EXPECT_TRUE(zel::text::parseFieldValue(*fresh->getField(i), rows[i].defaultText))
                << rows[i].defaultText;
        }
        EXPECT_FALSE(node->isChanged());
    }
}

TEST(NodeFactory, GroupingTypesPointTheirChildrenReferenceAtChildren) {
    const struct {
        zelInt32 code;
        // The position counts all of the node's fields, events included, as getField does.
        zelInt32 childrenIndex; // -1: no children reference
    } cases[] = {
        {zel::nodeType::Anchor, 2},
        {zel::nodeType::Billboard, 2},
        {zel::nodeType::Collision, 2},
        {zel::nodeType::CompositeTexture2D, 2},
        {zel::nodeType::CompositeTexture3D, 2},
        {zel::nodeType::Form, 2},
        {zel::nodeType::Group, 2},
        {zel::nodeType::Layer2D, 2},
        {zel::nodeType::Layer3D, 2},
        {zel::nodeType::Layout, 2},
        {zel::nodeType::OrderedGroup, 2},
        {zel::nodeType::Transform, 3},
        {zel::nodeType::Transform2D, 2},
        {zel::nodeType::Inline, -1},
        {zel::nodeType::LOD, -1},
        {zel::nodeType::Shape, -1},
        {zel::nodeType::Switch, -1},
        {zel::nodeType::TimeSensor, -1},
    };
    for (const auto& c : cases) {
        std::unique_ptr<zelNode> node(createNode(c.code));
        ASSERT_NE(node, nullptr);
        SCOPED_TRACE(node->getNodeTypeName());
        if (c.childrenIndex < 0) {
            EXPECT_EQ(node->getChildren(), nullptr);
        } else {
            // Compares addresses as zelField pointers: getChildren must refer to the very field in
            // the node's own field vector, not to an equal list elsewhere.
            EXPECT_EQ(static_cast<zelField*>(node->getChildren()), node->getField(c.childrenIndex));
            EXPECT_STREQ(node->getChildren()->getName(), "children");
        }
    }
}

TEST(NodeFactory, DefaultsAreThoseOfTheCatalog) {
    const struct {
        zelInt32 code;
        const char* field;
        // Written as formatFieldValue prints it: strings keep their quotes, booleans are TRUE or
        // FALSE and an empty node field is NULL.
        const char* value;
    } cases[] = {
        {zel::nodeType::Switch, "whichChoice", "-1"},
        {zel::nodeType::CompositeTexture2D, "pixelWidth", "-1"},
        {zel::nodeType::CompositeTexture3D, "pixelHeight", "-1"},
        {zel::nodeType::Layer2D, "size", "-1 -1"},
        {zel::nodeType::Layer3D, "size", "-1 -1"},
        {zel::nodeType::Form, "size", "-1 -1"},
        {zel::nodeType::Layout, "size", "-1 -1"},
        {zel::nodeType::Layout, "justify", "[\"BEGIN\"]"},
        {zel::nodeType::Layout, "spacing", "1"},
        {zel::nodeType::Billboard, "axisOfRotation", "0 1 0"},
        {zel::nodeType::Collision, "collide", "TRUE"},
        {zel::nodeType::Anchor, "description", "\"\""},
        {zel::nodeType::Transform, "rotation", "0 0 1 0"},
        {zel::nodeType::Transform, "scaleOrientation", "0 0 1 0"},
        {zel::nodeType::Transform, "scale", "1 1 1"},
        {zel::nodeType::Transform2D, "scale", "1 1"},
        {zel::nodeType::Shape, "geometry", "NULL"},
        {zel::nodeType::TimeSensor, "cycleInterval", "1"},
        {zel::nodeType::TimeSensor, "enabled", "TRUE"},
        {zel::nodeType::PositionInterpolator, "value_changed", "0 0 0"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<zelNode> node(createNode(c.code));
        ASSERT_NE(node, nullptr);
        const zelField* field = node->findField(c.field);
        // A misspelt or missing field name stops the test here, before the pointer is used.
        ASSERT_NE(field, nullptr) << c.field;
        EXPECT_EQ(zel::text::formatFieldValue(*field), c.value)
            << node->getNodeTypeName() << "." << c.field;
    }
}

TEST(NodeFactory, DefaultConstructorLeavesWhatTheFactoryLeaves) {
    // Made without the factory, on the stack, to show that both ways of construction give the same
    // fields with the same defaults.
    zelTransform made;
    std::unique_ptr<zelNode> created(createNode(zel::nodeType::Transform));
    ASSERT_EQ(made.getFieldVectorSize(), created->getFieldVectorSize());
    for (zelInt32 i = 0; i < made.getFieldVectorSize(); ++i)
        EXPECT_EQ(zel::text::formatFieldValue(*made.getField(i)),
                  zel::text::formatFieldValue(*created->getField(i)));
    // The children reference must point into this object; one left pointing at another node's list
    // would pass the comparison of values above.
    EXPECT_EQ(made.getChildren(), &made.children);
}

TEST(NodeFactory, ScriptEntryMakesAScriptWithItsThreeFields) {
    std::unique_ptr<zelNode> node(createNode(zel::nodeType::Script));
    ASSERT_NE(dynamic_cast<zelScript*>(node.get()), nullptr);
    EXPECT_EQ(node->getFieldVectorSize(), 3);
    // All three fields have a DEF ID, but there is only one IN and one OUT ID.
    EXPECT_EQ(node->getDefCount(), 3);
    EXPECT_EQ(node->getInCount(), 1);
    EXPECT_EQ(node->getOutCount(), 1);
    EXPECT_STREQ(node->getField(0)->getName(), "url");
    EXPECT_EQ(node->getField(0)->getTypeCode(), zel::fieldType::MFScript);
}

TEST(NodeFactory, LargeAndOddTypesHaveTheirNamedFieldsAndIdWidths) {
    const struct {
        zelInt32 code;
        zelInt32 fields;
        zelInt32 index;
        const char* name;
        const char* value;
        // The width is the number of bits that can number all the fields: 296 fields need 9 (256 <
        // 296 <= 512), 68 need 7 (64 < 68 <= 128) and 19 need 5 (16 < 19 <= 32). The value -1
        // leaves the widths unchecked for that row.
        int idBits; // DEF, IN and OUT ids alike
    } cases[] = {
        {zel::nodeType::BAP, 296, 0, "sacroiliac_tilt", "2147483647", 9},
        {zel::nodeType::BAP, 296, 185, "HumanoidRoot_rt_body_tilt", "2147483647", 9},
        {zel::nodeType::BAP, 296, 186, "extensionBap187", "2147483647", 9},
        {zel::nodeType::BAP, 296, 295, "extensionBap296", "2147483647", 9},
        {zel::nodeType::FAP, 68, 0, "viseme", "NULL", 7},
        {zel::nodeType::FAP, 68, 2, "open_jaw", "2147483647", 7},
        {zel::nodeType::FAP, 68, 67, "pull_r_ear", "2147483647", 7},
        {zel::nodeType::AcousticScene, 6, 1, "Size", "-1 -1 -1", -1},
        {zel::nodeType::MediaControl, 9, 2, "mediaStopTime", "1.7976931348623157e+308", -1},
        {zel::nodeType::MediaBuffer, 6, 3, "mediaStopTime", "1.7976931348623157e+308", -1},
        {zel::nodeType::Hierarchical3DMesh, 4, 0, "triangleBudget", "1000", -1},
        {zel::nodeType::PerceptualParameters, 19, 15, "timeLimit1", "0.019999999552965164", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<zelNode> node(createNode(c.code));
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->getFieldVectorSize(), c.fields);
        EXPECT_STREQ(node->getField(c.index)->getName(), c.name);
        // The texts show the stored type's precision: timeLimit1 is a float, so 0.02 prints as
        // 0.019999999552965164, and mediaStopTime defaults to the largest double.
        EXPECT_EQ(zel::text::formatFieldValue(*node->getField(c.index)), c.value);
        if (c.idBits >= 0) {
            EXPECT_EQ(node->getDefIdBits(), c.idBits);
            EXPECT_EQ(node->getInIdBits(), c.idBits);
            EXPECT_EQ(node->getOutIdBits(), c.idBits);
        }
    }
    // The InputSensor's url is a list of addresses, as streams code it.
    std::unique_ptr<zelNode> sensor(createNode(zel::nodeType::InputSensor));
    EXPECT_EQ(sensor->getField(2)->getTypeCode(), zel::fieldType::MFUrl);
}
