#pragma once

#include "client2/PRESENTATION/zelRenderVisitorBase.h"
#include "client2/PRESENTATION/zelTextureHandleMap.h"
#include "runtime/zelRef.h"

class zelInline;
class zelMaterial;
class zelMaterial2D;
class zelWidget;

// The traversal that draws a scene through the graphics engine, once per frame: beginFrame, the
// root Inline accepts it, endFrame. This part holds the frame operations, the render-state reset
// and the output-size rules; the node visits that draw come with the drawing code.
class zelDisplayVisitor : public zelRenderVisitorBase {
public:
    zelDisplayVisitor();
    ~zelDisplayVisitor() override;

    // Frame marker, scene start, depth clear and identity matrices. 0; 230002 without render
    // maps; 1 when the engine failed to start the scene.
    int beginFrame() override;
    // Finishes and presents the scene; 1 when the engine reported the device lost, else 0.
    int endFrame() override;
    // Depth, shading, fill, lighting and filter state to their starting values; every texture
    // handle released.
    void resetRenderState();

    // Whether the widget has the size the Inline's scene wants: the fixed display size when
    // one is set, else the pixel size the scene declares (in full screen, the display mode
    // chosen for it), else the widget's own.
    bool outputMatchesScene(zelInline* root);
    // Asks the widget for the size the scene needs (not in full screen).
    void requestOutputSize(zelInline* root);

    zelTextureHandleMap& textureHandles() { return m_textureHandles; }
    zelPixelTextureHandleMap& pixelTextureHandles() { return m_pixelTextureHandles; }
    // Releases both maps' handles through the engine.
    void releaseTextureHandles();
    // Takes one node's texture handles out of both maps, deleting them in the engine.
    void releaseTextureHandles(const void* node);

    void setUseOverlay(bool on) { m_useOverlay = on; }
    bool getUseOverlay() const { return m_useOverlay; }
    void setDisplaySize(bool fixed, zelInt32 width, zelInt32 height) {
        m_fixedDisplaySize = fixed;
        m_fixedWidth = width;
        m_fixedHeight = height;
    }
    bool sceneHasSize() const { return m_sceneHasSize; }
    void resetViewportState() {
        for (zelFloat32& v : m_viewport2D) {
            v = 0;
        }
        m_viewportClipped = false;
        m_fixedDisplaySize = false;
    }
    bool isSceneTop() const { return m_root; }
    // Used where an Appearance has no material: the Material node's defaults for 3-D geometry,
    // and for 2-D geometry a Material2D that is filled.
    zelMaterial* getDefaultMaterial() const { return m_defaultMaterial.get(); }
    zelMaterial2D* getDefaultMaterial2D() const { return m_defaultMaterial2D.get(); }
    zelInt32 getLightCounter() const { return m_lightCounter; }

private:
    // The pixel size the Inline's scene declares; false when it declares none.
    bool declaredSize(zelInline* root, zelInt32& width, zelInt32& height) const;
    zelWidget* widget() const;

    zelInt32 m_lightCounter = 0;
    zelTextureHandleMap m_textureHandles;
    zelPixelTextureHandleMap m_pixelTextureHandles;
    // Counted like any node, since whoever is handed a default may retain and release it.
    zelRef<zelMaterial2D> m_defaultMaterial2D;
    zelRef<zelMaterial> m_defaultMaterial;
    zelInt32 m_fixedWidth = -1;
    zelInt32 m_fixedHeight = -1;
    zelFloat32 m_viewport2D[4] = {0, 0, 0, 0};
    bool m_useOverlay = false;
    bool m_fixedDisplaySize = false;
    bool m_viewportClipped = false;
    bool m_sceneHasSize = false;
};
