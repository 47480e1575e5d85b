#pragma once

#include "runtime/zelObject.h"
#include "runtime/zelRef.h"
#include "runtime/zelRefCounted.h"

#include <memory>
#include <vector>

class zelSFNode;
class zelScene;

// One scene command. The BIFS decoder's command classes derive from it and
// add their parsing; the scene only executes them.
class zelCommand : public zelObject {
public:
    zelCommand();
    ~zelCommand() override;

    // Applies the command to the scene; nothing for a null scene.
    virtual int execute(zelScene* scene) = 0;
    virtual bool isSceneReplace() const { return false; }
    // Appends the node holders the command keeps (a node it inserts, a value it
    // sets), so that walks of what a node leads to see through command buffers.
    virtual void collectHolders(std::vector<const zelSFNode*>& holders) const { (void)holders; }

    double getTime() const { return m_time; }
    virtual void setTime(double seconds) { m_time = seconds; }
    // The scene a SceneReplace built (counted), or null.
    zelScene* getScene() const { return m_scene.get(); }

protected:
    // Counts a reference to the scene.
    void setScene(zelScene* scene);

private:
    double m_time = -1.0;
    zelRef<zelScene> m_scene;
};

// The commands of one access unit. A frame is reference counted (zelMakeRef
// creates one): the decoder that made it, the session that applies it and
// every command buffer field that holds it count one, and an execution counts
// one until it ends, so a frame replaced while it runs (a Conditional whose
// commands replace its own buffer) finishes first.
class zelCommandFrame : public zelCommand, public zelRefCounted {
public:
    zelCommandFrame();

    // Runs the commands in order; after a SceneReplace the rest work on the new
    // scene. Stops with the scene's limit result once the scene is past a limit.
    int execute(zelScene* scene) override;
    bool isSceneReplace() const override { return hasSceneReplace(); }
    bool hasSceneReplace() const;
    // The scene of the last SceneReplace, or null.
    zelScene* getDecodedScene() const;
    // Stamps the frame and every command.
    void setTime(double seconds) override;
    void collectHolders(std::vector<const zelSFNode*>& holders) const override;

    void append(std::unique_ptr<zelCommand> command);
    zelInt32 getCommandCount() const { return static_cast<zelInt32>(m_commands.size()); }
    // Null past the end.
    zelCommand* getCommand(zelInt32 index) const;

private:
    ~zelCommandFrame() override;
    // Deletes the frame through its own type: the count is not its first base.
    void lastReferenceReleased() override;

    std::vector<std::unique_ptr<zelCommand>> m_commands;
};
