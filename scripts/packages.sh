# The Debian packages each part of the project needs, in one place: every script sources this file and
# installs from these lists (scripts/ensure-packages.sh installs only what is missing).
# shellcheck shell=bash disable=SC2034

# The driver, the simulator and the kesmzn command: every build.
kesmzn_build_packages=(cmake g++ pkgconf libcli11-dev libncurses-dev)
# kesmzn serve, the MQTT and Modbus TCP gateway (KESMZN_SERVE=ON, the default).
kesmzn_serve_packages=(libmosquitto-dev libmodbus-dev libsqlite3-dev libssl-dev libyaml-cpp-dev libsystemd-dev)
# The tests' build, and the real peers they run against (needed only when the tests run).
kesmzn_test_build_packages=(g++-multilib libgtest-dev libgmock-dev binutils nlohmann-json3-dev)
kesmzn_test_peer_packages=(tmux man-db socat ser2net mosquitto mosquitto-clients mbpoll openssl systemd lintian
  python3-jinja2)
kesmzn_test_packages=("${kesmzn_test_build_packages[@]}" "${kesmzn_test_peer_packages[@]}")
# The Debian package (scripts/package.sh): CPack finds the programs' ELF files with file, and
# dpkg-shlibdeps (dpkg-dev) names the packages of the libraries they link.
kesmzn_package_packages=(dpkg-dev file)
# The fuzz targets (clang's libFuzzer) and the sanitizer builds' clang runtime.
kesmzn_fuzz_packages=(clang-14 libclang-rt-14-dev)
# The benchmark (its reference client is libmodbus's).
kesmzn_bench_packages=(libbenchmark-dev libmodbus-dev)
# The UART guest.
kesmzn_uart_packages=(qemu-system-x86 busybox-static)
# The Windows build, and its tests under Wine.
kesmzn_windows_build_packages=(make g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix)
kesmzn_windows_test_packages=(wine64 tmux jq unzip)
# 32-bit Wine (the i386 architecture is added first by scripts/wine32.sh).
kesmzn_wine32_packages=(file wine32:i386)
