// The constants of pellix.infra.uia.face_tapper as they stand when an operation runs (a caller may
// change them); read by face_tapper's own operations and by poster_probe's verdict.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "bindings/common.h"
#include "bindings/numbers.h"
#include "core/face_tapper/face_tapper.h"

namespace pellix::bindings {

inline std::vector<platform::Text> texts_of(const py::handle& seq) {
    std::vector<platform::Text> out;
    for (py::handle t : py::reinterpret_borrow<py::iterable>(seq)) out.push_back(text_from_py(t));
    return out;
}

// `owner`: the FaceTapper class or an instance, whose _MENU_PROBE_OFFSETS is read.
inline core::face_tapper::Constants face_tapper_constants(const py::handle& owner) {
    py::module_ m = py::module_::import(core::face_tapper::MODULE_NAME);
    core::face_tapper::Constants k;
    k.fixed_offx = python_int(m.attr("FIXED_OFFX"));
    k.fixed_offy = python_int(m.attr("FIXED_OFFY"));
    k.probe_margin_h = python_int(m.attr("PROBE_MARGIN_H"));
    k.probe_margin_v = python_int(m.attr("PROBE_MARGIN_V"));
    k.nickname_poll_step = finite_float(m.attr("NICKNAME_POLL_STEP"), "NICKNAME_POLL_STEP");
    k.menu_avatar_keywords = texts_of(m.attr("MENU_AVATAR_KEYWORDS"));
    k.menu_message_op_keywords = texts_of(m.attr("MENU_MESSAGE_OP_KEYWORDS"));
    k.xmenu_class = text_from_py(m.attr("XMENU_CLASS"));
    k.avatar_offset_x_150 = finite_float(m.attr("AVATAR_OFFSET_X_150"), "AVATAR_OFFSET_X_150");
    k.avatar_offset_y_150 = finite_float(m.attr("AVATAR_OFFSET_Y_150"), "AVATAR_OFFSET_Y_150");
    k.debug_mark_dwell_ms = python_int(m.attr("DEBUG_MARK_DWELL_MS"));
    k.menu_probe_offsets.clear();
    for (py::handle pair : py::reinterpret_borrow<py::iterable>(owner.attr("_MENU_PROBE_OFFSETS"))) {
        py::tuple t = py::reinterpret_borrow<py::object>(pair).cast<py::tuple>();
        if (t.size() != 2) throw py::value_error("_MENU_PROBE_OFFSETS holds (dx, dy) pairs");
        k.menu_probe_offsets.emplace_back(static_cast<int>(python_int(t[0])), static_cast<int>(python_int(t[1])));
    }
    return k;
}

}  // namespace pellix::bindings
