#!/usr/bin/env python3
"""kesmzn serve measured by hand (not by the tests): an MQTT set until its new state comes back, a
Modbus TCP write until its answer (sent once the panel acknowledged), Modbus TCP reads with five masters
at once, and the gateway's CPU time while serving a 16-zone and a 255-zone panel.

Runs build/kesmzn serve against build/kesmzn-panel on a pseudo-terminal and a mosquitto broker of its
own, on free ports. Usage: python3 bench/serve_bench.py [BUILD_FOLDER]   (about a minute)
"""
import os
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

from bench_peers import cpu_seconds, free_port, wait_port

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")


class Rig:
    """A broker, a simulated panel behind the name PANEL, and kesmzn serve between them."""

    def __init__(self, folder, zones, pace):
        self.mqtt, self.modbus = free_port(), free_port()
        config = os.path.join(folder, f"mosquitto-{self.mqtt}.conf")
        with open(config, "w") as f:
            f.write(f"listener {self.mqtt} 127.0.0.1\nallow_anonymous true\n")
        self.broker = subprocess.Popen(["mosquitto", "-c", config], stderr=subprocess.DEVNULL)
        wait_port(self.mqtt)
        devices = os.path.join(folder, f"devices-{zones}")
        os.makedirs(devices, exist_ok=True)
        panel = [f"{BUILD}/kesmzn-panel", "--link", f"{devices}/PANEL", "--zones", str(zones), "--quiet"]
        self.panel = subprocess.Popen(panel + (["--pace"] if pace else []), stdout=subprocess.PIPE, text=True)
        self.panel.stdout.readline()  # the device: the link is there
        # The journal in the run's own folder: a run never meets another's or the user's.
        env = dict(os.environ, KESMZN_DEVICES=devices, STATE_DIRECTORY=folder)
        self.serve = subprocess.Popen([f"{BUILD}/kesmzn", "serve", "--port", "PANEL", "--mqtt", f"127.0.0.1:{self.mqtt}",
                                       "--modbus", f"127.0.0.1:{self.modbus}", "--zones", str(zones)],
                                      env=env, stderr=subprocess.PIPE, text=True)
        for line in self.serve.stderr:
            if "the panel answers" in line:
                break
        threading.Thread(target=lambda: [None for _ in self.serve.stderr], daemon=True).start()

    def close(self):
        for process in (self.serve, self.panel, self.broker):
            process.terminate()
            process.wait()


def modbus_request(sock, transaction, pdu):
    sock.sendall(struct.pack(">HHHB", transaction, 0, len(pdu) + 1, 1) + pdu)
    header = sock.recv(7, socket.MSG_WAITALL)
    length = struct.unpack(">HHHB", header)[2]
    return sock.recv(length - 1, socket.MSG_WAITALL)


def timed(samples):
    samples = sorted(samples)
    p = lambda q: samples[min(len(samples) - 1, int(q * len(samples)))]
    return f"median {statistics.median(samples):.1f} ms, p10-p90 {p(0.1):.1f}-{p(0.9):.1f} ms, max {samples[-1]:.1f} ms (n={len(samples)})"


def mqtt_set_round_trips(rig, n=10):
    sub = subprocess.Popen(["mosquitto_sub", "-p", str(rig.mqtt), "-t", "kesmzn/01/zone/005"], stdout=subprocess.PIPE, text=True)
    assert sub.stdout.readline().strip() == "1"  # retained: subscribed
    samples = []
    for i in range(n):
        value = "2" if i % 2 == 0 else "1"
        start = time.monotonic()
        subprocess.run(["mosquitto_pub", "-p", str(rig.mqtt), "-t", "kesmzn/01/zone/005/set", "-m", value], check=True)
        while sub.stdout.readline().strip() != value:
            pass
        samples.append((time.monotonic() - start) * 1000)
        time.sleep(0.37)  # lands anywhere in the poll cycle
    sub.terminate()
    return samples


def modbus_write_answers(rig, n=10):
    samples = []
    with socket.create_connection(("127.0.0.1", rig.modbus)) as sock:
        for i in range(n):
            start = time.monotonic()
            answer = modbus_request(sock, i, struct.pack(">BHH", 6, 5, 2 if i % 2 == 0 else 1))
            assert answer[0] == 6, answer
            samples.append((time.monotonic() - start) * 1000)
            time.sleep(0.37)
    return samples


def five_masters(rig, requests=200):
    samples, lock = [], threading.Lock()

    def master():
        mine = []
        with socket.create_connection(("127.0.0.1", rig.modbus)) as sock:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for i in range(requests):
                start = time.monotonic()
                answer = modbus_request(sock, i, struct.pack(">BHH", 3, 0, 16))
                assert answer[0] == 3, answer
                mine.append((time.monotonic() - start) * 1000)
        with lock:
            samples.extend(mine)

    threads = [threading.Thread(target=master) for _ in range(5)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return samples


def cpu_share(rig, seconds=10):
    before = cpu_seconds(rig.serve.pid)
    time.sleep(seconds)
    return (cpu_seconds(rig.serve.pid) - before) / seconds * 100


def main():
    with tempfile.TemporaryDirectory() as folder:
        rig = Rig(folder, 16, pace=False)
        try:
            time.sleep(8)  # the first round of mode reads is over
            print(f"16 zones, 1000 ms interval, serving, no client: CPU {cpu_share(rig):.2f} %")
            print(f"MQTT zone set until its state comes back: {timed(mqtt_set_round_trips(rig))}")
            print(f"Modbus TCP zone write (function 6) until its answer: {timed(modbus_write_answers(rig))}")
            print(f"Modbus TCP read of 16 registers, 5 masters at once: {timed(five_masters(rig))}")
        finally:
            rig.close()
        rig = Rig(folder, 255, pace=True)
        try:
            print(f"255 zones at 4800 baud (paced), 1000 ms interval: CPU {cpu_share(rig):.2f} %")
        finally:
            rig.close()


if __name__ == "__main__":
    main()
