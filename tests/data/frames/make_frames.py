#!/usr/bin/python3
"""Writes the detector-frame fixtures with independent writers (fabio, numpy, Pillow, gzip).

Run with Debian's /usr/bin/python3 (python3-fabio, python3-numpy, python3-pil) from this folder.
Every fixture <name> gets <name>.npy beside it in expected/: the array the writer was given, which
framekit must read back with the same element type, shape and values.
"""
import gzip
import os

import fabio.cbfimage
import fabio.edfimage
import fabio.fit2dmaskimage
import fabio.tifimage
import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
os.chdir(HERE)
os.makedirs("expected", exist_ok=True)


def frame(dtype, rows=5, cols=7):
    """A small non-square frame whose values differ in every row and column (catches transposes)."""
    a = np.arange(rows * cols, dtype=np.float64).reshape(rows, cols)
    a = a * 37.0 - 100.0
    info = np.iinfo(dtype) if np.issubdtype(dtype, np.integer) else None
    if info is not None:
        a = np.clip(a, info.min, info.max)
    else:
        a = a + 0.25
    return a.astype(dtype)


def expect(name, array):
    np.save(os.path.join("expected", name + ".npy"), np.ascontiguousarray(array))


def check(name, array):
    back = fabio.open(name).data
    assert back.dtype == array.dtype and back.shape == array.shape and (back == array).all(), name
    expect(name, array)


# EDF written by fabio (little-endian, as fabio writes it).
for dtype in ["int8", "uint16", "int32", "float32", "float64"]:
    a = frame(dtype)
    name = "edf_%s_le.edf" % dtype
    fabio.edfimage.EdfImage(data=a, header={"Title": "fixture %s" % dtype}).write(name)
    check(name, a)

# fabio always writes its native order, so the big-endian files are written here by hand and checked
# by reading them back with fabio.
EDF_TYPES = {"int16": "SignedShort", "int32": "SignedInteger", "float32": "FloatValue", "uint32": "UnsignedLong"}


def write_edf(name, blocks):
    out = b""
    for header, data in blocks:
        text = "{\n" + "".join("%s = %s ;\n" % kv for kv in header) + "}\n"
        text = text[:-2] + " " * (-len(text) % 512) + "}\n"
        out += text.encode("ascii") + data
    with open(name, "wb") as f:
        f.write(out)


for dtype in ["int16", "int32", "float32", "uint32"]:
    a = frame(dtype)
    data = a.astype(np.dtype(dtype).newbyteorder(">")).tobytes()
    header = [("HeaderID", "EH:000001:000000:000000"), ("Image", "1"), ("ByteOrder", "HighByteFirst"),
              ("DataType", EDF_TYPES[dtype]), ("Dim_1", str(a.shape[1])), ("Dim_2", str(a.shape[0])),
              ("Size", str(len(data))), ("Comment", "big endian; a value = with an equals sign")]
    name = "edf_%s_be.edf" % dtype
    write_edf(name, [(header, data)])
    check(name, a)

# Several images: the first one is the frame.
first, second = frame("uint16"), frame("uint16", 3, 4)
multi = fabio.edfimage.EdfImage(data=first)
multi.append_frame(data=second)
multi.write("edf_multi.edf")
assert (fabio.open("edf_multi.edf").data == first).all()
expect("edf_multi.edf", first)

# A header block without an image.
write_edf("edf_noimage.edf", [([("HeaderID", "EH:000001:000000:000000"), ("Title", "no data")], b"")])

# The same EDF file gzip-compressed.
with open("edf_int32_le.edf", "rb") as f, gzip.GzipFile("edf_int32_le.edf.gz", "wb", mtime=0) as g:
    g.write(f.read())
expect("edf_int32_le.edf.gz", frame("int32"))

# CBF (byte offset) with steps that need 8, 16, 32 and 64-bit deltas and Pilatus' -1 gaps.
c = frame("int32", 6, 9)
c[1, :] = -1
c[2, 3] = 1_000_000
c[2, 4] = -2_000_000_000
c[2, 5] = 2_000_000_000
c[3, 0] = 30_000
c[4, 2] = -40_000
name = "cbf_int32.cbf"
fabio.cbfimage.CbfImage(data=c).write(name)
check(name, c)

# TIFF by fabio (one strip, uncompressed) and by Pillow (LZW and deflate, several strips).
for dtype in ["uint8", "uint16", "int32", "float32", "int16", "uint32"]:
    a = frame(dtype)
    name = "tif_%s.tif" % dtype
    fabio.tifimage.TifImage(data=a).write(name)
    check(name, a)

t = frame("uint16", 40, 33)
Image.fromarray(t).save("tif_uint16_lzw.tif", compression="tiff_lzw", tiffinfo={278: 7})
check("tif_uint16_lzw.tif", t)
t = frame("float32", 17, 23)
Image.fromarray(t).save("tif_float32_deflate.tif", compression="tiff_adobe_deflate")
check("tif_float32_deflate.tif", t)

# Fit2D mask: 37 columns need two 32-bit words per row.
m = ((np.arange(5 * 37).reshape(5, 37) % 3) == 0).astype(np.uint8)
m[0, 31:34] = 1
name = "fit2d.msk"
fabio.fit2dmaskimage.Fit2dMaskImage(data=m).write(name)
check(name, m)

# Array masks.
mask = (frame("int32") % 3 == 0).astype(np.int8)
np.save("mask_int8.npy", mask)
expect("mask_int8.npy", mask)
np.savez_compressed("mask_named.npz", other=np.zeros(3), mask=mask)
expect("mask_named.npz", mask)
np.savez("mask_single.npz", mask.astype(bool))
expect("mask_single.npz", mask.astype(bool))
np.savez("mask_ambiguous.npz", first=mask, second=mask)
np.save("vector.npy", np.arange(5, dtype=np.int32))

# Hostile files: headers that declare far more than the file holds. Reading them must fail without
# allocating what they declare.
os.makedirs("hostile", exist_ok=True)


def patch_tiff_size(src, dst, width, length):
    """Copies a little-endian TIFF, changing ImageWidth and ImageLength in its first IFD."""
    data = bytearray(open(src, "rb").read())
    assert data[:4] == b"II*\0"
    ifd = int.from_bytes(data[4:8], "little")
    for i in range(int.from_bytes(data[ifd:ifd + 2], "little")):
        entry = ifd + 2 + 12 * i
        tag, kind = int.from_bytes(data[entry:entry + 2], "little"), int.from_bytes(data[entry + 2:entry + 4], "little")
        if tag in (256, 257):
            value = width if tag == 256 else length
            size = 2 if kind == 3 else 4
            data[entry + 8:entry + 8 + size] = value.to_bytes(size, "little")
    open(dst, "wb").write(bytes(data))


patch_tiff_size("tif_uint16.tif", "hostile/huge_plain.tif", 30000, 30000)
patch_tiff_size("tif_float32_deflate.tif", "hostile/huge_deflate.tif", 30000, 30000)

write_edf("hostile/huge_dims.edf", [([("DataType", "SignedInteger"), ("Dim_1", "20000"), ("Dim_2", "20000")],
                                     b"\0" * 64)])
write_edf("hostile/too_large.edf", [([("DataType", "DoubleValue"), ("Dim_1", "100000"), ("Dim_2", "100000")],
                                     b"\0" * 64)])
with gzip.GzipFile("hostile/huge_dims.edf.gz", "wb", mtime=0) as g:
    g.write(open("hostile/huge_dims.edf", "rb").read() + b"\0" * (4 << 20))

cbf = open("cbf_int32.cbf", "rb").read()
cbf = cbf.replace(b"X-Binary-Number-of-Elements: 54", b"X-Binary-Number-of-Elements: 400000000")
cbf = cbf.replace(b"X-Binary-Size-Fastest-Dimension: 9", b"X-Binary-Size-Fastest-Dimension: 20000")
cbf = cbf.replace(b"X-Binary-Size-Second-Dimension: 6", b"X-Binary-Size-Second-Dimension: 20000")
open("hostile/huge.cbf", "wb").write(cbf)

msk = bytearray(open("fit2d.msk", "rb").read())
msk[16:24] = (100000).to_bytes(4, "little") + (100000).to_bytes(4, "little")
open("hostile/huge.msk", "wb").write(bytes(msk))

npy = open("mask_int8.npy", "rb").read().replace(b"(5, 7)", b"(99999, 99)")
open("hostile/huge.npy", "wb").write(npy)


def patch_zip_sizes(src, dst, size):
    """Copies a zip, claiming `size` uncompressed bytes for every member in both of its headers."""
    data = bytearray(open(src, "rb").read())
    for sig, offset in ((b"PK\3\4", 22), (b"PK\1\2", 24)):
        pos = data.find(sig)
        while pos >= 0:
            data[pos + offset:pos + offset + 4] = size.to_bytes(4, "little")
            pos = data.find(sig, pos + 4)
    open(dst, "wb").write(bytes(data))


np.savez("hostile/plain.npz", mask=mask)
patch_zip_sizes("hostile/plain.npz", "hostile/lying_stored.npz", 0x70000000)
np.savez_compressed("hostile/deflated.npz", mask=mask)
patch_zip_sizes("hostile/deflated.npz", "hostile/lying_deflated.npz", 0x70000000)
os.remove("hostile/plain.npz")
os.remove("hostile/deflated.npz")

# A small HDF5 stack for the reader boundary test: two bitshuffle+LZ4 frames and a pixel mask.
import h5py  # noqa: E402
import hdf5plugin  # noqa: E402

stack = (np.arange(2 * 16 * 24).reshape(2, 16, 24) * 37 % 1000).astype(np.uint32)
with h5py.File("stack_bslz4.h5", "w") as f:
    f.create_dataset("entry/data/data", data=stack, chunks=(1, 16, 24), **hdf5plugin.Bitshuffle(nelems=0, cname="lz4"))
    f.create_dataset("entry/instrument/detector/detectorSpecific/pixel_mask", data=np.eye(16, 24, dtype=np.uint32))
