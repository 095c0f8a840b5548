// The outside logger: the `logger` attribute that the module named here took at import from
// pellix.logger.get_logger(<dotted module name>), called with the specified printf-style template
// and the arguments as Python objects. Templates are always fixed texts of the system, never built
// from outside text.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "host/value.h"

namespace pellix::host {

class Logger {
public:
    explicit Logger(std::string module) : module_(std::move(module)) {}
    const std::string& module() const { return module_; }

    void debug(const char* tmpl, std::vector<Value> args = {}) const;
    void info(const char* tmpl, std::vector<Value> args = {}) const;
    void warning(const char* tmpl, std::vector<Value> args = {}) const;
    void error(const char* tmpl, std::vector<Value> args = {}) const;
    // error(..., exc_info=True) with the traceback of `exc` (the exception being handled).
    void exception(const char* tmpl, std::vector<Value> args,
                   std::exception_ptr exc = std::current_exception()) const;
    // Any level, optionally with exc_info.
    void log(const char* level, const char* tmpl, std::vector<Value> args,
             std::exception_ptr exc = nullptr) const;

private:
    std::string module_;
};

// The text of an exception as Python's str(e) gives it (for "%s" arguments).
Value exception_value(std::exception_ptr exc = std::current_exception());

}  // namespace pellix::host
