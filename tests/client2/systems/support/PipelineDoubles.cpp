/*
 * Doubles that let a test drive a stream channel and read back what reached its decode stage and
 * composer. The factory passes ownership of what it makes to the caller and keeps a raw pointer
 * for the test, good only while the owner lives. The stage collects units and events under one
 * recursive mutex, so a thread that took lock() can still submit or query. Separately,
 * runOnControlWorker posts a closure as a control-plane task and blocks for it.
 */
#include "PipelineDoubles.h"

#include "runtime/zelClock.h"
#include "runtime/zelTask.h"
#include "runtime/zelTaskThreadPool.h"

#include <chrono>
#include <future>

int RecordingDecodeStage::submit(std::unique_ptr<zelAccessUnit> unit) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_units.push_back(std::move(unit));
    return 0;
}

// Every time moves by the same delta, so the distances between them stay: with 40, a unit at
// 100/140 becomes 140/180.
void RecordingDecodeStage::shiftTimes(zelInt64 delta) {
    // The caller holds the lock.
    m_shifts.push_back(delta);
    taskDueTime += delta;
    for (auto& unit : m_units) {
        unit->decodingTime += delta;
        unit->compositionTime += delta;
    }
    if (afterShift)
        afterShift();
}

int RecordingDecodeStage::handleEvent(zelInt32 code) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // The hook runs with the mutex held: on this thread it can call events() and will not find the
    // code yet, while other threads' queries wait.
    if (beforeEvent)
        beforeEvent(code);
    m_events.push_back(code);
    return 0;
}

void RecordingDecodeStage::decodeBefore(zelInt64 presentedBy, zelInt64 offset) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // Sharing the list with the real codes keeps the order of this call relative to them.
    m_events.push_back(decodedBefore);
    m_decodeBefore.emplace_back(presentedBy, offset);
}

std::vector<std::pair<zelInt64, zelInt64>> RecordingDecodeStage::decodeBeforeCalls() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_decodeBefore;
}

int RecordingDecodeStage::configure(const zelDecoderConfigList& configs) {
    m_configured = true;
    m_configCount = configs.count;
    return 0;
}

std::vector<zelInt64> RecordingDecodeStage::decodingTimes() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    std::vector<zelInt64> times;
    for (auto& unit : m_units)
        times.push_back(unit->decodingTime);
    return times;
}

std::vector<zelInt64> RecordingDecodeStage::compositionTimes() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    std::vector<zelInt64> times;
    for (auto& unit : m_units)
        times.push_back(unit->compositionTime);
    return times;
}

std::size_t RecordingDecodeStage::unitCount() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_units.size();
}

std::vector<std::unique_ptr<zelAccessUnit>> RecordingDecodeStage::takeUnits() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // The member is left empty, so unitCount then gives 0 and later shifts miss these units.
    return std::move(m_units);
}

std::vector<zelInt32> RecordingDecodeStage::events() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_events;
}

std::vector<zelInt64> RecordingDecodeStage::shifts() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_shifts;
}

std::unique_ptr<zelDecodeStage> StubPipelineFactory::createDecodeStage(zelEsChannel&,
                                                                       zelUInt32 streamType,
                                                                       zelUInt32 objectTypeIndication) {
    if (decodeStageKindFor(streamType, objectTypeIndication) == zelDecodeStageKind::none)
        return nullptr;
    auto stage = std::make_unique<RecordingDecodeStage>();
    stage->m_outputSize = outputSize;
    stage->m_streamType = static_cast<zelInt32>(streamType);
    stages.push_back(stage.get());
    return stage;
}

zelRef<zelPipelineComposer> StubPipelineFactory::createComposer(zelEsChannel&, zelUInt32) {
    if (!makeComposers)
        return nullptr;
    auto composer = zelMakeRef<StubComposer>();
    composers.push_back(composer.get());
    return composer;
}

namespace {

class ControlCall : public zelTask {
public:
    ControlCall(std::function<void()> call, std::shared_ptr<std::promise<void>> done)
        : m_call(std::move(call)), m_done(std::move(done)) {}
    void run() override {
        m_call();
        m_done->set_value();
    }

private:
    std::function<void()> m_call;
    std::shared_ptr<std::promise<void>> m_done;
};

} // namespace

bool runOnControlWorker(std::function<void()> call) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    auto* task = new ControlCall(std::move(call), done);
    task->setGroup(getTaskGroup(zelTaskCategoryControlPlane));
    zelInt64 now = 0;
    clockNowMs(now);
    task->setDueTime(now);
    // After a refused post the task still belongs to this function.
    if (task->post() != 0) {
        delete task;
        return false;
    }
    // A timeout does not cancel the task: the call may still run after false is returned, so
    // whatever it captures by reference must outlive that.
    return ran.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}
