// What the binding modules need to hand host objects and texts to core code. Only C types of the
// interpreter appear in these signatures, so the core library exports them (functions whose
// signatures hold pybind11 types stay hidden inside the core library).
#pragma once

#include <Python.h>

#include <string>

#include "host/pyobject.h"

namespace pellix::host {

// Requires the GIL.
Object object_from_py(PyObject* o);               // borrows o; None gives the none object
PyObject* object_to_py(const Object& o);          // a new reference
std::u16string text_from_py(PyObject* s);         // a str; lone surrogates survive
PyObject* text_to_py(const std::u16string& s);    // a new reference

}  // namespace pellix::host
