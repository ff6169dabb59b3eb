#!/usr/bin/env python3
"""A plain scripted poller to measure the monitor against from outside.

No window: one TCP socket per inverter and one for the LED panel, asking
the same questions with the same pauses as the monitor's Auto-Read cycle
(10 s, then inverters 1 to 5: status, 1 s, power parameters, 0.5 s, daily
energy, 0.5 s, total energy, 0.5 s, and after each total energy the three
panel messages, 0.5 s after each), decoding every answer and formatting
its values as a script printing them would.

    scripted_poller.py PARAM_INI PERIODS [WARMUP]

Prints the same key=value words as bench_monitor's children for the
measured periods (after WARMUP periods, default 1).
"""
import configparser
import resource
import selectors
import socket
import struct
import sys
import time

INTERVAL, STATUS_PAUSE, PRESS_PAUSE, PANEL_PAUSE = 10.0, 1.0, 0.5, 0.5
STATUS, POWER, DAILY, TOTAL = 0x57, 0x43, 0x9D, 0x45
CHECK = {STATUS: 0x46, POWER: 0x5A, DAILY: 0x00, TOTAL: 0x58}
STATES = ["Off", "Idling", "Starting", "Feed-In MPP", "Regulated Feed-In", "Feed-In"]


def frame(command):
    return bytes([0x62, 0xFF, 0x03, 0xFF, 0x00, command, CHECK[command], 0x00])


def six_digits(value):
    return ("%.6f" % value)[:7]


class Poller:
    def __init__(self, ini):
        config = configparser.ConfigParser(interpolation=None)
        config.optionxform = str
        config.read(ini)
        hosts = config["Hosts"]
        self.sel = selectors.DefaultSelector()
        self.inverters = {}
        for slot in range(1, 7):
            s = socket.create_connection((hosts["Host%dIP" % slot], int(hosts["Host%dPort" % slot])))
            s.setblocking(False)
            self.inverters[slot] = s
            self.sel.register(s, selectors.EVENT_READ, slot)
        panel = config["Panel"]
        self.panel = socket.create_connection((panel["PanelIP"], int(panel["PanelPort"])))
        self.panel.setblocking(False)
        self.sel.register(self.panel, selectors.EVENT_READ, 0)
        self.last = {}
        self.shown = {}
        self.slot_kw = [0.0] * 7
        self.slot_mwh = [0.0] * 7

    def wait(self, seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            for key, _ in self.sel.select(left):
                data = key.fileobj.recv(4096)
                if key.data and data:
                    self.answer(key.data, data)

    def ask(self, slot, command):
        self.last[slot] = command
        self.inverters[slot].send(frame(command))

    def answer(self, slot, data):
        if len(data) == 15:
            code = data[5]
            if code < len(STATES):
                self.shown[(slot, "status")] = STATES[code]
        elif len(data) == 73:
            dc = [struct.unpack_from("<HHH", data, 5 + 10 * k) for k in range(3)]
            ac = [struct.unpack_from("<HHH", data, 35 + 8 * k) for k in range(3)]
            for k, (v, a, w) in enumerate(ac + dc):
                self.shown[(slot, k)] = ("%g V" % (v / 10), "%g A" % (a / 100), "%g W" % w)
            self.slot_kw[slot] = sum(w for _, _, w in dc) / 1000
            self.shown[(slot, "power")] = "%g KW" % self.slot_kw[slot]
        elif len(data) == 11:
            wh = struct.unpack_from("<i", data, 5)[0]
            if self.last.get(slot) == DAILY:
                self.shown[(slot, "daily")] = "%d Wh" % wh
            else:
                self.slot_mwh[slot] = wh / 1e6
                self.shown[(slot, "total")] = six_digits(self.slot_mwh[slot])
                self.send_panel()

    def send_panel(self):
        energy = sum(self.slot_mwh)
        for letter, value in (("A", sum(self.slot_kw)), ("B", energy), ("C", energy * 500)):
            self.panel.send(("!%s%s%%" % (letter, six_digits(value))).encode("ascii")[:9])
            self.wait(PANEL_PAUSE)

    def cycle(self):
        for slot in range(1, 6):
            self.ask(slot, STATUS)
            self.wait(STATUS_PAUSE)
            for command in (POWER, DAILY, TOTAL):
                self.ask(slot, command)
                self.wait(PRESS_PAUSE)


def sample():
    r = resource.getrusage(resource.RUSAGE_SELF)
    rss = 0
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return r.ru_utime * 1000, r.ru_stime * 1000, r.ru_nvcsw, rss


def main():
    ini, periods = sys.argv[1], int(sys.argv[2])
    warmup = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    poller = Poller(ini)
    cycle_s = 0.0
    for period in range(warmup + periods):
        if period == warmup:
            user0, sys0, wake0, rss0 = sample()
            wall0 = time.monotonic()
        poller.wait(INTERVAL)
        start = time.monotonic()
        poller.cycle()
        if period >= warmup:
            cycle_s += time.monotonic() - start
    user1, sys1, wake1, rss1 = sample()
    print("periods=%d cpu_ms=%.1f user_ms=%.1f sys_ms=%.1f wall_ms=%d cycle_ms=%d wakeups=%d "
          "rss_start_kib=%d rss_end_kib=%d"
          % (periods, user1 - user0 + sys1 - sys0, user1 - user0, sys1 - sys0,
             (time.monotonic() - wall0) * 1000, cycle_s * 1000 / periods, wake1 - wake0, rss0, rss1))
    print("threads=main platform=none preempted=0")


if __name__ == "__main__":
    main()
