#pragma once

#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelSceneSession.h"

#include <memory>
#include <string>
#include <vector>

// A session that keeps what the scene's nodes hand it: frames (counted, as the
// client session counts them until it has run them), stream control requests
// and server command texts.
class QueueingSession : public zelSceneSession {
public:
    int postBIFSCommand(zelCommandFrame* frame) override {
        frames.emplace_back(frame);
        stamps.push_back(frame->getTime());
        return 0;
    }
    int streamControlList(std::unique_ptr<zelStreamControlList> list) override {
        lists.push_back(*list);
        return 0;
    }
    int streamControl(const zelStreamControlRequest& request) override {
        requests.push_back(request);
        return 0;
    }
    zelComposerInterface* findMediaObject(zelInt32) override { return nullptr; }
    zelSFNode* findChildSceneRoot(zelInt32) override { return nullptr; }
    int handleServerCommand(const char* text) override {
        commands.emplace_back(text);
        return 0;
    }
    zelPresenterHook* getPresenter() override { return nullptr; }

    // Runs and lets go of the queued frames in order, as the control queue does.
    void runFrames(zelScene* scene) {
        std::vector<zelRef<zelCommandFrame>> queued;
        queued.swap(frames);
        for (zelRef<zelCommandFrame>& frame : queued) {
            frame->execute(scene);
            frame.reset();
        }
    }

    std::vector<zelRef<zelCommandFrame>> frames;
    std::vector<double> stamps;
    std::vector<zelStreamControlList> lists;
    std::vector<zelStreamControlRequest> requests;
    std::vector<std::string> commands;
};

// A command that counts its runs into a counter that outlives it.
class CountingCommand : public zelCommand {
public:
    explicit CountingCommand(std::shared_ptr<int> runs) : m_runs(std::move(runs)) {}
    int execute(zelScene*) override {
        ++*m_runs;
        return 0;
    }

private:
    std::shared_ptr<int> m_runs;
};
