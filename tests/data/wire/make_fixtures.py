#!/usr/bin/python3
"""Writes the wire fixtures: lines exactly as the integration server's Python json.dumps writes them.

Run with a Python 3 that has the standard library only: /usr/bin/python3 make_fixtures.py
"""
import json
import random
import struct
from collections import OrderedDict


def write(name, value):
    with open(name, "wb") as f:
        f.write(json.dumps(value).encode("ascii") + b"\r\n")


write("first_request.jsonl", OrderedDict([("state", 1), ("runLocally", True)]))

# A parameter set with every kind of value a job request carries, in a fixed member order.
params = OrderedDict([
    ("path", "/data/r\u00e9sultats/\U0001F600 run \"7\"\\"),
    ("run", 1),
    ("bkgCoef", 1.0),
    ("backgroundFiles", ["/a b/c.edf", "", "d.edf"]),
    ("calibration", 1000000.0),
    ("polarization", 0.99),
    ("small", 1e-05),
    ("negzero", -0.0),
    ("big", 2.5e16),
    ("e16", 1e16),
    ("positional", 123456789.123),
    ("threads", -2),
    ("normrange", [None, None]),
    ("azimuth", [0.0, 360.0]),
    ("nested", [[1, 2.5, [True, False]], {}, []]),
    ("tabs", "a\tb\nc\rd\bE\fF\x01\x1f\x7f\u0080\u07ff\uffff"),
    ("empty", ""),
    ("bigint", 18446744073709551615),
    ("minint", -9223372036854775808),
])
write("params.jsonl", OrderedDict([("waxs", params)]))

# Floats across the whole range: random bit patterns, decimal-looking values and the edges of the
# positional/exponent switch, so that the shortest-digit form is checked against Python's repr.
rng = random.Random(20240611)
floats = [0.0, -0.0, 1.0, 0.1, 0.5, 1e-4, 9.999e-5, 1e-5, 1e15, 9999999999999998.0, 1e16, 1.5e16, 5e-324,
          2.2250738585072014e-308, 1.7976931348623157e308, 0.3, 2 / 3, 100.0, 123456.789e-10]
while len(floats) < 1500:
    bits = rng.getrandbits(64)
    value = struct.unpack("<d", struct.pack("<Q", bits))[0]
    if value == value and abs(value) != float("inf"):
        floats.append(value)
for _ in range(500):
    floats.append(round(rng.uniform(-1000, 1000), rng.randint(0, 6)) * 10.0 ** rng.randint(-8, 20))
write("floats.jsonl", floats)

# Python writes these spellings for the values that JSON itself has no words for.
write("nonfinite_floats.jsonl", [float("nan"), float("inf"), float("-inf")])
