// OLE Automation as the module relies on it: BSTRs and one-dimensional safe arrays of bytes, 32-bit
// values and interface references. Runs against the stand-in and, under Wine, against real oleaut32.
#include "platform/win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "tests/support/platform_counters.h"

namespace {

using qavo_test::ComCountersAtBaseline;

// ---------------------------------------------------------------------------------------------------
// BSTR

using Bstr = ComCountersAtBaseline;

// A BSTR points at its first character, and its length in bytes sits in the four bytes just before
// that address. The prefix is copied out with memcpy rather than read through a cast pointer,
// which avoids assumptions about alignment and aliasing. The text must not be null.
ULONG PrefixOf(BSTR text) {
    ULONG bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<const char*>(text) - sizeof(ULONG), sizeof bytes);
    return bytes;
}

// The length is read three ways, through the two length functions and from the raw prefix, so a
// disagreement between them shows up as well as a wrong value.
TEST_F(Bstr, LengthPrefixAndTerminator) {
    struct Case {
        const OLECHAR* text;
        UINT length; // characters handed to SysAllocStringLen
    };
    // The fourth text has a null inside, so a length found by scanning would be 2 instead of 5.
    // The last takes 3 of 5 characters, so text[3] must be the terminator although the source
    // holds 'l' there.
    const Case cases[] = {{L"", 0}, {L"a", 1}, {L"Hello", 5}, {L"ab\0cd", 5}, {L"Hello", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        BSTR text = SysAllocStringLen(c.text, c.length);
        // The lines below read through the pointer, so a failed allocation has to end the test
        // here.
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(SysStringLen(text), c.length);
        EXPECT_EQ(SysStringByteLen(text), c.length * sizeof(OLECHAR));
        EXPECT_EQ(PrefixOf(text), c.length * sizeof(OLECHAR));
        EXPECT_EQ(std::memcmp(text, c.text, c.length * sizeof(OLECHAR)), 0);
        // The terminator lies just past the counted characters and is not part of the length,
        // which makes index c.length valid to read.
        EXPECT_EQ(text[c.length], L'\0');
        SysFreeString(text);
    }
}

// No length is passed here, so the source's own terminator decides how much is copied.
TEST_F(Bstr, AllocStringCountsUpToTheTerminator) {
    for (const OLECHAR* source : {L"", L"x", L"{FDC22AF2-F441-4D46-AF8D-259FCDDE4635}"}) {
        BSTR text = SysAllocString(source);
        ASSERT_NE(text, nullptr);
        // Building the wstring stops at the first null, so this comparison relies on the copy
        // being terminated too.
        EXPECT_EQ(std::wstring(text), source);
        EXPECT_EQ(SysStringLen(text), std::wstring(source).size());
        SysFreeString(text);
    }
}

// Null stands for an empty BSTR: it has length 0 and may be freed, while allocating from a null
// source without a length yields null again.
TEST_F(Bstr, NullCases) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    // No source: room for the characters, terminated.
    BSTR text = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(text, nullptr);
    // Only the length and the terminator are checked. The four characters themselves have no
    // promised content until the caller fills them.
    EXPECT_EQ(SysStringLen(text), 4u);
    EXPECT_EQ(text[4], L'\0');
    SysFreeString(text);
}

// ---------------------------------------------------------------------------------------------------
// Safe arrays

// A COM object owned by the test, counting its references.
class CountingUnknown final : public IUnknown {
  public:
    // Only IUnknown is answered. The null check comes first because both later branches write
    // through the out pointer, and a refusal sets it to null so that the caller is not left with a
    // stale value.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        if (!IsEqualIID(riid, IID_IUnknown)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        // The caller owns the pointer it receives, so the reference is added before the pointer is
        // handed out.
        AddRef();
        *object = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    // Reaching zero deletes nothing. The objects live on the stack or in a deque, and the tests
    // still read their counts after the array has let go of them.
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
    ULONG Refs() const { return m_refs.load(); }

  private:
    // The initial one is the test's own reference. An object held by an array therefore shows 2,
    // and a count back at 1 means that every added reference was returned.
    std::atomic<ULONG> m_refs{1};
};

// One test parameter: an element type, the first index, the number of elements and the way to
// create the array. The last index is lower + count - 1, so a count of 0 puts it one below the
// lower bound.
struct ArrayShape {
    VARTYPE vt;
    LONG lower;
    ULONG count;
    bool vector; // SafeArrayCreateVector instead of SafeArrayCreate
};

// Test names may hold only letters, digits and underscores and must be unique within the suite, so
// every field of the shape goes into the name. {VT_UI1, -3, 5, false} becomes
// Ui1_LowerMinus3_Count5_Create.
std::string ShapeName(const ::testing::TestParamInfo<ArrayShape>& info) {
    const ArrayShape& s = info.param;
    const char* type = s.vt == VT_UI1 ? "Ui1" : s.vt == VT_UI4 ? "Ui4" : "Unknown";
    // A minus sign is not allowed in a test name, so the sign is spelled out and the value
    // negated: -3 gives Minus3.
    const std::string lower = s.lower < 0 ? "Minus" + std::to_string(-s.lower) : std::to_string(s.lower);
    return std::string(type) + "_Lower" + lower + "_Count" + std::to_string(s.count) +
           (s.vector ? "_Vector" : "_Create");
}

// Both creation functions should give the same one-dimensional array, which lets the tests treat
// the results alike. The caller checks for null and destroys the array.
SAFEARRAY* Make(const ArrayShape& shape) {
    if (shape.vector)
        return SafeArrayCreateVector(shape.vt, shape.lower, shape.count);
    // SafeArrayCreate expects an array of bounds, one per dimension. With a single dimension the
    // address of one bound is enough.
    SAFEARRAYBOUND bound{};
    bound.cElements = shape.count;
    bound.lLbound = shape.lower;
    return SafeArrayCreate(shape.vt, 1, &bound);
}

// Types other than the two integer ones are taken to be interface pointers, whose size follows the
// build: 8 bytes in a 64-bit one.
ULONG SizeOf(VARTYPE vt) {
    return vt == VT_UI1 ? 1u : vt == VT_UI4 ? 4u : static_cast<ULONG>(sizeof(void*));
}

class SafeArrayShapes : public ComCountersAtBaseline, public ::testing::WithParamInterface<ArrayShape> {};

TEST_P(SafeArrayShapes, DescribesItself) {
    const ArrayShape& shape = GetParam();
    SAFEARRAY* array = Make(shape);
    ASSERT_NE(array, nullptr);
    // 99 is outside the bounds of the listed shapes, so a call that returns S_OK without writing
    // its result is noticed.
    LONG lower = 99;
    LONG upper = 99;
    EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
    EXPECT_EQ(lower, shape.lower);
    // Five elements from -3 end at -3 + 5 - 1 = 1. An empty array from 0 ends at -1, which is how
    // a caller recognises that there is nothing to read.
    EXPECT_EQ(upper, shape.lower + static_cast<LONG>(shape.count) - 1);
    EXPECT_EQ(SafeArrayGetDim(array), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(array), SizeOf(shape.vt));
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
    EXPECT_EQ(vt, shape.vt);
    // Dimensions are numbered from 1, so for a one-dimensional array 0 and 2 are the nearest
    // invalid numbers on either side.
    for (UINT dim : {0u, 2u}) {
        EXPECT_EQ(SafeArrayGetLBound(array, dim, &lower), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayGetUBound(array, dim, &upper), DISP_E_BADINDEX);
    }
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

// Values are derived from the position n, counted from the lower bound, so an element stored in
// the wrong slot reads back as a different value.
TEST_P(SafeArrayShapes, ElementsRoundTripAndIndicesOutsideAreRefused) {
    const ArrayShape& shape = GetParam();
    SAFEARRAY* array = Make(shape);
    ASSERT_NE(array, nullptr);
    // The array keeps raw pointers to these objects, so they must not move. A deque can construct
    // them in place, although the atomic counter makes them uncopyable, and growing it at the back
    // leaves existing ones where they are.
    std::deque<CountingUnknown> objects(shape.count);
    const LONG end = shape.lower + static_cast<LONG>(shape.count);
    for (LONG index = shape.lower; index < end; ++index) {
        const LONG n = index - shape.lower;
        BYTE byte = static_cast<BYTE>(0xA0 + n);
        ULONG word = 0xC0DE0000u + static_cast<ULONG>(n);
        // For integers, put takes the address of the value. For interfaces it takes the interface
        // pointer itself, not the address of a variable holding it.
        void* value = shape.vt == VT_UI1   ? static_cast<void*>(&byte)
                      : shape.vt == VT_UI4 ? static_cast<void*>(&word)
                                           : static_cast<void*>(static_cast<IUnknown*>(&objects[n]));
        ASSERT_EQ(SafeArrayPutElement(array, &index, value), S_OK);
    }
    for (LONG index = shape.lower; index < end; ++index) {
        const LONG n = index - shape.lower;
        if (shape.vt == VT_UI1) {
            BYTE byte = 0;
            ASSERT_EQ(SafeArrayGetElement(array, &index, &byte), S_OK);
            EXPECT_EQ(static_cast<int>(byte), 0xA0 + n);
        } else if (shape.vt == VT_UI4) {
            ULONG word = 0;
            ASSERT_EQ(SafeArrayGetElement(array, &index, &word), S_OK);
            EXPECT_EQ(word, 0xC0DE0000u + static_cast<ULONG>(n));
        } else {
            // Get does want the address of a pointer variable here, unlike put, and it adds a
            // reference that the caller must release.
            IUnknown* element = nullptr;
            ASSERT_EQ(SafeArrayGetElement(array, &index, &element), S_OK);
            EXPECT_EQ(element, static_cast<IUnknown*>(&objects[n]));
            EXPECT_EQ(objects[n].Refs(), 3u) << "one reference for the array, one for the caller of get";
            element->Release();
        }
    }
    // The data is contiguous from the lower bound on.
    void* data = nullptr;
    // Access also locks the array. Without the matching unaccess below, the destroy at the end
    // would be refused.
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    if (shape.count > 0 && shape.vt == VT_UI1) {
        // The raw data is indexed from 0 whatever the lower bound. With 5 bytes from -3, index 1
        // is data[4] and holds 0xA4.
        EXPECT_EQ(static_cast<int>(static_cast<BYTE*>(data)[shape.count - 1]),
                  0xA0 + static_cast<int>(shape.count) - 1);
    }
    if (shape.count > 0 && shape.vt == VT_UI4) {
        EXPECT_EQ(static_cast<ULONG*>(data)[0], 0xC0DE0000u);
    }
    EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);

    // The two indices directly outside the range catch off-by-one checks. For an empty array from
    // 0 they are -1 and 0, so even its lower bound is refused.
    for (LONG outside : {shape.lower - 1, end}) {
        SCOPED_TRACE(outside);
        ULONG word = 0;
        IUnknown* element = nullptr;
        // A ULONG has room for either integer type, while an interface element needs a
        // pointer-sized slot.
        void* sink = shape.vt == VT_UNKNOWN ? static_cast<void*>(&element) : static_cast<void*>(&word);
        EXPECT_EQ(SafeArrayGetElement(array, &outside, sink), DISP_E_BADINDEX);
        // The refused object joins the deque so that the last loop checks its count along with the
        // stored ones.
        void* value = shape.vt == VT_UNKNOWN
                          ? static_cast<void*>(static_cast<IUnknown*>(&objects.emplace_back()))
                          : &word;
        EXPECT_EQ(SafeArrayPutElement(array, &outside, value), DISP_E_BADINDEX);
    }
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    for (const CountingUnknown& object : objects)
        EXPECT_EQ(object.Refs(), 1u) << "destroy releases every element, a refused put takes nothing";
}

// Each element type appears with both creation functions and with an empty array, and the lower
// bounds lie below, at and above zero.
INSTANTIATE_TEST_SUITE_P(OleAut, SafeArrayShapes,
                         ::testing::Values(ArrayShape{VT_UI1, -3, 5, false}, ArrayShape{VT_UI1, 0, 5, true},
                                           ArrayShape{VT_UI1, 1, 1, false}, ArrayShape{VT_UI1, 0, 0, false},
                                           ArrayShape{VT_UI1, -3, 0, true}, ArrayShape{VT_UI4, -3, 4, true},
                                           ArrayShape{VT_UI4, 0, 3, false}, ArrayShape{VT_UI4, 1, 0, false},
                                           ArrayShape{VT_UNKNOWN, -3, 3, false},
                                           ArrayShape{VT_UNKNOWN, 0, 2, true},
                                           ArrayShape{VT_UNKNOWN, 1, 0, true}),
                         ShapeName);

using SafeArrays = ComCountersAtBaseline;

// The counts follow ownership through one slot: first goes 1, 2, 1 as it is stored and replaced,
// and second goes 1, 2, 2, 1 as it is stored, stored again and destroyed with the array.
TEST_F(SafeArrays, InterfaceSlotsOwnTheirReferences) {
    CountingUnknown first;
    CountingUnknown second;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
    ASSERT_NE(array, nullptr);
    // Slot 1 is used so that slot 0 stays empty for the read further down.
    LONG index = 1;
    ASSERT_EQ(SafeArrayPutElement(array, &index, &first), S_OK);
    EXPECT_EQ(first.Refs(), 2u);
    // Overwriting releases the previous element.
    ASSERT_EQ(SafeArrayPutElement(array, &index, &second), S_OK);
    EXPECT_EQ(first.Refs(), 1u);
    EXPECT_EQ(second.Refs(), 2u);
    // The same element again keeps exactly one reference.
    ASSERT_EQ(SafeArrayPutElement(array, &index, &second), S_OK);
    EXPECT_EQ(second.Refs(), 2u);
    // An empty slot reads as null and hands out nothing.
    LONG empty = 0;
    // Starting from a non-null pointer proves that get really writes null for the empty slot.
    IUnknown* element = &first;
    ASSERT_EQ(SafeArrayGetElement(array, &empty, &element), S_OK);
    EXPECT_EQ(element, nullptr);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    EXPECT_EQ(second.Refs(), 1u);
}

// Access and lock raise the same lock count, so two releases are needed before the array can be
// destroyed.
TEST_F(SafeArrays, LockedArrayIsNotDestroyed) {
    CountingUnknown object;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, -3, 1);
    ASSERT_NE(array, nullptr);
    // One element from -3 makes -3 the only valid index, and it corresponds to data[0] below.
    LONG index = -3;
    ASSERT_EQ(SafeArrayPutElement(array, &index, &object), S_OK);

    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    ASSERT_EQ(SafeArrayLock(array), S_OK);
    EXPECT_EQ(static_cast<IUnknown**>(data)[0], static_cast<IUnknown*>(&object));
    // The first round runs with two locks held and the second with one, so a single remaining lock
    // must still block destruction.
    for (int unlocks = 0; unlocks < 2; ++unlocks) {
        EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
        EXPECT_EQ(object.Refs(), 2u) << "nothing is released while locked";
        IUnknown* element = nullptr;
        // Elements stay readable under a lock. Releasing the reference at once brings the count
        // back to 2 for the next round's check.
        ASSERT_EQ(SafeArrayGetElement(array, &index, &element), S_OK);
        element->Release();
        // Either function undoes either lock: the plain unlock goes first although the plain lock
        // was taken last, and both lower the shared count.
        EXPECT_EQ(unlocks == 0 ? SafeArrayUnlock(array) : SafeArrayUnaccessData(array), S_OK);
    }
    // The count is now zero, so a further release is an error and must not push it below zero, or
    // the destroy that follows would fail.
    EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayUnlock(array), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    EXPECT_EQ(object.Refs(), 1u);
}

TEST_F(SafeArrays, NullAndUnsupportedArguments) {
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
    LONG value = 0;
    EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &value), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetUBound(nullptr, 1, &value), E_INVALIDARG);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(nullptr, &vt), E_INVALIDARG);
    // VT_EMPTY is not an element type. Creation has no status to return, so null is the only sign
    // of failure.
    EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 4), nullptr);
    SAFEARRAYBOUND bound{};
    bound.cElements = 4;
    EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &bound), nullptr);

    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 1);
    ASSERT_NE(array, nullptr);
    LONG index = 0;
    BYTE byte = 0;
    // The array is valid in these two calls and only the index is missing. The next two swap the
    // roles, so each argument is checked by itself.
    EXPECT_EQ(SafeArrayPutElement(array, nullptr, &byte), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetElement(array, nullptr, &byte), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetElement(nullptr, &index, &byte), E_INVALIDARG);
    EXPECT_EQ(SafeArrayPutElement(nullptr, &index, &byte), E_INVALIDARG);
    EXPECT_EQ(SafeArrayAccessData(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

// An array of two dimensions says so: its dimension count, and the bounds of each dimension, the first
// dimension being the one listed first. A caller that reads one-dimensional arrays tells it apart by
// SafeArrayGetDim before it reads a single element.
TEST_F(SafeArrays, TwoDimensionalArraysDescribeEachDimension) {
    // The dimensions differ in both size and lower bound, so mixing them up would change the
    // results: 4 elements from -2 end at 1, and 3 elements from 10 end at 12.
    SAFEARRAYBOUND bounds[2];
    bounds[0].cElements = 4;
    bounds[0].lLbound = -2;
    bounds[1].cElements = 3;
    bounds[1].lLbound = 10;
    SAFEARRAY* array = SafeArrayCreate(VT_UI1, 2, bounds);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(SafeArrayGetDim(array), 2u);
    LONG lower = 0;
    LONG upper = 0;
    EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
    EXPECT_EQ(lower, -2);
    EXPECT_EQ(upper, 1);
    EXPECT_EQ(SafeArrayGetLBound(array, 2, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(array, 2, &upper), S_OK);
    EXPECT_EQ(lower, 10);
    EXPECT_EQ(upper, 12);
    EXPECT_EQ(SafeArrayGetLBound(array, 3, &lower), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetElemsize(array), 1u);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);

    SAFEARRAY* vector = SafeArrayCreateVector(VT_UI1, 0, 2);
    ASSERT_NE(vector, nullptr);
    EXPECT_EQ(SafeArrayGetDim(vector), 1u);
    EXPECT_EQ(SafeArrayDestroy(vector), S_OK);
}

} // namespace
