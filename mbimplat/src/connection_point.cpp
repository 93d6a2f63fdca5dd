/*
 * Lets COM clients subscribe to events: a connection point passes Advise and Unadvise to one of
 * the platform's two sink lists, radio or device services. It stores no subscription itself, so
 * points made for the same list share their subscriptions, and releasing a point does not end
 * them.
 */
#include "objects.h"
#include "platform_state.h"

namespace mbimplat {
namespace {

class ConnectionPoint final : public ComBase, public IConnectionPoint {
  public:
    ConnectionPoint(IConnectionPointContainer* container, Subscriptions& sinks)
        : m_Container(container), m_Sinks(sinks) {
        // Held for the point's whole life, because GetConnectionPointContainer hands the container
        // out; the destructor gives it back.
        m_Container->AddRef();
    }
    ~ConnectionPoint() override { m_Container->Release(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        const bool ours = IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IConnectionPoint);
        return Answer(object, ours ? static_cast<IConnectionPoint*>(this) : nullptr);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
        if (iid == nullptr) {
            return E_POINTER;
        }
        *iid = m_Sinks.Iid();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override {
        if (container == nullptr) {
            return E_POINTER;
        }
        // This reference is the caller's to release.
        m_Container->AddRef();
        *container = m_Container;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
        return m_Sinks.Advise(sink, cookie);
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        // Every delivery runs with the worker's gate held, one at a time: a thread that holds it is
        // the one delivering (a sink unadvising from its callback) and must not wait for itself.
        return m_Sinks.Unadvise(cookie, !Worker::HoldsGate());
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override {
        // Cleared despite the refusal, so a caller that ignores the result holds no stale pointer.
        if (connections != nullptr) {
            *connections = nullptr;
        }
        return E_NOTIMPL;
    }

  private:
    IConnectionPointContainer* m_Container;
    Subscriptions& m_Sinks;
};

} // namespace

IConnectionPoint* NewConnectionPoint(IConnectionPointContainer* container, bool radio) {
    Platform& platform = Platform::Get();
    // Null when memory runs out, as nothrow new reports failure that way instead of by an
    // exception.
    return new (std::nothrow) ConnectionPoint(container, radio ? platform.radioSinks : platform.serviceSinks);
}

} // namespace mbimplat
