// The arithmetic of the bond daily terms and nothing else: each bond-day's
// remaining payments discounted at three yields (the previous one, the one
// rolled down its issuer curve, the one moved by the treasury shift), scaled to
// the previous dirty price. Plain loops over flat arrays, no allocation inside.
//
//   reprice_limit INPUT OUTPUT REPEAT
//
// INPUT: int64 pairs, int64 payments, then per pair int64 count, int64 start,
// double frequency, three doubles of yields (all previous, all rolled, all
// shifted), double dirty price; then the tenors and the amounts of all payments.
// OUTPUT: the carry prices, then the change prices (doubles, one per pair).
// Prints the median processor seconds and the median wall seconds of REPEAT passes.
//
// Built as it is, every exp is the scalar one, the payments summed in order.
// Built with -DVECTOR_EXP -O3 -fopenmp-simd -fno-math-errno -march=native, the
// payment loop runs on vectors and calls glibc's vector exp (libmvec); each
// bond-day's sums then add in another order, multiply-adds may fuse, and that
// exp may differ from the scalar one in the last bits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#ifdef VECTOR_EXP
// glibc declares its vector exp only under -ffast-math; declared here for exp
// alone, the build needs no -ffast-math.
#pragma omp declare simd notinbranch
extern "C" double exp(double) noexcept;
#define PAYMENT_LOOP _Pragma("omp simd reduction(+ : p0, p1, p2)")
#else
#define PAYMENT_LOOP
#endif

namespace {

template <class T>
std::vector<T> read(std::FILE* f, std::size_t n) {
    std::vector<T> v(n);
    if (n && std::fread(v.data(), sizeof(T), n, f) != n) {
        std::fprintf(stderr, "short input\n");
        std::exit(2);
    }
    return v;
}

double seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: reprice_limit INPUT OUTPUT REPEAT\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) return 2;
    const auto head = read<std::int64_t>(in, 2);
    const auto n = static_cast<std::size_t>(head[0]), m = static_cast<std::size_t>(head[1]);
    const auto count = read<std::int64_t>(in, n);
    const auto start = read<std::int64_t>(in, n);
    const auto frequency = read<double>(in, n);
    const auto ytm = read<double>(in, n), rolled = read<double>(in, n), shifted = read<double>(in, n);
    const auto dirty = read<double>(in, n);
    const auto tenors = read<double>(in, m);
    const auto amounts = read<double>(in, m);
    std::fclose(in);

    std::vector<double> carry(n), change(n);
    std::vector<double> cpu, wall;
    for (int pass = 0; pass < std::atoi(argv[3]); ++pass) {
        const double c0 = seconds(CLOCK_PROCESS_CPUTIME_ID), w0 = seconds(CLOCK_MONOTONIC);
        for (std::size_t j = 0; j < n; ++j) {
            const double* t = tenors.data() + start[j];
            const double* a = amounts.data() + start[j];
            const double y[3] = {ytm[j], rolled[j], shifted[j]};
            double p0 = 0.0, p1 = 0.0, p2 = 0.0;
            if (count[j] == 1) {
                p0 = a[0] * (1.0 / (1.0 + y[0] * t[0]));
                p1 = a[0] * (1.0 / (1.0 + y[1] * t[0]));
                p2 = a[0] * (1.0 / (1.0 + y[2] * t[0]));
            } else {
                const double f = frequency[j];
                const double l0 = std::log(1.0 + y[0] / f), l1 = std::log(1.0 + y[1] / f),
                             l2 = std::log(1.0 + y[2] / f);
                PAYMENT_LOOP
                for (std::int64_t i = 0; i < count[j]; ++i) {
                    const double periods = t[i] * f;
                    p0 += a[i] * std::exp(-periods * l0);
                    p1 += a[i] * std::exp(-periods * l1);
                    p2 += a[i] * std::exp(-periods * l2);
                }
            }
            const double adjust = dirty[j] / p0;
            carry[j] = p1 * adjust;
            change[j] = p2 * adjust;
        }
        cpu.push_back(seconds(CLOCK_PROCESS_CPUTIME_ID) - c0);
        wall.push_back(seconds(CLOCK_MONOTONIC) - w0);
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) return 2;
    std::fwrite(carry.data(), sizeof(double), n, out);
    std::fwrite(change.data(), sizeof(double), n, out);
    std::fclose(out);
    std::printf("%.6f %.6f\n", median(cpu), median(wall));
    return 0;
}
