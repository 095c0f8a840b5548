# Included by the main build with -DPELLIX_WIN32_CROSS=ON: also cross-builds the Windows backend's
# test programs (tests/win32, a separate CMake project on the mingw-w64 toolchain) into
# <build>/win32, so that a plain build already compiles and links the real backend. Running them
# under wine is scripts/wine_test.sh's job.
include(ExternalProject)
ExternalProject_Add(pellix_win32_cross
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/tests/win32
  BINARY_DIR ${CMAKE_BINARY_DIR}/win32
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
    -Wno-deprecated
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  TEST_COMMAND "")
