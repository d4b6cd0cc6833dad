/*
 * Adds up CPU and wall time per thread: the outermost CheckClock stores the start times, nested
 * ones only move the depth, and its destructor adds the difference to the totals.
 */
#include "bridge/check_clock.hpp"

#include <ctime>

namespace norvane::bridge {

namespace {

struct Totals {
    bool on = false;
    int depth = 0;
    timespec cpu_start{}, wall_start{};
    double cpu = 0.0, wall = 0.0;
};

thread_local Totals totals;

double seconds_since(clockid_t clock, const timespec& start) {
    timespec now{};
    clock_gettime(clock, &now);
    // The nanosecond part may be negative: from 1.9 s to 3.1 s gives 2 - 0.8 = 1.2.
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           1e-9 * static_cast<double>(now.tv_nsec - start.tv_nsec);
}

}  // namespace

CheckClock::CheckClock() noexcept : counting_(totals.on) {
    // With the clock off, neither the depth nor the system clocks are touched.
    if (!counting_ || totals.depth++ > 0) return;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &totals.cpu_start);
    clock_gettime(CLOCK_MONOTONIC, &totals.wall_start);
}

CheckClock::~CheckClock() {
    if (!counting_ || --totals.depth > 0) return;
    totals.cpu += seconds_since(CLOCK_THREAD_CPUTIME_ID, totals.cpu_start);
    totals.wall += seconds_since(CLOCK_MONOTONIC, totals.wall_start);
}

}  // namespace norvane::bridge

using norvane::bridge::totals;

void norvane_check_clock_reset(int on) {
    totals = {};
    totals.on = on != 0;
}

double norvane_check_clock_cpu() {
    return totals.cpu;
}

double norvane_check_clock_wall() {
    return totals.wall;
}
