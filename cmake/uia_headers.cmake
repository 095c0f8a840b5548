# mingw-w64's uiautomationclient.h is a stub. pellix_uia_headers(<target>) generates complete
# declarations (UI Automation, and the imaging component that writes PNG files) from the interface
# definitions the system installs (libwine-dev) with widl (mingw-w64-tools) and puts them first on
# <target>'s include path, where they shadow the system's own headers.
function(pellix_uia_headers target)
  if(NOT MINGW)
    return()
  endif()
  set(generated ${CMAKE_BINARY_DIR}/generated)
  if(NOT TARGET pellix_uia_headers)
    find_program(PELLIX_WIDL NAMES x86_64-w64-mingw32-widl widl REQUIRED)
    find_path(PELLIX_UIA_IDL_DIR uiautomationclient.idl
      PATHS /usr/include/wine/wine/windows /usr/include/wine/windows /usr/include/wine-development/windows
      NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    set(headers)
    foreach(idl uiautomationcore uiautomationclient wincodec)
      set(out ${generated}/${idl}.h)
      add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}
        COMMAND ${PELLIX_WIDL} -h -m64 -I${PELLIX_UIA_IDL_DIR} -o ${out} ${PELLIX_UIA_IDL_DIR}/${idl}.idl
        DEPENDS ${PELLIX_UIA_IDL_DIR}/${idl}.idl
        COMMENT "widl: ${idl}.h"
        VERBATIM)
      list(APPEND headers ${out})
    endforeach()
    add_custom_target(pellix_uia_headers DEPENDS ${headers})
  endif()
  target_include_directories(${target} BEFORE PUBLIC ${generated})
  add_dependencies(${target} pellix_uia_headers)
endfunction()
