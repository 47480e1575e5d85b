#include "client2/PRESENTATION/zelTriangulation.h"

struct zelTriangulation::Store {};

zelTriangulation::zelTriangulation(zelInt32 dimension) : m_dimension(dimension) {}
zelTriangulation::~zelTriangulation() { delete m_store; }
bool zelTriangulation::setPoints(zelInt32, const zelFloat32*) { return false; }
zelInt32 zelTriangulation::delaunay() { return noPoints; }
bool zelTriangulation::constrainEdge(zelInt32, zelInt32) { return false; }
void zelTriangulation::removeOutside() {}
zelInt32 zelTriangulation::lastTriangle() const { return 0; }
bool zelTriangulation::isDeleted(zelInt32) const { return true; }
bool zelTriangulation::triangle(zelInt32, zelInt32&, zelInt32&, zelInt32&) const { return false; }
std::vector<zelInt32> zelTriangulation::triangles() const { return {}; }
void zelTriangulation::addMessage(std::string text) { m_messages.push_back(std::move(text)); }
bool zelTriangulation::triangulatePolygon(zelInt32, const zelFloat32*, std::vector<zelInt32>&,
                                          std::vector<std::string>*) {
    return false;
}
