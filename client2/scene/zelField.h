#pragma once

#include "client2/scene/zelFieldTypes.h"
#include "runtime/zelLinkedList.h"
#include "runtime/zelObject.h"

#include <memory>
#include <vector>

class zelFieldRef;
class zelSFNode;

// Every value of the scene graph lives in a field, and every node is one. The
// base carries the event machinery: time stamp, parent, route targets, kind and
// changed flag. Fields are not locked; a live scene changes them under the
// global scene lock.
class zelField : public zelObject {
public:
    zelField();
    ~zelField() override;

    zelField(const zelField&) = delete;
    zelField& operator=(const zelField&) = delete;

    // Reaction of a node to a value received by one of its fields; nothing here.
    virtual void handleEvent(zelField* field);
    // Copies the value of a field of the same type code and reports the change;
    // another type code (or null) changes nothing.
    virtual void assign(const zelField* other);
    // TRUE first climbs to a parent that is a node or a list of parented element
    // fields; clearing never climbs.
    virtual void setChanged(bool flag);
    virtual bool isChanged() const { return m_changed; }
    // How many times any field of any scene was marked changed: a drawing that saw this count
    // still shows every field as it is while the count stays the same.
    static zelUInt32 changeCount();
    virtual void setParent(zelField* parent) { m_parent = parent; }
    // Takes a node holder out of a node list; nothing for other fields.
    virtual void removeNode(zelSFNode* holder);
    virtual const char* getTypeName() const { return nullptr; }

    // Delivers the value to the route targets, depth first in connection order;
    // a target already holding this field's stamp is skipped.
    void propagateEvent();

    // -1 until the field takes part in an event.
    double getTimeStamp() const { return m_links ? m_links->timeStamp : -1.0; }
    void setTimeStamp(double seconds);
    zelField* getParent() const { return m_parent; }
    // Null until named.
    const char* getName() const { return m_name; }
    // Keeps a copy of the text; a null text changes nothing.
    void setName(const char* text);
    // Names the field with text that outlives it (a catalog row), without a copy.
    void setStaticName(const char* text);
    bool hasName(const char* text) const;
    zelUInt8 getTypeCode() const { return m_typeCode; }
    zelInt32 getKind() const { return m_kind; }
    void setKind(zelInt32 kind) { m_kind = static_cast<zelInt8>(kind); }
    zelUInt8 getNodeDataType() const { return m_nodeDataType; }
    void setNodeDataType(zelUInt8 ndt) { m_nodeDataType = ndt; }
    bool isList() const { return m_typeCode >= 16 && m_typeCode < 32; }

    // Route targets: the in-fields this field feeds, in connection order. A
    // field destroyed while connected leaves every list it is in.
    void addRouteTarget(zelField* target);
    // Removes one entry of target; false when it was not there.
    bool removeRouteTarget(zelField* target);
    bool hasRouteTarget(const zelField* target) const;
    zelInt32 getRouteTargetCount() const {
        return m_links && m_links->routes ? m_links->routes->targets.count() : 0;
    }
    const zelLinkedList<zelField>& getRouteTargets() const;

protected:
    explicit zelField(zelUInt8 typeCode);
    void setTypeCode(zelUInt8 code) { m_typeCode = code; }

    // Steps of the event sequence a setter runs after storing its value.
    enum Steps : unsigned {
        markChanged = 1,  // virtual setChanged(TRUE)
        notifyParent = 2, // parent's handleEvent, for eventIn and exposedField
        propagate = 4,    // propagateEvent, for eventOut and exposedField
        eventSequence = markChanged | notifyParent | propagate,
        parentNotification = markChanged | notifyParent,
    };
    // Safe against a cascade that destroys this field: nothing runs after that.
    void signalChange(unsigned steps);

    // Sets the changed flag without the climb.
    void setOwnChanged(bool flag) { m_changed = flag; }

    // Flags of a derived class, kept in the base's spare bytes: every scene
    // object is a field, and a scene holds millions of them.
    zelUInt8 m_derivedFlags = 0;

private:
    // What a field has once it is an end of a route or of a weak reference, or
    // takes part in an event; most fields of a large scene never do, so they
    // pay one pointer for it.
    struct Routes {
        zelLinkedList<zelField> targets;
        // The fields whose route targets hold this one, once per entry.
        std::vector<zelField*> sources;
    };
    // A command stamps each node holder it brings: the stamp alone is small.
    struct Links {
        double timeStamp = -1.0;
        zelFieldRef* refs = nullptr;
        std::unique_ptr<Routes> routes;
    };
    Links& links();
    Routes& routes();
    // Null when the field has no route ends.
    Routes* routesIfAny() const { return m_links ? m_links->routes.get() : nullptr; }
    void clearName();

    // The small members first: they fill the padding after zelObject's.
    zelUInt8 m_typeCode = zel::fieldType::unset;
    zelInt8 m_kind = zel::fieldKind::none;
    zelUInt8 m_nodeDataType = zel::ndt::none;
    bool m_changed = false;
    bool m_ownsName = false;
    zelField* m_parent = nullptr;
    // A catalog row's text, or a copy the field owns (m_ownsName).
    const char* m_name = nullptr;
    std::unique_ptr<Links> m_links;
    friend class zelFieldRef;
};

// A weak reference to a field that lives longer than one call (a route's ends):
// it reads null once the field is destroyed. Not copyable; not locked.
class zelFieldRef {
public:
    zelFieldRef() = default;
    explicit zelFieldRef(zelField* field) { reset(field); }
    ~zelFieldRef() { reset(nullptr); }

    zelFieldRef(const zelFieldRef&) = delete;
    zelFieldRef& operator=(const zelFieldRef&) = delete;

    zelField* get() const { return m_field; }
    void reset(zelField* field);

private:
    friend class zelField;
    zelField* m_field = nullptr;
    zelFieldRef* m_next = nullptr;
    zelFieldRef* m_previous = nullptr;
};

// A stack-only record of a field that running code still needs after calls that
// may cascade into node or route deletion. A field destroyed while a watch on it
// is active clears the watch. Watches are per thread and strictly nested.
class zelFieldWatch {
public:
    explicit zelFieldWatch(const zelField* field);
    virtual ~zelFieldWatch();

    zelFieldWatch(const zelFieldWatch&) = delete;
    zelFieldWatch& operator=(const zelFieldWatch&) = delete;

    bool isAlive() const { return m_field != nullptr; }

protected:
    virtual void fieldDestroyed(const zelField* field);
    virtual void routeTargetRemoved(const zelField* /*source*/, const zelField* /*target*/) {}

private:
    friend class zelField;
    zelFieldWatch* m_outer;
    const zelField* m_field;
};
