// help() texts of norvane.marketdata.secmaster.
#pragma once

namespace secmaster_doc {

// Holds the Python help texts of an asset-type registry and the lookups built on it, one constant
// per function or method. The texts are raw string literals, so quotes and newlines go in
// unescaped, but the first `)"` ends a literal: no text may contain a closing parenthesis directly
// followed by a double quote. Each text starts right after the opening parenthesis so that its
// summary is the first line of the docstring. `inline constexpr` lets several sources include the
// header without duplicate definitions.
inline constexpr const char* AssetTypeCache =
    R"(Asset types of instrument ids: the first type registered for an id stays.

The module keeps one process-wide instance, `_type_cache`, filled from the
market-data client's instrument and public-fund lists on the first lookup
after it has expired (six hours after the end of the previous fill). A refill
only adds ids; bonds and convertibles enter only through put_one and
put_many. `id in cache` tells whether an id is registered.
)";

// An expiry of 0 is the epoch, earlier than the current clock time, so the first lookup that
// checks it triggers a fill.
inline constexpr const char* init = R"(An empty registry, already expired (expiry time 0).)";

// The first registration wins: putting an id as one type and then as another leaves the first type
// in place. The type check is exact, so an instance of a str subclass is refused too.
inline constexpr const char* put_one =
    R"(Register `order_book_id` under `asset_type`, unless it is registered already.

Raises:
    TypeError: `asset_type` is not exactly a str (or None).
)";

inline constexpr const char* put_many =
    R"(Register under `asset_type` every id of `order_book_ids` not registered yet.

Raises:
    TypeError: `asset_type` is not exactly a str (or None).
)";

// None as an id has its own exception type here, apart from the TypeError for other non-str
// values; None as a result means unregistered.
inline constexpr const char* get_one = R"(The registered asset type of `order_book_id`, or None.

Raises:
    TypeError: `order_book_id` is not a str.
    AssertionError: `order_book_id` is None.
)";

// The order rests on dicts keeping insertion order. Asked for [a, b, a] with only a registered,
// the result has the single key a.
inline constexpr const char* get_many =
    R"(A new dict from id to asset type of the registered ids among `order_book_ids`.

Ids are in the order first met; unregistered ids are left out.
)";

inline constexpr const char* cache_get_asset_type =
    R"(A new list of the ids registered under `asset_type`, in no particular order.

Raises:
    TypeError: `asset_type` is not exactly a str (or None).
)";

inline constexpr const char* contains = R"(Whether `item` is a registered id.)";

inline constexpr const char* set_expire =
    R"(Set the expiry time to `at` (seconds since the epoch, wall-clock time).)";

// The comparison is strict: an expiry equal to the current time does not count as expired yet.
inline constexpr const char* is_expired = R"(Whether the expiry time is earlier than now (time.time()).)";

inline constexpr const char* update_if_needed =
    R"(Refill the module's registry from the client's instrument lists when it has expired.

Returns:
    None.
)";

inline constexpr const char* get_instrument = R"(The market-data client's instrument record of an id, or None.

Refills the registry when it has expired. A registered bond, convertible or
fund is looked up in the client's list of its kind, anything else registered
in the top-level list; an unregistered id is tried in the convertible, fund
and top-level lists in turn, and the first record found is returned.

Args:
    order_book_id: the instrument id, exactly a str.

Returns:
    The client's record, unchanged, or None when no list knows the id.

Raises:
    TypeError: `order_book_id` is not a str.
)";

// Keys come from the records, so two asked ids that lead to records with the same own id share one
// entry. A bare str is refused because it is itself an iterable and would be read as one id per
// character.
inline constexpr const char* get_instruments =
    R"(The instrument records of several ids, looked up as get_instrument does.

Args:
    order_book_ids: an iterable of ids (not a bare str).

Returns:
    A new dict from each found record's own `order_book_id` (which may differ
    from the id asked) to the record; ids without a record are left out.

Raises:
    TypeError: `order_book_ids` is a str.
)";

// The two cash names are settled before the registry is consulted, so "Cash" or "CNY" gets an
// answer without being registered.
inline constexpr const char* get_asset_type =
    R"(The asset type the system gives an instrument id (an AssetType value), or None.

"cash" and "cny", in any case, are AssetType.CASH; any other id is read from
the registry, refilled first when it has expired.

Args:
    order_book_id: the instrument id, exactly a str.

Returns:
    str (an AssetType value), or None for an unregistered id.

Raises:
    TypeError: `order_book_id` is not a str.
)";

inline constexpr const char* get_asset_types = R"(The registered asset types of several ids.

Refills the registry first when it has expired.

Args:
    order_book_ids: an iterable of ids (not a bare str).

Returns:
    A new dict from id to asset type, in the order first met; unregistered
    ids are left out.

Raises:
    TypeError: `order_book_ids` is a str.
)";

// Both ends must match: "ZVB1.INDX" passes, while "ZVB1" and "1.INDX" do not. The registry plays
// no part, so the answer for an id cannot change and memoising it needs no expiry.
inline constexpr const char* maybe_bond_index =
    R"(Whether an id is taken for a bond index: it starts with "ZVB" and ends with ".INDX".

A text test only; memoised with functools.lru_cache (10240 entries).

Args:
    order_book_id: the id, exactly a str.

Returns:
    bool.

Raises:
    TypeError: `order_book_id` is not a str.
)";

// lru_cache keeps returned values only, which is why a call that raises is tried again the next
// time.
inline constexpr const char* maybe_bond =
    R"(Whether an id is registered as a bond (get_asset_type gives AssetType.BOND).

Bonds enter the registry only when a caller registers them. Memoised with
functools.lru_cache (10240 entries); a failed call stores nothing.

Args:
    order_book_id: the id, exactly a str.

Returns:
    bool.

Raises:
    TypeError: `order_book_id` is not a str.
)";

inline constexpr const char* is_stock_index_and_have_weight =
    R"(Whether the market-data client has constituent weights for an index id.

An id the client refuses as no index (ValueError) has none. Memoised with
functools.lru_cache (1024 entries).

Args:
    order_book_id: the id, exactly a str.

Returns:
    bool.

Raises:
    TypeError: `order_book_id` is not a str.
)";

inline constexpr const char* is_stock =
    R"(Whether the client's instrument record of an id has the stock type code "CS".

Memoised with functools.lru_cache (1024 entries).

Args:
    order_book_id: the id, exactly a str.

Returns:
    bool; False for an id the client does not know.

Raises:
    TypeError: `order_book_id` is not a str.
)";

}  // namespace secmaster_doc
