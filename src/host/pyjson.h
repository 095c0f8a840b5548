// JSON documents read with the host's json module (maps keep their insertion order).
#pragma once

#include <string>

#include "host/pyobject.h"

namespace pellix::host {

// json.load(open(path, encoding="utf-8")); errors of opening, decoding and parsing pass unchanged.
Object json_load_path(const Object& path);

// The package resource `resource` of `package` read as UTF-8 and parsed. Any failure on the way
// becomes FileNotFoundError(message), chained to the failure that caused it.
Object json_load_resource(const std::string& package, const std::string& resource,
                          const std::string& message);

}  // namespace pellix::host
