# Compiler settings shared by every target: warnings, ccache, sanitizers.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

if(LIRRA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR LIRRA_SANITIZE)
    message(FATAL_ERROR "LIRRA_FUZZ needs clang (CC=clang-14 CXX=clang++-14) and no LIRRA_SANITIZE")
  endif()
  # Coverage for libFuzzer in every object; the fuzzers alone link its driver (-fsanitize=fuzzer).
  # -O1 and line tables only: quick to build, and the stacks of a finding still name the lines.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -O1 -gline-tables-only)
  add_link_options(-fsanitize=address,undefined)
  # asio 1.22 looks for clang's coroutines in libc++'s <experimental/coroutine>; clang 14 has the
  # standard ones, which libstdc++ provides.
  add_compile_definitions(ASIO_HAS_CO_AWAIT=1)
elseif(LIRRA_SANITIZE STREQUAL "address")
  # -O1 and line tables with function names (-g1): about 40% less compile time than
  # RelWithDebInfo's -O2 -g, and a finding's stack still names every line. (tests/ compiles its
  # own programs at -O0.)
  add_compile_options(-O1 -g1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(LIRRA_SANITIZE STREQUAL "thread")
  # -O2 kept: at -O1 the chunked recognition tests ran past their 10-minute limit on a busy
  # machine. Line tables with function names (-g1) name every line of a report, in two thirds
  # of the compile time of -g.
  add_compile_options(-g1 -fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(LIRRA_SANITIZE)
  message(FATAL_ERROR "LIRRA_SANITIZE must be empty, 'address' or 'thread'")
endif()
