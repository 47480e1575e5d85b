#pragma once

#include "client2/scene/zelScript.h"
#include "client2/script/zelSMScriptObject.h"
#include "client2/script/zelScriptObserver.h"
#include "client2/script/zelScriptRuntime.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace scripttest {

// A Script node built by hand as the decoder builds one: the interface entries in
// declaration order, then the source. Every script call is followed by a full collection, so
// that a value left unrooted shows at once.
class HandBuiltScript {
public:
    HandBuiltScript() {
        installScriptEngine();
        zelScriptRuntime::setCollectAfterCalls(true);
        m_node = zelRef<zelScript>(new zelScript());
    }

    template <typename Field> Field& eventIn(const char* name) {
        auto field = std::make_unique<Field>();
        Field& ref = *field;
        m_node->addEventIn(std::move(field), name);
        return ref;
    }
    template <typename Field> Field& eventOut(const char* name) {
        auto field = std::make_unique<Field>();
        Field& ref = *field;
        m_node->addEventOut(std::move(field), name);
        return ref;
    }
    template <typename Field> Field& field(const char* name, std::unique_ptr<Field> value) {
        Field& ref = *value;
        m_node->addField(std::move(value), name);
        return ref;
    }

    // Runs the script's top level and "initialize", as the scene's start does.
    void start(const std::string& source) {
        m_node->appendSource(source.c_str());
        m_node->start();
    }

    // Delivers the value on the eventIn as a route does: stored, stamped, then the node told.
    template <typename Field, typename Value> void send(Field& in, Value value, double time) {
        in.storeValue(value);
        deliver(in, time);
    }
    // The eventIn already holds its value.
    void deliver(zelField& in, double time) {
        in.setTimeStamp(time);
        m_node->handleEvent(&in);
    }

    zelScript& node() { return *m_node; }
    zelRef<zelScript> ref() { return m_node; }

private:
    zelRef<zelScript> m_node;
};

// What scripts send and which stop, in order, as "<eventOut>" and "stopped <node>" lines.
class SendLog : public zelScriptObserver {
public:
    SendLog() { setScriptObserver(this); }
    ~SendLog() override { setScriptObserver(nullptr); }
    SendLog(const SendLog&) = delete;
    SendLog& operator=(const SendLog&) = delete;

    void eventOutSent(const zelScript&, const zelField& eventOut) override {
        lines.emplace_back(eventOut.getName() ? eventOut.getName() : "?");
    }
    void scriptStopped(const zelScript& node, const char*) override {
        lines.push_back(std::string("stopped ") + (node.getName() ? node.getName() : "Script"));
    }
    // Appended by the test itself, to place the sends among its own steps.
    void mark(const char* text) { lines.emplace_back(text); }

    std::vector<std::string> lines;
};

} // namespace scripttest
