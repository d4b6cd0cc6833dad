// One door per public entry. The entry the user called reads every argument,
// in a fixed order, before any work or warning; an entry that another entry's
// work calls (through its module, so that a patch is heard) takes what that
// one read and reads nothing again. A call also asks the client once per
// datum: what it asked is kept while its outermost door is open.
#pragma once

#include <functional>

#include "bridge/api.hpp"

namespace norvane::bridge {

class NORVANE_BRIDGE_API Door {
  public:
    // What a door does: an entry's reads its arguments; a wrapper's around an
    // entry (a read-through store's) only holds the call's memo, and the entry
    // it wraps reads its own.
    enum class Kind { entry, memo };
    explicit Door(const char* entry, Kind kind = Kind::entry) noexcept;
    ~Door();
    Door(const Door&) = delete;
    Door& operator=(const Door&) = delete;

    // Whether this entry is the one the user called: only then do its readers run.
    bool reads() const noexcept { return reads_; }
    const char* entry() const noexcept { return entry_; }

  private:
    friend NORVANE_BRIDGE_API py::object ask_call(const char*, const py::tuple&, const py::dict&);
    const char* entry_;
    Door* outer_;
    Kind kind_;
    bool reads_;
    py::dict* asked_ = nullptr;  // the outermost door's answers, made at the first request
};

// The client's operation `dotted` (as client_fn names it) called with `args`
// and `kwargs`. Within a door, an equal request made before in the same call
// is answered with the object it gave then: callers must not change it. Texts,
// numbers, dates and lists, tuples, arrays or indexes of them make a request's
// key; one with any other argument is asked each time.
NORVANE_BRIDGE_API py::object ask_call(const char* dotted, const py::tuple& args,
                                       const py::dict& kwargs = py::dict());

// The same with positional arguments: ask("bond.instruments", id).
template <class... A>
py::object ask(const char* dotted, A&&... args) {
    return ask_call(dotted, py::make_tuple(std::forward<A>(args)...));
}

}  // namespace norvane::bridge
