#!/bin/busybox sh
# /init of the guest: devices, the other user's access to the ports, then the host program on the
# console until it is told to power off.
/bin/busybox --install -s /bin
mount -t devtmpfs dev /dev
mount -t proc proc /proc
mount -t tmpfs tmp /tmp
exec 0</dev/console 1>/dev/console 2>&1
# Canonical input without echo: commands arrive as lines, and the console shows only the answers.
stty -echo
# Every user may open the ports: only the driver's exclusive hold turns another user away.
chmod 666 /dev/ttyS1 /dev/ttyS2
echo "uart: guest up"
LD_LIBRARY_PATH=/uart /uart/uart-guest-host
poweroff -f
