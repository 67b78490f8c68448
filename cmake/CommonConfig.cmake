# A compiler cache speeds up every rebuild after the first (a new tree of
# the same sources, the sanitizer tree after a clean, a switched branch).
find_program(ZQ_CCACHE ccache)
if(ZQ_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZQ_CCACHE})
endif()

# LLVM's linker links the many test programs several times faster than
# the default one.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" ZQ_HAVE_LLD)
if(ZQ_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Precompiled.cmake)

# One interface target carries the language level, warnings and the strict
# Qt defines; every target of the project links it.
add_library(zq_options INTERFACE)
target_compile_features(zq_options INTERFACE cxx_std_20)
target_compile_options(zq_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
target_compile_definitions(zq_options INTERFACE
  QT_NO_CAST_TO_ASCII
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_FOREACH
  QT_STRICT_ITERATORS
  ZQ_PROGRAM_VERSION="${PROJECT_VERSION}")

# -DZQ_SANITIZE=ON: AddressSanitizer and UndefinedBehaviorSanitizer in every
# target (libraries, programs, tools, tests). ./test.sh runs the tests a
# second time in such a tree (build-asan).
option(ZQ_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(ZQ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The programs the package ships and the libraries they are made of get the
# distribution's hardening in release builds (zq_hardening, linked privately
# by those targets): checked string and memory functions, stack protector,
# read-only relocations resolved at start. Tests and benchmarks are not
# shipped and keep their flags. A sanitizer or fuzzing tree does without:
# the sanitizers replace those checks.
add_library(zq_hardening INTERFACE)
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT ZQ_SANITIZE AND NOT ZQ_FUZZ)
  target_compile_options(zq_hardening INTERFACE
    -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection
    -Wformat -Werror=format-security)
  target_link_options(zq_hardening INTERFACE -Wl,-z,relro -Wl,-z,now)
endif()
