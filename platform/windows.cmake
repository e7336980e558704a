# The Windows build of the library: Vantelric.dll, a 32-bit PE whose range
# texts are real resources and whose DllMain the system loader calls. Built
# with cmake/toolchain-mingw-i686.cmake; scripts/test-windows.sh builds and
# tests it under Wine.
enable_language(RC)

# How every Windows program of the project that carries project code links.
# The C and C++ runtimes go into each module (-static), so a module imports
# only system DLLs: the runtime DLLs of the posix thread variant are not on a
# Windows system. ld's stdcall fixup is off, since it would export a wrongly
# declared function silently under a clean-looking name.
add_library(vantelric_windows_link INTERFACE)
target_link_options(vantelric_windows_link INTERFACE -static LINKER:--disable-stdcall-fixup)

# inet_addr and ntohl come from Winsock. Whatever links the core links like
# the library does, the core's tests included.
target_link_libraries(vantelric_core INTERFACE ws2_32 vantelric_windows_link)

set(VANTELRIC_WINDOWS_BIN_DIR "${PROJECT_BINARY_DIR}/bin")

# Writes the resource script of one DLL from platform/resources.rc.in, naming
# the texts it embeds; a text given as "" is left out. The script is rebuilt
# when a text changes: windres reports no dependencies of its own. With both
# texts left out there is no script (windres refuses an empty one).
function(vantelric_resource_script out_var target province_text city_text)
  set(text_definitions "")
  set(depends "")
  foreach(text IN ITEMS province city)
    set(path "${${text}_text}")
    if(path STREQUAL "")
      continue()
    endif()
    if(path MATCHES "[\"\\]")
      message(FATAL_ERROR "a text path with a quote or backslash cannot be named in a resource script: ${path}")
    endif()
    string(TOUPPER ${text} upper)
    string(APPEND text_definitions "#define VANTELRIC_${upper}_TEXT_FILE \"${path}\"\n")
    list(APPEND depends "${path}")
  endforeach()
  if(NOT depends)
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc")
  configure_file("${PROJECT_SOURCE_DIR}/platform/resources.rc.in" "${script}" @ONLY)
  set_source_files_properties("${script}" PROPERTIES OBJECT_DEPENDS "${depends}")
  set(${out_var} "${script}" PARENT_SCOPE)
endfunction()

# What a DLL needs beyond its sources: the texts as resources, the export
# definition of exactly the two functions at their ordinals, and the runtimes
# linked in. The shipped library is Vantelric.dll; a variant vantelric_x is
# Vantelric_x.dll. All of them land in one folder with the test programs,
# where a host finds a DLL by its name.
function(vantelric_platform_library target province_text city_text)
  vantelric_resource_script(resource_script ${target} "${province_text}" "${city_text}")
  target_sources(${target} PRIVATE ${resource_script} ${PROJECT_SOURCE_DIR}/platform/vantelric.def)
  target_link_libraries(${target} PRIVATE vantelric_windows_link)
  string(REGEX REPLACE "^vantelric" "Vantelric" output_name ${target})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${output_name}
    PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY "${VANTELRIC_WINDOWS_BIN_DIR}")
endfunction()
