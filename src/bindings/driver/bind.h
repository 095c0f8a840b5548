// Shared by the source files of pellix.infra.uia.driver: the class object and the conversions
// that every group of the driver's operations needs.
#pragma once

#include <memory>
#include <optional>

#include <pybind11/pybind11.h>

#include "bindings/common.h"
#include "core/driver/driver.h"

namespace pellix::bindings::driver {

namespace py = pybind11;
using DriverClass = py::class_<core::driver::WeChatDriver, std::shared_ptr<core::driver::WeChatDriver>>;

py::object element_out(const std::optional<platform::Element>& e);
py::object handle_out(const std::optional<platform::Handle>& h);
std::optional<platform::Text> optional_text(const py::handle& o);   // None or a str

// One call per group of operations, made once at import.
void bind_fields(DriverClass& cls);          // fields and their Python views
void bind_attach(DriverClass& cls);          // attach, main-window focus, window discovery
void bind_elements(DriverClass& cls);        // main window element, inputs, activation click
void bind_timing(DriverClass& cls);          // step timing
void bind_child_windows(DriverClass& cls);   // pop-out lookup and cache, pointer check
void bind_search(DriverClass& cls);          // search pop-over and candidates, key guards
void bind_send(DriverClass& cls);            // chat entry, text and file sends, shutdown
void bind_popout(DriverClass& cls);          // session rows, pop-out opening and closing, revival

}  // namespace pellix::bindings::driver
