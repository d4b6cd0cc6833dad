// help() texts of norvane.analysis.bond_factor.convertible.
#pragma once

namespace convertible_doc {

// The text is handed to nb::def as the help() of the bound function, so its wording has to follow
// what convertible.cpp computes. A worked day for a seasoned bond: P goes from 100 to 102 and r x
// S from 90 to 91, so holding_return is 0.02, underlying_return 1 / 100 = 0.01 and premium_return
// the change of P - r x S, from 10 to 11, again 0.01; the two parts add up to 0.02.
inline constexpr const char* calc_convertible_attribution_terms =
    R"(One day's return of each convertible bond split into conversion value and premium.

With P the bond's close, S its stock's close and r = par / conversion price in
force, measured from the exchange trading date before `date` (T-1) to `date`
(T): holding_return = P(T) / P(T-1) - 1, underlying_return = the change of
r x S over P(T-1), premium_return = the change of P - r x S over P(T-1); the
last two add up to the first. A bond listing on T is measured from par with
no premium. A missing close of T gives a holding return of 0 and missing
premium and underlying terms, a missing close of T-1 missing terms, and an id
the client does not know is left out: each told as a DataWarning.

Args:
    previous_convertible_list: list of convertible ids held at T-1 (not a
        bare str).
    date: the date T, any date the client reads (not an integer).

Returns:
    (terms, previous_closes): terms is a DataFrame indexed by order_book_id
    (the bonds the client knows, listed before T first) with the columns
    "holding_return", "premium_return", "underlying_return"; previous_closes
    is a Series of the closes of T-1 by id, a bond listing on T at par.

Raises:
    TypeError: `previous_convertible_list` is a str, or `date` an integer.
    ValueError: `date` is NaT or not a date.
)";

}  // namespace convertible_doc
