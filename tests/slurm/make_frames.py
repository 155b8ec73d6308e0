#!/usr/bin/python3
"""Writes COUNT small EDF frames (int32 rings that change from frame to frame) and a PONI file for them.

usage: make_frames.py DIR COUNT
Standard library only, so the cluster test needs nothing beyond Python itself.
"""
import math
import os
import struct
import sys

ROWS, COLS = 48, 40


def frame(index):
    values = []
    for i in range(ROWS):
        for j in range(COLS):
            r = math.hypot(i - 20.5, j - 17.5)
            ring = 400 * math.exp(-((r - 8 - index % 7) ** 2) / 4)
            values.append(int(50 + ring + (i * 31 + j * 17 + index * 13) % 23))
    return struct.pack("<%di" % len(values), *values)


def edf(data):
    header = ("{\nHEADER_ID = EH:000001:000000:000000 ;\nImage = 1 ;\nByteOrder = LowByteFirst ;\n"
              "DataType = SignedInteger ;\nDim_1 = %d ;\nDim_2 = %d ;\nSize = %d ;\n" % (COLS, ROWS, len(data)))
    header += " " * (512 - 2 - len(header) % 512) + "}\n"
    return header.encode() + data


def main():
    folder, count = sys.argv[1], int(sys.argv[2])
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "frames.poni"), "w") as f:
        f.write('poni_version: 2\nDetector: Detector\n'
                'Detector_config: {"pixel1": 0.0001, "pixel2": 0.0001, "max_shape": [%d, %d]}\n'
                'Distance: 0.05\nPoni1: 0.00205\nPoni2: 0.00175\nRot1: 0\nRot2: 0\nRot3: 0\nWavelength: 1e-10\n'
                % (ROWS, COLS))
    for k in range(count):
        with open(os.path.join(folder, "frame_%d.edf" % k), "wb") as f:
            f.write(edf(frame(k)))


main()
