// Data arrays the simulator hands to sinks: ordinary vectors of any lower bound, and on request the
// malformed kinds a robust receiver must survive (null, no readable bounds, two dimensions, elements
// wider than a byte). The malformed descriptors are built by hand: no platform call makes them.
#pragma once

#include "bytes.h"
#include "mbnsim/mbnsim.h"
#include "platform/win.h"

#include <cstdint>
#include <vector>

namespace mbnsim {

// True when the simulator can build arrays of this shape.
bool ShapeSupported(const mbnsim_array_shape& shape);
mbnsim_array_shape PlainShape();

// Owns the array it builds for the length of one delivery.
class DataArray {
  public:
    DataArray(const uint8_t* bytes, size_t size, const mbnsim_array_shape& shape);
    DataArray(const std::vector<uint8_t>& bytes, const mbnsim_array_shape& shape)
        : DataArray(bytes.data(), bytes.size(), shape) {}
    ~DataArray();
    DataArray(const DataArray&) = delete;
    DataArray& operator=(const DataArray&) = delete;

    SAFEARRAY* get() const { return array_; }
    // Hands the array to a receiver that destroys it (only for real, platform-made arrays).
    SAFEARRAY* release();

  private:
    // A descriptor with room for two bounds, laid out as the platform lays out a 2-D array.
    struct HandMade {
        SAFEARRAY desc;
        SAFEARRAYBOUND second;
    };

    SAFEARRAY* array_ = nullptr;
    bool handMade_ = false;
    HandMade handMadeDesc_{};
    std::vector<uint8_t> storage_;
};

// A VT_UI4 vector of command ids, which the receiver owns.
SAFEARRAY* NewCommandIdList(const std::vector<uint32_t>& ids);

// The bytes of a caller's array, valid while the call that was handed the array runs.
struct ByteView {
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::vector<uint8_t> Copy() const { return std::vector<uint8_t>(data, data + size); }
    Bytes CopyBytes() const { return Bytes(data, size); }
};

// Views a one-dimensional VT_UI1 array without platform calls that carry fault points.
// False when the array is null, not one-dimensional or not made of bytes.
bool ViewByteArray(SAFEARRAY* array, ByteView* bytes);
bool ReadByteArray(SAFEARRAY* array, std::vector<uint8_t>* bytes);

} // namespace mbnsim
