// One door per public entry. A call from user code reads every argument, in a
// fixed order, before any work or warning; an entry that the package's own
// native code calls (through its module, so that a patch is heard) takes what
// its caller read and reads nothing again. A call also asks the client once
// per datum: what it asked is kept while the door of the call the user made
// is open.
//
// A call is the package's own when no Python frame but the package's own
// lies between it and the door open below it: a client function, a callback,
// a patch, a logging handler or an asyncio task run inside the analysis is
// user code, and what it calls is a call of its own, with its own memo, and
// outside the run the outer call has open.
#pragma once

#include <functional>
#include <memory>

#include "bridge/api.hpp"

namespace norvane::bridge {

class DataGaps;

class NORVANE_BRIDGE_API Door {
  public:
    // What a door does: an entry's reads its arguments; a wrapper's around an
    // entry (a read-through store's) only holds the call's memo, and the entry
    // it wraps reads its own.
    enum class Kind { entry, memo };
    explicit Door(const char* entry, Kind kind = Kind::entry);
    ~Door();
    Door(const Door&) = delete;
    Door& operator=(const Door&) = delete;

    // Whether this entry is the one its caller called: only then do its readers run.
    bool reads() const noexcept { return reads_; }
    const char* entry() const noexcept { return entry_; }

  private:
    friend NORVANE_BRIDGE_API py::object ask_call(const char*, const py::tuple&, const py::dict&);
    const char* entry_;
    Door* outer_;
    Kind kind_;
    bool reads_;
    bool entered_;               // an entry's door is open in this call, this one or one below
    const void* frame_;          // the Python frame that opened it (compared, never read)
    Door* call_;                 // the door of the call this one belongs to: it holds the memo
    py::dict* asked_ = nullptr;  // that call's answers, made at its first request

    // What the call below keeps (its checks, its gaps, its run, the entry its
    // warnings name, its cache's notes), set aside while a call of the user's
    // own runs.
    struct SetAside {
        int checks = 0;
        DataGaps* gaps = nullptr;
        py::object tokens[3];  // of the Python modules' own state, one each
    };
    std::unique_ptr<SetAside> set_aside_;
    void set_aside();
    void give_back() noexcept;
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
