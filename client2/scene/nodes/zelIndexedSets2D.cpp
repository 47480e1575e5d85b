#include "client2/scene/nodes/zelNodes.h"

// The set_ eventIns of the 2-D indexed sets replace the matching index lists.
void zelIndexedFaceSet2D::handleEvent(zelField* field) {
    if (!field)
        return;
    if (field->hasName("set_texCoordIndex"))
        texCoordIndex.assign(field);
    else if (field->hasName("set_colorIndex"))
        colorIndex.assign(field);
    else if (field->hasName("set_coordIndex"))
        coordIndex.assign(field);
}

void zelIndexedLineSet2D::handleEvent(zelField* field) {
    if (!field)
        return;
    if (field->hasName("set_colorIndex"))
        colorIndex.assign(field);
    else if (field->hasName("set_coordIndex"))
        coordIndex.assign(field);
}
