// The connection point of a manager object. It lives inside its container and shares its reference
// count; destroying the container drops every sink subscribed through it.
#pragma once

#include "connect_errors.h"
#include "platform/win.h"
#include "subscriptions.h"

namespace mbnsim {

class ConnectionPoint : public IConnectionPoint {
  public:
    ConnectionPoint(IUnknown* outer, IConnectionPointContainer* container, SinkKind kind, const IID& iid);
    ~ConnectionPoint();
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override;

  private:
    IUnknown* outer_;
    IConnectionPointContainer* container_;
    SinkKind kind_;
    IID iid_;
};

// The container side of a manager that offers one connection point: the manager derives from it and
// answers QueryInterface for IConnectionPointContainer with it.
class OnePointContainer : public IConnectionPointContainer {
  public:
    OnePointContainer(IUnknown* outer, SinkKind kind, const IID& iid)
        : point_(outer, this, kind, iid), iid_(iid) {}

    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override {
        if (points == nullptr) {
            return E_POINTER;
        }
        *points = nullptr;
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
        if (point == nullptr) {
            return E_POINTER;
        }
        *point = nullptr;
        if (!IsEqualGUID(riid, iid_)) {
            return CONNECT_E_NOCONNECTION;
        }
        point_.AddRef();
        *point = &point_;
        return S_OK;
    }

  private:
    ConnectionPoint point_;
    IID iid_;
};

} // namespace mbnsim
