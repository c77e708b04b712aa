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
# SHA-256 of downloaded model files (OpenSSL's libcrypto).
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
