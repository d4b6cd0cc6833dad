// The time a thread spends in the input checks, for bench/checks.py to show
// the checks' share of each analysis: off unless the bench turns it on. Each
// check opens with a CheckClock: the bridge's readers and refusals, the
// plausibility warnings, and an entry's block of readers and checks as a
// whole, so that its own checks count too. Only the outermost one on the
// thread counts, so a check that calls another is counted once.
#pragma once

#include "bridge/api.hpp"

namespace norvane::bridge {

class NORVANE_BRIDGE_API CheckClock {
  public:
    CheckClock() noexcept;
    ~CheckClock();
    CheckClock(const CheckClock&) = delete;
    CheckClock& operator=(const CheckClock&) = delete;

  private:
    bool counting_;
};

}  // namespace norvane::bridge

// Read through ctypes, on the thread that runs the analyses: turn the clock on
// (nonzero) or off with both totals at 0, and read its totals in seconds.
extern "C" {
NORVANE_BRIDGE_API void norvane_check_clock_reset(int on);
NORVANE_BRIDGE_API double norvane_check_clock_cpu();
NORVANE_BRIDGE_API double norvane_check_clock_wall();
}
