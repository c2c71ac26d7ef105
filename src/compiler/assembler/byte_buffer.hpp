// A growable byte buffer without zero-filling, for the image a compile builds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace asmface {

class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer() { std::free(data_); }

    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    uint8_t* data() { return data_; }

    // Room for n more bytes at the end; their content is unspecified until written.
    uint8_t* grow(size_t n) {
        if (capacity_ - size_ < n) reserve(std::max(capacity_ * 2, size_ + n));
        uint8_t* p = data_ + size_;
        size_ += n;
        return p;
    }
    void truncate(size_t n) { size_ = n; }
    void reserve(size_t capacity) {
        if (capacity <= capacity_) return;
        auto* p = static_cast<uint8_t*>(std::realloc(data_, capacity));
        if (!p) throw std::bad_alloc();
        data_ = p;
        capacity_ = capacity;
    }
    void swap(ByteBuffer& other) {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

}  // namespace asmface
