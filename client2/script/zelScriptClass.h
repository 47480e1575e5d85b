#pragma once

#include "runtime/zelTypes.h"

#include <js/TypeDecls.h>

#include <memory>
#include <string>
#include <vector>

class zelField;
struct zelScriptView;

// One script class (a field type or a node type): its name, its properties in
// index order and the hooks that read and write them. Objects of the classes
// are proxies whose handler consults this table, so every property access
// reaches the hooks: a listed name or an integer index in range goes to them,
// a name found on Object.prototype behaves as there, anything else fails the
// running script (no exception, nothing logged).
struct zelScriptClass {
    using Getter = bool (*)(JSContext* cx, const zelScriptClass& cls, zelScriptView& view,
                            zelInt32 index, JS::MutableHandleValue vp);
    using Setter = bool (*)(JSContext* cx, const zelScriptClass& cls, zelScriptView& view,
                            zelInt32 index, JS::HandleValue value);
    using Constructor = bool (*)(JSContext* cx, unsigned argc, JS::Value* vp);

    std::string name;
    // Field classes: the type code of the field they view. Node classes: SFNode.
    zelUInt8 typeCode = 0;
    // Node classes: the node type; -1 for field classes.
    zelInt32 nodeType = -1;
    // Property names in index order.
    std::vector<std::string> properties;
    // Integer indices 0..lastIndex reach the hooks; -1 lets any index >= 0 in
    // (the lists, whose elements are indices).
    zelInt32 lastIndex = 0;
    // Lists also answer "length".
    bool hasLength = false;
    Getter get = nullptr;
    Setter set = nullptr;
    Constructor construct = nullptr;
    // Node classes: property i shows field fieldIndex[i] of the node.
    std::vector<zelInt32> fieldIndex;
};

// Index of the "length" property of list objects in the hooks.
constexpr zelInt32 zelScriptLengthIndex = -2;

// The 17 field classes then the 119 node classes, in registration order.
const std::vector<const zelScriptClass*>& zelScriptClasses();
// The class of a field type code, or null (field classes only).
const zelScriptClass* zelScriptFieldClass(zelUInt8 typeCode);
// The class of node type 0..118; null for InputSensor and beyond.
const zelScriptClass* zelScriptNodeClass(zelInt32 nodeType);

// A new object of the class that takes the view (deleted with the object).
// Null when the engine cannot make it; the view is then deleted.
JSObject* zelNewScriptObject(JSContext* cx, const zelScriptClass& cls,
                             std::unique_ptr<zelScriptView> view);
// The class and view of an object of one of the classes; null otherwise. The
// view may show a field that no longer exists (view->get() is then null).
const zelScriptClass* zelScriptClassOf(JSObject* object);
zelScriptView* zelScriptViewOf(JSObject* object);
// The live field an object of the classes shows, or null.
zelField* zelScriptFieldOf(JSObject* object);
zelField* zelScriptFieldOf(const JS::Value& value);

// Defines every class's constructor on the global; false at the first failure.
bool zelDefineScriptClasses(JSContext* cx, JS::HandleObject global);

// The class tables, made once (field classes and node classes).
void zelAddFieldClasses(std::vector<std::unique_ptr<zelScriptClass>>& classes);
void zelAddNodeClasses(std::vector<std::unique_ptr<zelScriptClass>>& classes);
