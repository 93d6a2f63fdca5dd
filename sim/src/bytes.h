// The bytes of one answer or payload: held inline up to a size every answer of the vendor service fits
// (the ACT frequency info is at most 84 bytes, the threshold echo 56), on the heap beyond it, so an
// ordinary command allocates nothing for its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mbnsim {

class Bytes {
  public:
    Bytes() = default;
    Bytes(const uint8_t* data, size_t size) { assign(data, size); }
    explicit Bytes(const std::vector<uint8_t>& bytes) { assign(bytes.data(), bytes.size()); }

    void assign(const uint8_t* data, size_t size) {
        uint8_t* to = Reserve(size);
        if (size != 0) {
            std::memmove(to, data, size);
        }
        size_ = size;
    }
    void assign(size_t count, uint8_t value) {
        uint8_t* to = Reserve(count);
        std::memset(to, value, count);
        size_ = count;
    }
    // Shrinks, or grows with zero bytes.
    void resize(size_t size) {
        if (size <= size_) {
            if (size <= kInline && size_ > kInline) {
                std::memcpy(inline_, heap_.data(), size);
                heap_.clear();
            }
            size_ = size;
            return;
        }
        const size_t old = size_;
        Bytes grown;
        uint8_t* to = grown.Reserve(size);
        std::memcpy(to, data(), old);
        std::memset(to + old, 0, size - old);
        grown.size_ = size;
        *this = std::move(grown);
    }
    void clear() { size_ = 0; }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t* data() { return size_ <= kInline ? inline_ : heap_.data(); }
    const uint8_t* data() const { return size_ <= kInline ? inline_ : heap_.data(); }
    uint8_t& operator[](size_t i) { return data()[i]; }
    const uint8_t& operator[](size_t i) const { return data()[i]; }
    std::vector<uint8_t> ToVector() const { return std::vector<uint8_t>(data(), data() + size_); }

  private:
    static constexpr size_t kInline = 96;

    // Where `size` bytes go; the old bytes are not kept.
    uint8_t* Reserve(size_t size) {
        if (size <= kInline) {
            heap_.clear(); // so that a copy allocates nothing
            return inline_;
        }
        heap_.resize(size);
        return heap_.data();
    }

    uint8_t inline_[kInline] = {};
    std::vector<uint8_t> heap_; // the bytes while size_ > kInline
    size_t size_ = 0;
};

} // namespace mbnsim
