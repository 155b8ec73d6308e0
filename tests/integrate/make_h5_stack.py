"""A detector series for ombrix-integrate: three frames made from g1_rings.edf, in a master file and two
bitshuffle+LZ4 data files (in OUT_FOLDER/stack), with a pixel mask and one saturated pixel; and each frame as an
EDF file with the mask that leaves out the same pixels, for the single-frame path.

Usage: make_h5_stack.py DATA_FOLDER OUT_FOLDER
"""
import os
import sys

import fabio
import h5py
import hdf5plugin
import numpy as np

data, out = sys.argv[1], sys.argv[2]
stack = os.path.join(out, "stack")
os.makedirs(stack, exist_ok=True)
base = fabio.open(os.path.join(data, "g1_rings.edf")).data.astype(np.uint32)
frames = np.stack([base * (k + 1) for k in range(3)])
frames[1, 40, 50] = 0xFFFFFFFF
pixel_mask = np.zeros(base.shape, np.uint32)
pixel_mask[:, 30] = 1
pixel_mask[70:75, 10:20] = 8
bslz4 = hdf5plugin.Bitshuffle(nelems=0, cname="lz4")
for name, part in (("g1_data_000001.h5", frames[:2]), ("g1_data_000002.h5", frames[2:])):
    with h5py.File(os.path.join(stack, name), "w") as f:
        f.create_dataset("entry/data/data", data=part, chunks=(1,) + base.shape, **bslz4)
with h5py.File(os.path.join(stack, "g1_master.h5"), "w") as f:
    f["entry/data/data_000001"] = h5py.ExternalLink("g1_data_000001.h5", "/entry/data/data")
    f["entry/data/data_000002"] = h5py.ExternalLink("g1_data_000002.h5", "/entry/data/data")
    f.create_dataset("entry/instrument/detector/detectorSpecific/pixel_mask", data=pixel_mask)
    f["entry/instrument/detector/rank1"] = np.arange(5)
for k in range(3):
    mask = (pixel_mask != 0) | (frames[k] == 0xFFFFFFFF)
    fabio.edfimage.EdfImage(data=frames[k].astype(np.float64) * ~mask).write(os.path.join(out, "g1_%d.edf" % k))
    np.save(os.path.join(out, "g1_mask_%d.npy" % k), mask.astype(np.uint8))
