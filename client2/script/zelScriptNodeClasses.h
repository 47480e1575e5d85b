#pragma once

#include <js/TypeDecls.h>

class zelSFNode;

// A node object of the class of the holder's node type, viewing the holder;
// null for no holder, no node or a type without a class (InputSensor). False
// when the engine could not make the object.
bool zelWrapHolder(JSContext* cx, zelSFNode* holder, JS::MutableHandleValue vp);
