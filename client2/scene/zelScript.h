#pragma once

#include "client2/scene/zelMFTypes.h"
#include "client2/scene/zelNode.h"
#include "runtime/zelLinkedList.h"

#include <memory>
#include <mutex>

class zelScript;

// A running script, made by the script engine for one Script node.
class zelScriptObject {
public:
    virtual ~zelScriptObject() = default;
    // Calls the script's function of that name, when it has one, with the field
    // (null for "initialize") and the event time.
    virtual int dispatchEventIn(const char* name, zelField* field, double time) = 0;
};

// What an engine made for a script before it starts, touching no scene (the engine set up, the
// source compiled): made without the scene lock, used by the start under it.
class zelScriptPreparation {
public:
    virtual ~zelScriptPreparation() = default;
};

// The script engine behind Script nodes, set once by the scripting subsystem.
class zelScriptEngine {
public:
    virtual ~zelScriptEngine() = default;
    // Null when the script cannot be made.
    virtual std::unique_ptr<zelScriptObject> createScriptObject(zelScript& node,
                                                                const char* source) = 0;
    // Called without the scene lock: what the script of that source needs that touches no
    // scene. Null when the engine makes everything at the start.
    virtual std::unique_ptr<zelScriptPreparation> prepareScript(const char* source) {
        (void)source;
        return nullptr;
    }
    // The start with what prepareScript made for the same source (null when nothing was).
    virtual std::unique_ptr<zelScriptObject>
    startScript(zelScript& node, const char* source,
                std::unique_ptr<zelScriptPreparation> prepared) {
        (void)prepared;
        return createScriptObject(node, source);
    }
};

// Null until set; Script nodes stay unstarted without an engine.
void setScriptEngine(zelScriptEngine* engine);
zelScriptEngine* getScriptEngine();

// The Script node: its interface is declared by the stream, so its coding table
// and counts belong to the instance. Events on its eventIns go to the script
// object once the node has been started.
class zelScript : public zelNode {
public:
    static constexpr zelInt32 kTypeCode = 79;

    zelScript();
    ~zelScript() override;

    int accept(zelNodeVisitor& visitor) override;
    zelInt32 getNodeType() const override { return kTypeCode; }
    const zelNodeTypeData& getTypeData() const override { return m_typeData; }
    void handleEvent(zelField* field) override;

    // The node takes the field and gives it the next id of the kind.
    void addField(std::unique_ptr<zelField> field, const char* name);
    void addEventIn(std::unique_ptr<zelField> field, const char* name);
    void addEventOut(std::unique_ptr<zelField> field, const char* name);

    void appendSource(const char* text);
    const char* getSource() const { return m_source.get(); }
    zelInt32 getSourceCapacity() const { return m_sourceCapacity; }

    // Identifier texts the decoder met, in order; null past the end.
    void appendIdentifier(const char* text);
    const char* getIdentifier(zelInt32 index) const { return m_identifiers.getAt(index); }
    zelInt32 getIdentifierCount() const { return m_identifiers.count(); }

    // Without the scene lock, before the start: has the engine make what the script needs
    // that touches no scene (its source is read, nothing else), once. The start then takes
    // only the rest under the scene lock.
    void prepare();
    bool isPrepared() const;
    // Makes the script object and runs "initialize", once, when there is source.
    void start();
    bool isStarted() const { return m_scriptObject != nullptr; }
    double getEventTime() const { return m_eventTime; }

    // The type code of the eventOut of that name; 255 when there is none.
    zelUInt8 getEventOutType(const char* name) const;
    // Stamps the eventOut with the event time and assigns the value: 0, or 1
    // when there is no such eventOut or no value.
    int setEventOut(const char* name, const zelField* value);

    zelMFScript url;
    zelSFBool directOutput;
    zelSFBool mustEvaluate;

private:
    struct ArrayDelete {
        void operator()(char* text) const { delete[] text; }
    };

    void addInterface(std::unique_ptr<zelField> field, const char* name, zelInt32 kind);
    void appendDeclared(zelField& field, const char* name, zelInt32 kind);
    zelField* findEventOut(const char* name) const;

    zelNodeTypeData m_typeData;
    std::unique_ptr<char[]> m_source;
    zelInt32 m_sourceLength = 0;
    zelInt32 m_sourceCapacity = 0;
    zelLinkedList<char, ArrayDelete> m_identifiers{true};
    std::unique_ptr<zelScriptObject> m_scriptObject;
    // Made by prepare() on the thread that applies frames, taken by start().
    mutable std::mutex m_preparedMutex;
    std::unique_ptr<zelScriptPreparation> m_prepared;
    bool m_preparing = false;
    double m_eventTime = 0.0;
};
