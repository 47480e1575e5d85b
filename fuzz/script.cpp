// Runs arbitrary source as a Script node's, through the script engine and the scene bindings: its
// top level and initialize, then a few events on its eventIns, with the field classes, the nodes
// it reaches and the Browser object at hand. A call is stopped past its time limit and the
// engine's heap is bounded, so a runaway or greedy script fails its call and the run goes on.
//
// The node is shaped like the scripts of the test data's scenes (a time tick, a press, an SFInt32
// and an MFString out, two nodes and a few values as fields), so their sources run as seeds.

#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelMFTypes.h"
#include "client2/scene/zelSFTypes.h"
#include "client2/scene/zelScript.h"
#include "client2/script/zelSMScriptObject.h"
#include "client2/script/zelScriptRuntime.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The script engine keeps its collected heap in memory it maps itself, where the leak checker
// does not look: whatever is reached only from there (the engine's own buffers, and the views its
// objects hold) would read as leaked between two inputs. Those allocations are left out.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libmozjs\n";
}

namespace {

bool prepared = [] {
    installScriptEngine();
    // Well under the run's time-out per input, yet long enough for an honest script on a busy
    // machine.
    zelScriptRuntime::setCallLimit(std::chrono::milliseconds(300));
    return true;
}();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 32768 || !prepared)
        return 0;
    const std::string source(reinterpret_cast<const char*>(data), size);
    zelRef<zelScript> node(new zelScript());
    auto tick = std::make_unique<zelSFTime>();
    zelSFTime* tickIn = tick.get();
    node->addEventIn(std::move(tick), "tick");
    auto press = std::make_unique<zelSFBool>();
    zelSFBool* pressIn = press.get();
    node->addEventIn(std::move(press), "press");
    node->addEventOut(std::make_unique<zelSFInt32>(), "choice_changed");
    node->addEventOut(std::make_unique<zelMFString>(), "report");
    auto bar = std::make_unique<zelSFNode>();
    bar->setNode(new zelTransform2D());
    node->addField(std::move(bar), "bar");
    auto readout = std::make_unique<zelSFNode>();
    auto* text = new zelText();
    text->string.appendString("");
    readout->setNode(text);
    node->addField(std::move(readout), "readout");
    node->addField(std::make_unique<zelSFInt32>(), "step");
    auto level = std::make_unique<zelSFFloat>();
    level->storeValue(0.5f);
    node->addField(std::move(level), "level");
    node->appendSource(source.c_str());
    node->start();
    for (int i = 1; i <= 4; ++i) {
        tickIn->storeValue(0.5 * i);
        tickIn->setTimeStamp(0.5 * i);
        node->handleEvent(tickIn);
        pressIn->storeValue(i % 2 == 0);
        pressIn->setTimeStamp(0.5 * i + 0.1);
        node->handleEvent(pressIn);
    }
    return 0;
}
