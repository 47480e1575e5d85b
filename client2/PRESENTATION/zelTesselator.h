#pragma once

#include "client2/PRESENTATION/zelVertexArraySet.h"
#include "client2/engine/zelColor.h"

#include <memory>
#include <vector>

// The common base of everything that turns a geometry node into vertex-array sets for the
// graphics engine: the mesh tesselator of the indexed sets and the quadric tesselators of the
// primitives. A tesselator builds its sets in tesselate(); the caller then takes them (and the
// list of vertices that splitting added) into its mesh cache, which owns them from then on.
// Whatever is not taken is freed with the tesselator.
class zelTesselator {
public:
    using Sets = std::vector<std::unique_ptr<zelVertexArraySet>>;

    zelTesselator() = default;
    virtual ~zelTesselator() = default;
    zelTesselator(const zelTesselator&) = delete;
    zelTesselator& operator=(const zelTesselator&) = delete;

    // Builds the sets; 0 on success. The base builds nothing.
    virtual int tesselate() { return 0; }
    // Minimum corner, then maximum corner; the base reports zeros.
    virtual zelBounds getBounds() { return zelBounds(); }

    // The sets built so far, handed over: the tesselator forgets them.
    Sets takeVertexArraySets() { return std::move(m_sets); }
    // For every vertex that splitting added, in creation order, the coordinate index whose
    // point it copies; handed over like the sets.
    std::vector<zelInt32> takeExtraVertices() { return std::move(m_extraVertices); }

    // A look at the sets before they are taken.
    zelInt32 getSetCount() const { return static_cast<zelInt32>(m_sets.size()); }
    zelVertexArraySet* getSet(zelInt32 i) const {
        return i >= 0 && i < getSetCount() ? m_sets[static_cast<std::size_t>(i)].get() : nullptr;
    }
    const std::vector<zelInt32>& extraVertices() const { return m_extraVertices; }

protected:
    Sets m_sets;
    std::vector<zelInt32> m_extraVertices;
};
