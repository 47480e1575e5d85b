#include "client2/decoders/zelInteractionDecoder.h"

#include "client2/decoders/bifs/zelCommands.h"
#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelMFTypes.h"
#include "client2/scene/zelNode.h"
#include "client2/scene/zelSFTypes.h"
#include "client2/scene/zelScene.h"
#include "client2/scene/zelSceneSession.h"
#include "runtime/zelClock.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// The value one record gives the command at one index of the buffer.
struct keyValue {
    zelInt32 index = -1;
    zelInt32 integer = 0; // a key's low byte; 0 for a flag
    bool boolean = false; // a flag's state; FALSE for a key
};

// Sets the value into a field replacement command's value as the key manager's order defines;
// false when the command cannot take it.
bool applyValue(zelFieldReplaceCommand& command, const keyValue& value, double seconds) {
    zelField* field = command.getValue();
    if (!field)
        return false;
    bool changed = false;
    if (!command.isIndexed()) {
        if (field->getTypeCode() == zel::fieldType::SFInt32) {
            static_cast<zelSFInt32*>(field)->setValue(value.integer);
            changed = true;
        } else if (field->getTypeCode() == zel::fieldType::SFBool) {
            static_cast<zelSFBool*>(field)->setValue(value.boolean);
            changed = true;
        } else {
            return false;
        }
    } else if (field->getTypeCode() == zel::fieldType::MFInt32) {
        auto* list = static_cast<zelMFInt32*>(field);
        const zelInt32 position = command.getPosition();
        if (position >= 0 && position < list->getCount()) {
            zelSFInt32 element;
            element.setValueNoRoute(value.integer);
            list->set1Value(position, &element);
            changed = true;
        }
    } else if (field->getTypeCode() == zel::fieldType::SFBool) {
        static_cast<zelSFBool*>(field)->setValue(value.boolean);
        changed = true;
    } else {
        return false;
    }
    if (changed)
        field->setTimeStamp(seconds);
    command.setTime(seconds);
    return true;
}

// What the decoder posts: the value and the place of the command in the InputSensor's buffer,
// holding the buffer by reference. Executed later under the global scene lock, it sets its own
// value again (another key may have changed the command since) and runs the command.
class interactionCommand : public zelCommand {
public:
    interactionCommand(zelRef<zelCommandFrame> buffer, zelInt32 index, keyValue value,
                       double seconds)
        : m_buffer(std::move(buffer)), m_index(index), m_value(value), m_seconds(seconds) {}

    int execute(zelScene* scene) override {
        auto* command = dynamic_cast<zelFieldReplaceCommand*>(m_buffer->getCommand(m_index));
        if (!command || !scene)
            return 0;
        applyValue(*command, m_value, m_seconds);
        return command->execute(scene);
    }

private:
    zelRef<zelCommandFrame> m_buffer;
    zelInt32 m_index;
    keyValue m_value;
    double m_seconds;
};

} // namespace

int zelInteractionDecoder::decode(zelUInt8 layerCount, const zelUInt8* const* units,
                                  const zelUInt32* sizes, zelUInt8*, zelUInt32*, const zelUInt32*) {
    if (!m_sceneSource || layerCount == 0 || !units || !sizes)
        return 0;
    const zelRef<zelScene> scene = m_sceneSource();
    if (!scene)
        return 0;
    for (zelUInt8 layer = 0; layer < layerCount; ++layer) {
        if (!units[layer] || sizes[layer] < recordSize)
            continue;
        zelInt64 ms = 0;
        if (m_clock)
            ms = m_clock();
        else
            clockNowMs(ms);
        handleRecord(*scene, units[layer], static_cast<double>(ms) * 0.001);
    }
    return 0;
}

void zelInteractionDecoder::handleRecord(zelScene& scene, const zelUInt8* bytes, double seconds) {
    zelUInt8 record[recordSize];
    std::memcpy(record, bytes, recordSize);
    keyValue value;
    for (zelInt32 key = 0; key < 4 && value.index < 0; ++key) {
        zelUInt32 code = 0;
        std::memcpy(&code, record + 4 * key, sizeof code); // the machine's byte order
        if (code != 0) {
            value.index = key;
            value.integer = static_cast<zelInt32>(code & 0xFF);
        }
    }
    if (value.index < 0) {
        for (zelInt32 flag = 0; flag < 3; ++flag) {
            const zelUInt8 state = record[16 + flag] != 0 ? 1 : 0;
            if (state != m_flags[flag]) {
                m_flags[flag] = state;
                value.index = 4 + flag;
                value.boolean = state != 0;
                break;
            }
        }
    }
    if (value.index < 0)
        return;

    // The sensor, its buffer and the command's value are the scene's: read and written under
    // the global scene lock.
    zelRef<zelCommandFrame> posted;
    {
        const zelMutexGuard guard(getSceneGraphLock());
        zelNode* sensor = scene.getEnabledInputSensor();
        zelField* buffer = sensor ? sensor->getField(1) : nullptr;
        if (!buffer || buffer->getTypeCode() != zel::fieldType::SFCommandBuffer)
            return;
        zelCommandFrame* frame = static_cast<zelSFCommandBuffer*>(buffer)->getFrame();
        if (!frame || value.index >= frame->getCommandCount())
            return;
        auto* command = dynamic_cast<zelFieldReplaceCommand*>(frame->getCommand(value.index));
        if (!command || !applyValue(*command, value, seconds))
            return;
        posted = zelMakeRef<zelCommandFrame>();
        if (!posted)
            return;
        posted->append(std::make_unique<interactionCommand>(zelRef<zelCommandFrame>(frame),
                                                            value.index, value, seconds));
        posted->setTime(seconds);
    }
    if (zelSceneSession* session = scene.getSession())
        session->postBIFSCommand(posted.get());
}
