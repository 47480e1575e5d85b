#pragma once

#include "client2/scene/zelField.h"

#include <string>

class zelSFNode;

// A route from an eventOut or exposedField (the out-field) to an eventIn or
// exposedField (the in-field). Connected, it is the in-field's entry in the
// out-field's route targets. Its ends are weak: a route whose field is gone
// disconnects nothing.
class zelRoute : public zelObject {
public:
    zelRoute();
    zelRoute(zelInt32 routeId, zelInt32 outNodeId, zelInt32 outFieldRef, zelInt32 inNodeId,
             zelInt32 inFieldRef);
    // Forgets its ends; does not disconnect.
    ~zelRoute() override;

    zelRoute(const zelRoute&) = delete;
    zelRoute& operator=(const zelRoute&) = delete;

    // Remembers the four ends and appends the in-field to the out-field's targets.
    void connect(zelSFNode* outHolder, zelField* outField, zelSFNode* inHolder, zelField* inField);
    // Takes this route's target entry out, when both fields still exist.
    void disconnect();
    bool isConnected() const { return m_connected; }

    // Route ID, outNodeID, outFieldRef, inNodeID, inFieldRef, compared in that
    // order as signed numbers.
    static bool lessThan(const zelRoute& a, const zelRoute& b);
    bool equals(const zelRoute& other) const;

    zelInt32 getRouteId() const { return m_routeId; }
    void setRouteId(zelInt32 id) { m_routeId = id; }
    zelInt32 getOutNodeId() const { return m_outNodeId; }
    zelInt32 getOutFieldRef() const { return m_outFieldRef; }
    zelInt32 getInNodeId() const { return m_inNodeId; }
    zelInt32 getInFieldRef() const { return m_inFieldRef; }
    void setIds(zelInt32 outNodeId, zelInt32 outFieldRef, zelInt32 inNodeId, zelInt32 inFieldRef);
    zelField* getOutField() const { return m_outField.get(); }
    zelField* getInField() const { return m_inField.get(); }
    zelSFNode* getOutHolder() const;
    zelSFNode* getInHolder() const;
    // Null unless the scene uses names.
    const char* getName() const { return m_hasName ? m_name.c_str() : nullptr; }
    void setName(const char* name);

private:
    zelInt32 m_routeId = -1;
    zelInt32 m_outNodeId = -1;
    zelInt32 m_outFieldRef = -1;
    zelInt32 m_inNodeId = -1;
    zelInt32 m_inFieldRef = -1;
    zelFieldRef m_outHolder;
    zelFieldRef m_inHolder;
    zelFieldRef m_outField;
    zelFieldRef m_inField;
    bool m_connected = false;
    std::string m_name;
    bool m_hasName = false;
};
