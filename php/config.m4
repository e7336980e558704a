dnl The PHP extension vantelric, over Vantelric's C interface libvantelric_c.
dnl
dnl   phpize && ./configure [--with-vantelric=DIR] && make
dnl
dnl DIR is an installed Vantelric tree (made by `cmake --install BUILD
dnl --prefix DIR`, or /usr for the Debian package): include/vantelric_c.h and
dnl libvantelric_c.so in lib, lib64 or lib/MULTIARCH. Without DIR,
dnl pkg-config's vantelric_c tells where they are (set PKG_CONFIG_PATH for a
dnl tree outside the system's prefixes). The extension is linked with a run
dnl path to the library's folder when that is not a system folder, so PHP
dnl finds libvantelric_c.so.1 without LD_LIBRARY_PATH.

PHP_ARG_WITH([vantelric],
  [for Vantelric's C interface],
  [AS_HELP_STRING([[--with-vantelric[=DIR]]],
    [Build the vantelric extension over libvantelric_c, from the installed
    tree DIR, or where pkg-config's vantelric_c says])],
  [yes])

if test "$PHP_VANTELRIC" != "no"; then
  multiarch=`$CC -print-multiarch 2>/dev/null`
  if test "$PHP_VANTELRIC" = "yes"; then
    PKG_PROG_PKG_CONFIG
    PKG_CHECK_EXISTS([vantelric_c], [],
      [AC_MSG_ERROR([pkg-config finds no vantelric_c: give --with-vantelric=DIR, the prefix of an installed Vantelric tree, or set PKG_CONFIG_PATH=DIR/lib/pkgconfig])])
    dnl The project's .pc files name their folders from their own place
    dnl (${pcfiledir}/../..); the run path gets the plain folder.
    VANTELRIC_INCLUDE_DIR=`$PKG_CONFIG --variable=includedir vantelric_c`
    VANTELRIC_INCLUDE_DIR=`cd "$VANTELRIC_INCLUDE_DIR" 2>/dev/null && pwd`
    VANTELRIC_LIBRARY_DIR=`$PKG_CONFIG --variable=libdir vantelric_c`
    VANTELRIC_LIBRARY_DIR=`cd "$VANTELRIC_LIBRARY_DIR" 2>/dev/null && pwd`
    if test -z "$VANTELRIC_INCLUDE_DIR" || test -z "$VANTELRIC_LIBRARY_DIR"; then
      AC_MSG_ERROR([the folders pkg-config's vantelric_c names do not exist])
    fi
  else
    dnl An absolute folder, for the run path.
    prefix_dir=`cd "$PHP_VANTELRIC" 2>/dev/null && pwd`
    VANTELRIC_INCLUDE_DIR=$prefix_dir/include
    VANTELRIC_LIBRARY_DIR=
    AC_MSG_CHECKING([for libvantelric_c in $PHP_VANTELRIC])
    for dir in lib lib64 ${multiarch:+lib/$multiarch}; do
      if test -n "$prefix_dir" && test -f "$prefix_dir/$dir/libvantelric_c.so"; then
        VANTELRIC_LIBRARY_DIR=$prefix_dir/$dir
        break
      fi
    done
    if test -z "$VANTELRIC_LIBRARY_DIR"; then
      AC_MSG_RESULT([no])
      AC_MSG_ERROR([no libvantelric_c.so in $PHP_VANTELRIC/lib, lib64 or lib/$multiarch: give --with-vantelric the prefix of an installed Vantelric tree])
    fi
    AC_MSG_RESULT([$VANTELRIC_LIBRARY_DIR])
  fi

  AC_MSG_CHECKING([for vantelric_c.h of interface version 1])
  old_CPPFLAGS=$CPPFLAGS
  CPPFLAGS="$CPPFLAGS -I$VANTELRIC_INCLUDE_DIR"
  AC_COMPILE_IFELSE([AC_LANG_PROGRAM([[
#include <vantelric_c.h>
#if VANTELRIC_C_VERSION != 1
#error "another interface version"
#endif
]], [[]])],
    [AC_MSG_RESULT([$VANTELRIC_INCLUDE_DIR])],
    [AC_MSG_RESULT([no])
     AC_MSG_ERROR([no vantelric_c.h of interface version 1 in $VANTELRIC_INCLUDE_DIR])])
  CPPFLAGS=$old_CPPFLAGS

  PHP_CHECK_LIBRARY([vantelric_c], [vantelric_lookup_many], [],
    [AC_MSG_ERROR([libvantelric_c in $VANTELRIC_LIBRARY_DIR cannot be linked (see config.log)])],
    [-L$VANTELRIC_LIBRARY_DIR])

  PHP_ADD_INCLUDE([$VANTELRIC_INCLUDE_DIR])
  dnl The system finds its own folders; any other gets a run path.
  case $VANTELRIC_LIBRARY_DIR in
    /lib | /lib64 | /usr/lib | /usr/lib64 | /lib/$multiarch | /usr/lib/$multiarch)
      PHP_ADD_LIBRARY([vantelric_c], [1], [VANTELRIC_SHARED_LIBADD]) ;;
    *)
      PHP_ADD_LIBRARY_WITH_PATH([vantelric_c], [$VANTELRIC_LIBRARY_DIR], [VANTELRIC_SHARED_LIBADD]) ;;
  esac
  PHP_SUBST([VANTELRIC_SHARED_LIBADD])

  PHP_NEW_EXTENSION([vantelric], [vantelric.c], [$ext_shared], ,
    [-DZEND_ENABLE_STATIC_TSRMLS_CACHE=1 -Wall -Wextra -Wno-unused-parameter])
fi
