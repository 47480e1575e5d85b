#pragma once

#include "client2/scene/zelNodeTypeCodes.h"

#include <array>

class zelNode;

using zelNodeCreateFunction = zelNode* (*)();

// One create function per type code; null for types not built yet. A create
// function returns a new node (reference count 0, no scene) with every field
// at its default, or null when memory runs out.
extern const std::array<zelNodeCreateFunction, zel::nodeType::count> nodeFactory;

// The factory entry for code, checked: null for a code outside 0..119 or a type
// without a class.
zelNode* createNode(zelInt32 typeCode);

zelNode* createScript();
