// Safe arrays of bytes, 32-bit values, strings and interface references. Any number of dimensions can
// be made and described (bounds, dimension count); elements are read and written in one-dimensional
// arrays only, where oleaut32 would take one index per dimension from the caller.
// Interface and string elements are owned by the array: AddRef'd (copied) on put, Released (freed) on
// overwrite and on destroy; a get hands the caller a reference (copy) of its own.
#include "internal.h"
#include "platform/testing.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace winplat {
namespace {

// The descriptor handed out is the tail of a block that also remembers the element type. Bounds past
// the first follow the descriptor, as rgsabound runs on into them. A vector's elements follow in the
// same block, as oleaut32 makes vectors: one allocation, not two.
struct ArrayBlock {
    VARTYPE vt;
    bool dataInBlock;
    SAFEARRAY desc;
};

ArrayBlock* BlockOf(SAFEARRAY* array) {
    return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(array) - offsetof(ArrayBlock, desc));
}

ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
    case VT_UI1:
        return 1;
    case VT_UI4:
        return 4;
    case VT_UNKNOWN:
        return sizeof(void*); // an interface pointer
    case VT_BSTR:
        return sizeof(BSTR);
    default:
        return 0; // not an element type this stand-in offers
    }
}

// Elements of every dimension together; 0 when the product does not fit.
bool TotalElements(const SAFEARRAY* array, ULONG* total) {
    ULONGLONG product = 1;
    for (USHORT d = 0; d < array->cDims; ++d) {
        product *= array->rgsabound[d].cElements;
        if (product > 0xFFFFFFFFull)
            return false;
    }
    *total = static_cast<ULONG>(product);
    return true;
}

// `bounds` lists dimension 1 first, as SafeArrayCreate takes them; they are kept last dimension first.
// `vector`: the elements live in the descriptor's block (SafeArrayCreateVector).
SAFEARRAY* Allocate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds, bool vector) {
    const ULONG size = ElementSize(vt);
    if (size == 0 || dims == 0 || dims > 0xFFFF)
        return nullptr;
    const size_t descSize = sizeof(ArrayBlock) + (dims - 1) * sizeof(SAFEARRAYBOUND);
    ULONGLONG elements = 1;
    for (UINT d = 0; d < dims; ++d) {
        elements *= bounds[d].cElements;
        if (elements > 0xFFFFFFFFull)
            return nullptr;
    }
    // Zero-filled, so interface slots start out null and bytes start out 0.
    const size_t dataSize = static_cast<size_t>(elements != 0 ? elements : 1) * size;
    // The elements start on a pointer boundary after the descriptor and its bounds.
    const size_t dataOffset = (descSize + alignof(void*) - 1) / alignof(void*) * alignof(void*);
    auto* block = static_cast<ArrayBlock*>(std::calloc(1, vector ? dataOffset + dataSize : descSize));
    if (block == nullptr)
        return nullptr;
    void* data = vector ? reinterpret_cast<char*>(block) + dataOffset : std::calloc(1, dataSize);
    if (data == nullptr) {
        std::free(block);
        return nullptr;
    }
    SAFEARRAY& desc = block->desc;
    desc.cDims = static_cast<USHORT>(dims);
    for (UINT d = 0; d < dims; ++d)
        desc.rgsabound[dims - 1 - d] = bounds[d];
    block->vt = vt;
    block->dataInBlock = vector;
    // The flags oleaut32 gives these types: interface arrays are marked by their IID, not their type.
    desc.fFeatures = vt == VT_UNKNOWN ? FADF_HAVEIID | FADF_UNKNOWN
                     : vt == VT_BSTR  ? FADF_HAVEVARTYPE | FADF_BSTR
                                      : FADF_HAVEVARTYPE;
    desc.cbElements = size;
    desc.cLocks = 0;
    desc.pvData = data;
    AddLive(LiveCount::SafeArrays, 1);
    return &desc;
}

bool HoldsInterfaces(const SAFEARRAY* array) {
    return (array->fFeatures & FADF_UNKNOWN) != 0;
}

bool HoldsStrings(const SAFEARRAY* array) {
    return (array->fFeatures & FADF_BSTR) != 0;
}

std::atomic<qavo_locked_destroy_hook> g_lockedDestroyHook{nullptr};

// The element at the index, or null when the index lies outside the bounds.
char* ElementAt(SAFEARRAY* array, const LONG* indices) {
    const SAFEARRAYBOUND& bound = array->rgsabound[0];
    const LONGLONG offset = static_cast<LONGLONG>(indices[0]) - bound.lLbound;
    if (offset < 0 || offset >= static_cast<LONGLONG>(bound.cElements))
        return nullptr;
    return static_cast<char*>(array->pvData) + static_cast<size_t>(offset) * array->cbElements;
}

ULONG LockCount(SAFEARRAY* array) {
    return __atomic_load_n(&array->cLocks, __ATOMIC_ACQUIRE);
}

} // namespace
} // namespace winplat

extern "C" {

SAFEARRAY* WINAPI SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
    HRESULT injected = E_FAIL;
    if (winplat::FaultHit(winplat::FaultPoint::SafeArrayCreate, &injected)) {
        winplat::SetLastErrorFromFault(injected);
        return nullptr;
    }
    if (dims == 0 || bounds == nullptr)
        return nullptr;
    return winplat::Allocate(vt, dims, bounds, false);
}

SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
    HRESULT injected = E_FAIL;
    if (winplat::FaultHit(winplat::FaultPoint::SafeArrayCreateVector, &injected)) {
        winplat::SetLastErrorFromFault(injected);
        return nullptr;
    }
    SAFEARRAYBOUND bound;
    bound.cElements = elements;
    bound.lLbound = lowerBound;
    return winplat::Allocate(vt, 1, &bound, true);
}

HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* array) {
    if (array == nullptr)
        return S_OK;
    if (winplat::LockCount(array) != 0) {
        if (qavo_locked_destroy_hook hook = winplat::g_lockedDestroyHook.load())
            hook(array);
        return DISP_E_ARRAYISLOCKED;
    }
    if (winplat::HoldsStrings(array)) {
        auto* slots = static_cast<BSTR*>(array->pvData);
        ULONG strings = 0;
        winplat::TotalElements(array, &strings);
        for (ULONG i = 0; i < strings; ++i) {
            SysFreeString(slots[i]);
            slots[i] = nullptr;
        }
    }
    if (winplat::HoldsInterfaces(array)) {
        auto** slots = static_cast<IUnknown**>(array->pvData);
        ULONG elements = 0;
        winplat::TotalElements(array, &elements);
        for (ULONG i = 0; i < elements; ++i) {
            IUnknown* element = slots[i];
            slots[i] = nullptr;
            if (element != nullptr)
                element->Release();
        }
    }
    winplat::ArrayBlock* block = winplat::BlockOf(array);
    if (!block->dataInBlock)
        std::free(array->pvData);
    std::free(block);
    winplat::AddLive(winplat::LiveCount::SafeArrays, -1);
    return S_OK;
}

HRESULT WINAPI SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value) {
    HRESULT injected = E_FAIL;
    if (winplat::FaultHit(winplat::FaultPoint::SafeArrayPutElement, &injected))
        return injected;
    if (array == nullptr || indices == nullptr || array->cDims != 1)
        return E_INVALIDARG;
    char* slot = winplat::ElementAt(array, indices);
    if (slot == nullptr)
        return DISP_E_BADINDEX;
    if (winplat::HoldsInterfaces(array)) {
        // The value is the interface itself; null empties the slot.
        auto* element = static_cast<IUnknown*>(value);
        if (element != nullptr)
            element->AddRef();
        IUnknown* previous = *reinterpret_cast<IUnknown**>(slot);
        *reinterpret_cast<IUnknown**>(slot) = element;
        if (previous != nullptr)
            previous->Release();
        return S_OK;
    }
    if (winplat::HoldsStrings(array)) {
        // The value is the string itself; the array keeps a copy.
        auto text = static_cast<BSTR>(value);
        BSTR copy = text != nullptr ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
        if (text != nullptr && copy == nullptr)
            return E_OUTOFMEMORY;
        SysFreeString(*reinterpret_cast<BSTR*>(slot));
        *reinterpret_cast<BSTR*>(slot) = copy;
        return S_OK;
    }
    if (value == nullptr)
        return E_INVALIDARG;
    std::memcpy(slot, value, array->cbElements);
    return S_OK;
}

HRESULT WINAPI SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value) {
    HRESULT injected = E_FAIL;
    if (winplat::FaultHit(winplat::FaultPoint::SafeArrayGetElement, &injected))
        return injected;
    if (array == nullptr || indices == nullptr || value == nullptr || array->cDims != 1)
        return E_INVALIDARG;
    const char* slot = winplat::ElementAt(array, indices);
    if (slot == nullptr)
        return DISP_E_BADINDEX;
    if (winplat::HoldsStrings(array)) {
        BSTR text = *reinterpret_cast<const BSTR*>(slot);
        BSTR copy = text != nullptr ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
        if (text != nullptr && copy == nullptr)
            return E_OUTOFMEMORY;
        *static_cast<BSTR*>(value) = copy;
        return S_OK;
    }
    std::memcpy(value, slot, array->cbElements);
    if (winplat::HoldsInterfaces(array)) {
        IUnknown* element = *static_cast<IUnknown**>(value);
        if (element != nullptr)
            element->AddRef();
    }
    return S_OK;
}

HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lowerBound) {
    HRESULT injected = E_FAIL;
    if (winplat::FaultHit(winplat::FaultPoint::SafeArrayGetLBound, &injected))
        return injected;
    if (array == nullptr || lowerBound == nullptr)
        return E_INVALIDARG;
    if (dim == 0 || dim > array->cDims)
        return DISP_E_BADINDEX;
    // Bounds are kept last dimension first.
    *lowerBound = array->rgsabound[array->cDims - dim].lLbound;
    return S_OK;
}

HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upperBound) {
    HRESULT injected = E_FAIL;
    if (winplat::FaultHit(winplat::FaultPoint::SafeArrayGetUBound, &injected))
        return injected;
    if (array == nullptr || upperBound == nullptr)
        return E_INVALIDARG;
    if (dim == 0 || dim > array->cDims)
        return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& bound = array->rgsabound[array->cDims - dim];
    // An empty dimension ends one below its lower bound.
    *upperBound = static_cast<LONG>(static_cast<LONGLONG>(bound.lLbound) + bound.cElements - 1);
    return S_OK;
}

UINT WINAPI SafeArrayGetDim(SAFEARRAY* array) {
    return array != nullptr ? array->cDims : 0;
}

UINT WINAPI SafeArrayGetElemsize(SAFEARRAY* array) {
    return array != nullptr ? array->cbElements : 0;
}

HRESULT WINAPI SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
    if (array == nullptr || vt == nullptr)
        return E_INVALIDARG;
    if ((array->fFeatures & FADF_HAVEVARTYPE) != 0) {
        *vt = winplat::BlockOf(array)->vt;
        return S_OK;
    }
    // As oleaut32: an interface array tells its type only through its IID; FADF_UNKNOWN alone does not.
    if ((array->fFeatures & FADF_HAVEIID) != 0) {
        *vt = VT_UNKNOWN;
        return S_OK;
    }
    return E_INVALIDARG;
}

void qavo_set_locked_destroy_hook(qavo_locked_destroy_hook hook) {
    winplat::g_lockedDestroyHook.store(hook);
}

HRESULT WINAPI SafeArrayLock(SAFEARRAY* array) {
    if (array == nullptr)
        return E_INVALIDARG;
    __atomic_add_fetch(&array->cLocks, 1, __ATOMIC_ACQ_REL);
    return S_OK;
}

HRESULT WINAPI SafeArrayUnlock(SAFEARRAY* array) {
    if (array == nullptr)
        return E_INVALIDARG;
    ULONG locks = winplat::LockCount(array);
    do {
        if (locks == 0)
            return E_UNEXPECTED;
    } while (!__atomic_compare_exchange_n(&array->cLocks, &locks, locks - 1, false, __ATOMIC_ACQ_REL,
                                          __ATOMIC_ACQUIRE));
    return S_OK;
}

HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* array, void** data) {
    HRESULT injected = E_FAIL;
    if (winplat::FaultHit(winplat::FaultPoint::SafeArrayAccessData, &injected)) {
        if (data != nullptr)
            *data = nullptr;
        return injected;
    }
    if (array == nullptr || data == nullptr)
        return E_INVALIDARG;
    SafeArrayLock(array);
    *data = array->pvData;
    return S_OK;
}

HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* array) {
    return SafeArrayUnlock(array);
}
}
