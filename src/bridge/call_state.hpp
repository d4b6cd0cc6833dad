// What one call the user made keeps while it runs, beside its door's memo:
// the plausibility checks it has open and the gathering of its data gaps.
// A call that user code makes inside it (a client function, a callback)
// starts with none of them and gives them back when it returns.
#pragma once

namespace norvane::bridge {

class DataGaps;

// Each sets this thread's value and returns the one it held.
int swap_open_checks(int open) noexcept;
DataGaps* swap_innermost_gaps(DataGaps* gaps) noexcept;

}  // namespace norvane::bridge
