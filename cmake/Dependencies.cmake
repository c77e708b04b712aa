# Libraries from Debian's packages (scripts/install-deps installs them).

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)

# Standalone Asio is header-only; one interface target carries its settings.
add_library(asio INTERFACE)
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(asio INTERFACE Threads::Threads)

# The model hub downloader speaks HTTP(S) through libcurl; tests play the hub with cpp-httplib
# on loopback.
find_package(CURL REQUIRED)
# SHA-256 of downloaded model files, Ed25519 of update archives (OpenSSL's libcrypto).
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# The microphone and the recording sounds speak to the sound server (PulseAudio, or PipeWire's
# pulse server).
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
# The desktop application: Qt Quick screens, the tray icon (QtWidgets' QSystemTrayIcon).
find_package(Qt6 6.4 COMPONENTS Core Gui Qml Quick Widgets Network QuickTest)
# The desktop on X11: Xlib, XInput 2 raw key events for the global shortcut, XTest for the
# paste keystroke.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xi xtst)
# Application updates: the appcast is RSS (pugixml), archives are unpacked with libarchive.
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
# The desktop on Wayland: the client library and wayland-scanner for the protocols Lirra speaks
# (virtual keyboard, data-control; their definitions live in src/platform/wayland/protocols),
# xkbcommon for the keymap a virtual keyboard uploads, and xdg-shell for the tests' own client.
pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET wayland-client xkbcommon)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)

# Generates the client code of a Wayland protocol definition into the build tree and adds it to
# `target`; its header is included as "<name>-client-protocol.h".
function(lirra_wayland_protocol target xml)
  get_filename_component(name ${xml} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/wayland)
  add_custom_command(
    OUTPUT ${out}/${name}-client-protocol.h ${out}/${name}-protocol.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${out}/${name}-client-protocol.h
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${out}/${name}-protocol.c
    DEPENDS ${xml}
    VERBATIM)
  target_sources(${target} PRIVATE ${out}/${name}-client-protocol.h ${out}/${name}-protocol.c)
  target_include_directories(${target} PUBLIC ${out})
endfunction()
