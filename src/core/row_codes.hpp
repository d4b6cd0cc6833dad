// The code of each row into a level's labels, read where it lies: pandas keeps
// an index level's codes in the narrowest signed integer that holds the level,
// and widening a long one costs more than the work on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace norvane::core {

// A negative code is a missing label.
struct RowCodes {
    const char* data = nullptr;
    std::size_t size = 0;
    std::ptrdiff_t stride = 0;  // in bytes
    int width = 8;              // bytes per code: 1, 2, 4 or 8

    template <class T>
    static RowCodes of(std::span<const T> codes) noexcept {
        return {reinterpret_cast<const char*>(codes.data()), codes.size(), sizeof(T), sizeof(T)};
    }

    std::int64_t operator[](std::size_t row) const noexcept {
        const char* at = data + static_cast<std::ptrdiff_t>(row) * stride;
        switch (width) {
            case 1:
                return read<std::int8_t>(at);
            case 2:
                return read<std::int16_t>(at);
            case 4:
                return read<std::int32_t>(at);
            default:
                return read<std::int64_t>(at);
        }
    }

    // f(row, code) for every row in order, the width dispatched once.
    template <class F>
    void each(F&& f) const {
        switch (width) {
            case 1:
                return each_as<std::int8_t>(f);
            case 2:
                return each_as<std::int16_t>(f);
            case 4:
                return each_as<std::int32_t>(f);
            default:
                return each_as<std::int64_t>(f);
        }
    }

    // The codes read as T, for a loop that reads them out of order.
    template <class T>
    struct As {
        const char* data;
        std::ptrdiff_t stride;
        std::int64_t operator[](std::size_t row) const noexcept {
            return read<T>(data + static_cast<std::ptrdiff_t>(row) * stride);
        }
    };

    // f(codes) with `codes` read in their own width, dispatched once.
    template <class F>
    decltype(auto) visit(F&& f) const {
        switch (width) {
            case 1:
                return f(As<std::int8_t>{data, stride});
            case 2:
                return f(As<std::int16_t>{data, stride});
            case 4:
                return f(As<std::int32_t>{data, stride});
            default:
                return f(As<std::int64_t>{data, stride});
        }
    }

    // The first row whose code is neither a position among `labels` labels nor
    // -1: pandas never makes one, but an index built without its integrity
    // check can hold it. Empty when every code is in range.
    std::optional<std::size_t> first_outside(std::int64_t labels) const noexcept {
        return visit([&](auto codes) -> std::optional<std::size_t> {
            for (std::size_t i = 0; i < size; ++i) {
                const std::int64_t c = codes[i];
                if (c < -1 || c >= labels) return i;
            }
            return std::nullopt;
        });
    }

  private:
    template <class T>
    static std::int64_t read(const char* at) noexcept {
        T code;
        std::memcpy(&code, at, sizeof(T));
        return code;
    }

    template <class T, class F>
    void each_as(F& f) const {
        for (std::size_t i = 0; i < size; ++i) f(i, read<T>(data + static_cast<std::ptrdiff_t>(i) * stride));
    }
};

}  // namespace norvane::core
