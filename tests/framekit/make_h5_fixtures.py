"""HDF5 frame stacks in the layouts detectors and NeXus writers use, written by h5py and hdf5plugin.

Usage: make_h5_fixtures.py FOLDER. Besides the HDF5 files it writes what h5py reads back: NAME.npy holds
the frames of the stack NAME (frames, rows, columns), and chunk_*.bin the raw chunks of one frame.
"""
import os
import shutil
import sys

import h5py
import hdf5plugin
import numpy as np

out = sys.argv[1]
rng = np.random.default_rng(7)
# 8777 pixels: four full bitshuffle blocks of uint32, a cut block and one element past the last group of 8.
ROWS, COLS = 67, 131


def path(name):
    return os.path.join(out, name)


def frames(n, dtype, high=1000):
    if np.dtype(dtype).kind == "f":
        return (rng.random((n, ROWS, COLS)) * high).astype(dtype)
    return rng.integers(0, high, (n, ROWS, COLS)).astype(dtype)


def data_file(name, stack, compression):
    with h5py.File(path(name), "w") as f:
        f.create_dataset("entry/data/data", data=stack, chunks=(1,) + stack.shape[1:], **compression)


def master(name, data_names, mask=None):
    with h5py.File(path(name), "w") as f:
        entry = f.create_group("entry")
        entry.attrs["NX_class"] = "NXentry"
        data = entry.create_group("data")
        data.attrs["NX_class"] = "NXdata"
        for k, data_name in enumerate(data_names):
            data[f"data_{k + 1:06d}"] = h5py.ExternalLink(data_name, "/entry/data/data")
        det = entry.create_group("instrument/detector")
        det["detector_distance"] = 0.25
        det["detector_distance"].attrs["units"] = "m"
        det["beam_center_x"] = 61.5
        det["beam_center_y"] = 30.25
        det["x_pixel_size"] = 7.5e-5
        det["x_pixel_size"].attrs["units"] = "m"
        det["y_pixel_size"] = 75.0
        det["y_pixel_size"].attrs["units"] = "um"
        det["count_time"] = 0.5
        det["count_time"].attrs["units"] = "s"
        beam = entry.create_group("instrument/beam")
        beam["incident_wavelength"] = 1.0332
        beam["incident_wavelength"].attrs["units"] = "angstrom"
        if mask is not None:
            det.create_dataset("detectorSpecific/pixel_mask", data=mask)


bslz4 = hdf5plugin.Bitshuffle(nelems=0, cname="lz4")

# A detector series: master plus two data files of bitshuffle+LZ4 uint32 frames; one saturated pixel.
series = frames(5, np.uint32)
series[1, 3, 4] = 0xFFFFFFFF
data_file("series_data_000001.h5", series[:3], bslz4)
data_file("series_data_000002.h5", series[3:], bslz4)
mask = np.zeros((ROWS, COLS), np.uint32)
mask[10, :] = 1
mask[:, 20] = 4
master("series_master.h5", ["series_data_000001.h5", "series_data_000002.h5"], mask)
np.save(path("series_master.npy"), series)
np.save(path("series_mask.npy"), (mask != 0).astype(np.uint8))

# The same series whose second data file has not appeared yet, and one whose first is missing.
master("waiting_master.h5", ["series_data_000001.h5", "absent_data_000002.h5"])
master("orphan_master.h5", ["absent_data_000001.h5"])
# A second data file of another frame shape.
with h5py.File(path("narrow_data.h5"), "w") as f:
    f.create_dataset("entry/data/data", data=np.zeros((2, ROWS, COLS - 1), np.uint32), chunks=(1, ROWS, COLS - 1),
                     **bslz4)
master("mixed_master.h5", ["series_data_000001.h5", "narrow_data.h5"])

# A NeXus file whose default NXdata holds LZ4-compressed int16 frames.
nexus = frames(2, np.int16)
with h5py.File(path("scan.nxs"), "w") as f:
    f.attrs["default"] = "entry"
    entry = f.create_group("entry")
    entry.attrs["NX_class"] = "NXentry"
    entry.attrs["default"] = "plot"
    plot = entry.create_group("plot")
    plot.attrs["NX_class"] = "NXdata"
    plot.attrs["signal"] = "counts"
    plot.create_dataset("counts", data=nexus, chunks=(1, ROWS, COLS), **hdf5plugin.LZ4())
np.save(path("scan.npy"), nexus)

# Plain datasets named by their path: each element type and storage.
plain = {
    "u8": (frames(2, np.uint8, 250), {}),
    "i32_deflate": (frames(2, np.int32), {"compression": "gzip", "chunks": (1, ROWS, COLS)}),
    "f32_shuffle": (frames(2, np.float32), {"compression": "gzip", "shuffle": True, "chunks": (1, ROWS, COLS)}),
    "f64": (frames(2, np.float64), {}),
    "u16_big_endian": (frames(2, ">u2", 60000), dict(chunks=(1, ROWS, COLS), **bslz4)),
    "u8_bitshuffle": (frames(2, np.uint8, 250), dict(chunks=(1, ROWS, COLS), **bslz4)),
    "i64_bitshuffle": (frames(2, np.int64, 1 << 40), dict(chunks=(1, ROWS, COLS), **bslz4)),
    "u32_lz4_halves": (frames(2, np.uint32), dict(chunks=(1, ROWS // 2, COLS), **hdf5plugin.LZ4())),
}
with h5py.File(path("plain.h5"), "w") as f:
    for name, (stack, storage) in plain.items():
        f.create_dataset("stacks/" + name, data=stack, **storage)
        np.save(path("plain_" + name + ".npy"), stack.astype(stack.dtype.newbyteorder("=")))
    f["single"] = plain["f64"][0][0:ROWS, 0:COLS]
    f["rank1"] = np.arange(10, dtype=np.uint32)
    f.create_dataset("zstd", data=frames(1, np.uint32), chunks=(1, ROWS, COLS), compression=32015, allow_unknown_filter=True)
    f["text"] = "not frames"

# Raw chunks of the series' second frame, for the decoder alone.
with h5py.File(path("series_data_000001.h5"), "r") as f:
    _, chunk = f["entry/data/data"].id.read_direct_chunk((1, 0, 0))
with open(path("chunk_bslz4.bin"), "wb") as c:
    c.write(chunk)
with h5py.File(path("scan.nxs"), "r") as f:
    _, chunk = f["entry/plot/counts"].id.read_direct_chunk((1, 0, 0))
with open(path("chunk_lz4.bin"), "wb") as c:
    c.write(chunk)

# A data file cut in the middle, behind a master.
shutil.copy(path("series_data_000001.h5"), path("cut_data_000001.h5"))
size = os.path.getsize(path("cut_data_000001.h5"))
with open(path("cut_data_000001.h5"), "r+b") as c:
    c.truncate(size // 2)
master("cut_master.h5", ["cut_data_000001.h5"])
with open(path("not_hdf5.h5"), "wb") as c:
    c.write(b"plain text, no HDF5 signature\n" * 20)
