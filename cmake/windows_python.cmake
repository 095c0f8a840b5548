# Finds the Windows CPython 3.11 that the Windows half builds against: on Linux the interpreter
# tree from scripts/setup_windows.sh (include/ with the Windows pyconfig.h, libs/python311.lib),
# handed in as PELLIX_WIN_PYTHON; nothing of the Linux Python may leak into the link.
set(PELLIX_WIN_PYTHON "" CACHE PATH "Windows CPython 3.11 tree (include/, libs/python311.lib)")
if(CMAKE_CROSSCOMPILING)
  if(NOT EXISTS "${PELLIX_WIN_PYTHON}/libs/python311.lib")
    message(FATAL_ERROR "PELLIX_WIN_PYTHON must name a Windows CPython 3.11 tree "
                        "(scripts/setup_windows.sh installs one in .venv/winpython/cp311)")
  endif()
  # Searched as a root of its own, else FindPython settles on the build machine's Python and its
  # -ldl -lm.
  list(APPEND CMAKE_FIND_ROOT_PATH ${PELLIX_WIN_PYTHON})
  set(Python_ROOT_DIR /)
  # No interpreter to ask about module names: a Windows CPython 3.11 module ends so.
  set(PYBIND11_USE_CROSSCOMPILING ON)
  set(PYTHON_IS_DEBUG OFF)
  set(PYTHON_MODULE_DEBUG_POSTFIX "")
  set(PYTHON_MODULE_EXTENSION .cp311-win_amd64.pyd)
endif()
find_package(Python 3.11...<3.12 REQUIRED COMPONENTS Development.Module)
