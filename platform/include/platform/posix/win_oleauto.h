// OLE Automation subset of the POSIX stand-in: BSTRs and one-dimensional safe arrays.
#pragma once

#include "platform/posix/win_types.h"

// Declares the counted strings and self-describing arrays that COM interfaces use to pass
// variable-length data. A safe array carries its element size, bounds and lock count with its
// data, so a receiver can walk it without other information. The usual path is create, access or
// lock, use the data, unaccess or unlock, then destroy.
typedef USHORT VARTYPE;
enum VARENUM {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21
};

// The upper bound is inclusive, lLbound + cElements - 1: five elements from 1 run to 5, and none
// from 0 give -1.
struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};
typedef SAFEARRAYBOUND* LPSAFEARRAYBOUND;

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    // While this is not zero SafeArrayDestroy refuses the array, so every lock or access needs its
    // matching release.
    ULONG cLocks;
    PVOID pvData;
    // Has room for one dimension, which is all this subset handles.
    SAFEARRAYBOUND rgsabound[1];
};
typedef SAFEARRAY* LPSAFEARRAY;

#define FADF_AUTO 0x0001
#define FADF_STATIC 0x0002
#define FADF_EMBEDDED 0x0004
#define FADF_FIXEDSIZE 0x0010
#define FADF_RECORD 0x0020
#define FADF_HAVEIID 0x0040
#define FADF_HAVEVARTYPE 0x0080
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800

extern "C" {
QAVO_WINPLAT_API BSTR WINAPI SysAllocString(const OLECHAR* text);
// The length counts characters, not bytes, and the text may contain embedded nulls.
QAVO_WINPLAT_API BSTR WINAPI SysAllocStringLen(const OLECHAR* text, UINT length);
QAVO_WINPLAT_API void WINAPI SysFreeString(BSTR text);
QAVO_WINPLAT_API UINT WINAPI SysStringLen(BSTR text);
QAVO_WINPLAT_API UINT WINAPI SysStringByteLen(BSTR text);

QAVO_WINPLAT_API SAFEARRAY* WINAPI SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
QAVO_WINPLAT_API SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
QAVO_WINPLAT_API HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* array);
// Indices start at the array's lower bound, not at zero: with lLbound 1 the first element is index
// 1.
QAVO_WINPLAT_API HRESULT WINAPI SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value);
QAVO_WINPLAT_API HRESULT WINAPI SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value);
QAVO_WINPLAT_API HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lowerBound);
// Dimensions are numbered from 1, so a vector is queried with dim 1.
QAVO_WINPLAT_API HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upperBound);
QAVO_WINPLAT_API UINT WINAPI SafeArrayGetDim(SAFEARRAY* array);
QAVO_WINPLAT_API UINT WINAPI SafeArrayGetElemsize(SAFEARRAY* array);
QAVO_WINPLAT_API HRESULT WINAPI SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
QAVO_WINPLAT_API HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* array, void** data);
QAVO_WINPLAT_API HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* array);
QAVO_WINPLAT_API HRESULT WINAPI SafeArrayLock(SAFEARRAY* array);
QAVO_WINPLAT_API HRESULT WINAPI SafeArrayUnlock(SAFEARRAY* array);
}
