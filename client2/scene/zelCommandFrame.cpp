/*
 * Runs the commands of a frame in order against a scene and answers questions about them. The
 * frame owns its commands and is a command itself, so time stamps and holder walks pass through it
 * to each entry. A replaced scene becomes the target of the commands that follow.
 */
#include "client2/scene/zelCommandFrame.h"

#include "client2/scene/zelScene.h"

zelCommand::zelCommand() = default;

zelCommand::~zelCommand() = default;

void zelCommand::setScene(zelScene* scene) {
    m_scene = zelRef<zelScene>(scene);
}

zelCommandFrame::zelCommandFrame() = default;

zelCommandFrame::~zelCommandFrame() = default;

void zelCommandFrame::lastReferenceReleased() {
    delete this;
}

int zelCommandFrame::execute(zelScene* scene) {
    const zelRef<zelCommandFrame> running(this);
    zelRef<zelScene> current(scene);
    // A command may lengthen the list (never in practice); count it each time.
    for (std::size_t i = 0; i < m_commands.size(); ++i) {
        // A scene past its limits takes no more: the rest of the frame is dropped.
        if (current && !current->isWithinLimits())
            return current->getLimitResult();
        zelCommand* const command = m_commands[i].get();
        // The command's own result is dropped, so a failing one does not stop those after it.
        command->execute(current.get());
        // Checked after the run; a replace that holds no scene leaves the current one in place.
        if (command->isSceneReplace() && command->getScene())
            current = zelRef<zelScene>(command->getScene());
    }
    return 0;
}

bool zelCommandFrame::hasSceneReplace() const {
    for (const auto& command : m_commands) {
        if (command->isSceneReplace())
            return true;
    }
    return false;
}

zelScene* zelCommandFrame::getDecodedScene() const {
    // Searched from the back, passing over replaces without a scene, so null is possible even when
    // hasSceneReplace() is true.
    for (auto it = m_commands.rbegin(); it != m_commands.rend(); ++it) {
        if ((*it)->isSceneReplace() && (*it)->getScene())
            return (*it)->getScene();
    }
    return nullptr;
}

void zelCommandFrame::setTime(double seconds) {
    zelCommand::setTime(seconds);
    for (const auto& command : m_commands)
        command->setTime(seconds);
}

void zelCommandFrame::collectHolders(std::vector<const zelSFNode*>& holders) const {
    for (const auto& command : m_commands)
        command->collectHolders(holders);
}

void zelCommandFrame::append(std::unique_ptr<zelCommand> command) {
    // Null is refused here because the loops above use entries untested.
    if (command)
        m_commands.push_back(std::move(command));
}

zelCommand* zelCommandFrame::getCommand(zelInt32 index) const {
    if (index < 0 || index >= getCommandCount())
        return nullptr;
    return m_commands[static_cast<std::size_t>(index)].get();
}
