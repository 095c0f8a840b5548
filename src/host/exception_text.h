// The host's text forms of an error, for log lines that print it as the host prints its own.
#pragma once

#include <exception>
#include <string>

namespace pellix::host {

// repr() of the error as the host shows it (for C++ errors through the registered translators,
// e.g. "PlatformError('...')"). Takes the GIL.
std::u16string exception_repr(std::exception_ptr exc = std::current_exception());
// str() of the error, its message as the host prints it. Takes the GIL.
std::u16string exception_str(std::exception_ptr exc = std::current_exception());
// The host's standard report of the error, with its traceback, printed to the standard error
// stream (traceback.print_exception). Takes the GIL; a failure of the printing is dropped.
void print_exception_report(std::exception_ptr exc = std::current_exception());

}  // namespace pellix::host
