/*
 * Builds the arrays handed to event sinks and reads the arrays passed in by callers. On the way
 * out, a shape selects a real platform vector or a hand-built descriptor over local storage, and a
 * flag records which, since only the first may be destroyed through the platform. On the way in,
 * the descriptor is checked before its bytes are exposed without a copy.
 */
#include "data_arrays.h"

#include <cstring>

namespace mbnsim {
namespace {

VARTYPE ElementType(const mbnsim_array_shape& shape) {
    // A zeroed shape has vartype 0, which is taken to mean bytes.
    return shape.vartype == 0 ? static_cast<VARTYPE>(VT_UI1) : shape.vartype;
}

// Zero marks a type that cannot be built; ShapeSupported and the DataArray constructor both test
// for it.
ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
    case VT_UI1:
        return 1;
    case VT_UI4:
        return 4;
    default:
        return 0;
    }
}

// Widens each byte to one element of the array's type.
void Fill(void* data, VARTYPE vt, const uint8_t* bytes, size_t size) {
    // An empty source may have a null pointer, which memcpy must not be given even for zero bytes.
    if (size == 0) {
        return;
    }
    if (vt == VT_UI1) {
        std::memcpy(data, bytes, size);
        return;
    }
    auto* out = static_cast<uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        // Each type other than VT_UI1 is written four bytes wide, so another width in ElementSize
        // would need its own handling here. Byte 0x2A becomes the 32-bit value 42.
        const uint32_t value = bytes[i];
        std::memcpy(out + i * sizeof value, &value, sizeof value);
    }
}

} // namespace

bool ShapeSupported(const mbnsim_array_shape& shape) {
    if (shape.kind < MBNSIM_ARRAY_VECTOR || shape.kind > MBNSIM_ARRAY_TWO_DIM) {
        return false;
    }
    return ElementSize(ElementType(shape)) != 0;
}

mbnsim_array_shape PlainShape() {
    mbnsim_array_shape shape{};
    shape.kind = MBNSIM_ARRAY_VECTOR;
    shape.vartype = VT_UI1;
    shape.lower_bound = 0;
    return shape;
}

DataArray::DataArray(const uint8_t* bytes, size_t size, const mbnsim_array_shape& shape) {
    const VARTYPE vt = ElementType(shape);
    const ULONG width = ElementSize(vt);
    if (width == 0) {
        return;
    }
    switch (shape.kind) {
    case MBNSIM_ARRAY_VECTOR: {
        // Null when the allocation fails; get() then returns null, just as for the null shape.
        array_ = SafeArrayCreateVector(vt, shape.lower_bound, static_cast<ULONG>(size));
        if (array_ != nullptr) {
            // Written in place: SafeArrayAccessData is a fault point of the stand-in.
            Fill(array_->pvData, vt, bytes, size);
        }
        break;
    }
    case MBNSIM_ARRAY_NO_BOUNDS:
    case MBNSIM_ARRAY_TWO_DIM: {
        // The extra byte keeps the storage non-empty for size 0, so pvData is not null.
        storage_.assign(size * width + 1, 0);
        Fill(storage_.data(), vt, bytes, size);
        SAFEARRAY& desc = handMadeDesc_.desc;
        desc.fFeatures = FADF_STATIC | FADF_FIXEDSIZE;
        desc.cbElements = width;
        desc.pvData = storage_.data();
        if (shape.kind == MBNSIM_ARRAY_TWO_DIM) {
            // Bounds are stored last dimension first: dimension 1 is the second slot.
            desc.cDims = 2;
            // Five bytes give bounds of 1 and 5, so the element count matches the storage. The
            // second bound lies directly behind the descriptor, where the next array slot is
            // expected.
            desc.rgsabound[0].cElements = 1;
            desc.rgsabound[0].lLbound = 0;
            handMadeDesc_.second.cElements = static_cast<ULONG>(size);
            handMadeDesc_.second.lLbound = shape.lower_bound;
        } else {
            desc.cDims = 0;
        }
        array_ = &desc;
        handMade_ = true;
        break;
    }
    default:
        break; // MBNSIM_ARRAY_NULL
    }
}

DataArray::~DataArray() {
    // A hand-made descriptor is a member of this object and its data belongs to storage_, so
    // neither may go to SafeArrayDestroy.
    if (array_ != nullptr && !handMade_) {
        SafeArrayDestroy(array_);
    }
}

SAFEARRAY* DataArray::release() {
    // A hand-made array stays owned here and the receiver gets null.
    if (handMade_) {
        return nullptr;
    }
    SAFEARRAY* array = array_;
    array_ = nullptr;
    return array;
}

SAFEARRAY* NewCommandIdList(const std::vector<uint32_t>& ids) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI4, 0, static_cast<ULONG>(ids.size()));
    // An empty list still gives a real array with no elements; null means the allocation failed.
    if (array != nullptr && !ids.empty()) {
        std::memcpy(array->pvData, ids.data(), ids.size() * sizeof(uint32_t));
    }
    return array;
}

bool ReadByteArray(SAFEARRAY* array, std::vector<uint8_t>* bytes) {
    ByteView view;
    if (!ViewByteArray(array, &view)) {
        return false;
    }
    *bytes = view.Copy();
    return true;
}

bool ViewByteArray(SAFEARRAY* array, ByteView* bytes) {
    if (array == nullptr || array->cDims != 1 || array->cbElements != 1) {
        return false;
    }
    VARTYPE vt = VT_EMPTY;
    // The width check alone is not enough, since VT_I1 elements are one byte wide too.
    if (FAILED(SafeArrayGetVartype(array, &vt)) || vt != VT_UI1) {
        return false;
    }
    const ULONG count = array->rgsabound[0].cElements;
    if (count != 0 && array->pvData == nullptr) {
        return false;
    }
    bytes->data = static_cast<const uint8_t*>(array->pvData);
    bytes->size = count;
    return true;
}

} // namespace mbnsim
