# ggml and llama.cpp of the pinned release, laid out outside the source tree by
# scripts/fetch-ggml and built there by scripts/build-ggml. Configuring only finds that folder:
# nothing is fetched or built here.
#
# Targets: ggml::ggml (libggml with libggml-base, and libggml-cpu when it is linked rather than
# loaded at run time) and llama::llama, both with the release's headers.
#
# The default libraries are the bundle's build with every x86-64 CPU variant
# (<root>/variants/bin): libggml loads the best variant for the processor at run time, so code
# calls ggml_backend_load_all_from_path(LIRRA_GGML_BACKEND_DIR) first, a definition ggml::ggml
# carries whenever its CPU backend is such a variant. LIRRA_GGML_LIB_DIR may name another folder
# of the same release: <root>/prebuilt (the npm package's libraries) or <root>/native/bin
# (scripts/build-ggml native), which bench/README.md compares.

set(LIRRA_GGML_TAG v0.4.0)

# The same default folder as scripts/fetch-ggml.
if(NOT "$ENV{LIRRA_GGML_ROOT}" STREQUAL "")
  set(_lirra_ggml_default "$ENV{LIRRA_GGML_ROOT}")
else()
  if(NOT "$ENV{LIRRA_CACHE}" STREQUAL "")
    set(_lirra_cache "$ENV{LIRRA_CACHE}")
  elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_lirra_cache "$ENV{XDG_CACHE_HOME}/lirra")
  else()
    set(_lirra_cache "$ENV{HOME}/.cache/lirra")
  endif()
  set(_lirra_ggml_default "${_lirra_cache}/ggml-${LIRRA_GGML_TAG}")
endif()

set(LIRRA_GGML_ROOT "${_lirra_ggml_default}" CACHE PATH
    "ggml and llama.cpp ${LIRRA_GGML_TAG} as laid out by scripts/fetch-ggml")
set(LIRRA_GGML_LIB_DIR "" CACHE PATH
    "Folder of the ggml and llama libraries; empty means LIRRA_GGML_ROOT/variants/bin")

if(NOT EXISTS "${LIRRA_GGML_ROOT}/.fetched" OR NOT EXISTS "${LIRRA_GGML_ROOT}/src/ggml/include/ggml.h")
  message(FATAL_ERROR
    "ggml ${LIRRA_GGML_TAG} is not laid out in ${LIRRA_GGML_ROOT}. Run scripts/fetch-ggml and "
    "scripts/build-ggml (scripts/test and scripts/run do), or set LIRRA_GGML_ROOT to the folder "
    "fetch-ggml printed.")
endif()

if(LIRRA_GGML_LIB_DIR)
  set(_lirra_ggml_libs "${LIRRA_GGML_LIB_DIR}")
else()
  set(_lirra_ggml_libs "${LIRRA_GGML_ROOT}/variants/bin")
endif()

# Prebuilt names carry the tag (libggml.v0.4.0.so); a build from the bundle has plain names.
function(_lirra_ggml_library var)
  foreach(name IN LISTS ARGN)
    if(EXISTS "${_lirra_ggml_libs}/${name}")
      set(${var} "${_lirra_ggml_libs}/${name}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${_lirra_ggml_libs} has none of ${ARGN}: run scripts/build-ggml "
                      "(scripts/test and scripts/run do)")
endfunction()

_lirra_ggml_library(_lirra_ggml_base libggml-base.so)
_lirra_ggml_library(_lirra_ggml_main libggml.${LIRRA_GGML_TAG}.so libggml.so)
_lirra_ggml_library(_lirra_llama libllama.${LIRRA_GGML_TAG}.so libllama.so)

add_library(ggml::base SHARED IMPORTED)
set_target_properties(ggml::base PROPERTIES
  IMPORTED_LOCATION "${_lirra_ggml_base}"
  INTERFACE_INCLUDE_DIRECTORIES "${LIRRA_GGML_ROOT}/src/ggml/include"
  INTERFACE_COMPILE_DEFINITIONS "GGML_SHARED;GGML_BACKEND_SHARED")

add_library(ggml::ggml SHARED IMPORTED)
set_target_properties(ggml::ggml PROPERTIES
  IMPORTED_LOCATION "${_lirra_ggml_main}"
  INTERFACE_LINK_LIBRARIES ggml::base)

file(GLOB _lirra_ggml_cpu_variants "${_lirra_ggml_libs}/libggml-cpu-*.so")
if(_lirra_ggml_cpu_variants)
  set_property(TARGET ggml::ggml APPEND PROPERTY
    INTERFACE_COMPILE_DEFINITIONS "LIRRA_GGML_BACKEND_DIR=\"${_lirra_ggml_libs}\"")
elseif(EXISTS "${_lirra_ggml_libs}/libggml-cpu.so")
  add_library(ggml::cpu SHARED IMPORTED)
  set_target_properties(ggml::cpu PROPERTIES
    IMPORTED_LOCATION "${_lirra_ggml_libs}/libggml-cpu.so"
    INTERFACE_LINK_LIBRARIES ggml::base)
  set_property(TARGET ggml::ggml APPEND PROPERTY INTERFACE_LINK_LIBRARIES ggml::cpu)
else()
  message(FATAL_ERROR "${_lirra_ggml_libs} holds no CPU backend of ggml")
endif()

add_library(llama::llama SHARED IMPORTED)
set_target_properties(llama::llama PROPERTIES
  IMPORTED_LOCATION "${_lirra_llama}"
  INTERFACE_INCLUDE_DIRECTORIES "${LIRRA_GGML_ROOT}/src/include"
  INTERFACE_COMPILE_DEFINITIONS "LLAMA_SHARED"
  INTERFACE_LINK_LIBRARIES ggml::ggml)

message(STATUS "ggml ${LIRRA_GGML_TAG}: ${_lirra_ggml_libs}")
