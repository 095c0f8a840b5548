# Unity units of a few files for the core's sources and the C++ test programs: their files are
# small, and most of a file's compile time goes into the headers and the library templates that
# every unit parses and emits again. One changed file rebuilds its unit (up to a quarter of a
# minute on one core); PELLIX_CORE_UNITY=OFF compiles file by file.
option(PELLIX_CORE_UNITY "Compile the core's sources and the C++ tests in unity units of a few files" ON)
set(PELLIX_CORE_UNITY_FILES 8 CACHE STRING "Most source files in one unity unit")

# pellix_unity_groups(<target> <sources...>)
# Compiles the given sources of <target> in units of at most PELLIX_CORE_UNITY_FILES files. A unit
# never spans two folders (a folder's files share most headers, and the Windows backend's units
# keep <windows.h> and its macros to themselves); within a folder the files go in name order, in
# units of even size, so a file added to a folder moves only that folder's units. The core's
# subsystem folders count as one folder, their files in path order: every core file includes the
# same platform headers, which take most of a unit's time, so a unit per small subsystem (16 units
# instead of 11) would cost the cold build more than it spares an edit. The file that defines the
# GUIDs (<initguid.h> first) and sources not given compile on their own.
function(pellix_unity_groups target)
  if(NOT PELLIX_CORE_UNITY)
    return()
  endif()
  set(keys)
  foreach(src IN LISTS ARGN)
    if(src MATCHES "/uia_guids\\.cpp$")
      continue()
    endif()
    # The unit's name: the folder and its parent (src/platform/sim: platform_sim); src/core's
    # subsystem folders: src_core.
    get_filename_component(dir ${src} DIRECTORY)
    if(src MATCHES "/src/core/[^/]+/[^/]+$")
      get_filename_component(dir ${dir} DIRECTORY)
    endif()
    get_filename_component(parent ${dir} DIRECTORY)
    get_filename_component(dir_name ${dir} NAME)
    get_filename_component(parent_name ${parent} NAME)
    string(MAKE_C_IDENTIFIER "${parent_name}_${dir_name}" key)
    list(APPEND keys ${key})
    list(APPEND files_${key} ${src})
  endforeach()
  list(REMOVE_DUPLICATES keys)
  foreach(key IN LISTS keys)
    list(SORT files_${key})
    list(LENGTH files_${key} n)
    math(EXPR units "(${n} + ${PELLIX_CORE_UNITY_FILES} - 1) / ${PELLIX_CORE_UNITY_FILES}")
    set(i 0)
    foreach(src IN LISTS files_${key})
      math(EXPR unit "${i} * ${units} / ${n}")
      set_source_files_properties(${src} PROPERTIES UNITY_GROUP ${key}_${unit})
      math(EXPR i "${i} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # A file's class with members of the file's own anonymous types is flagged once the file is
  # included into a unit; each type still has its one definition.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
