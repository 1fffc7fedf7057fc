"""What the DICOM tests' fixture scripts share: a scratch folder's names and
tool runs, new files with their meta information, netpbm images that DCMTK
writes, and the frames of encapsulated pixel data. The tests run their
scripts with this folder on the Python path."""
import io
import subprocess

import numpy as np
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian


class Scratch:
    """A script's folder: its DICOM files by name, the tools run in it, and
    the values a test reads back (NAME.raw, 32-bit little-endian)."""

    def __init__(self, folder):
        self.folder = folder

    def path(self, name):
        return self.folder + "/" + name + ".dcm"

    def run(self, *args):
        subprocess.run(list(args), check=True, cwd=self.folder, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def save(self, name, values):
        np.asarray(values, dtype="<i4").tofile(self.folder + "/" + name + ".raw")


def new_file(name, sop_class, instance, syntax=ExplicitVRLittleEndian):
    """An empty file dataset with a zero preamble, whose meta information and
    dataset both name the SOP class and instance."""
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = instance
    meta.TransferSyntaxUID = syntax
    ds = FileDataset(name, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = instance
    return ds


def netpbm(path):
    """The header fields of a binary PGM or PPM file (magic, width, height,
    maximum) and its sample bytes."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    return fields, data[pos + 1:]


def even(b):
    """Bytes padded to an even length, as an item's value must be."""
    return b + b"\0" * (len(b) % 2)


def frames(ds, n):
    """The n frames of a dataset's encapsulated pixel data, as bytes."""
    from pydicom.encaps import generate_pixel_data_frame

    return [bytes(f) for f in generate_pixel_data_frame(ds.PixelData, n)]


def decoded(coded):
    """The samples Pillow decodes from JPEG frames, all frames one after the
    other, as 32-bit little-endian values."""
    from PIL import Image

    return np.concatenate([np.asarray(Image.open(io.BytesIO(f))).astype("<i4").ravel() for f in coded])
