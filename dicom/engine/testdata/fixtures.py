#!/usr/bin/python3
"""Fixtures of the engine's host tests, made with pydicom and DCMTK.

make OUT key=value ...   writes a DICOM file (see make() for the keys)
pixels FILE OUT          writes the pixel values pydicom decodes from FILE as
                         raw little-endian samples, all frames; prints
                         "rows cols frames samples itemsize"
jpeg OUT MODE ROWS COLS FRAMES
                         writes a JPEG baseline file whose frames Pillow
                         coded (MODE L or RGB, one fragment per frame)
batch LIST               runs the commands of LIST, one per line (arguments
                         split with shlex), in one process
shown FILE OUT           writes the colours pydicom shows for FILE (palette
                         colour through its tables, grey as three equal
                         levels) as 8-bit R, G, B triplets, all frames;
                         prints "rows cols frames"
kept SOURCE FILE         prints "differs KEYWORD" for each attribute of
                         SOURCE outside the meta information and the image
                         pixel description that FILE lacks or holds with
                         another value, then "compared N"
lut KIND I               prints the red, green and blue palette entries of
                         the fixtures' palette KIND (8 or 16) at index I
"""
import os
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.dataset import FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian, generate_uid

# The helpers the tests' fixture scripts share, beside this tree's tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from dicomfixtures import new_file  # noqa: E402


def lut_entries(kind, n):
    i = np.arange(n, dtype=np.uint32)
    r8 = (i * 37 + 11) % 256
    g8 = 255 - (i % 256)
    b8 = (i * 5) % 256
    if kind == 8:
        return r8, g8, b8
    return (r8 << 8) | (i & 0xFF), (g8 << 8) | 0x80, (b8 << 8) | 0x01


def make(out, args):
    rows = int(args.get("rows", 7))
    cols = int(args.get("cols", 5))
    frames = int(args.get("frames", 1))
    pi = args.get("pi", "MONOCHROME2")
    ba = int(args.get("ba", 8))
    bs = int(args.get("bs", ba))
    hb = int(args.get("hb", bs - 1))
    pr = int(args.get("pr", 0))
    spp = int(args.get("spp", 3 if pi in ("RGB", "YBR_FULL", "HSV") else 1))
    planar = int(args.get("planar", 0))
    syntax = args.get("syntax", "explicit")
    seed = int(args.get("seed", 1))
    lut = args.get("lut", "")
    omit = args.get("omit", "").split(",") if args.get("omit") else []
    lo, hi = args.get("range", ",").split(",") if args.get("range") else ("", "")

    rng = np.random.default_rng(seed)
    if pr:
        vmin, vmax = -(1 << (bs - 1)), (1 << (bs - 1)) - 1
    else:
        vmin, vmax = 0, (1 << bs) - 1
    if lo:
        vmin, vmax = int(lo), int(hi)
    shape = (frames, rows, cols, spp)
    values = rng.integers(vmin, vmax + 1, size=shape, dtype=np.int64)
    if ba == 8:
        raw = (values & 0xFF).astype(np.uint8)
    else:
        raw = (values & 0xFFFF).astype(np.uint16)
    if spp > 1 and planar == 1:
        raw = raw.transpose(0, 3, 1, 2)

    ds = new_file(out, "1.2.840.10008.5.1.4.1.1.7", generate_uid(),
                  ImplicitVRLittleEndian if syntax == "implicit" else ExplicitVRLittleEndian)
    ds.PatientName = "Test^Host"
    ds.PatientID = "H1"
    ds.Modality = "OT"
    ds.SamplesPerPixel = spp
    ds.PhotometricInterpretation = pi
    ds.Rows = rows
    ds.Columns = cols
    if frames > 1 or "frames1" in args:
        ds.NumberOfFrames = frames
    ds.BitsAllocated = ba
    ds.BitsStored = bs
    ds.HighBit = hb
    ds.PixelRepresentation = pr
    if spp > 1:
        ds.PlanarConfiguration = planar
    if lut:
        kind = 16 if lut.startswith("16") else 8
        n = int(args.get("lutlen", 256))
        r, g, b = lut_entries(kind, n)
        desc = [n if n < 65536 else 0, 0, kind]
        for name, data in (("Red", r), ("Green", g), ("Blue", b)):
            setattr(ds, name + "PaletteColorLookupTableDescriptor", desc)
            if lut == "segmented":
                elem = pydicom.DataElement(0x00281221 + ("Red", "Green", "Blue").index(name), "OW",
                                           np.array([0, n, 0, 1, n, 255], dtype=np.uint16).tobytes())
                ds.add(elem)
            else:
                if args.get("shortlut") and name == "Blue":
                    data = data[:-1]
                setattr(ds, name + "PaletteColorLookupTableData", data.astype(np.uint16).tobytes())
        ds["RedPaletteColorLookupTableDescriptor"].VR = "US"
    ds.PixelData = raw.tobytes()
    ds["PixelData"].VR = "OB" if ba == 8 else "OW"
    if args.get("lossy"):
        ds.LossyImageCompression = args["lossy"]
    if args.get("location"):
        ds.add(pydicom.DataElement(0x00280200, "US", int(args["location"], 16)))
    if args.get("pixeltag"):
        ds.add(pydicom.DataElement(int(args["pixeltag"], 16), "OB" if ba == 8 else "OW", raw.tobytes()))
        del ds.PixelData
    for key in omit:
        if key in ds:
            delattr(ds, key)
    ds.is_little_endian = True
    ds.is_implicit_VR = syntax == "implicit"
    ds.save_as(out, write_like_original=False)
    if syntax == "big":
        subprocess.run(["dcmconv", "+tb", out, out + ".tmp"], check=True)
        subprocess.run(["mv", out + ".tmp", out], check=True)
    elif syntax == "bare":
        subprocess.run(["dcmconv", "-F", "+ti", out, out + ".tmp"], check=True)
        subprocess.run(["mv", out + ".tmp", out], check=True)


def jpeg(out, mode, rows, cols, frames):
    import io

    from PIL import Image
    from pydicom.encaps import encapsulate
    from pydicom.uid import JPEGBaseline8Bit

    rng = np.random.default_rng(7)
    spp = 3 if mode == "RGB" else 1
    coded = []
    for f in range(frames):
        y, x = np.mgrid[0:rows, 0:cols]
        base = (x * 255 // max(cols - 1, 1) + f * 30) % 256
        if spp == 3:
            arr = np.stack([base, (y * 255 // max(rows - 1, 1)), 255 - base], axis=-1).astype(np.uint8)
        else:
            arr = ((base + rng.integers(0, 8, size=base.shape)) % 256).astype(np.uint8)
        buf = io.BytesIO()
        Image.fromarray(arr, mode).save(buf, format="JPEG", quality=90)
        coded.append(buf.getvalue())
    ds = new_file(out, "1.2.840.10008.5.1.4.1.1.7", generate_uid(), JPEGBaseline8Bit)
    ds.Modality = "OT"
    ds.SamplesPerPixel = spp
    ds.PhotometricInterpretation = "YBR_FULL_422" if spp == 3 else "MONOCHROME2"
    if spp == 3:
        ds.PlanarConfiguration = 0
    ds.Rows, ds.Columns = rows, cols
    ds.NumberOfFrames = frames
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    ds.PixelData = encapsulate(coded)
    ds["PixelData"].is_undefined_length = True
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(out, write_like_original=False)


def pixels(path, out):
    ds = pydicom.dcmread(path, force=True)
    if not hasattr(ds, "file_meta") or "TransferSyntaxUID" not in ds.file_meta:
        ds.file_meta = FileMetaDataset()
        ds.file_meta.TransferSyntaxUID = ImplicitVRLittleEndian
    arr = ds.pixel_array
    if "YBR" in ds.PhotometricInterpretation:
        from pydicom.pixel_data_handlers.util import convert_color_space
        arr = convert_color_space(arr, "YBR_FULL", "RGB")
    frames = int(getattr(ds, "NumberOfFrames", 1) or 1)
    spp = int(ds.SamplesPerPixel)
    arr = arr.reshape(frames, ds.Rows, ds.Columns, spp)
    item = arr.dtype.itemsize
    arr.astype("<u%d" % item if arr.dtype.kind == "u" else "<i%d" % item).tofile(out)
    print(ds.Rows, ds.Columns, frames, spp, item)


def shown(path, out):
    ds = pydicom.dcmread(path, force=True)
    arr = ds.pixel_array
    frames = int(getattr(ds, "NumberOfFrames", 1) or 1)
    pi = ds.PhotometricInterpretation
    if pi == "PALETTE COLOR":
        from pydicom.pixel_data_handlers.util import apply_color_lut
        rgb = apply_color_lut(arr, ds)
        bits = ds.RedPaletteColorLookupTableDescriptor[2]
        rgb = (rgb >> 8) if bits == 16 else rgb
    elif pi.startswith("MONOCHROME"):
        grey = arr if pi == "MONOCHROME2" else 255 - arr
        rgb = np.stack([grey, grey, grey], axis=-1)
    else:
        rgb = arr
        if "YBR" in pi:
            from pydicom.pixel_data_handlers.util import convert_color_space
            rgb = convert_color_space(arr, "YBR_FULL", "RGB")
    rgb = np.asarray(rgb).reshape(frames, ds.Rows, ds.Columns, 3).astype(np.uint8)
    rgb.tofile(out)
    print(ds.Rows, ds.Columns, frames)


PIXEL_DESCRIPTION = {0x00280002, 0x00280004, 0x00280006, 0x00280008, 0x00280010, 0x00280011, 0x00280100,
                     0x00280101, 0x00280102, 0x00280103, 0x7FE00010}


def kept(source, path):
    a = pydicom.dcmread(source)
    b = pydicom.dcmread(path)
    n = 0
    for el in a:
        if el.tag in PIXEL_DESCRIPTION:
            continue
        n += 1
        if el.tag not in b or b[el.tag].value != el.value:
            print("differs", el.keyword or str(el.tag))
    print("compared", n)


def run(argv):
    cmd = argv[0]
    if cmd == "make":
        make(argv[1], dict(a.split("=", 1) for a in argv[2:]))
    elif cmd == "pixels":
        pixels(argv[1], argv[2])
    elif cmd == "kept":
        kept(argv[1], argv[2])
    elif cmd == "shown":
        shown(argv[1], argv[2])
    elif cmd == "jpeg":
        jpeg(argv[1], argv[2], int(argv[3]), int(argv[4]), int(argv[5]))
    elif cmd == "batch":
        import shlex
        with open(argv[1]) as f:
            for line in f:
                if line.strip():
                    run(shlex.split(line))
    elif cmd == "lut":
        r, g, b = lut_entries(int(argv[1]), 65536)
        i = int(argv[2])
        print(r[i], g[i], b[i])


if __name__ == "__main__":
    run(sys.argv[1:])
