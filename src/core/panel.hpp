// A rows x cols view of a 2-D block of cells (dates x ids, dates x classes),
// row-major or strided as numpy hands a frame's values out without copying.
#pragma once

#include <cstddef>
#include <span>

namespace norvane::core {

template <class T>
struct Panel {
    T* data = nullptr;
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::ptrdiff_t row_stride = 0;  // in elements
    std::ptrdiff_t col_stride = 1;

    static Panel row_major(T* data, std::size_t rows, std::size_t cols) noexcept {
        return {data, rows, cols, static_cast<std::ptrdiff_t>(cols), 1};
    }
    static Panel row_major(std::span<T> cells, std::size_t rows, std::size_t cols) noexcept {
        return row_major(cells.data(), rows, cols);
    }

    T& operator()(std::size_t r, std::size_t c) const noexcept {
        return data[static_cast<std::ptrdiff_t>(r) * row_stride +
                    static_cast<std::ptrdiff_t>(c) * col_stride];
    }
    bool empty() const noexcept { return rows == 0 || cols == 0; }
    std::size_t size() const noexcept { return rows * cols; }
};

}  // namespace norvane::core
