#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace orvanta::image {

/// A 2-D pixel array: one contiguous zero-initialised buffer of `rows` rows of
/// `rowLength` elements each. The row length is the padded stride; the logical width
/// lives in the record that owns the array. Move-only: a deep copy is always explicit.
template <typename T>
class Array2D {
public:
    Array2D() = default;
    Array2D(Array2D&&) noexcept = default;
    Array2D& operator=(Array2D&&) noexcept = default;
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
            data_.reset();
            rows_ = rows > 0 ? rows : 0;
            rowLength_ = 0;
            return;
        }
        data_ = std::make_unique<T[]>(static_cast<std::size_t>(rows) *
                                      static_cast<std::size_t>(rowLength));
        rows_ = rows;
        rowLength_ = rowLength;
    }

    /// Frees the buffer; the array then has no rows.
    void release() noexcept {
        data_.reset();
        rows_ = 0;
        rowLength_ = 0;
    }

    /// Sets every element, padding included.
    void fill(T value) noexcept {
        T* p = data_.get();
        for (std::size_t i = 0, n = size(); i < n; ++i) p[i] = value;
    }

    /// Row `y` as a pointer to its first element.
    T* operator[](int y) noexcept {
        assert(y >= 0 && y < rows_);
        return data_.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(rowLength_);
    }
    const T* operator[](int y) const noexcept {
        assert(y >= 0 && y < rows_);
        return data_.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(rowLength_);
    }

    /// Row `y` with its padding, for the vector kernels that may touch the padding.
    std::span<T> paddedRow(int y) noexcept {
        return {(*this)[y], static_cast<std::size_t>(rowLength_)};
    }
    std::span<const T> paddedRow(int y) const noexcept {
        return {(*this)[y], static_cast<std::size_t>(rowLength_)};
    }

    T* data() noexcept { return data_.get(); }
    const T* data() const noexcept { return data_.get(); }

private:
    std::unique_ptr<T[]> data_;
    int rows_ = 0;
    int rowLength_ = 0;
};

using T2DByteArray = Array2D<std::uint8_t>;
using T2DWordArray = Array2D<std::uint16_t>;
using T2DSingleArray = Array2D<float>;
using T2DLongintArray = Array2D<std::int32_t>;

}  // namespace orvanta::image
