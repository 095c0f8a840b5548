// Precompiled header of the translation units that use pybind11 (the binding modules and the
// core's host/ sources): the headers nearly all of them parse. pybind11 comes first, as Python.h
// wants to be included before the standard headers.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>
