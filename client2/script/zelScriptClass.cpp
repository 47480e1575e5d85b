/*
 * Presents scene fields and nodes to scripts as proxy objects, each backed by a zelScriptView in
 * its private slot. A registry built once gives each zelScriptClass a handler, and the
 * constructors defined on a global find their class by its position in that registry. A property
 * access is turned into an index, the view is fetched from the proxy, and the class's own get or
 * set does the work. The proxy owns its view from creation on, and its finalizer queues the view
 * for the runtime to release.
 */
#include "client2/script/zelScriptClass.h"

#include "client2/script/zelScriptRuntime.h"
#include "client2/script/zelScriptView.h"

#include "client2/scene/zelMFTypes.h"

#include <js/CallArgs.h>
#include <js/CharacterEncoding.h>
#include <js/MemoryFunctions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertyDescriptor.h>
#include <js/Proxy.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <algorithm>
#include <cstring>

namespace {

// About what a view keeps alive outside the script engine's heap: itself and its weak reference;
// a field it made, with the event links the field gains and, for a list, its elements; a node it
// made, with its fields.
std::size_t nativeBytesOf(const zelScriptView& view) {
    // A view that made nothing counts only itself. A field it made adds 160, and a list adds 48
    // for each element: with 10 elements that is 160 + 480 = 640 on top. The count is held at 0 or
    // more, because a negative one would turn into a huge unsigned size.
    std::size_t bytes = sizeof(zelScriptView) + 32;
    if (const zelField* field = view.owned.get()) {
        bytes += 160;
        if (field->isList())
            bytes += 48 * static_cast<std::size_t>(
                              std::max(0, static_cast<const zelMFType*>(field)->getCount()));
    }
    if (view.ownedHolder)
        bytes += 1024;
    return bytes;
}

// Lists refuse indices past this, before anything is allocated for them.
constexpr zelInt32 maxListIndex = 1000000;

// Its address is the mark, not its value: handlerOf() compares it to recognise the proxies made
// here.
const char handlerFamily = 0;

// Keeps no state per object, so one handler serves all proxies of its class in whichever global
// they live.
class ClassHandler final : public js::BaseProxyHandler {
public:
    // The false says that the engine does not walk the prototype chain for these proxies, so has()
    // and get() look at the prototype themselves. The class is kept by reference and has to
    // outlive the handler.
    explicit ClassHandler(const zelScriptClass& cls)
        : js::BaseProxyHandler(&handlerFamily, false), m_class(cls) {}

    const zelScriptClass& scriptClass() const { return m_class; }

    // A listed name or an index the class handles; false for anything else.
    bool indexOf(JS::HandleId id, zelInt32& index) const {
        // A negative lastIndex marks a list of open length, which takes 0 to 1000000. Otherwise
        // lastIndex is the last one allowed: with 2, the indices 0 to 2 pass and 3 is refused.
        if (id.isInt()) {
            index = id.toInt();
            if (index < 0)
                return false;
            if (m_class.lastIndex < 0)
                return index <= maxListIndex;
            return index <= m_class.lastIndex;
        }
        if (!id.isString())
            return false;
        JSLinearString* text = id.toLinearString();
        // A name resolves to its position in the list, so the second name listed gives 1, the same
        // index as the number 1.
        for (std::size_t i = 0; i < m_class.properties.size(); ++i) {
            if (JS_LinearStringEqualsAscii(text, m_class.properties[i].c_str())) {
                index = static_cast<zelInt32>(i);
                return true;
            }
        }
        // Checked after the listed names, and given an index of its own so that callers can tell
        // it from an element.
        if (m_class.hasLength && JS_LinearStringEqualsAscii(text, "length")) {
            index = zelScriptLengthIndex;
            return true;
        }
        return false;
    }

    // The descriptor holds a value read through get() at this moment, not a live link. Length gets
    // no descriptor here, though get() answers it.
    bool getOwnPropertyDescriptor(
        JSContext* cx, JS::HandleObject proxy, JS::HandleId id,
        JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> desc) const override {
        zelInt32 index = 0;
        if (!indexOf(id, index) || index == zelScriptLengthIndex) {
            desc.set(mozilla::Nothing());
            return true;
        }
        JS::RootedValue value(cx);
        if (!get(cx, proxy, JS::UndefinedHandleValue, id, &value))
            return false;
        desc.set(mozilla::Some(JS::PropertyDescriptor::Data(
            value, {JS::PropertyAttribute::Enumerable, JS::PropertyAttribute::Writable})));
        return true;
    }

    // Refuses every definition, so a script cannot put an accessor or a new property over a native
    // one; values change through set().
    bool defineProperty(JSContext*, JS::HandleObject, JS::HandleId,
                        JS::Handle<JS::PropertyDescriptor>, JS::ObjectOpResult&) const override {
        return false;
    }

    // Lists the named properties alone: neither element indices nor length are among the keys. The
    // names are pinned atoms, as fromPinnedString requires.
    bool ownPropertyKeys(JSContext* cx, JS::HandleObject,
                         JS::MutableHandleIdVector props) const override {
        for (const std::string& name : m_class.properties) {
            JSString* text = JS_AtomizeAndPinString(cx, name.c_str());
            if (!text || !props.append(JS::PropertyKey::fromPinnedString(text)))
                return false;
        }
        return true;
    }

    // Reports success but removes nothing, so the property keeps its value and strict code does
    // not throw.
    bool delete_(JSContext*, JS::HandleObject, JS::HandleId,
                 JS::ObjectOpResult& result) const override {
        return result.succeed();
    }

    bool getPrototypeIfOrdinary(JSContext*, JS::HandleObject proxy, bool* isOrdinary,
                                JS::MutableHandleObject protop) const override {
        *isOrdinary = true;
        protop.set(js::GetStaticPrototype(proxy));
        return true;
    }

    // Fails to match isExtensible(), which answers true at all times.
    bool preventExtensions(JSContext*, JS::HandleObject,
                           JS::ObjectOpResult& result) const override {
        return result.failCantPreventExtensions();
    }

    bool isExtensible(JSContext*, JS::HandleObject, bool* extensible) const override {
        *extensible = true;
        return true;
    }

    // Own names and indices come first, then the prototype, so inherited names such as toString
    // are found by the in operator too.
    bool has(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, bool* bp) const override {
        zelInt32 index = 0;
        if (indexOf(id, index)) {
            *bp = true;
            return true;
        }
        JS::RootedObject proto(cx, js::GetStaticPrototype(proxy));
        *bp = false;
        return !proto || JS_HasPropertyById(cx, proto, id, bp);
    }

    bool hasOwn(JSContext*, JS::HandleObject, JS::HandleId id, bool* bp) const override {
        zelInt32 index = 0;
        *bp = indexOf(id, index);
        return true;
    }

    bool get(JSContext* cx, JS::HandleObject proxy, JS::HandleValue receiver, JS::HandleId id,
             JS::MutableHandleValue vp) const override {
        zelInt32 index = 0;
        if (indexOf(id, index)) {
            zelScriptView* view = zelScriptViewOf(proxy);
            // For a listed name or index the class decides alone; the prototype is not tried if it
            // fails.
            return view && m_class.get && m_class.get(cx, m_class, *view, index, vp);
        }
        // The engine itself looks up symbols, for example Symbol.toPrimitive when converting an
        // object. Those lookups must give undefined, not fail as an unknown name does below.
        if (id.isSymbol()) {
            vp.setUndefined();
            return true;
        }
        JS::RootedObject proto(cx, js::GetStaticPrototype(proxy));
        bool found = false;
        // A name found neither here nor on the prototype fails the read instead of giving
        // undefined.
        if (!proto || !JS_HasPropertyById(cx, proto, id, &found) || !found)
            return false;
        // An inherited getter has to run on the object the script read from, not on the prototype
        // that holds it.
        JS::RootedValue self(cx, receiver.isUndefined() ? JS::ObjectValue(*proxy) : receiver.get());
        return JS_ForwardGetPropertyTo(cx, proto, id, self, vp);
    }

    // Writes reach listed names and allowed indices only. Length and unknown names are refused, so
    // a script cannot attach properties of its own to such an object.
    bool set(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, JS::HandleValue v,
             JS::HandleValue, JS::ObjectOpResult& result) const override {
        zelInt32 index = 0;
        if (!indexOf(id, index) || index == zelScriptLengthIndex)
            return false;
        zelScriptView* view = zelScriptViewOf(proxy);
        if (!view || !m_class.set || !m_class.set(cx, m_class, *view, index, v))
            return false;
        return result.succeed();
    }

    // The keys are all enumerable, so they are returned directly. The base version would ask for a
    // descriptor of each key and so read each value from the scene.
    bool getOwnEnumerablePropertyKeys(JSContext* cx, JS::HandleObject proxy,
                                      JS::MutableHandleIdVector props) const override {
        return ownPropertyKeys(cx, proxy, props);
    }

    const char* className(JSContext*, JS::HandleObject) const override {
        return m_class.name.c_str();
    }

    // Keeps finalizing on the script thread, where ofThisThread() can find the runtime that takes
    // the view.
    bool finalizeInBackground(const JS::Value&) const override { return false; }

    void finalize(JS::GCContext*, JSObject* proxy) const override {
        const JS::Value& priv = js::GetProxyPrivate(proxy);
        if (priv.isUndefined())
            return;
        auto* view = static_cast<zelScriptView*>(priv.toPrivate());
        js::SetProxyPrivate(proxy, JS::UndefinedValue());
        // Has to take back exactly what was added at creation, so the stored figure is used. A
        // list made empty and since grown to 100 elements would give a different one if it were
        // counted again.
        if (view->toldBytes != 0)
            JS::RemoveAssociatedMemory(proxy, view->toldBytes, JS::MemoryUse::Embedding1);
        // Finalizers never touch the scene: the script thread releases the view.
        if (zelScriptRuntime* runtime = zelScriptRuntime::ofThisThread())
            runtime->queueRelease(view);
    }

private:
    const zelScriptClass& m_class;
};

// The entries of order and handlers match by position. The table byType has 256 places, one for
// each value of a zelUInt8, while byNode covers the node types 0 to 118.
struct Registry {
    std::vector<std::unique_ptr<zelScriptClass>> classes;
    std::vector<const zelScriptClass*> order;
    std::vector<std::unique_ptr<ClassHandler>> handlers;
    const zelScriptClass* byType[256] = {};
    const zelScriptClass* byNode[119] = {};
};

// Built on the first call and never deleted, so the class and handler pointers that proxies hold
// stay valid until the process ends.
const Registry& registry() {
    static const Registry* made = [] {
        auto* r = new Registry();
        zelAddFieldClasses(r->classes);
        zelAddNodeClasses(r->classes);
        for (const auto& cls : r->classes) {
            r->order.push_back(cls.get());
            // A negative nodeType marks a field class, which is filed by its type code. A class
            // with a nodeType of 119 or more is in neither table, yet it stays in order and so
            // still gets a constructor.
            if (cls->nodeType >= 0 && cls->nodeType < 119)
                r->byNode[cls->nodeType] = cls.get();
            else if (cls->nodeType < 0)
                r->byType[cls->typeCode] = cls.get();
        }
        for (const auto& cls : r->classes)
            r->handlers.push_back(std::make_unique<ClassHandler>(*cls));
        return r;
    }();
    return *made;
}

// Compares addresses, so the class has to be the registry's own object; a copy of it gives null.
const ClassHandler* handlerFor(const zelScriptClass& cls) {
    const Registry& r = registry();
    for (std::size_t i = 0; i < r.order.size(); ++i) {
        if (r.order[i] == &cls)
            return r.handlers[i].get();
    }
    return nullptr;
}

// Scripts can make proxies of their own with new Proxy, so being a proxy is not enough: the family
// has to match before the cast is valid.
const ClassHandler* handlerOf(JSObject* object) {
    if (!object || !js::IsProxy(object))
        return nullptr;
    const js::BaseProxyHandler* handler = js::GetProxyHandler(object);
    return handler->family() == &handlerFamily ? static_cast<const ClassHandler*>(handler)
                                               : nullptr;
}

// The one native function behind all the constructors. Slot 0 of the called function holds the
// class's position; a class without a construct function, or a position out of range, fails the
// call.
bool constructorShim(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JSObject* callee = &args.callee();
    const JS::Value& slot = js::GetFunctionNativeReserved(callee, 0);
    if (!slot.isInt32())
        return false;
    const std::vector<const zelScriptClass*>& all = zelScriptClasses();
    const auto index = static_cast<std::size_t>(slot.toInt32());
    if (index >= all.size() || !all[index]->construct)
        return false;
    return all[index]->construct(cx, argc, vp);
}

} // namespace

// The order is fixed once the registry is built, which is what lets constructors store a position
// instead of a pointer.
const std::vector<const zelScriptClass*>& zelScriptClasses() {
    return registry().order;
}

// Needs no range check, as the table covers every zelUInt8. A type code without a class gives
// null.
const zelScriptClass* zelScriptFieldClass(zelUInt8 typeCode) {
    return registry().byType[typeCode];
}

const zelScriptClass* zelScriptNodeClass(zelInt32 nodeType) {
    return nodeType >= 0 && nodeType < 119 ? registry().byNode[nodeType] : nullptr;
}

JSObject* zelNewScriptObject(JSContext* cx, const zelScriptClass& cls,
                             std::unique_ptr<zelScriptView> view) {
    const ClassHandler* handler = handlerFor(cls);
    JS::RootedObject proto(cx, JS::GetRealmObjectPrototype(cx));
    if (!handler || !proto)
        return nullptr;
    JS::RootedValue priv(cx, JS::PrivateValue(view.get()));
    JSObject* object = js::NewProxyObject(cx, handler, priv, proto);
    if (!object)
        return nullptr;
    // Scripts make such objects every frame; the collector runs on the memory it knows of, so
    // it is told what each one holds outside its heap, or they would pile up between its runs.
    zelScriptView* made = view.release();
    // Remembered in the view, because finalize() has to report the same figure back to the
    // collector.
    made->toldBytes = nativeBytesOf(*made);
    JS::AddAssociatedMemory(object, made->toldBytes, JS::MemoryUse::Embedding1);
    if (zelScriptRuntime* runtime = zelScriptRuntime::ofThisThread())
        runtime->objectMade();
    return object;
}

const zelScriptClass* zelScriptClassOf(JSObject* object) {
    const ClassHandler* handler = handlerOf(object);
    return handler ? &handler->scriptClass() : nullptr;
}

// Null for an object that is not one of these proxies, and for one whose finalizer has already
// taken the view.
zelScriptView* zelScriptViewOf(JSObject* object) {
    if (!handlerOf(object))
        return nullptr;
    const JS::Value& priv = js::GetProxyPrivate(object);
    return priv.isUndefined() ? nullptr : static_cast<zelScriptView*>(priv.toPrivate());
}

zelField* zelScriptFieldOf(JSObject* object) {
    zelScriptView* view = zelScriptViewOf(object);
    return view ? view->get() : nullptr;
}

// Takes any script value, so callers need not test first: a number, a string or null gives a null
// field.
zelField* zelScriptFieldOf(const JS::Value& value) {
    return value.isObject() ? zelScriptFieldOf(&value.toObject()) : nullptr;
}

// Runs once for each new global, before the script's code, so that the class names are there when
// it starts. The stored number has to be the position in zelScriptClasses(), since
// constructorShim() looks the class up by it.
bool zelDefineScriptClasses(JSContext* cx, JS::HandleObject global) {
    const std::vector<const zelScriptClass*>& all = zelScriptClasses();
    for (std::size_t i = 0; i < all.size(); ++i) {
        JSFunction* fun = js::DefineFunctionWithReserved(cx, global, all[i]->name.c_str(),
                                                         constructorShim, 0, JSFUN_CONSTRUCTOR);
        if (!fun)
            return false;
        js::SetFunctionNativeReserved(JS_GetFunctionObject(fun), 0,
                                      JS::Int32Value(static_cast<int32_t>(i)));
    }
    return true;
}
