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

    // f(T()) with T the codes' own integer type: the width dispatched once.
    template <class F>
    decltype(auto) with_type(F&& f) const {
        switch (width) {
            case 1:
                return f(std::int8_t{});
            case 2:
                return f(std::int16_t{});
            case 4:
                return f(std::int32_t{});
            default:
                return f(std::int64_t{});
        }
    }

    std::int64_t operator[](std::size_t row) const noexcept {
        const char* at = data + static_cast<std::ptrdiff_t>(row) * stride;
        return with_type([&](auto type) { return read<decltype(type)>(at); });
    }

    // f(row, code) for every row in order, the width dispatched once.
    template <class F>
    void each(F&& f) const {
        with_type([&](auto type) {
            for (std::size_t i = 0; i < size; ++i)
                f(i, read<decltype(type)>(data + static_cast<std::ptrdiff_t>(i) * stride));
        });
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

    // The codes read as T where they lie packed, at a step the compiler knows,
    // so that a loop over them vectorises.
    template <class T>
    struct Packed {
        const char* data;
        std::int64_t operator[](std::size_t row) const noexcept { return read<T>(data + row * sizeof(T)); }
    };

    // f(codes) with `codes` read in their own width, dispatched once.
    template <class F>
    decltype(auto) visit(F&& f) const {
        return with_type([&](auto type) -> decltype(auto) { return f(As<decltype(type)>{data, stride}); });
    }

    // visit(f), with packed codes (the usual case) handed over as Packed<T>.
    template <class F>
    decltype(auto) visit_packed(F&& f) const {
        return with_type([&](auto type) -> decltype(auto) {
            using T = decltype(type);
            if (stride == static_cast<std::ptrdiff_t>(sizeof(T))) return f(Packed<T>{data});
            return f(As<T>{data, stride});
        });
    }

    // f(code, first row, end row) per run of rows on one code, in row order:
    // rows most often come grouped by one level's code (a date's rows
    // together), and a run is passed over a block at a time, compared in the
    // codes' own width.
    template <class F>
    void each_run(F&& f) const {
        visit_packed([&](auto read) {
            using T = decltype(narrowest(read));
            constexpr std::size_t kStep = 16;
            for (std::size_t start = 0; start < size;) {
                const auto code = static_cast<T>(read[start]);
                std::size_t end = start + 1;
                // Whole blocks of the same code first, in a loop the compiler vectorises.
                while (end + kStep <= size) {
                    T other = 0;
                    for (std::size_t j = 0; j < kStep; ++j) other |= static_cast<T>(read[end + j]) ^ code;
                    if (other != 0) break;
                    end += kStep;
                }
                while (end < size && static_cast<T>(read[end]) == code) ++end;
                f(std::int64_t{code}, start, end);
                start = end;
            }
        });
    }

    // Packed codes (stride == width) as a T*, none otherwise or where they lie
    // misaligned.
    template <class T>
    const T* packed_as() const noexcept {
        if (stride != static_cast<std::ptrdiff_t>(sizeof(T)) ||
            reinterpret_cast<std::uintptr_t>(data) % alignof(T) != 0)
            return nullptr;
        return reinterpret_cast<const T*>(data);
    }

    // The least code, or 0 where none is negative, and the greatest, or -1
    // where there is none: in range is -1 <= least and greatest < labels, and
    // least < 0 where a row lacks its label. Packed codes (the usual case) are
    // swept in a loop the compiler vectorises.
    struct Bounds {
        std::int64_t least = 0, greatest = -1;
    };
    Bounds bounds() const noexcept {
        if (stride == width)
            return with_type([&](auto type) {
                using T = decltype(type);
                T least = 0, greatest = -1;
                const Packed<T> codes{data};
                for (std::size_t i = 0; i < size; ++i) {
                    const auto c = static_cast<T>(codes[i]);
                    least = c < least ? c : least;
                    greatest = c > greatest ? c : greatest;
                }
                return Bounds{least, greatest};
            });
        Bounds out;
        each([&](std::size_t, std::int64_t c) {
            out.least = c < out.least ? c : out.least;
            out.greatest = c > out.greatest ? c : out.greatest;
        });
        return out;
    }

    // The first row whose code is neither a position among `labels` labels nor
    // -1: pandas never makes one, but an index built without its integrity
    // check can hold it. Empty when every code is in range.
    std::optional<std::size_t> first_outside(std::int64_t labels) const noexcept {
        // The codes' bounds first; the row is looked for only when one lies outside.
        const Bounds b = bounds();
        if (b.least >= -1 && b.greatest < labels) return std::nullopt;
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
    static T narrowest(Packed<T>) noexcept;
    template <class T>
    static T narrowest(As<T>) noexcept;

    template <class T>
    static std::int64_t read(const char* at) noexcept {
        T code;
        std::memcpy(&code, at, sizeof(T));
        return code;
    }
};

}  // namespace norvane::core
