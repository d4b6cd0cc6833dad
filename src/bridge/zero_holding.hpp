// Holdings of nothing, in the shape the stock factor kernels read.
#pragma once

#include "bridge/api.hpp"

namespace norvane::bridge {

// A weight and a return of 0.0 on one stand-in stock on each of `dates`, on a
// ('date', 'order_book_id') MultiIndex: what the stock exposures of holdings
// without stocks are computed from (every exposure and return 0.0).
NORVANE_BRIDGE_API py::tuple zero_stock_holding(py::handle dates);

}  // namespace norvane::bridge
