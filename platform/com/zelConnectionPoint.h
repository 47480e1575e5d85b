#pragma once

#include "platform/com/zelDispatch.h"

#include <mutex>
#include <vector>

// Outgoing interfaces: a container of connection points, the connection point an object keeps
// per event interface, and the helper that raises an event on every connected sink.
//
// Advise hands out cookies 1, 2, 3... in order; Unadvise of an unknown cookie gives
// CONNECT_E_NOCONNECTION. fire() Invokes each sink in Advise order with DISPATCH_METHOD and
// the arguments in reverse order, ignoring results. It holds no lock while a sink runs, so a
// sink may Advise or Unadvise (itself or others) from inside its Invoke, and other threads may
// do so while an event is being raised: a sink unadvised before its turn is skipped, and once
// Unadvise has returned no new call reaches that sink.

inline constexpr IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPropertyNotifySink = {
    0x9BFBBC02, 0xEFF1, 0x101A, {0x84, 0xED, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

class IConnectionPointContainer;

class IConnectionPoint : public IUnknown {
public:
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;

protected:
    ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown {
public:
    virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

// A connection point living inside its object: its references are the object's.
class zelConnectionPoint : public IConnectionPoint {
public:
    // owner is the object (its IConnectionPointContainer); iid the event interface, which
    // sinks answer either as themselves or as IDispatch.
    zelConnectionPoint(IConnectionPointContainer* owner, REFIID iid) : m_owner(owner), m_iid(iid) {}
    zelConnectionPoint(const zelConnectionPoint&) = delete;
    zelConnectionPoint& operator=(const zelConnectionPoint&) = delete;
    ~zelConnectionPoint();

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return m_owner->AddRef(); }
    ULONG Release() override { return m_owner->Release(); }
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;

    REFIID iid() const { return m_iid; }
    // Raises an event: args in declaration order.
    void fire(DISPID id, const std::vector<zelVariant>& args);
    std::size_t sinkCount() const;
    // Drops every sink (the object is going away).
    void unadviseAll();

private:
    struct Sink {
        DWORD cookie;
        IDispatch* sink;
    };
    bool isAdvised(DWORD cookie) const;

    IConnectionPointContainer* m_owner;
    IID m_iid;
    mutable std::mutex m_lock;
    std::vector<Sink> m_sinks; // in Advise order; each holds a reference
    DWORD m_nextCookie = 1;
};

// FindConnectionPoint over an object's connection points.
HRESULT zelFindConnectionPoint(REFIID iid, IConnectionPoint** point,
                               std::initializer_list<zelConnectionPoint*> points);
