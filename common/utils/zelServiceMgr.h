#pragma once

#include "common/utils/zelService.h"

#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// Runs a fixed set of services of kind T (at most 255), numbered from 1 in
// creation order, without a thread of its own. T is constructed as
// T(number, identifier, dedicated, arguments...).
//
// The services are shared pointers so that a thread that looked one up may
// still post to it while a shutdown removes it.
template <typename T> class zelServiceMgr : public zelService {
public:
    template <typename... Arguments>
    zelServiceMgr(const char* name, zelUInt8 count, zelUInt8 identifier, Arguments&&... arguments)
        : zelService(name, identifier, false) {
        for (unsigned number = 1; number <= count; ++number)
            m_services.push_back(std::make_shared<T>(static_cast<zelUInt8>(number), identifier,
                                                     false, arguments...));
    }

    ~zelServiceMgr() override {
        zelServiceMgr::shutdown();
        zelMutexGuard guard(m_serviceLock);
        m_services.clear();
    }

    // Starts every service once; 0, also when started already. The manager
    // counts as started once its services run, so that no registration meets
    // a service that has not started yet. When one service fails to start,
    // those started before it are shut down again and its result is the
    // manager's: a manager with a dead service would go on handing it work.
    int start(void* /*argument*/) override {
        zelMutexGuard lifecycle(m_lifecycleLock);
        std::vector<std::shared_ptr<T>> services;
        {
            zelMutexGuard guard(m_serviceLock);
            if (isStarted())
                return 0;
            services = m_services;
        }
        for (std::size_t i = 0; i < services.size(); ++i) {
            const int result = services[i]->start(nullptr);
            if (result != 0) {
                for (std::size_t started = 0; started < i; ++started)
                    services[started]->shutdown();
                return result;
            }
        }
        zelMutexGuard guard(m_serviceLock);
        setStartedFlag(true);
        return 0;
    }

    // Every service's thread runs in real time from its next start (see service::setRealTime).
    void runServicesInRealTime(bool on) {
        zelMutexGuard guard(m_serviceLock);
        for (const std::shared_ptr<T>& service : m_services)
            service->setRealTime(on);
    }

    // Shuts every service down and deletes the dedicated ones; 0, also when
    // not started. The service lock is not held while the services end, so
    // that their threads may still look at the manager meanwhile; they must
    // not shut the manager down themselves, as it waits for them.
    //
    // Every service is asked to quit before any is waited for, and each is shut down on a thread
    // of its own beside the others: the ends (what each stop deletes) do not queue up behind one
    // another, nor behind the work another still had queued.
    int shutdown() override {
        zelMutexGuard lifecycle(m_lifecycleLock);
        std::vector<std::shared_ptr<T>> services;
        {
            zelMutexGuard guard(m_serviceLock);
            if (!isStarted())
                return 0;
            setStartedFlag(false);
            services = m_services;
        }
        for (const auto& service : services)
            service->askToQuit();
        std::vector<std::thread> ending;
        for (std::size_t i = 1; i < services.size(); ++i) {
            try {
                ending.emplace_back([service = services[i]] { service->shutdown(); });
            } catch (const std::system_error&) {
                services[i]->shutdown(); // no thread to spare: it ends here, in turn
            }
        }
        if (!services.empty())
            services.front()->shutdown();
        for (std::thread& thread : ending)
            thread.join();
        {
            zelMutexGuard guard(m_serviceLock);
            std::vector<std::shared_ptr<T>> kept;
            for (auto& service : m_services)
                if (!service->isDedicated())
                    kept.push_back(std::move(service));
            m_services.swap(kept);
        }
        return stop(0);
    }

    std::size_t getServiceCount() {
        zelMutexGuard guard(m_serviceLock);
        return m_services.size();
    }

    // The services as they stand, for a caller to go through without the service lock.
    std::vector<std::shared_ptr<T>> getServiceList() {
        zelMutexGuard guard(m_serviceLock);
        return m_services;
    }

    // The service numbered `number` (from 1), or null.
    std::shared_ptr<T> getService(int number) {
        zelMutexGuard guard(m_serviceLock);
        if (number < 1 || static_cast<std::size_t>(number) > m_services.size())
            return nullptr;
        return m_services[static_cast<std::size_t>(number) - 1];
    }

protected:
    // Guarded by the service lock.
    std::vector<std::shared_ptr<T>> m_services;

private:
    // Serialises start and shutdown with each other, never taken by lookups.
    zelMutexObj m_lifecycleLock;
};
