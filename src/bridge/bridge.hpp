// Shared pybind11 helpers: every extension module reaches pandas, numpy, the
// market-data client and the package's exceptions through these, so the
// conventions (late binding, exact type checks, date handling) live in one place.
#pragma once

#include "bridge/alignment.hpp"
#include "bridge/api.hpp"
#include "bridge/benchmarks.hpp"
#include "bridge/calendar.hpp"
#include "bridge/check_clock.hpp"
#include "bridge/containers.hpp"
#include "bridge/dates.hpp"
#include "bridge/doors.hpp"
#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/inplace.hpp"
#include "bridge/levels.hpp"
#include "bridge/missing.hpp"
#include "bridge/modules.hpp"
#include "bridge/pandas_internals.hpp"
#include "bridge/payments.hpp"
#include "bridge/refusals.hpp"
#include "bridge/runs.hpp"
#include "bridge/signatures.hpp"
#include "bridge/stamps.hpp"
#include "bridge/store.hpp"
#include "bridge/texts.hpp"
#include "bridge/unmatched.hpp"
#include "bridge/warnings.hpp"
