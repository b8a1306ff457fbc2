#!/usr/bin/env python3
"""kesmzn serve's latencies, each against its floor, on a panel paced at 4800 baud that the harness
changes through its control socket (kesmzn-panel --control):

  - an event line, from its last byte on the wire to its message on PREFIX/event at a subscriber,
    while the gateway is idle and while it polls;
  - a zone changed on the panel to its new state on PREFIX/zone/NNN;
  - an MQTT set (one mosquitto_pub connection kept open) to the panel's acknowledgement of the write;
  - the gateway's CPU time (/proc/PID/stat), idle and while polling 255 zones.

The panel's --log has the time of every unit it sent or heard on the clock that its `time` command
reports; a unit's last byte leaves when the units before it have gone, each byte taking 10 bits at the
line speed, so the harness replays that pacing to find when a line ended.

Usage: python3 bench/gateway_bench.py [--smoke] [--samples N] [BUILD_FOLDER]   (build by default)
  --smoke: one sample of the idle event, zone change and set rows, no CPU rows, a few seconds: that
           the harness still runs (ctest runs it as GatewayBench.Smoke).
Needs mosquitto, mosquitto_sub and mosquitto_pub (apt-get install -y mosquitto mosquitto-clients).
"""
import argparse
import json
import os
import random
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from bench_peers import cpu_seconds, free_port, wait_port

BAUD = 4800
BYTE_MS = 10 * 1000.0 / BAUD
PREFIX = "kesmzn/01"
# The protocol's own pauses (bench/floor.h): before a block read, a mode or zone write, and after it.
PAUSE_BEFORE_MS = 100
PAUSE_AFTER_SEND_MS = 50
PAUSE_BEFORE_REPLY_MS = 50
ACK_BYTES = 4  # ":" the command's LRC, CR LF
DEFAULT_TICK_MS = 50  # kesmzn serve's listener tick (ZUBPRO_TICK_MS sets another)
# A listener pass ends its read only after this much silence on the line (bench/floor.h).
LISTENER_QUIET_MS = 100


def unescape(text):
    """The bytes of a line as kesmzn-panel's log escapes them (\\r, \\n, \\\\, \\xNN)."""
    out, i = bytearray(), 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            if nxt == "x":
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            out += {"r": b"\r", "n": b"\n", "\\": b"\\"}[nxt]
            i += 2
            continue
        out += c.encode("latin-1")
        i += 1
    return bytes(out)


def block_read_floor_ms(zones):
    reply = 1 + 2 + 2 + 2 * zones + 2 + 2
    return PAUSE_BEFORE_MS + max(max(PAUSE_AFTER_SEND_MS, ACK_BYTES * BYTE_MS) + PAUSE_BEFORE_REPLY_MS,
                                 (ACK_BYTES + reply) * BYTE_MS)


class Unit:
    def __init__(self, direction, start, data, end):
        self.direction, self.start, self.data, self.end = direction, start, data, end


class Panel:
    """kesmzn-panel paced at 4800 baud behind the name PANEL, with a control socket and a log."""

    def __init__(self, folder, zones):
        self.log_path = os.path.join(folder, f"panel-{zones}.log")
        self.socket_path = os.path.join(folder, f"control-{zones}")
        self.devices = os.path.join(folder, f"devices-{zones}")
        os.makedirs(self.devices, exist_ok=True)
        self.process = subprocess.Popen(
            [f"{BUILD}/kesmzn-panel", "--link", f"{self.devices}/PANEL", "--zones", str(zones), "--pace", "--baud",
             str(BAUD), "--unrecognised-every", "0", "--control", self.socket_path, "--log", self.log_path, "--quiet"],
            stdout=subprocess.PIPE, text=True)
        self.process.stdout.readline()  # the device: link and socket are there
        self.control = socket.socket(socket.AF_UNIX)
        self.control.connect(self.socket_path)
        self.answers = self.control.makefile("r")
        self.offset = self.clock_offset()

    def ask(self, command):
        self.control.sendall((command + "\n").encode())
        answer = self.answers.readline().strip()
        if not answer.startswith("ok"):
            raise RuntimeError(f"{command}: {answer}")
        return answer

    def clock_offset(self):
        """time.monotonic() minus the log's clock, from the quickest of a few `time` round trips."""
        best = None
        for _ in range(5):
            before = time.monotonic()
            seconds = float(self.ask("time").split()[2])
            after = time.monotonic()
            if best is None or after - before < best[0]:
                best = (after - before, (before + after) / 2 - seconds)
        return best[1]

    def units(self):
        """Every unit of the log on the harness's clock; a sent one with the time its last byte left."""
        units, wire_free = [], 0.0
        with open(self.log_path, encoding="latin-1") as log:
            for line in log:
                parts = line.rstrip("\n").split(" ", 2)
                if len(parts) < 3:
                    continue
                at = float(parts[0]) + self.offset
                data = unescape(parts[2])
                if parts[1] == "TX":
                    end = max(at, wire_free) + len(data) * BYTE_MS / 1000
                    wire_free = end
                    units.append(Unit("TX", at, data, end))
                else:
                    units.append(Unit("RX", at, data, at))
        return units

    def close(self):
        self.control.close()
        self.process.terminate()
        self.process.wait()


class Subscriber:
    """mosquitto_sub on PREFIX/#, each message stamped on arrival."""

    def __init__(self, port):
        self.process = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-t", f"{PREFIX}/#",
                                         "-F", "%t %p"], stdout=subprocess.PIPE, text=True, bufsize=1)
        self.messages, self.changed = [], threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            topic, _, payload = line.rstrip("\n").partition(" ")
            with self.changed:
                self.messages.append((time.monotonic(), topic, payload))
                self.changed.notify_all()

    def count(self):
        with self.changed:
            return len(self.messages)

    def wait(self, after, match, timeout):
        """The first message from index after on that match(topic, payload) holds, or None."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for message in self.messages[after:]:
                    if match(message[1], message[2]):
                        return message
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(left)

    def close(self):
        self.process.terminate()
        self.process.wait()


class Rig:
    """A broker, the panel, kesmzn serve between them and a subscriber."""

    def __init__(self, folder, zones, interval_ms, tick_ms=None):
        self.zones, self.interval_ms = zones, interval_ms
        self.mqtt = free_port()
        config = os.path.join(folder, f"mosquitto-{self.mqtt}.conf")
        with open(config, "w") as f:
            f.write(f"listener {self.mqtt} 127.0.0.1\nallow_anonymous true\n")
        self.broker = subprocess.Popen(["mosquitto", "-c", config], stderr=subprocess.DEVNULL)
        wait_port(self.mqtt)
        self.panel = Panel(folder, zones)
        # The journal in the run's own folder: a run never meets another's or the user's.
        env = dict(os.environ, KESMZN_DEVICES=self.panel.devices, STATE_DIRECTORY=folder)
        if tick_ms is not None:
            env["ZUBPRO_TICK_MS"] = str(tick_ms)
        self.serve = subprocess.Popen([f"{BUILD}/kesmzn", "serve", "--port", "PANEL", "--mqtt", f"127.0.0.1:{self.mqtt}",
                                       "--zones", str(zones), "--interval", str(interval_ms)],
                                      cwd=folder, env=env, stderr=subprocess.PIPE, text=True)
        for line in self.serve.stderr:
            if "the panel answers" in line:
                break
        else:
            raise RuntimeError("kesmzn serve ended before the panel answered")
        threading.Thread(target=lambda: [None for _ in self.serve.stderr], daemon=True).start()
        self.sub = Subscriber(self.mqtt)
        # The subscriber is there once it has the retained status.
        if self.sub.wait(0, lambda t, p: t == f"{PREFIX}/status", 10) is None:
            raise RuntimeError("no retained status from the broker")

    def settle(self, seconds):
        """Lets the first block read and the first round of mode reads pass."""
        time.sleep(seconds)

    def close(self):
        for part in (self.sub, self.serve, self.panel, self.broker):
            if isinstance(part, subprocess.Popen):
                part.terminate()
                part.wait()
            else:
                part.close()


class Row:
    def __init__(self, what, floor, goal=None):
        self.what, self.floor, self.goal, self.samples, self.asked = what, floor, goal, [], 0

    def text(self):
        if not self.samples:
            return f"| {self.what} | none of {self.asked} arrived | {self.floor} | {self.goal or ''} |"
        s = sorted(self.samples)
        p90 = s[min(len(s) - 1, int(0.9 * len(s)))]
        arrived = f"{len(s)} of {self.asked}" if self.asked else f"{len(s)}"
        measured = f"median {statistics.median(s):.0f} ms, p90 {p90:.0f} ms, min {s[0]:.0f}, max {s[-1]:.0f} ({arrived})"
        return f"| {self.what} | {measured} | {self.floor} | {self.goal or ''} |"


def event_latencies(rig, row, samples, spacing):
    """Asks for an event line, waits for its message; last byte on the wire to arrival at the subscriber."""
    pending = []
    for _ in range(samples):
        after = rig.sub.count()
        rig.panel.ask("event")
        row.asked += 1
        message = rig.sub.wait(after, lambda t, p: t == f"{PREFIX}/event", 5)
        if message is not None:
            pending.append(message)
        time.sleep(random.uniform(*spacing))
    time.sleep(0.3)  # the log's last lines are written
    ends = {}
    for unit in rig.panel.units():
        if unit.direction == "TX" and unit.data.startswith(b":05"):
            ends.setdefault(unit.data.rstrip(b"\r\n").decode("latin-1"), unit.end)
    for arrived, _, payload in pending:
        line = json.loads(payload).get("line", "")
        if line in ends:
            row.samples.append((arrived - ends[line]) * 1000)


def zone_changes(rig, row, samples):
    """A zone set on the panel through the control socket until its new state on MQTT."""
    for i in range(samples):
        value = 2 if i % 2 == 0 else 1
        after = rig.sub.count()
        start = time.monotonic()
        rig.panel.ask(f"zone 5 {value}")
        row.asked += 1
        message = rig.sub.wait(after, lambda t, p: t == f"{PREFIX}/zone/005" and p == str(value),
                               rig.interval_ms / 1000 + 10)
        if message is not None:
            row.samples.append((message[0] - start) * 1000)
        time.sleep(random.uniform(0.1, 0.5))


def set_acknowledgements(rig, row, samples):
    """An MQTT set on a connection kept open until the panel's acknowledgement of the zone write."""
    publisher = subprocess.Popen(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(rig.mqtt), "-t",
                                  f"{PREFIX}/zone/006/set", "-l"], stdin=subprocess.PIPE, text=True)
    time.sleep(0.5)  # connected
    starts = []
    for i in range(samples):
        value = 2 if i % 2 == 0 else 1
        after = rig.sub.count()
        starts.append(time.monotonic())
        publisher.stdin.write(f"{value}\n")
        publisher.stdin.flush()
        row.asked += 1
        rig.sub.wait(after, lambda t, p: t == f"{PREFIX}/zone/006" and p == str(value), 10)
        time.sleep(random.uniform(0.1, 0.5))
    publisher.stdin.close()
    publisher.wait()
    time.sleep(0.3)
    units = rig.panel.units()
    for start in starts:
        # The zone write for zone 6 heard first after the publication, and the unit sent after it.
        for index, unit in enumerate(units):
            data = unit.data
            if unit.direction == "RX" and unit.start >= start and data[:5] == b":0609" and data[9:10] == b"7" \
                    and data[11:14] == b"006":
                ack = next((u for u in units[index + 1:] if u.direction == "TX"), None)
                if ack is not None:
                    row.samples.append((ack.end - start) * 1000)
                break


def cpu_share(rig, seconds):
    before = cpu_seconds(rig.serve.pid)
    time.sleep(seconds)
    return (cpu_seconds(rig.serve.pid) - before) / seconds * 100


def main():
    global BUILD
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--samples", type=int, default=20)
    options = parser.parse_args()
    BUILD = os.path.abspath(options.build)
    samples = 1 if options.smoke else options.samples
    rows, notes = [], []
    block16 = block_read_floor_ms(16)
    block255 = block_read_floor_ms(255)
    event_line_ms = 15 * BYTE_MS  # ":05" code, 4 + 3 + 1 digits, LRC, CR LF
    write_floor = PAUSE_BEFORE_MS + ACK_BYTES * BYTE_MS

    with tempfile.TemporaryDirectory() as folder:
        # Idle: one read of the zones a minute; nothing on the line but the events.
        for tick in ([None] if options.smoke else [None, 500]):
            rig = Rig(folder, 16, 60000, tick)
            try:
                rig.settle(0.5 if options.smoke else 6)
                tick_text = (f"listener tick {DEFAULT_TICK_MS} ms, the gateway's own" if tick is None
                             else f"listener tick {tick} ms, ZUBPRO_TICK_MS={tick}")
                row = Row(f"event, idle ({tick_text}): last byte to MQTT",
                          f"{LISTENER_QUIET_MS} ms (the listener's read ends after that much silence)", "250 ms")
                event_latencies(rig, row, samples, (0.2, 0.7))
                rows.append(row)
            finally:
                rig.close()

        # Polling 16 zones every 300 ms: events land at every phase of the exchanges (the same code as
        # the idle row: the smoke run leaves it out).
        if not options.smoke:
            rig = Rig(folder, 16, 300)
            try:
                rig.settle(6)
                row = Row("event, polling 16 zones every 300 ms: last byte to MQTT",
                          f"0 ms (read by the exchange in progress) to {LISTENER_QUIET_MS} ms (by the listener)",
                          f"one exchange: {block16:.0f} ms (block read 16)")
                event_latencies(rig, row, samples, (0.2, 0.7))
                rows.append(row)
            finally:
                rig.close()

        # Polling 16 zones every second: a change on the panel, and a set from MQTT.
        rig = Rig(folder, 16, 1000)
        try:
            rig.settle(0.5 if options.smoke else 12)
            row = Row("zone changed on the panel to its state on MQTT (16 zones, 1000 ms)",
                      f"{block16:.0f} ms (the next block read, at once) to {1000 + block16:.0f} ms",
                      f"{1000 + block16:.0f} ms (interval + block read)")
            zone_changes(rig, row, samples)
            rows.append(row)
            row = Row("MQTT zone set to the panel's acknowledgement (16 zones, 1000 ms)",
                      f"{write_floor:.0f} ms (pause before the write, acknowledgement) to "
                      f"{write_floor + block16:.0f} ms (behind a block read)")
            set_acknowledgements(rig, row, samples)
            rows.append(row)
        finally:
            rig.close()

        if not options.smoke:
            for interval, label in ((3600000, "idle: one block read at the start"),
                                    (1000, "polling: block read after block read")):
                rig = Rig(folder, 255, interval)
                try:
                    rig.settle(10)  # the first round of mode reads
                    share = cpu_share(rig, 20)
                    notes.append(f"| CPU of the gateway, 255 zones at 4800 baud, {label} | {share:.2f} % of a core | "
                                 f"{block255:.0f} ms a block read | |")
                finally:
                    rig.close()

    print(f"kesmzn serve against kesmzn-panel --pace --baud {BAUD} (one byte {BYTE_MS:.2f} ms; an event line "
          f"{event_line_ms:.1f} ms on the wire), its own Mosquitto broker, {samples} sample(s) a row")
    print()
    print("| what | measured | floor | goal |")
    print("|---|---|---|---|")
    for row in rows:
        print(row.text())
    for note in notes:
        print(note)
    missing = [row for row in rows if row.asked and len(row.samples) < row.asked]
    for row in missing:
        print(f"\nnote: {row.what}: {row.asked - len(row.samples)} of {row.asked} not measured (no message, or "
              f"none matched to its line)")
    if options.smoke and any(not row.samples for row in rows):
        sys.exit("gateway bench smoke: a row has no sample")


if __name__ == "__main__":
    BUILD = "build"
    main()
