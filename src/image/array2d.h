#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

#include "image/large_buffers.h"

namespace orvanta::image {

namespace detail {

/// A block of the large-buffer pool, given back when its owner goes.
class PooledBlock {
public:
    PooledBlock() = default;
    explicit PooledBlock(std::size_t bytes) noexcept
        : block_(large_buffers::acquire(bytes)), bytes_(block_ != nullptr ? bytes : 0) {}
    PooledBlock(PooledBlock&& other) noexcept
        : block_(std::exchange(other.block_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    PooledBlock& operator=(PooledBlock&& other) noexcept {
        if (this != &other) {
            reset();
            block_ = std::exchange(other.block_, nullptr);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    PooledBlock(const PooledBlock&) = delete;
    PooledBlock& operator=(const PooledBlock&) = delete;
    ~PooledBlock() { reset(); }

    [[nodiscard]] void* get() const noexcept { return block_; }
    void reset() noexcept {
        large_buffers::release(block_, bytes_);
        block_ = nullptr;
        bytes_ = 0;
    }

private:
    void* block_ = nullptr;
    std::size_t bytes_ = 0;
};

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer checks heap blocks only: every buffer comes from the heap there.
inline constexpr bool kPoolLargeBuffers = false;
#else
inline constexpr bool kPoolLargeBuffers = true;
#endif

}  // namespace detail

/// A 2-D pixel array: one contiguous zero-initialised buffer of `rows` rows of
/// `rowLength` elements each. The row length is the padded stride; the logical width
/// lives in the record that owns the array. Move-only: a deep copy is always explicit.
template <typename T>
class Array2D {
public:
    Array2D() = default;
    Array2D(Array2D&& other) noexcept
        : heap_(std::move(other.heap_)),
          pooled_(std::move(other.pooled_)),
          data_(std::exchange(other.data_, nullptr)),
          rows_(std::exchange(other.rows_, 0)),
          rowLength_(std::exchange(other.rowLength_, 0)) {}
    Array2D& operator=(Array2D&& other) noexcept {
        if (this != &other) {
            heap_ = std::move(other.heap_);
            pooled_ = std::move(other.pooled_);
            data_ = std::exchange(other.data_, nullptr);
            rows_ = std::exchange(other.rows_, 0);
            rowLength_ = std::exchange(other.rowLength_, 0);
        }
        return *this;
    }
    Array2D(const Array2D&) = delete;
    Array2D& operator=(const Array2D&) = delete;
    ~Array2D() = default;

    [[nodiscard]] int rows() const noexcept { return rows_; }
    /// Elements per row, padding included.
    [[nodiscard]] int rowLength() const noexcept { return rowLength_; }
    [[nodiscard]] bool empty() const noexcept { return rows_ == 0; }
    [[nodiscard]] std::size_t size() const noexcept {
        return static_cast<std::size_t>(rows_) * static_cast<std::size_t>(rowLength_);
    }

    /// Replaces the buffer by `rows` × `rowLength` zeroed elements.
    void allocate(int rows, int rowLength) {
        assert(rows >= 0 && rowLength >= 0);
        if (rows <= 0 || rowLength <= 0) {
            // Rows of length 0 still count as rows, as the outer array of the records does.
            release();
            rows_ = rows > 0 ? rows : 0;
            rowLength_ = 0;
            return;
        }
        const std::size_t count =
            static_cast<std::size_t>(rows) * static_cast<std::size_t>(rowLength);
        release();
        if constexpr (std::is_arithmetic_v<T> && detail::kPoolLargeBuffers) {
            // Zero bits are a zero value for these types: pooled memory needs no construction.
            if (count * sizeof(T) >= large_buffers::kMinimumBytes) {
                pooled_ = detail::PooledBlock(count * sizeof(T));
                data_ = static_cast<T*>(pooled_.get());
                if (data_ != nullptr) std::fill_n(data_, count, T{});
            }
        }
        if (data_ == nullptr) {
            heap_ = std::make_unique<T[]>(count);
            data_ = heap_.get();
        }
        rows_ = rows;
        rowLength_ = rowLength;
    }

    /// Frees the buffer; the array then has no rows.
    void release() noexcept {
        heap_.reset();
        pooled_.reset();
        data_ = nullptr;
        rows_ = 0;
        rowLength_ = 0;
    }

    /// Sets every element, padding included.
    void fill(T value) noexcept {
        T* p = data_;
        for (std::size_t i = 0, n = size(); i < n; ++i) p[i] = value;
    }

    /// Row `y` as a pointer to its first element.
    T* operator[](int y) noexcept {
        assert(y >= 0 && y < rows_);
        return data_ + static_cast<std::size_t>(y) * static_cast<std::size_t>(rowLength_);
    }
    const T* operator[](int y) const noexcept {
        assert(y >= 0 && y < rows_);
        return data_ + static_cast<std::size_t>(y) * static_cast<std::size_t>(rowLength_);
    }

    /// Row `y` with its padding, for the vector kernels that may touch the padding.
    std::span<T> paddedRow(int y) noexcept {
        return {(*this)[y], static_cast<std::size_t>(rowLength_)};
    }
    std::span<const T> paddedRow(int y) const noexcept {
        return {(*this)[y], static_cast<std::size_t>(rowLength_)};
    }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }

private:
    // The buffer lives in one of the two; `data_` points at it.
    std::unique_ptr<T[]> heap_;
    detail::PooledBlock pooled_;
    T* data_ = nullptr;
    int rows_ = 0;
    int rowLength_ = 0;
};

using T2DByteArray = Array2D<std::uint8_t>;
using T2DWordArray = Array2D<std::uint16_t>;
using T2DSingleArray = Array2D<float>;
using T2DLongintArray = Array2D<std::int32_t>;

}  // namespace orvanta::image
