/*
 * Keeps the sinks connected for one event interface and raises events on them. Advise stores a
 * reference to the sink, which Unadvise or unadviseAll later gives back. The mutex guards the sink
 * list and the cookie counter, but is not held while a sink's own code runs, because that code may
 * call back into this object. For that reason fire works on a copy of the list.
 */
#include "platform/com/zelConnectionPoint.h"

zelConnectionPoint::~zelConnectionPoint() { unadviseAll(); }

HRESULT zelConnectionPoint::QueryInterface(REFIID iid, void** object)
{
    // IUnknown is answered with the connection point itself, although its references are counted
    // by the owner.
    return zelQueryInterface(iid, object, {{IID_IUnknown, this}, {IID_IConnectionPoint, this}});
}

HRESULT zelConnectionPoint::GetConnectionInterface(IID* iid)
{
    if (!iid)
        return E_POINTER;
    *iid = m_iid;
    return S_OK;
}

HRESULT zelConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container)
{
    if (!container)
        return E_POINTER;
    m_owner->AddRef();
    *container = m_owner;
    return S_OK;
}

HRESULT zelConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!sink || !cookie)
        return E_POINTER;
    *cookie = 0;
    IDispatch* dispatch = nullptr;
    // The reference gained here is the one the list keeps, so no further AddRef follows. The
    // pointer is stored as IDispatch in both cases, so a sink's event interface must be usable as
    // one.
    if (FAILED(sink->QueryInterface(m_iid, reinterpret_cast<void**>(&dispatch))) &&
        FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard<std::mutex> guard(m_lock);
    *cookie = m_nextCookie++;
    m_sinks.push_back({*cookie, dispatch});
    return S_OK;
}

HRESULT zelConnectionPoint::Unadvise(DWORD cookie)
{
    IDispatch* released = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
            if (it->cookie == cookie) {
                released = it->sink;
                m_sinks.erase(it);
                break;
            }
        }
    }
    if (!released)
        return CONNECT_E_NOCONNECTION;
    // Done after unlocking: this may destroy the sink, and its destructor may call back here,
    // where the non-recursive mutex would deadlock.
    released->Release();
    return S_OK;
}

void zelConnectionPoint::unadviseAll()
{
    std::vector<Sink> sinks;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Emptying the list under the lock means a second call finds nothing left to release.
        sinks.swap(m_sinks);
    }
    for (Sink& sink : sinks)
        sink.sink->Release();
}

std::size_t zelConnectionPoint::sinkCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sinks.size();
}

bool zelConnectionPoint::isAdvised(DWORD cookie) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const Sink& sink : m_sinks)
        if (sink.cookie == cookie)
            return true;
    return false;
}

void zelConnectionPoint::fire(DISPID id, const std::vector<zelVariant>& args)
{
    // A sink may let go of the object (and so of this connection point) from inside its call.
    zelComPtr<IConnectionPointContainer> keepOwner(m_owner);
    std::vector<Sink> snapshot;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        snapshot = m_sinks;
        // The extra reference keeps a sink alive until its turn even if it is unadvised meanwhile.
        for (Sink& sink : snapshot)
            sink.sink->AddRef();
    }
    for (Sink& sink : snapshot) {
        // With sinks 1, 2 and 3, if sink 1 unadvises 2, then 2 is only released and 3 is still
        // called. A sink advised during the event is not in the copy and waits for the next one.
        if (isAdvised(sink.cookie)) {
            // Each sink gets its own copies: a sink may change what it is handed.
            zelDispCallArgs call(args, false);
            zelVariant result;
            UINT argError = 0;
            sink.sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, call.params(),
                              &result, nullptr, &argError);
        }
        sink.sink->Release();
    }
}

HRESULT zelFindConnectionPoint(REFIID iid, IConnectionPoint** point,
                               std::initializer_list<zelConnectionPoint*> points)
{
    if (!point)
        return E_POINTER;
    *point = nullptr;
    for (zelConnectionPoint* candidate : points) {
        if (candidate->iid() == iid) {
            // This counts on the owner, so the caller's Release of the point balances it.
            candidate->AddRef();
            *point = candidate;
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}
