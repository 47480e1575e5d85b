/*
 * Supplies the two ends of an event connection for the tests: a source with a single connection
 * point, and a sink that logs each call. A test advises sinks on the source's events member and
 * fires events; the point calls Invoke on them, and each appends one line to a log shared through
 * plain pointers.
 */
#pragma once

#include "platform/com/zelConnectionPoint.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// An object with one event interface, and sinks that record what reaches them.

inline constexpr IID DIID_TestEvents = {0x0E0E0E0E, 0x1234, 0x5678,
                                        {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};

class EventSource : public zelComImpl<IConnectionPointContainer> {
public:
    EventSource() : events(this, DIID_TestEvents) {}
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        return zelQueryInterface(iid, object, {{IID_IUnknown, this}, {IID_IConnectionPointContainer, this}});
    }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        return zelFindConnectionPoint(iid, point, {&events});
    }

    // Public so that tests can fire events directly, without looking the point up first.
    zelConnectionPoint events;
};

// Records "<name>:<dispid>:<args...>" per call; may run an action inside Invoke. Not bound to
// a thread, so that other threads may raise events on it.
class RecordingSink : public zelComImpl<IDispatch> {
public:
    // The log and the lock are borrowed, not owned, and must outlive the sink.
    RecordingSink(std::string name, std::vector<std::string>* log, std::mutex* lock)
        : m_name(std::move(name)), m_log(log), m_lock(lock)
    {
    }
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        return zelQueryInterface(iid, object, {{IID_IUnknown, this}, {IID_IDispatch, this}});
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) override
    {
        std::string entry = m_name + ":" + std::to_string(id);
        // Arguments arrive last first, so counting down restores declaration order: with two,
        // index 1 is logged before index 0. The test before the decrement keeps the unsigned index
        // from wrapping when there are none.
        for (UINT i = params->cArgs; i-- > 0;) {
            zelVariant arg;
            VariantCopy(&arg, &params->rgvarg[i]);
            entry += ":" + arg.text();
        }
        if (flags != DISPATCH_METHOD)
            entry += ":bad flags";
        {
            // The lock covers only the append and is released before onInvoke. An action that
            // raises another event on the same sinks would otherwise deadlock, as std::mutex isn't
            // recursive.
            std::lock_guard<std::mutex> guard(*m_lock);
            m_log->push_back(entry);
        }
        if (onInvoke)
            onInvoke();
        // Returning a failure also checks that one sink's error doesn't keep the event from the
        // next sink.
        return E_FAIL; // results are ignored
    }

    std::function<void()> onInvoke;

private:
    std::string m_name;
    std::vector<std::string>* m_log;
    std::mutex* m_lock;
};
