#pragma once

#include "client2/scene/zelSceneSession.h"
#include "client2/systems/zelControlTasks.h"

#include <memory>

// A stream control request or a list of them, run through the session's control queue.
class zelStreamControlTask : public zelControlCommandTask {
public:
    zelStreamControlTask(zelClientSession* session, const zelStreamControlRequest& request)
        : zelControlCommandTask(session), m_request(request) {}
    zelStreamControlTask(zelClientSession* session, std::unique_ptr<zelStreamControlList> list)
        : zelControlCommandTask(session), m_list(std::move(list)) {}

private:
    void body() override {
        if (m_list)
            m_session->doStreamControlList(*m_list);
        else
            m_session->doStreamControl(m_request);
    }
    zelStreamControlRequest m_request;
    std::unique_ptr<zelStreamControlList> m_list;
};

// Starts the objects of the service that have not had their initial stream control.
class zelInitialStreamControlTask : public zelControlCommandTask {
public:
    explicit zelInitialStreamControlTask(zelClientSession* session)
        : zelControlCommandTask(session) {}

private:
    void body() override { m_session->doInitialStreamControl(); }
};
