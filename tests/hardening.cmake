# Hardening tests, included from tests/CMakeLists.txt on platforms with
# dlopen: bad input, and the concurrency and reload stress tests. Labels:
# bad-input, stress, concurrency, lifecycle (the ThreadSanitizer job runs
# `ctest -L "concurrency|lifecycle"`), memcheck. The fuzzers live in fuzz/.

# Libraries built from bad texts: zero bytes, non-ASCII bytes, odd field
# counts and no final line end; a text of spaces and one without a usable line.
set(bad_texts ${CMAKE_CURRENT_SOURCE_DIR}/bad_texts)
vantelric_add_library(vantelric_bad_texts "${bad_texts}/province.txt" "${bad_texts}/city.txt")
vantelric_add_library(vantelric_blank_texts
  "${bad_texts}/spaces.txt" "${bad_texts}/no_usable_line.txt")

vantelric_add_host_test(vantelric_bad_input_test bad_input_test.cpp LABELS bad-input)
target_link_libraries(vantelric_bad_input_test PRIVATE vantelric_core)
target_include_directories(vantelric_bad_input_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(vantelric_bad_input_test PRIVATE
  VANTELRIC_BAD_TEXTS_DIR="${bad_texts}"
  VANTELRIC_BAD_TEXTS_LIBRARY="$<TARGET_FILE:vantelric_bad_texts>"
  VANTELRIC_BLANK_TEXTS_LIBRARY="$<TARGET_FILE:vantelric_blank_texts>")
add_dependencies(vantelric_bad_input_test vantelric_bad_texts vantelric_blank_texts)

# The stress tests are plain programs without GoogleTest, so that the
# ThreadSanitizer build instruments all of their code.
foreach(name IN ITEMS concurrency reload)
  add_executable(vantelric_${name}_stress_test ${name}_stress_test.cpp)
  target_compile_features(vantelric_${name}_stress_test PRIVATE cxx_std_20)
  target_link_libraries(vantelric_${name}_stress_test PRIVATE
    vantelric_test_support vantelric_warnings Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(vantelric_${name}_stress_test PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/lookup)
  target_compile_definitions(vantelric_${name}_stress_test PRIVATE ${data_paths}
    VANTELRIC_LIBRARY="$<TARGET_FILE:vantelric>")
  add_dependencies(vantelric_${name}_stress_test vantelric)
endforeach()

# The reload and exit programs also run against the C interface, built from
# the same sources: vantelric_capi_<name>.
set(interfaces vantelric)
if(TARGET vantelric_c)
  list(APPEND interfaces vantelric_capi)
  add_executable(vantelric_capi_reload_stress_test reload_stress_test.cpp)
  target_compile_features(vantelric_capi_reload_stress_test PRIVATE cxx_std_20)
  target_link_libraries(vantelric_capi_reload_stress_test PRIVATE
    vantelric_test_support vantelric_warnings ${CMAKE_DL_LIBS})
  target_include_directories(vantelric_capi_reload_stress_test PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/capi)
  target_compile_definitions(vantelric_capi_reload_stress_test PRIVATE ${data_paths}
    VANTELRIC_C_INTERFACE VANTELRIC_LIBRARY="$<TARGET_FILE:vantelric_c>")
  add_dependencies(vantelric_capi_reload_stress_test vantelric_c)
endif()

add_test(NAME vantelric_concurrency_stress COMMAND vantelric_concurrency_stress_test)
set_tests_properties(vantelric_concurrency_stress PROPERTIES LABELS "stress;concurrency")

# Resident memory and the heap in use are bounded only in the plain build:
# sanitizer runtimes hold freed memory back on purpose. After the warm-up
# cycles neither may grow by more than the bounds over the rest of the 1,000.
if(VANTELRIC_SANITIZE)
  set(reload_bounds)
else()
  set(reload_bounds --rss-bound-kib 1024 --heap-bound-bytes 4096)
endif()
# Regression: load, unload, exit. The detach call was registered with
# std::atexit, which ThreadSanitizer's runtime supplies and ties to process
# exit, so it ran after the unload, in unmapped code. The ThreadSanitizer job
# runs this label with the concurrency tests.
#
# The reload cycles also run under valgrind's memcheck, which must find no
# byte definitely or indirectly lost; --keep-debuginfo names the frames of the
# library after it was unloaded. Memcheck runs some fifty times slower, hence
# fewer cycles than the 1,000 that LeakSanitizer checks in the asan build.
if(VANTELRIC_MEMCHECK)
  find_program(VANTELRIC_VALGRIND valgrind REQUIRED)
endif()
foreach(interface IN LISTS interfaces)
  add_test(NAME ${interface}_reload_stress
    COMMAND ${interface}_reload_stress_test --cycles 1000 ${reload_bounds})
  set_tests_properties(${interface}_reload_stress PROPERTIES LABELS stress)
  add_test(NAME ${interface}_unload_then_exit COMMAND ${interface}_reload_stress_test --cycles 3)
  set_tests_properties(${interface}_unload_then_exit PROPERTIES LABELS lifecycle)
  if(VANTELRIC_MEMCHECK)
    add_test(NAME ${interface}_reload_memcheck
      COMMAND ${VANTELRIC_VALGRIND} --quiet --leak-check=full --show-leak-kinds=definite,indirect
              --errors-for-leak-kinds=definite,indirect --keep-debuginfo=yes --error-exitcode=1
              $<TARGET_FILE:${interface}_reload_stress_test> --cycles 30)
    set_tests_properties(${interface}_reload_memcheck PROPERTIES LABELS memcheck)
  endif()
endforeach()

# Regression: a host returns from main while its threads still look up. The
# end of the process destroyed the tables under them: wrong answers, then a
# crash, in every run. One host loads the library with dlopen, the other is
# linked with it; each run of either must exit 0. A sanitizer build runs
# each fewer times: a run takes seconds there (ThreadSanitizer alone waits a
# second at exit, while the threads go on looking up).
if(VANTELRIC_SANITIZE)
  set(exit_runs 10)
else()
  set(exit_runs 100)
endif()
foreach(interface IN LISTS interfaces)
  if(interface STREQUAL "vantelric_capi")
    set(library vantelric_c)
    set(interface_definitions VANTELRIC_C_INTERFACE)
  else()
    set(library vantelric)
    set(interface_definitions)
  endif()
  foreach(kind IN ITEMS dlopen linked)
    set(target ${interface}_exit_while_looking_up_${kind}_test)
    add_executable(${target} exit_while_looking_up_test.cpp)
    target_compile_features(${target} PRIVATE cxx_std_20)
    target_link_libraries(${target} PRIVATE
      vantelric_test_support vantelric_warnings Threads::Threads ${CMAKE_DL_LIBS})
    target_include_directories(${target} PRIVATE
      ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/lookup ${PROJECT_SOURCE_DIR}/capi)
    target_compile_definitions(${target} PRIVATE ${data_paths} ${interface_definitions}
      VANTELRIC_LIBRARY="$<TARGET_FILE:${library}>")
    if(kind STREQUAL "linked")
      target_link_libraries(${target} PRIVATE ${library})
      target_compile_definitions(${target} PRIVATE VANTELRIC_LINKED_HOST)
    else()
      add_dependencies(${target} ${library})
    endif()
    add_test(NAME ${interface}_exit_while_looking_up_${kind}
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DRUNS=${exit_runs}
              -P ${CMAKE_CURRENT_SOURCE_DIR}/run_repeatedly.cmake)
    set_tests_properties(${interface}_exit_while_looking_up_${kind} PROPERTIES LABELS lifecycle)
  endforeach()
endforeach()

# Tests whose host is not built here (python with ctypes, the consumer
# programs the install test builds) load the instrumented libraries into an
# uninstrumented process, which needs the sanitizer runtimes preloaded. Leak
# checking is off there: what those processes keep at exit is not ours.
if(VANTELRIC_SANITIZE)
  set(preload)
  foreach(pair IN ITEMS address=asan undefined=ubsan thread=tsan)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 sanitizer)
    list(GET pair 1 runtime)
    if(VANTELRIC_SANITIZE MATCHES "${sanitizer}")
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${runtime}.so
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
      list(APPEND preload "${path}")
    endif()
  endforeach()
  list(JOIN preload " " preload)
  foreach(test IN ITEMS vantelric_capi vantelric_install)
    if(TEST ${test})
      set_tests_properties(${test} PROPERTIES
        ENVIRONMENT "LD_PRELOAD=${preload};ASAN_OPTIONS=detect_leaks=0")
    endif()
  endforeach()
endif()
