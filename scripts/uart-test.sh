#!/usr/bin/env bash
# The UART tests alone: the driver on the 8250 serial ports of a small Linux guest under QEMU
# (tests/uart/, docs/RELIABILITY.md "A real UART"). Installs QEMU and busybox when missing, fetches
# Debian's cloud kernel into build/uart-kernel/ once, builds what the guest needs and runs
# `ctest -L uart`. Where QEMU cannot run at all it says SKIPPED, and why, and succeeds.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
skipped() {
  echo "uart-test: SKIPPED the guest run: $*"
  exit 0
}

source scripts/packages.sh
bash scripts/ensure-packages.sh "${kesmzn_build_packages[@]}" "${kesmzn_serve_packages[@]}" "${kesmzn_test_packages[@]}" ||
  { echo "uart-test: the build's packages could not be installed" >&2; exit 1; }
bash scripts/ensure-packages.sh "${kesmzn_uart_packages[@]}" ||
  skipped "qemu-system-x86 and busybox-static could not be installed"

# The kernel: the package that linux-image-cloud-amd64 names, unpacked, not installed. Its 8250
# driver and console are built in, so the initramfs needs no modules.
kernel_dir=build/uart-kernel
if [[ ! -f $kernel_dir/vmlinuz ]]; then
  fetch=$(mktemp -d -t kesmzn-kernel.XXXXXX)
  trap 'rm -rf "$fetch"' EXIT
  package=$(apt-cache depends linux-image-cloud-amd64 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}')
  if [[ -z $package ]]; then
    apt-get update -qq || true
    package=$(apt-cache depends linux-image-cloud-amd64 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}')
  fi
  [[ -n $package ]] || skipped "no package names the cloud kernel (apt-cache depends linux-image-cloud-amd64)"
  # apt's download user cannot write a private temporary folder: it downloads as root, and says so.
  (cd "$fetch" && apt-get download -qq "$package" 2>/dev/null) || skipped "the kernel package $package could not be downloaded"
  dpkg-deb -x "$fetch"/*.deb "$fetch/unpacked"
  mkdir -p "$kernel_dir"
  cp "$fetch"/unpacked/boot/vmlinuz-* "$kernel_dir/vmlinuz"
  echo "$package" >"$kernel_dir/package"
fi

cmake -S . -B build -DKESMZN_WERROR=ON -DKESMZN_TESTS=ON >/dev/null
cmake --build build -j"$(nproc)" --target kesmzn_driver kesmzn-panel uart-guest-host uart-console uart_tests >/dev/null
rm -f build/uart-test/skipped
status=0
ctest --test-dir build -L uart --output-on-failure || status=1
if [[ -f build/uart-test/skipped ]]; then
  skipped "$(<build/uart-test/skipped)"
fi
if ((status)); then
  echo "uart-test: FAILED ($((SECONDS - started)) s); the guest's files are in build/uart-test/"
  exit 1
fi
echo "uart-test: passed ($((SECONDS - started)) s, kernel $(cat "$kernel_dir/package" 2>/dev/null || echo "$kernel_dir/vmlinuz"))"
