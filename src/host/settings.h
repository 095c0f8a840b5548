// Settings of the outside settings object `pellix.config.settings`, read at each use, and the
// host's own conversions (float(), int()), so that "1.5" and 2 convert as in Python.
#pragma once

#include <string>
#include <utility>

#include "host/value.h"

namespace pellix::host {

// getattr(pellix.config.settings, name, default): a setting not set reads as its own default
// (pellix.config.DEFAULTS); `default_value` serves a settings object of the caller's own that lacks
// the name. Errors (loading the settings) pass as exceptions carrying the Python error.
Value setting(const std::string& name, const Value& default_value);

// settings.<name> read now and converted by the host's int() (`whole`) or float(); a false value
// (absent, None, 0, "") is the int 0. A value the conversion refuses raises the host's error of that
// conversion, its message beginning with the setting's name ("settings.send_retries: invalid ...").
Value setting_number(const std::string& name, bool whole);

// Python float(value) / int(value); a conversion error passes as an exception.
double py_float(const Value& value);
long long py_int(const Value& value);
// Python bool(value): whether the value "tests true" (None, 0, "" and empty containers do not).
bool py_truthy(const Value& value);

// pellix.config.resolve_file_ready(tries, interval) -> exactly two values.
std::pair<Value, Value> resolve_file_ready(const Value& tries, const Value& interval);

}  // namespace pellix::host
