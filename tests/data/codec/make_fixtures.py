#!/usr/bin/python3
"""Writes the payload fixtures with Python's own zlib, base64 and numpy, as the integration server does.

Run with a Python 3 that has numpy: /usr/bin/python3 make_fixtures.py
"""
import base64
import io
import zlib

import numpy as np


def payload(data):
    return base64.b64encode(zlib.compress(data, 9))


def npy(array):
    buffer = io.BytesIO()
    np.save(buffer, array)
    return buffer.getvalue()


def write(name, data):
    with open(name, "wb") as f:
        f.write(data)


# The zlib that made these files: where ours is the same version, our level-9 streams must be identical.
write("zlib_version.txt", zlib.ZLIB_RUNTIME_VERSION.encode("ascii"))

text = "poni_version: 2\nDetector: Pilatus2M\nDistance: 0.25\n# r\u00e9sultats \U0001F600\n"
write("text.txt", text.encode("utf-8"))
write("text.b64", payload(text.encode("utf-8")))
# The same payload as base64 with line breaks every 76 characters and blanks: read leniently.
write("text_wrapped.b64", base64.encodebytes(zlib.compress(text.encode("utf-8"), 9)).replace(b"\n", b"\n  "))
# A zlib stream followed by bytes that are not part of it.
write("text_trailing.b64", base64.b64encode(zlib.compress(text.encode("utf-8"), 9) + b"trailing bytes"))

# Arrays whose element i is i - 1 (so -1 appears where the type allows it), in the layouts numpy writes.
count = 24
values = np.arange(count) - 1
arrays = {
    "int32_c": values.astype("<i4").reshape(4, 6),
    "float64_fortran": np.asfortranarray(values.astype("<f8").reshape(4, 6)),
    "float32_big_endian": values.astype(">f4").reshape(4, 6),
    "int16_3d": values.astype("<i2").reshape(2, 3, 4),
    "uint8_1d": (values + 1).astype("u1"),
    "int8_mask": (values % 2).astype("i1").reshape(4, 6),
}
for name, array in arrays.items():
    write("array_" + name + ".b64", payload(npy(array)))
write("array_int32_c.npy", npy(arrays["int32_c"]))
