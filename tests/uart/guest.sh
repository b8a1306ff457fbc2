#!/usr/bin/env bash
# The guest of the UART tests: a small Linux under QEMU whose second and third serial ports are
# 16550A UARTs driven by the kernel's 8250 driver.
#
#   guest.sh start RUN KERNEL PANEL GUEST_HOST CONSOLE DRIVER_DIR   packs the initramfs, starts the
#       panels and QEMU, and waits until the guest's host program answers on the console
#   guest.sh stop RUN CONSOLE                                       powers the guest off, stops the panels
#
# RUN receives everything: console.sock, qemu.log, the panels' logs, pids. Where QEMU cannot run at
# all (not installed, no kernel, QEMU refuses to start) start writes RUN/skipped with the reason and
# succeeds; the tests then skip, saying why.
#
# The ports: ttyS1 is QEMU's pty chardev, whose modem lines QEMU reports always raised; the panel
# simulator plays the panel on it. ttyS2 is QEMU's serial chardev on the slave of a pseudo-terminal
# that a second simulator holds: QEMU cannot read modem lines from it, so the guest sees CTS low, and
# QEMU applies the guest's speed and framing to it, where the host side reads them.
set -euo pipefail

command=${1:?start or stop}
run=${2:?run folder}

skip() {
  echo "$*" >"$run/skipped"
  echo "SKIPPED: $*"
  exit 0
}

wait_for() {  # seconds, then a command that succeeds once ready
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

stop_pid() {  # a pid file: SIGTERM, then SIGKILL after 10 s
  local file=$1 pid
  [[ -f $file ]] || return 0
  pid=$(<"$file")
  rm -f "$file"
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.2; done
  kill -KILL "$pid" 2>/dev/null || true
}

if [[ $command == stop ]]; then
  console=${3:?console program}
  if [[ -f $run/qemu.pid ]]; then
    "$console" "$run/console.sock" poweroff 10 >/dev/null 2>&1 || true
    pid=$(<"$run/qemu.pid")
    wait_for 20 bash -c "! kill -0 $pid 2>/dev/null" || true
    stop_pid "$run/qemu.pid"
  fi
  stop_pid "$run/panel.pid"
  stop_pid "$run/panel-ttyS2.pid"
  exit 0
fi

kernel=${3:?kernel} panel=${4:?panel} guest_host=${5:?guest host} console=${6:?console} driver_dir=${7:?driver folder}
# A run left behind by a test run that was cut short.
bash "$0" stop "$run" "$console"
rm -rf "$run"
mkdir -p "$run"

qemu=$(command -v qemu-system-x86_64 || true)
[[ -n $qemu ]] || skip "qemu-system-x86_64 is not installed (scripts/uart-test.sh installs it)"
[[ -f $kernel ]] || skip "no guest kernel at $kernel (scripts/uart-test.sh fetches it)"
busybox=$(command -v busybox || true)
[[ -n $busybox ]] || skip "busybox is not installed (scripts/uart-test.sh installs busybox-static)"

# ---- The initramfs: busybox, the host program with the driver, and every library they load --------
root=$run/root
mkdir -p "$root"/{bin,dev,proc,sys,tmp,uart}
cp "$busybox" "$root/bin/busybox"
cp "$(dirname "$0")/guest_init.sh" "$root/init"
chmod 755 "$root/init"
cp "$guest_host" "$root/uart/uart-guest-host"
cp "$driver_dir/libkesmzn.so" "$driver_dir/libzubpro.so" "$root/uart/"
for binary in "$root/bin/busybox" "$root"/uart/*; do
  # "not a dynamic executable" for a static busybox: nothing to copy.
  ldd "$binary" 2>/dev/null | grep -o '/[^ ]*' | while read -r library; do
    [[ $library == "$driver_dir"/* ]] && continue
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library"
  done || true
done
(cd "$root" && find . | "$busybox" cpio -o -H newc 2>/dev/null) >"$run/initrd.cpio"

# ---- The panels and QEMU ---------------------------------------------------------------------------
"$panel" --link "$run/ttyS2-pty" --zones 16 --log "$run/panel-ttyS2.log" --quiet >"$run/panel-ttyS2.out" 2>&1 &
echo $! >"$run/panel-ttyS2.pid"
wait_for 10 test -L "$run/ttyS2-pty" || { echo "the ttyS2 panel did not start:"; cat "$run/panel-ttyS2.out"; exit 1; }

"$qemu" -M pc -m 256 -smp 1 -display none -monitor none -no-reboot \
  -kernel "$kernel" -initrd "$run/initrd.cpio" -append "console=ttyS0 quiet panic=-1" \
  -chardev "socket,id=console,path=$run/console.sock,server=on,wait=off" -serial chardev:console \
  -chardev pty,id=panel -serial chardev:panel \
  -chardev "serial,id=silent,path=$(readlink "$run/ttyS2-pty")" -serial chardev:silent \
  </dev/null >"$run/qemu.log" 2>&1 &
qemu_pid=$!
echo $qemu_pid >"$run/qemu.pid"

pty_of_panel() { grep -o '/dev/pts/[0-9]* (label panel)' "$run/qemu.log" >/dev/null; }
if ! wait_for 30 pty_of_panel; then
  if ! kill -0 $qemu_pid 2>/dev/null; then
    rm -f "$run/qemu.pid"
    skip "QEMU does not run here: $(tail -n 1 "$run/qemu.log")"
  fi
  echo "QEMU did not report its pty chardev:"; cat "$run/qemu.log"; exit 1
fi
pty=$(grep -o '/dev/pts/[0-9]* (label panel)' "$run/qemu.log" | cut -d' ' -f1)

# Modes 1..9 hold 1..9; events every second until acknowledged, only codes the driver knows.
"$panel" --device "$pty" --zones 16 --modes 1,2,3,4,5,6,7,8,9 --events 1 --unrecognised-every 0 \
  --log "$run/panel.log" --quiet >"$run/panel.out" 2>&1 &
echo $! >"$run/panel.pid"

# Boot takes seconds under TCG; a loaded machine may take much longer.
if ! wait_for 180 "$console" "$run/console.sock" ping 5 >/dev/null 2>&1; then
  echo "the guest did not answer on its console within 180 s; QEMU's output:"
  cat "$run/qemu.log"
  exit 1
fi
echo "guest up: ttyS1 on $pty, ttyS2 on $(readlink "$run/ttyS2-pty")"
