// Datasets that independent tools make for the IOD tests: pydicom writes CT,
// RT dose, RT plan, RT structure set, secondary capture and VL microscopy files, DCMTK's
// dump2dcm an MR file and dcmmkdir a DICOMDIR over the CT and MR files; dcmconv
// rewrites a file in another transfer syntax or length encoding.
#ifndef DICOM_IOD_TEST_DATASETS_H
#define DICOM_IOD_TEST_DATASETS_H

#include <iostream>
#include <string>

#include "dicom/iod/test_lists.h"
#include "tests/support/tools.h"

namespace iodtest {

// Holds a pydicom script and a DCMTK text dump as strings and turns them into DICOM files by
// running outside tools. makeToolDatasets writes both sources into dir, runs the script, converts
// the dump, then copies the CT and MR results into a set directory to be indexed, so the last step
// depends on files from the earlier ones. convert rewrites a finished file with the options of an
// Encoding. Both functions report failure through their bool result and send the failing tool's
// output to std::cerr.
const char kMake[] = R"PY(
import sys
import numpy as np
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian

def base(path, sop_class, modality, number, implicit=False):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.2.1143.7.%d" % number
    meta.TransferSyntaxUID = ImplicitVRLittleEndian if implicit else ExplicitVRLittleEndian
    ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SpecificCharacterSet = "ISO_IR 100"
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyDate = "20240102"
    ds.StudyTime = "101500"
    ds.AccessionNumber = "A7"
    ds.Modality = modality
    ds.Manufacturer = "Kit Test"
    ds.ReferringPhysicianName = "Ref^Doc"
    ds.PatientName = "Doe^Jane"
    ds.PatientID = "P-17"
    ds.PatientBirthDate = "19700101"
    ds.PatientSex = "F"
    ds.StudyInstanceUID = "1.2.826.0.1.3680043.2.1143.1"
    ds.SeriesInstanceUID = "1.2.826.0.1.3680043.2.1143.2.%d" % number
    ds.StudyID = "S1"
    ds.SeriesNumber = number
    ds.InstanceNumber = 1
    ds.is_little_endian = True
    ds.is_implicit_VR = implicit
    return ds

def image(ds, rows, cols, frames=1, samples=1):
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = "MONOCHROME2" if samples == 1 else "RGB"
    if samples == 3:
        ds.PlanarConfiguration = 0
    ds.Rows = rows
    ds.Columns = cols
    bits = 8 if samples == 3 else 16
    ds.BitsAllocated = bits
    ds.BitsStored = bits if samples == 3 else 12
    ds.HighBit = ds.BitsStored - 1
    ds.PixelRepresentation = 0
    dtype = np.uint8 if bits == 8 else np.uint16
    ds.PixelData = np.arange(rows * cols * frames * samples, dtype=dtype).tobytes()

def code(value, meaning):
    item = Dataset()
    item.CodeValue = value
    item.CodingSchemeDesignator = "DCM"
    item.CodeMeaning = meaning
    return item

out = sys.argv[1]

ds = base(out + "/ct.dcm", "1.2.840.10008.5.1.4.1.1.2", "CT", 1)
ds.ImageType = ["ORIGINAL", "PRIMARY", "AXIAL"]
ds.FrameOfReferenceUID = "1.2.826.0.1.3680043.2.1143.3"
ds.PositionReferenceIndicator = ""
ds.ImagePositionPatient = [0, 0, 0]
ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
ds.PixelSpacing = [0.5, 0.5]
ds.SliceThickness = 1
ds.KVP = 120
ds.ContrastBolusAgent = "IODINE"
ds.RescaleIntercept = -1024
ds.RescaleSlope = 1
ds.WindowCenter = 40
ds.WindowWidth = 400
image(ds, 4, 4)
ds.save_as(ds.filename, write_like_original=False)

ds = base(out + "/dose.dcm", "1.2.840.10008.5.1.4.1.1.481.2", "RTDOSE", 2, implicit=True)
ds.FrameOfReferenceUID = "1.2.826.0.1.3680043.2.1143.3"
ds.PositionReferenceIndicator = ""
ds.ImagePositionPatient = [0, 0, 0]
ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
ds.PixelSpacing = [2, 2]
ds.NumberOfFrames = 3
ds.FrameIncrementPointer = 0x3004000C
ds.GridFrameOffsetVector = [0, 2, 4]
ds.DoseUnits = "GY"
ds.DoseType = "PHYSICAL"
ds.DoseSummationType = "PLAN"
ds.DoseGridScaling = 0.001
ref = Dataset()
ref.ReferencedSOPClassUID = "1.2.840.10008.5.1.4.1.1.481.5"
ref.ReferencedSOPInstanceUID = "1.2.826.0.1.3680043.2.1143.7.3"
ds.ReferencedRTPlanSequence = Sequence([ref])
image(ds, 2, 3, frames=3)
ds.save_as(ds.filename, write_like_original=False)

ds = base(out + "/plan.dcm", "1.2.840.10008.5.1.4.1.1.481.5", "RTPLAN", 3)
ds.RTPlanLabel = "PLAN1"
ds.RTPlanDate = "20240102"
ds.RTPlanTime = "101500"
ds.RTPlanGeometry = "PATIENT"
ss = Dataset()
ss.ReferencedSOPClassUID = "1.2.840.10008.5.1.4.1.1.481.3"
ss.ReferencedSOPInstanceUID = "1.2.826.0.1.3680043.2.1143.7.4"
ds.ReferencedStructureSetSequence = Sequence([ss])
dose_ref = Dataset()
dose_ref.DoseReferenceNumber = 1
dose_ref.DoseReferenceStructureType = "SITE"
dose_ref.DoseReferenceType = "TARGET"
ds.DoseReferenceSequence = Sequence([dose_ref])
group = Dataset()
group.FractionGroupNumber = 1
group.NumberOfFractionsPlanned = 30
group.NumberOfBeams = 1
group.NumberOfBrachyApplicationSetups = 0
ds.FractionGroupSequence = Sequence([group])
cp = Dataset()
cp.ControlPointIndex = 0
cp.GantryAngle = 90
cp.CumulativeMetersetWeight = 0
beam = Dataset()
beam.BeamNumber = 1
beam.BeamType = "STATIC"
beam.RadiationType = "PHOTON"
beam.TreatmentDeliveryType = "TREATMENT"
beam.NumberOfWedges = 0
beam.NumberOfCompensators = 0
beam.NumberOfBoli = 0
beam.NumberOfBlocks = 0
beam.NumberOfControlPoints = 1
beam.ControlPointSequence = Sequence([cp])
ds.BeamSequence = Sequence([beam])
setup = Dataset()
setup.PatientSetupNumber = 1
setup.PatientPosition = "HFS"
ds.PatientSetupSequence = Sequence([setup])
ds.ApprovalStatus = "UNAPPROVED"
ds.save_as(ds.filename, write_like_original=False)

ds = base(out + "/struct.dcm", "1.2.840.10008.5.1.4.1.1.481.3", "RTSTRUCT", 4)
ds.StructureSetLabel = "SS1"
ds.StructureSetDate = "20240102"
ds.StructureSetTime = "101500"
frame = Dataset()
frame.FrameOfReferenceUID = "1.2.826.0.1.3680043.2.1143.3"
ds.ReferencedFrameOfReferenceSequence = Sequence([frame])
roi = Dataset()
roi.ROINumber = 1
roi.ReferencedFrameOfReferenceUID = frame.FrameOfReferenceUID
roi.ROIName = "BODY"
roi.ROIGenerationAlgorithm = "MANUAL"
ds.StructureSetROISequence = Sequence([roi])
contour = Dataset()
contour.ContourGeometricType = "CLOSED_PLANAR"
contour.NumberOfContourPoints = 3
contour.ContourData = [0, 0, 0, 10, 0, 0, 0, 10, 0]
rc = Dataset()
rc.ReferencedROINumber = 1
rc.ContourSequence = Sequence([contour])
ds.ROIContourSequence = Sequence([rc])
obs = Dataset()
obs.ObservationNumber = 1
obs.ReferencedROINumber = 1
obs.RTROIInterpretedType = "EXTERNAL"
obs.ROIInterpreter = ""
ds.RTROIObservationsSequence = Sequence([obs])
ds.save_as(ds.filename, write_like_original=False)

# Empty sequences: a Type 1 one (the beams) and a Type 3 one.
ds = base(out + "/empty.dcm", "1.2.840.10008.5.1.4.1.1.481.5", "RTPLAN", 8)
ds.BeamSequence = Sequence([])
ds.ReferencedPatientSequence = Sequence([])
ds.save_as(ds.filename, write_like_original=False)

ds = base(out + "/sc.dcm", "1.2.840.10008.5.1.4.1.1.7", "OT", 5)
ds.ConversionType = "WSD"
ds.PatientOrientation = ["L", "P"]
image(ds, 2, 2, samples=3)
ds.add_new(0x60020010, "US", 2)
ds.add_new(0x60020011, "US", 2)
ds.add_new(0x60020040, "CS", "G")
ds.add_new(0x60020050, "SS", [1, 1])
ds.add_new(0x60020100, "US", 1)
ds.add_new(0x60020102, "US", 0)
ds.save_as(ds.filename, write_like_original=False)

# A slide image of the earlier edition: slide, magnification and illumination.
def slide(path, number, implicit=False, group=True):
  ds = base(path, "1.2.840.10008.5.1.4.1.1.77.1", "SM", number, implicit)
  ds.ImageType = ["ORIGINAL", "PRIMARY", "SM"]
  ds.ContentDate = "20240102"
  ds.ContentTime = "101500"
  image(ds, 2, 2, samples=3)
  ds.PixelSpacingSequence = Sequence([])
  ds.SlideIdentifier = "SL-4"
  ds.add_new(0x0040070A, "LO", "Kidney 4")
  point = Dataset()
  point.XOffsetInSlideCoordinateSystem = "1.5"
  point.YOffsetInSlideCoordinateSystem = "2.5"
  point.ZOffsetInSlideCoordinateSystem = "0"
  point.add_new(0x0040075A, "DS", "90")
  ds.ImageCenterPointCoordinatesSequence = Sequence([point])
  ds.add_new(0x0040076A, "DS", "1.0")
  ds.add_new(0x0040077A, "DS", "0.17")
  for tag, vr, value in [(0x0040078A, "DS", "40"), (0x0040079A, "DS", "0.75"), (0x004007A4, "DS", "10"),
                         (0x004007A8, "DS", "0.25"), (0x004007AA, "DS", "1"), (0x004007BA, "DS", "0.9"),
                         (0x004007C4, "DS", "0.3"), (0x004007CA, "CS", "DRY"), (0x004007DA, "CS", "OIL"),
                         (0x004007E4, "CS", "WATER"), (0x004007E8, "CS", "DRY")]:
      ds.add_new(tag, vr, value)
  light = code("111601", "Halogen lamp")
  light.add_new(0x00080105, "CS", "DCMR")
  light.add_new(0x00080107, "SH", "MOD1")
  light.add_new(0x00080108, "US", 1)
  if group:
      light.add_new(0x00080109, "CS", "GROUP1")
  light.add_new(0x0008010A, "CS", "CID1")
  light.ContextIdentifier = "8125"
  ds.add_new(0x004007EA, "SQ", Sequence([light]))
  ds.add_new(0x004007FA, "LO", "Halogen")
  modifier = code("7771", "Left")
  modifier.add_new(0x0008010B, "CS", "CID2")
  modifier.add_new(0x0008010E, "SH", "LEFT")
  portal = code("T-D4000", "Abdomen")
  portal.add_new(0x0008225A, "SQ", Sequence([modifier]))
  portal.add_new(0x00080107, "SH", "MOD2")
  ds.add_new(0x00082253, "SQ", Sequence([portal]))
  ds.save_as(ds.filename, write_like_original=False)

slide(out + "/slide.dcm", 9)
# The same in implicit VR, without the element that today's DICOM makes a
# sequence (read as one, its text would not parse).
slide(out + "/slide-implicit.dcm", 11, implicit=True, group=False)

# A file of today's DICOM in implicit VR: a coding scheme's resources as a
# sequence, its URL, and a context group's local version.
ds = base(out + "/today.dcm", "1.2.840.10008.5.1.4.1.1.77.1", "SM", 10, implicit=True)
ds.ImageType = ["ORIGINAL", "PRIMARY", "SM"]
image(ds, 2, 2, samples=3)
resource = Dataset()
resource.CodingSchemeURLType = "DOC"
resource.CodingSchemeURL = "http://example.org/scheme"
scheme = Dataset()
scheme.CodingSchemeDesignator = "99KIT"
scheme.CodingSchemeResourcesSequence = Sequence([resource])
ds.CodingSchemeIdentificationSequence = Sequence([scheme])
ds.ContextGroupLocalVersion = "20240102101500"
ds.save_as(ds.filename, write_like_original=False)
)PY";

// The raw string keeps the backslashes, which separate the values of an element in a dump. The
// instance UID must be the same in (0002,0003) and (0008,0018); its final 6 is a number that no
// file of the script uses. Patient, study and frame of reference match the CT file, so the two
// belong to one study. The pixel data has to fit the sizes given above it: 2 frames of 2 rows by 2
// columns with one 16-bit sample make the 8 words listed. The frame increment pointer names
// (0018,1063), which must therefore be present.
const char kMRDump[] = R"(# MR image
(0002,0001) OB 00\01
(0002,0002) UI =MRImageStorage
(0002,0003) UI [1.2.826.0.1.3680043.2.1143.7.6]
(0002,0010) UI =LittleEndianExplicit
(0008,0005) CS [ISO_IR 100]
(0008,0008) CS [ORIGINAL\PRIMARY\OTHER]
(0008,0016) UI =MRImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.2.1143.7.6]
(0008,0020) DA [20240102]
(0008,0030) TM [101500]
(0008,0050) SH [A7]
(0008,0060) CS [MR]
(0008,0090) PN [Ref^Doc]
(0010,0010) PN [Doe^Jane]
(0010,0020) LO [P-17]
(0010,0030) DA [19700101]
(0010,0040) CS [F]
(0018,0020) CS [SE\IR]
(0018,0021) CS [SK]
(0018,0022) CS [CG]
(0018,0023) CS [2D]
(0018,0080) DS [500]
(0018,0081) DS [20]
(0018,0082) DS [300]
(0018,0091) IS [1]
(0018,1060) DS [0]
(0018,1063) DS [33.3]
(0020,000d) UI [1.2.826.0.1.3680043.2.1143.1]
(0020,000e) UI [1.2.826.0.1.3680043.2.1143.2.6]
(0020,0010) SH [S1]
(0020,0011) IS [6]
(0020,0013) IS [1]
(0020,0032) DS [0\0\0]
(0020,0037) DS [1\0\0\0\1\0]
(0020,0052) UI [1.2.826.0.1.3680043.2.1143.3]
(0020,1040) LO []
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0008) IS [2]
(0028,0009) AT (0018,1063)
(0028,0010) US 2
(0028,0011) US 2
(0028,0030) DS [1\1]
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(7fe0,0010) OW 0001\0002\0003\0004\0005\0006\0007\0008
)";

// Writes ct.dcm, dose.dcm, plan.dcm, struct.dcm, sc.dcm, mr.dcm, empty.dcm
// (an RT plan with empty sequences), the VL images slide.dcm, slide-implicit.dcm
// and today.dcm, and set/DICOMDIR (over set/IMAGES/CT1 and
// MR1) into dir.
inline bool makeToolDatasets(const std::string& dir) {
    // The script's base function builds the instance and series UIDs from the number it is given,
    // so numbers must stay unique and references must follow them: the dose file points at a UID
    // ending in 7.3, the plan's, and the plan at one ending in 7.4, the structure set's. Its image
    // function derives the pixel layout from the sample count: one sample gives 16 bits allocated,
    // 12 stored and high bit 11, three give 8, 8 and 7. The dose grid of 2 by 3 by 3 frames thus
    // holds 18 values, or 36 bytes.
    writeText(dir + "/make.py", kMake);
    writeText(dir + "/mr.dump", kMRDump);
    int status = 0;
    // QX_PYTHON must expand to a string literal, since it is joined to the space after it at
    // compile time. The second dir becomes sys.argv[1], the prefix of each path the script saves
    // to. Redirecting stderr into stdout puts a Python traceback into the captured text.
    std::string out = qxtest::runCommand(QX_PYTHON " " + dir + "/make.py " + dir + " 2>&1", status);
    // Later steps run even after a failure here, so one call shows the errors of several tools;
    // made remembers the failure.
    bool made = status == 0;
    if (!made) std::cerr << out;
    // The +te option writes explicit VR little endian, the same transfer syntax that the dump
    // states in (0002,0010).
    out = qxtest::runCommand("dump2dcm +te " + dir + "/mr.dump " + dir + "/mr.dcm 2>&1", status);
    // Once false, made stays false: if the script fails and dump2dcm then succeeds, false && true
    // is still false.
    made = made && status == 0;
    // Tests status rather than made, so an earlier failure does not cause this step's output to be
    // printed when it succeeded.
    if (status) std::cerr << out;
    out = qxtest::runCommand("mkdir -p " + dir + "/set/IMAGES && cp " + dir + "/ct.dcm " + dir +
                                 "/set/IMAGES/CT1 && cp " + dir + "/mr.dcm " + dir + "/set/IMAGES/MR1 && cd " + dir +
                                 "/set && dcmmkdir +I +r -q IMAGES 2>&1",
                             status);
    // The && chain stops at its first failing command, so a missing ct.dcm or mr.dcm also ends up
    // as a non-zero status here.
    made = made && status == 0;
    if (status) std::cerr << out;
    // A false result does not mean an empty dir: files from the steps that worked are left in
    // place.
    return made;
}

// The dcmconv options of each encoding a dataset is rewritten in.
struct Encoding {
    const char* name;
    // Pasted unchanged into the command line by convert, so several options are separated by
    // spaces: "+F +te -e" runs as dcmconv +F +te -e, then the input and output paths. Entries
    // without -e get dcmconv's default, explicit lengths.
    const char* options;
};

// +F keeps the file's own meta information (a DICOMDIR keeps its class).
const Encoding kEncodings[] = {
    {"implicit little endian", "+F +ti"},
    {"explicit little endian", "+F +te"},
    {"explicit big endian", "+F +tb"},
    {"explicit little endian, undefined lengths", "+F +te -e"},
    {"implicit little endian, undefined lengths", "+F +ti -e"},
};

// Rewrites in into out with dcmconv; false when dcmconv failed.
inline bool convert(const std::string& in, const std::string& out, const char* options) {
    int status = 0;
    // The std::string around the first literal is required, because two plain character pointers
    // cannot be joined with +.
    const std::string text = qxtest::runCommand(std::string("dcmconv ") + options + " " + in + " " + out + " 2>&1", status);
    // The output is shown just on failure; warnings from a conversion that succeeds are dropped.
    if (status) std::cerr << text;
    return status == 0;
}

}  // namespace iodtest

#endif  // DICOM_IOD_TEST_DATASETS_H
