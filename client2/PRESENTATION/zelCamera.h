#pragma once

#include "client2/PRESENTATION/zelGeometry.h"

// The viewing state under which a scene root or layer was last drawn: projection, model-view and
// viewport. The display visitor refreshes it each time it sets that node's view up; picking reads
// it back to relate pointer positions to the scene as it was drawn. Owns nothing.
class zelCamera {
public:
    struct Viewport {
        zelInt32 x = 0;
        zelInt32 y = 0;
        zelInt32 width = 0;
        zelInt32 height = 0;
    };

    virtual ~zelCamera() = default;

    // flag 1 stores the sixteen floats as given; any other flag stores their transpose.
    virtual void setProjection(const zelFloat32 values[16], zelInt32 flag) {
        m_projection.loadMatrix(values, flag);
    }
    virtual void getProjection(zelMatrix4f& out) const {
        if (&out != &m_projection) {
            out = m_projection;
        }
    }
    virtual void setModelView(const zelFloat32 values[16], zelInt32 flag) {
        m_modelView.loadMatrix(values, flag);
    }
    virtual void getModelView(zelMatrix4f& out) const {
        if (&out != &m_modelView) {
            out = m_modelView;
        }
    }
    virtual void setViewport(const Viewport& viewport) { m_viewport = viewport; }
    virtual void setViewport(zelInt32 x, zelInt32 y, zelInt32 width, zelInt32 height) {
        m_viewport = Viewport{x, y, width, height};
    }

    const Viewport& getViewport() const { return m_viewport; }

private:
    zelMatrix4f m_projection;
    zelMatrix4f m_modelView;
    Viewport m_viewport;
};
