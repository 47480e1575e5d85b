// Nodes that commands DEF and USE keep living where the commands put them after
// the commands' frames are gone: a field replacement's DEF used later in its unit,
// a DEF replaced away from its first field while a USE of it waits in the unit,
// and the DEFs of a Conditional's buffer once the Conditional is deleted.

#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/decoders/bifs/zelBtWriter.h"
#include "client2/decoders/bifs/zelSceneStreamFile.h"
#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelNode.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelScene.h"
#include "client2/scene/zelSceneSession.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string dataDir = std::string(KEMRO_TEST_DATA_DIR) + "/bifs/";

// Runs each frame as soon as it is posted, as a session that applies frames at once.
class RunningSession : public zelSceneSession {
public:
    int postBIFSCommand(zelCommandFrame* frame) override {
        const zelRef<zelCommandFrame> keep(frame);
        return frame->execute(scene);
    }
    int streamControlList(std::unique_ptr<zelStreamControlList>) override { return 0; }
    int streamControl(const zelStreamControlRequest&) override { return 0; }
    zelComposerInterface* findMediaObject(zelInt32) override { return nullptr; }
    zelSFNode* findChildSceneRoot(zelInt32) override { return nullptr; }
    int handleServerCommand(const char*) override { return 0; }
    zelPresenterHook* getPresenter() override { return nullptr; }

    zelScene* scene = nullptr;
};

// Decodes a stored stream unit by unit into a scene that a RunningSession serves.
class StreamPlayer {
public:
    explicit StreamPlayer(const std::string& name) {
        EXPECT_TRUE(zel::bifs::readSceneStreamFile(dataDir + name + ".bifs", m_stream));
        zel::bifs::configureDecoder(decoder, m_stream);
    }
    ~StreamPlayer() {
        if (session.scene)
            session.scene->setSession(nullptr);
    }

    // Decodes and runs the units up to the time; each frame is let go once run.
    void playTo(zelInt64 ms) {
        for (; m_next < m_stream.units.size() && m_stream.units[m_next].timeMs <= ms; ++m_next) {
            const zel::bifs::zelSceneUnit& unit = m_stream.units[m_next];
            decoder.setTimeStamp(unit.timeMs * 0.001);
            const auto frame = decoder.decodeUnit(unit.data, unit.size);
            ASSERT_TRUE(frame);
            ASSERT_TRUE(decoder.lastUnitComplete()) << "unit at " << unit.timeMs;
            const zelMutexGuard lock(getSceneGraphLock());
            if (frame->hasSceneReplace()) {
                m_scene = zelRef<zelScene>(frame->getDecodedScene());
                session.scene = m_scene.get();
                m_scene->setSession(&session);
            }
            frame->execute(m_scene.get());
        }
    }

    zelScene* scene() const { return m_scene.get(); }
    // The node the DEF name stands for in the decoder's table, or null.
    zelNode* named(const char* name) const {
        for (zelInt32 id = 0; id < 32; ++id) {
            const zelSFNode* holder = m_scene->getNodeHolder(id);
            if (holder && holder->getNode() && holder->getNode()->getName() &&
                std::string(holder->getNode()->getName()) == name)
                return holder->getNode();
        }
        return nullptr;
    }
    // The node an SFNode field of a named node shows.
    zelNode* fieldNode(const char* name, const char* field) const {
        const zelNode* node = named(name);
        const zelField* f = nullptr;
        for (zelInt32 i = 0; node && !f && i < node->getFieldVectorSize(); ++i) {
            const zelField* candidate = node->getField(i);
            if (candidate && candidate->getName() && std::string(candidate->getName()) == field)
                f = candidate;
        }
        return f && f->getTypeCode() == zel::fieldType::SFNode
                   ? static_cast<const zelSFNode*>(f)->getNode()
                   : nullptr;
    }
    std::string text() const {
        std::string out;
        const zelMutexGuard lock(getSceneGraphLock());
        zel::bifs::zelBtWriter(out).writeScene(*m_scene);
        return out;
    }

    RunningSession session;
    zelBifsDecoder decoder;

private:
    zel::bifs::zelSceneStream m_stream;
    std::size_t m_next = 0;
    zelRef<zelScene> m_scene;
};

TEST(DefUse, AFieldReplacementsDefStaysWithTheUsesOfItsUnitAfterTheFrameGoes) {
    StreamPlayer player("replace_def_use");
    player.playTo(1000);
    zelNode* const newApp = player.named("NEWAPP");
    ASSERT_NE(newApp, nullptr);
    EXPECT_EQ(player.fieldNode("S2", "appearance"), newApp);
    EXPECT_EQ(player.fieldNode("NEWSHAPE", "appearance"), newApp);
    const std::string text = player.text();
    // The second new Transform2D's Shape and S2 use NEWAPP, the Transform2D appended to
    // T2 NEWSHAPE; each node is written (DEF) once.
    EXPECT_NE(text.find("appearance USE NEWAPP\n       geometry Rectangle"), std::string::npos)
        << text;
    EXPECT_NE(text.find("DEF S2 Shape {\n     appearance USE NEWAPP"), std::string::npos) << text;
    EXPECT_NE(text.find("children [\n      USE NEWSHAPE"), std::string::npos) << text;
    EXPECT_EQ(text.find("DEF NEWMAT"), text.rfind("DEF NEWMAT")) << text;
}

TEST(DefUse, TheDefsOfAConditionalsBufferOutliveTheConditional) {
    StreamPlayer player("replace_def_use");
    player.playTo(500); // COND.activate TRUE runs the buffer
    zelNode* const capp = player.named("CAPP");
    ASSERT_NE(capp, nullptr);
    ASSERT_EQ(player.fieldNode("S3", "appearance"), capp);
    ASSERT_EQ(player.fieldNode("CSHAPE", "appearance"), capp);

    zelNode* const cond = player.named("COND");
    ASSERT_NE(cond, nullptr);
    {
        const zelMutexGuard lock(getSceneGraphLock());
        zelSFNode* holder = nullptr;
        for (zelInt32 id = 0; id < 32 && !holder; ++id) {
            zelSFNode* h = player.scene()->getNodeHolder(id);
            if (h && h->getNode() == cond)
                holder = h;
        }
        ASSERT_NE(holder, nullptr);
        holder->getParent()->removeNode(holder);
    }
    EXPECT_EQ(player.named("COND"), nullptr);
    EXPECT_EQ(player.fieldNode("S3", "appearance"), capp);
    EXPECT_EQ(player.fieldNode("CSHAPE", "appearance"), capp);
    // Later units USE CAPP and change CMAT.
    player.playTo(1500);
    EXPECT_NE(player.text().find("appearance USE CAPP"), std::string::npos);
}

} // namespace
