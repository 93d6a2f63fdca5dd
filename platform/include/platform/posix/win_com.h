// COM subset of the POSIX stand-in: IUnknown, class factories, connection points, apartments,
// class registration and creation, GUID strings, task memory.
#pragma once

#include "platform/posix/win_types.h"

// Expands to struct, so everything declared with it is public by default. It is a plain macro:
// code that includes this header can't use the word interface as an identifier.
#define interface struct

// The order of the virtual methods is the binary contract: these three take vtable slots 0 to 2,
// and a derived interface continues from slot 3, as IClassFactory::CreateInstance does. There is
// no virtual destructor because it would add to that table; an object's lifetime ends through
// Release instead.
struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};

// The connection point and its container name each other in their methods, so one must be declared
// before it is defined.
struct IConnectionPoint;
struct IConnectionPointContainer;
// Enumerators are part of the interfaces' vtables but nothing here implements them.
struct IEnumConnections;
struct IEnumConnectionPoints;

struct IConnectionPoint : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    // The cookie written here is the only key Unadvise accepts, so the caller has to keep it for
    // as long as the sink is connected.
    virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) = 0;
};

struct IConnectionPointContainer : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) = 0;
};

extern "C" {
QAVO_WINPLAT_API extern const IID IID_IUnknown;
QAVO_WINPLAT_API extern const IID IID_IClassFactory;
QAVO_WINPLAT_API extern const IID IID_IConnectionPoint;
QAVO_WINPLAT_API extern const IID IID_IConnectionPointContainer;
}

// COINIT_MULTITHREADED is 0, the absence of the apartment bit, so it can't be tested with a
// bitwise AND.
typedef enum tagCOINIT {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8
} COINIT;

// Single bits, so contexts combine with OR: CLSCTX_SERVER is 0x1 | 0x4 | 0x10 = 0x15, and
// CLSCTX_ALL adds 0x2 to give 0x17.
typedef enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10
} CLSCTX;
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

typedef enum tagREGCLS {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
    REGCLS_SUSPENDED = 4,
    REGCLS_SURROGATE = 8
} REGCLS;

// A pointer to a struct that is never defined here: callers can only store it, compare it with
// null and hand it back.
typedef struct CO_MTA_USAGE_COOKIE__* CO_MTA_USAGE_COOKIE;

extern "C" {
// Each success, S_FALSE included, needs one CoUninitialize on the same thread; a failure needs
// none.
QAVO_WINPLAT_API HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD coInit);
QAVO_WINPLAT_API void WINAPI CoUninitialize(void);
QAVO_WINPLAT_API HRESULT WINAPI CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE* cookie);
QAVO_WINPLAT_API HRESULT WINAPI CoDecrementMTAUsage(CO_MTA_USAGE_COOKIE cookie);

QAVO_WINPLAT_API HRESULT WINAPI CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context,
                                                      DWORD flags, LPDWORD cookie);
QAVO_WINPLAT_API HRESULT WINAPI CoRevokeClassObject(DWORD cookie);
QAVO_WINPLAT_API HRESULT WINAPI CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID serverInfo,
                                                 REFIID riid, LPVOID* object);
QAVO_WINPLAT_API HRESULT WINAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid,
                                                 LPVOID* object);

// The string is allocated for the caller, who frees it with CoTaskMemFree.
QAVO_WINPLAT_API HRESULT WINAPI StringFromIID(REFIID iid, LPOLESTR* text);
QAVO_WINPLAT_API HRESULT WINAPI StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
// Fills the caller's own buffer instead. The capacity counts characters, not bytes: a braced GUID
// takes 38 plus the terminator, so 39.
QAVO_WINPLAT_API int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity);
QAVO_WINPLAT_API HRESULT WINAPI IIDFromString(LPCOLESTR text, LPIID iid);
QAVO_WINPLAT_API HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid);

QAVO_WINPLAT_API LPVOID WINAPI CoTaskMemAlloc(SIZE_T bytes);
QAVO_WINPLAT_API LPVOID WINAPI CoTaskMemRealloc(LPVOID memory, SIZE_T bytes);
QAVO_WINPLAT_API void WINAPI CoTaskMemFree(LPVOID memory);
}
