# What `cmake --install` puts in place. Windows: the DLL, its import library
# and vantelric.h. Linux: the two libraries, their headers, the vantelric
# command with its manual page and bash completion, the MMDB file of the
# texts, the copyright file and the changelog, a CMake package
# (find_package(Vantelric) with the imported targets Vantelric::vantelric and
# Vantelric::vantelric_c) and pkg-config files (vantelric, vantelric_c); and
# the Debian package that CPack makes of all of it.
include(GNUInstallDirs)

if(WIN32)
  install(TARGETS vantelric
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/include/vantelric.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  return()
endif()

include(CMakePackageConfigHelpers)

set(VANTELRIC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vantelric)

# An installed consumer finds vantelric.h beside the other headers.
target_include_directories(vantelric INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS vantelric EXPORT VantelricTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/vantelric.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET vantelric_c)
  install(TARGETS vantelric_c EXPORT VantelricTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
if(TARGET vantelric_cli)
  install(TARGETS vantelric_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Its manual page, vantelric(1), and its bash completion, where man and
  # bash-completion look for them.
  configure_file(${PROJECT_SOURCE_DIR}/tools/command/vantelric.1.in
    ${PROJECT_BINARY_DIR}/man/vantelric.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/vantelric.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/command/vantelric.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vantelric)
endif()

# The GeoIP2 City shaped MMDB file of the texts, for readers of MaxMind's
# format (log pipelines, web server modules), written by MaxMind's Perl
# writer when it is there. The Debian package build requires it.
option(VANTELRIC_REQUIRE_MMDB "Fail when the MMDB file cannot be written (Perl's MaxMind::DB::Writer)" OFF)
find_package(Perl QUIET)
set(VANTELRIC_MMDB_WRITER_FOUND FALSE)
if(PERL_FOUND)
  execute_process(COMMAND ${PERL_EXECUTABLE} -MMaxMind::DB::Writer::Tree -e 1
    RESULT_VARIABLE writer_missing OUTPUT_QUIET ERROR_QUIET)
  if(writer_missing EQUAL 0)
    set(VANTELRIC_MMDB_WRITER_FOUND TRUE)
  endif()
endif()
if(VANTELRIC_MMDB_WRITER_FOUND)
  set(mmdb_file ${PROJECT_BINARY_DIR}/vantelric-city.mmdb)
  # The texts of the C interface's answers: its carrier text too, when it
  # has one (the file's isp).
  set(mmdb_texts ${VANTELRIC_PROVINCE_TEXT} ${VANTELRIC_CITY_TEXT})
  if(VANTELRIC_CARRIER_TEXT)
    list(APPEND mmdb_texts ${VANTELRIC_CARRIER_TEXT})
  endif()
  # The IPv6 ranges the C interface is built with, if any.
  set(mmdb_ipv6)
  if(VANTELRIC_IPV6_RANGES)
    set(mmdb_ipv6 --ipv6 ${VANTELRIC_IPV6_RANGES})
  endif()
  add_custom_command(OUTPUT ${mmdb_file}
    COMMAND ${PERL_EXECUTABLE} ${PROJECT_SOURCE_DIR}/mmdb/export_mmdb.pl ${mmdb_ipv6} ${mmdb_texts}
            ${mmdb_file}
    DEPENDS ${PROJECT_SOURCE_DIR}/mmdb/export_mmdb.pl ${PROJECT_SOURCE_DIR}/mmdb/VantelricRanges.pm
            ${mmdb_texts} ${VANTELRIC_IPV6_RANGES}
    COMMENT "Writing the GeoIP2 City shaped MMDB file")
  add_custom_target(vantelric_mmdb ALL DEPENDS ${mmdb_file})
  install(FILES ${mmdb_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/vantelric)
elseif(VANTELRIC_REQUIRE_MMDB)
  message(FATAL_ERROR "The MMDB file needs perl and MaxMind::DB::Writer (Debian: libmaxmind-db-writer-perl)")
else()
  message(STATUS "MMDB file: skipped, no perl with MaxMind::DB::Writer")
endif()

# The licences of the code and of the range data (debian/copyright, in
# Debian's machine-readable format) and the changelog (debian/changelog,
# compressed as Debian keeps it), where a Debian package has them.
set(VANTELRIC_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vantelric)
find_program(VANTELRIC_GZIP gzip REQUIRED)
set(changelog ${PROJECT_BINARY_DIR}/doc/changelog)
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${changelog}
  COMMAND ${VANTELRIC_GZIP} --best --no-name --force ${changelog}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(vantelric_changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${changelog}.gz
  DESTINATION ${VANTELRIC_DOC_DIR})

# The CMake package. Its files find the installed tree from their own place,
# so the tree may be moved or unpacked anywhere.
install(EXPORT VantelricTargets NAMESPACE Vantelric:: DESTINATION ${VANTELRIC_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VantelricConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/VantelricConfig.cmake
  INSTALL_DESTINATION ${VANTELRIC_CMAKE_DIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/VantelricConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/cmake/VantelricConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/VantelricConfigVersion.cmake
  DESTINATION ${VANTELRIC_CMAKE_DIR})

# The pkg-config files find the installed tree from their own place
# (${pcfiledir}), like the CMake package, so the tree may be moved or unpacked
# anywhere. Only with an absolute library folder, which does not move with
# the prefix, do they name the prefix the tree is installed under; since
# `cmake --install --prefix` may choose it only at install time, each file is
# made here with @prefix@ left in it and finished when installing.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VANTELRIC_PC_PREFIX "@prefix@")
else()
  file(RELATIVE_PATH pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(VANTELRIC_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
endif()
foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(VANTELRIC_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(VANTELRIC_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(pc_modules vantelric)
if(TARGET vantelric_c)
  list(APPEND pc_modules vantelric_c)
endif()
foreach(module IN LISTS pc_modules)
  set(pc_file ${PROJECT_BINARY_DIR}/pkgconfig/${module}.pc)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${module}.pc.in ${pc_file}.in @ONLY)
  install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${pc_file}.in\" \"${pc_file}\" @ONLY)")
  install(FILES ${pc_file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# The Debian package of the whole: `cpack -G DEB` in the build tree.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantelric)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "region and city of IPv4 addresses in China, Hong Kong, Macao and Taiwan")
# The long description in lines short enough for Debian's tools.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "The vantelric command answers the province-level region and the city of"
  "addresses given as arguments or one per line of a log file, in UTF-8 or"
  "GBK, as TSV, CSV or JSON Lines. libvantelric is the C++ library (GBK"
  "names), and libvantelric_c the C interface that the command, C programs"
  "and other languages use. Headers, a CMake package, pkg-config files and"
  "the ranges as a MMDB file in the GeoIP2 City layout are included.")
set(CPACK_PACKAGE_CONTACT "Vantelric maintainers <maintainers@vantelric.invalid>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Depends on exactly the system libraries the binaries link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file and the ldconfig trigger, so the libraries are found by name
# (ctypes, dlopen) right after installing.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
