#pragma once

#include "client2/PRESENTATION/zelIgnoringNodeVisitor.h"
#include "runtime/zelTypes.h"

class zelAudioRenderer;
class zelGraphicsEngine;
class zelNode;
class zelRenderMaps;

// The common base of the visitors that walk a scene for the presentation (display, bindable and
// selection visitors): every visit does nothing here, and each visitor overrides the node types it
// handles. It carries what such a traversal needs: the render maps, the graphics and audio
// engines, and whether the next grouping node is a scene's root and whether the traversal is in a
// 3-D context. One thread at a time uses a visitor.
class zelRenderVisitorBase : public zelIgnoringNodeVisitor {
public:
    zelRenderVisitorBase() = default;
    ~zelRenderVisitorBase() override = default;
    zelRenderVisitorBase(const zelRenderVisitorBase&) = delete;
    zelRenderVisitorBase& operator=(const zelRenderVisitorBase&) = delete;

    // Prepares and ends one traversal; 0.
    virtual int beginFrame() { return 0; }
    virtual int endFrame() { return 0; }
    // Forgets the maps and engines and sets both flags; the owner sets them again before the
    // next traversal. 1.
    virtual int reset();

    // Lets every present child of a grouping node's children list accept this visitor; empty
    // entries are skipped.
    void visitChildren(zelNode* grouping);
    // Lets the node accept this visitor; nothing for a null node.
    void acceptNode(zelNode* node);

    void setRenderMaps(zelRenderMaps* maps) { m_renderMaps = maps; }
    zelRenderMaps* getRenderMaps() const { return m_renderMaps; }
    void setGraphicsEngine(zelGraphicsEngine* engine) { m_engine = engine; }
    zelGraphicsEngine* getGraphicsEngine() const { return m_engine; }
    void setAudioRenderer(zelAudioRenderer* audio) { m_audio = audio; }
    zelAudioRenderer* getAudioRenderer() const { return m_audio; }
    void setRootFlag(bool root) { m_root = root; }
    bool getRootFlag() const { return m_root; }
    void set3DFlag(bool threeD) { m_3d = threeD; }
    bool get3DFlag() const { return m_3d; }

protected:
    zelRenderMaps* m_renderMaps = nullptr;
    zelGraphicsEngine* m_engine = nullptr;
    zelAudioRenderer* m_audio = nullptr;
    bool m_root = true;
    bool m_3d = true;
};
