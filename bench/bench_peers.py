"""What both gateway benchmarks need around their peers: a free port, a wait for a listener, a
process's CPU time."""

import os
import random
import socket
import time

TICK = os.sysconf("SC_CLK_TCK")


def free_port():
    """A loopback port below the kernel's range for outgoing connections, free when drawn: the kernel's
    own pick for port 0 lies where the runs' clients take their source ports."""
    for _ in range(100):
        port = random.randint(20000, 32767)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port between 20000 and 32767")


def wait_port(port, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {port}")


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime
