// A label that matches nothing of the set it must match (an id, an industry, a
// factor) is told like an unknown id, naming the label it nearly matches.
#pragma once

#include <string>

#include "bridge/api.hpp"

namespace norvane::bridge {

// The candidate (an item of `candidates`, any iterable) that the text `label`
// nearly matches (surrounding spaces, letter case, a market suffix), or None;
// None too for a label that is no text.
NORVANE_BRIDGE_API py::object near_label(py::handle label, py::handle candidates);

// For a message about `label`: " (did you mean 'IF2403'? it differs in letter
// case)", or "" when nothing is that near.
NORVANE_BRIDGE_API std::string near_label_note(py::handle label, py::handle candidates);

// near_label_note among the ids of the client's exchange instruments.
NORVANE_BRIDGE_API std::string near_known_id_note(py::handle label);

// For a refusal of ids of which the client has no data at all: each (of the
// first few) that the client knows by no record, exchange or bond, said to be
// unknown, with the exchange id it nearly matches; "" when it knows them all.
NORVANE_BRIDGE_API std::string unknown_ids_note(py::handle ids);

}  // namespace norvane::bridge
