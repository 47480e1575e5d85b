// The display visitor's geometry tesselation: primitives and indexed sets into vertex-array
// sets for the mesh cache.

#include "client2/PRESENTATION/zelCacheEntry.h"
#include "client2/PRESENTATION/zelDisplayVisitor.h"

bool zelDisplayVisitor::tesselateBox(zelDisplayVisitor&, zelNode*, zelMeshCache&) {
    return false;
}
bool zelDisplayVisitor::tesselateSphere(zelDisplayVisitor&, zelNode*, zelMeshCache&) {
    return false;
}
bool zelDisplayVisitor::tesselateCylinder(zelDisplayVisitor&, zelNode*, zelMeshCache&) {
    return false;
}
bool zelDisplayVisitor::tesselateCircle(zelDisplayVisitor&, zelNode*, zelMeshCache&) {
    return false;
}
bool zelDisplayVisitor::tesselateMesh(zelDisplayVisitor&, zelNode*, zelMeshCache&) {
    return false;
}
