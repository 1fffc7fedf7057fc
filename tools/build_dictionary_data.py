#!/usr/bin/python3
"""Builds dicom/attributes/data/dictionary.tsv from the public DICOM data
dictionaries shipped with Debian (the PS3.6/PS3.7 dictionary and the private
dictionaries of DCMTK and pydicom, read as data files and cross-checked).

It also writes dictionary_modules.tsv: the entries by which the IOD module
tables' view of the dictionary departs from the reader's, at tags that today's
DICOM gives to other elements (dictionary_supplement.tsv, view "modules").

Usage: tools/build_dictionary_data.py [output.tsv [modules.tsv]]
Differences between the sources are reported on standard error.
"""
import ast
import os
import re
import sys

DCMTK = "/usr/share/libdcmtk17"
PYDICOM = "/usr/lib/python3/dist-packages/pydicom"
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "dicom", "attributes", "data", "dictionary.tsv")
OUT_MODULES = os.path.join(HERE, "..", "dicom", "attributes", "data", "dictionary_modules.tsv")

# Private creators the dictionary knows, in the order of their first row.
CREATORS = [
    "AEGIS_DICOM_2.00", "SIEMENS ISI", "ACUSON", "MERGE TECHNOLOGIES, INC.", "PAPYRUS",
    "SIEMENS CM VA0  CMS", "SPI-P-GV-CT Release 1", "CARDIO-D.R. 1.0", "SPI-P Release 1",
    "GEMS_IDEN_01", "FFP DATA", "ISI", "SIENET", "TOSHIBA_MEC_1.0", "SIEMENS DICOM", "PHILIPS MR",
    "SIEMENS CM VA0  LAB", "SIEMENS CT VA0  IDE", "SIEMENS MED", "SPI RELEASE 1", "SPI Release 1",
    "SPI", "SIEMENS CT VA0  ORI", "GEMS_ACQU_01", "DLX_PATNT_01", "GEMS_PATI_01", "SIEMENS RIS",
    "SIEMENS RA GEN", "DLX_EXAMS_01", "PHILIPS MR/PART", "SPI-P Release 1;1", "DLX_SERIE_01",
    "PHILIPS MR SPECTRO;1", "TOSHIBA_MEC_CT_1.0", "PHILIPS MR/LAST", "1.2.840.113681",
    "SIEMENS CT VA0  COAD", "SIEMENS CT VA0  GEN", "SIEMENS MR VA0  GEN", "SPI-P-XSB-DCI Release 1",
    "SPI-P-Private-DCI Release 1", "SIEMENS CM VA0  ACQU", "SIEMENS DLR.01", "SIEMENS MR VA0  COAD",
    "SIEMENS RA PLANE A", "SIEMENS RA PLANE B", "GE ??? From Adantage Review CS",
    "SIEMENS MR VA0  RAW", "SPI-P-Private-CWS Release 1", "GEMS_RELA_01", "SIEMENS CT VA0  RAW",
    "GEMS_ACRQA_1.0 BLOCK3", "GEMS_ACRQA_1.0 BLOCK1", "GEMS_ACRQA_1.0 BLOCK2", "GEMS_STDY_01",
    "GEMS_SERS_01", "GEMS_IMAG_01", "SPI-P-Private_CDS Release 1", "SPI-P Release 1;2",
    "SPI-P Release 1;3", "GEMS_IMPS_01", "SIEMENS MED DISPLAY", "SIEMENS MED HG", "SIEMENS MED MG",
    "CAMTRONICS IP", "CAMTRONICS", "DIGISCAN IMAGE", "ISG shadow", "GEMS_GNHD_01", "GEMS_CTHD_01",
    "GEMS_YMHD_01", "GEMS_DRS_1", "PAPYRUS 3.0", "GEMS_PARM_01", "ELSCINT1", "SIEMENS CT VA0  OST",
    "DLX_ANNOT_01", "SIEMENS NUMARIS II",
]

# Group length rows, named after their group.
GROUP_LENGTHS = {
    0x0000: "GroupLength", 0x0002: "MetaElementGroupLength", 0x0004: "FileSetGroupLength",
    0x0008: "IdentifyingGroupLength", 0x0010: "PatientGroupLength",
    0x0018: "AcquisitionGroupLength", 0x0020: "RelationshipGroupLength",
    0x0028: "ImagePresentationGroupLength", 0x0032: "StudyGroupLength",
    0x0038: "VisitGroupLength", 0x0050: "CalibrationGroupLength",
    0x0054: "NuclearAcquisitionGroupLength", 0x0088: "StorageGroupLength",
    0x1000: "CodeTableGroupLength", 0x1010: "ZonalMapGroupLength",
    0x2000: "FilmSessionGroupLength", 0x2010: "FilmBoxGroupLength",
    0x2020: "ImageBoxGroupLength", 0x2030: "AnnotationGroupLength",
    0x2040: "OverlayBoxGroupLength", 0x2100: "PrintJobGroupLength",
    0x2110: "PrinterGroupLength", 0x4000: "TextGroupLength", 0x4008: "ResultsGroupLength",
    0x5000: "CurveGroupLength", 0x6000: "OverlayGroupLength",
    0x7FE0: "PixelDataGroupLength", 0x7F00: "VariablePixelDataGroupLength",
}

# Rows whose keyword departs from the rule: tag -> (keyword, description).
KEYWORD_EXCEPTIONS = {
    (0x0004, 0x1142): ("FileSetCharacterSet", "File Set Descriptor File Specific Character Set"),
    (0x0004, 0x1200): ("RootDirectoryFirstRecord", "Root Directory Entity First Directory Record Offset"),
    (0x0004, 0x1202): ("RootDirectoryLastRecord", "Root Directory Entity Last Directory Record Offset"),
    (0x0004, 0x1420): ("LowerLevelDirectoryOffset", "Referenced Lower Level Directory Entity Offset"),
    (0x0008, 0x0094): ("ReferringPhysicianTelephoneNumber", "Referring Physician's Telephone Numbers"),
    (0x0008, 0x1060): ("PhysicianReadingStudy", "Name of Physician(s) Reading Study"),
    (0x0010, 0x1001): ("OtherPatientName", "Other Patient's Names"),
    (0x0010, 0x2154): ("PatientTelephoneNumber", "Patients Telephone Numbers"),
    (0x0010, 0x21F0): ("PatientReligiousPreference", "Patients Religious Preference"),
    (0x0018, 0x1151): ("XrayTubeCurrent", "X-ray Tube Current"),
    (0x0018, 0x1318): ("dBdt", "dB/dt"),
    (0x0018, 0x1405): ("RelativeXrayExposure", "Relative X-ray Exposure"),
    (0x0018, 0x1608): ("ShutterLowerHorizontalEdge", "Shutter Lower Horizonta lEdge"),
    (0x0018, 0x1708): ("CollimatorLowerHorizontalEdge", "Collimator Lower Horizonta lEdge"),
    (0x0020, 0x1208): ("NumberOfStudyRelatedImages", "Number of Study Related Series"),
    (0x0020, 0x3100): ("SourceImageID", "Source Image IDs"),
    (0x3006, 0x0044): ("ContourSlabThickness", "Contour SlabT hickness"),
    (0x300C, 0x00D0): ("ReferencedCompensatorNumber", "Referenced Compensato rNumber"),
    (0x6000, 0x1200): ("OverlayGray", "Overlays - Gray"),
    (0x6000, 0x1201): ("OverlayRed", "Overlays - Red"),
    (0x6000, 0x1202): ("OverlayGreen", "Overlays - Green"),
    (0x6000, 0x1203): ("OverlayBlue", "Overlays - Blue"),
}

# Names of the earlier editions of the data dictionary, where today's name gives
# another keyword than the one the library's users (the IOD modules) know.
LEGACY_NAMES = {
    (0x0004, 0x1400): "Next Directory Record Offset",
    (0x0008, 0x0023): "Image Date",
    (0x0008, 0x0033): "Image Time",
    (0x0008, 0x1070): "Operator's Name",
    (0x0008, 0x1080): "Admitting Diagnosis Description",
    (0x0008, 0x1084): "Admitting Diagnosis Code Sequence",
    (0x0008, 0x1111): "Referenced Study Component Sequence",
    (0x0010, 0x1000): "Other Patient ID's",
    (0x0010, 0x2110): "Contrast Allergies",
    (0x0018, 0x0036): "Intervention Therapy Sequence",
    (0x0018, 0x0072): "Effective Series Duration",
    (0x0018, 0x1019): "Secondary Capture Device Software Version(s)",
    (0x0018, 0x1020): "Software Version(s)",
    (0x0018, 0x1064): "Framing Type",
    (0x0018, 0x115E): "Image Area Dose Product",
    (0x0018, 0x1250): "Receiving Coil",
    (0x0018, 0x1251): "Transmitting Coil",
    (0x0018, 0x1312): "Phase Encoding Direction",
    (0x0018, 0x1620): "Vertices of Polygonal Shutter",
    (0x0018, 0x1720): "Vertices of Polygonal Collimator",
    (0x0020, 0x0013): "Image Number",
    (0x0028, 0x0110): "Smallest Pixel Value in Plane",
    (0x0028, 0x0111): "Largest Pixel Value in Plane",
    (0x0028, 0x5000): "Biplane Acquisition Sequence",
    (0x0028, 0x6020): "Frame Numbers of Interest",
    (0x0040, 0x050A): "Specimen Number",
    (0x0040, 0x2006): "Placer Order Number of Imaging Service Request",
    (0x0040, 0x2007): "Filler Order Number of Imaging Service Request",
    (0x0050, 0x0004): "Calibration Object",
    (0x0054, 0x0222): "View Angulation Modifier Code Sequence",
    (0x0054, 0x0302): "Radiopharmaceutical Route Code Sequence",
    (0x0054, 0x1000): "Positron Emission Tomography Series Type",
    (0x0054, 0x1001): "Positron Emission Tomography Units",
    (0x0088, 0x0912): "Topic Key Words",
    (0x2020, 0x0110): "Preformatted Grayscale Image Sequence",
    (0x2020, 0x0111): "Preformatted Color Image Sequence",
    (0x300A, 0x000A): "Treatment Intent",
    (0x300A, 0x0079): "Number of Fractions Per Day",
    (0x300A, 0x022C): "Air Kerma Rate Reference Date",
    (0x300A, 0x022E): "Air Kerma Rate Reference Time",
    (0x0018, 0x5024): "Thermal Index",
    (0x6000, 0x0050): "Origin",
    (0x6000, 0x0052): "Plane Origin",
}

# Elements of the earlier editions (coded entry modifiers, accession and specimen,
# slide, magnification and illumination) that the published dictionaries no
# longer carry, or carry under another meaning: the reviewed supplement.
SUPPLEMENT = os.path.join(HERE, "..", "dicom", "attributes", "data", "dictionary_supplement.tsv")


def load_supplement(path=SUPPLEMENT):
    """(rows of every view, rows of the IOD module tables' view only), each
    tag -> (VR, VM, name)."""
    every, modules = {}, {}
    for number, line in enumerate(open(path, encoding="ascii"), 1):
        line = line.rstrip("\n")
        if not line or line.startswith("#"):
            continue
        f = line.split("\t")
        if len(f) != 7 or f[4] not in ("all", "modules") or f[5] not in ("absent", "retired", "reused"):
            raise ValueError("%s:%d: expected group, element, VR, VM, all|modules, absent|retired|reused, name"
                             % (path, number))
        tag = (int(f[0], 16), int(f[1], 16))
        if tag in every or tag in modules:
            raise ValueError("%s:%d: (%s,%s) listed twice" % (path, number, f[0], f[1]))
        if f[4] == "modules" and f[5] != "reused":
            raise ValueError("%s:%d: a row of the modules' view only stands for a reused tag" % (path, number))
        (every if f[4] == "all" else modules)[tag] = (f[2], f[3], f[6])
    return every, modules


EARLIER_ELEMENTS, MODULE_ELEMENTS = load_supplement()

# Elements that keep their keyword against a later element of the same name.
PREFER_EARLIER = {(0x0018, e) for e in (0x6038, 0x603A, 0x603C, 0x603E, 0x6040, 0x6042)}

# Value representation codes the library knows; later codes map onto them.
VR_MAP = {
    "US or SS": "XS", "US or SS or OW": "XO", "US or OW": "XO", "OB or OW": "OX",
    "xs": "XS", "lt": "XO", "ox": "OX", "px": "OX", "up": "UL", "na": "NONE",
    "UT": "LT", "UR": "LT", "UC": "LO",
    "OF": "UN", "OD": "UN", "OL": "UN", "OV": "UN", "SV": "UN", "UV": "UN",
}
KNOWN_VRS = set("AE AS AT CS DA DS DT FD FL IS LO LT OB OW PN SH SL SQ SS ST TM UI UL UN US "
                "XS XO OX NONE".split())
# Fixed value representations of the earlier editions.
VR_OVERRIDES = {(0x6000, 0x3000): "OW", (0x0028, 0x1201): "XO", (0x0028, 0x1202): "XO", (0x0028, 0x1203): "XO"}


def warn(msg):
    sys.stderr.write(msg + "\n")


def keyword_of(description):
    text = description.replace("'s", "").replace("(s)", "").replace("'", "")
    words = re.split(r"[^A-Za-z0-9]+", text)
    return "".join(w[0].upper() + w[1:] for w in words if w)


def split_camel(keyword):
    return re.sub(r"(?<=[a-z0-9])(?=[A-Z])", " ", keyword)


def is_private_group(g):
    return bool(g & 1) and not ((g & 0xFF00) == 0x7F00 and g < 0x7FE0) and g != 0xFFFF


def vm_range(vm):
    vm = vm.strip()
    if not vm:
        return 0, 0
    m = re.fullmatch(r"(\d+)(?:-(\d*)n|-(\d+))?|(\d*)n", vm)
    if not m:
        raise ValueError("bad VM " + vm)
    if m.group(4) is not None:
        return int(m.group(4) or 1), 0xFFFF
    lo = int(m.group(1))
    if m.group(3):
        return lo, int(m.group(3))
    if vm.endswith("n"):
        return lo, 0xFFFF
    return lo, lo


def norm_vr(vr):
    vr = VR_MAP.get(vr, vr)
    if vr not in KNOWN_VRS:
        raise ValueError("unknown VR " + vr)
    return vr


def load_pydicom(name, var):
    tree = ast.parse(open(os.path.join(PYDICOM, name)).read())
    for node in tree.body:
        target = node.target if isinstance(node, ast.AnnAssign) else getattr(node, "targets", [None])[0]
        if getattr(target, "id", None) == var:
            return ast.literal_eval(node.value)
    raise KeyError(var)


def base_of_pattern(pattern):
    """The tag under which a repeating family is listed (hex text with 'x')."""
    g, e = pattern[:4], pattern[4:]
    if "x" in g:
        return int(g.replace("x", "0"), 16), int(e, 16)
    if g == "0028" and e.startswith("04x"):
        return 0x0028, 0x0410 + int(e[3], 16)
    if g == "1000":
        return 0x1000, 0x0010 + int(e[3], 16)
    if g == "1010":
        return 0x1010, 0x0004
    return int(g, 16), int(e.replace("x", "0"), 16)


def dcmtk_lines(fname):
    """The tab-separated fields of each entry line of a DCMTK dictionary file."""
    for line in open(os.path.join(DCMTK, fname), encoding="latin-1"):
        line = line.rstrip("\n")
        if line and not line.startswith("#"):
            yield line.split("\t")


def load_dcmtk_standard():
    rows = {}
    for fname in ("dicom.dic", "acrnema.dic"):
        for f in dcmtk_lines(fname):
            m = re.fullmatch(r"\(([0-9A-Fa-fx]{4})(?:-[0-9A-Fa-f]{4})?,([0-9A-Fa-fxX]{4})(?:-[0-9A-Fa-f]{4})?\)", f[0])
            if not m:
                continue
            g = m.group(1)
            e = m.group(2).replace("X", "x")
            if "-" in f[0]:
                g = g[:2] + "xx"
            rows.setdefault(base_of_pattern(g + e), (f[1], f[2], f[3], fname))
    return rows


def standard_rows():
    pyd = load_pydicom("_dicom_dict.py", "DicomDictionary")
    rep = load_pydicom("_dicom_dict.py", "RepeatersDictionary")
    dcm = load_dcmtk_standard()
    rows = {}
    for tag, (vr, vm, name, _retired, official) in pyd.items():
        if official:  # rows without a keyword are retired blanks
            rows[(tag >> 16, tag & 0xFFFF)] = (vr, vm, name)
    for pattern, (vr, vm, name, _retired, _kw) in rep.items():
        rows[base_of_pattern(pattern)] = (vr, vm, name)
    for tag, row in EARLIER_ELEMENTS.items():
        rows[tag] = row
    # ACR-NEMA elements that only the DCMTK data lists.
    for tag, (vr, kw, vm, src) in dcm.items():
        if tag not in rows and src == "acrnema.dic" and tag[1] != 0:
            rows[tag] = (vr, vm, split_camel(kw.replace("ACR_NEMA_", "")))
    # Cross-check the value representations.
    for tag, (vr, vm, name) in rows.items():
        if tag in dcm and tag not in EARLIER_ELEMENTS:
            dvr = dcm[tag][0]
            if norm_vr(dvr) != norm_vr(vr):
                warn("standard %04X,%04X: VR %s (pydicom) vs %s (DCMTK)" % (tag + (vr, dvr)))
    out = {}
    suffixed = set()
    for tag, (vr, vm, name) in rows.items():
        if tag[1] == 0 or tag[0] == 0xFFFA:
            continue  # group lengths are added below; FFFA is a later digital signature group
        if not vr:
            continue
        vr = VR_OVERRIDES.get(tag, norm_vr(vr))
        plain = re.sub(r" \((Trial|Retired)\)$", "", name)
        if plain != name:
            suffixed.add(tag)
            name = plain
        if tag in LEGACY_NAMES:
            name = LEGACY_NAMES[tag]
        kw, desc = KEYWORD_EXCEPTIONS.get(tag, (keyword_of(name), name))
        lo, hi = vm_range(vm)
        out[tag] = [vr, lo, hi, kw, desc]
    for g, kw in GROUP_LENGTHS.items():
        out[(g, 0)] = ["UL", 1, 1, kw, split_camel(kw)]
    # Keywords must be unique. Where two elements give the same keyword, the one
    # whose name today carries no "(Retired)"/"(Trial)" keeps it, except for the
    # ultrasound region elements of the earlier editions; the other one gets
    # its tag appended.
    def rank(tag):
        earlier = tag in PREFER_EARLIER
        return (0 if earlier else 1 if tag not in suffixed else 2, tag)
    seen = {}
    for tag in sorted(out, key=rank):
        kw = out[tag][3]
        if kw in seen:
            kw2 = kw + "%04X%04X" % tag
            warn("keyword %s of %04X,%04X is taken by %04X,%04X: %s" % ((kw,) + tag + seen[kw] + (kw2,)))
            out[tag][3] = kw2
            kw = kw2
        seen[kw] = tag
    return out


def load_dcmtk_private():
    rows = {}
    for f in dcmtk_lines("private.dic"):
        m = re.fullmatch(r'\(([0-9A-Fa-f]{4}),"(.*)",([0-9A-Fa-f]{2}|[0-9A-Fa-f]{4})\)', f[0])
        if not m:
            continue
        g = int(m.group(1), 16)
        e = int(m.group(3), 16)
        block = e >> 8 if len(m.group(3)) == 4 else 0
        rows[(m.group(2), g, e & 0xFF, block)] = (f[1], f[2], f[3])
    return rows


def private_rows():
    dcm = load_dcmtk_private()
    pyd = load_pydicom("_private_dict.py", "private_dictionaries")
    out = []
    vr_differences = [0]
    dropped = 0
    for creator in CREATORS:
        keys = {}
        for (c, g, e, b), (vr, kw, vm) in dcm.items():
            if c == creator:
                keys[(g, e, b)] = [vr, vm, kw, None]
        for pattern, (vr, vm, name, _r) in pyd.get(creator, {}).items():
            if not re.fullmatch(r"[0-9A-Fa-f]{4}xx[0-9A-Fa-f]{2}", pattern):
                continue
            g = int(pattern[:4], 16)
            e = int(pattern[6:], 16)
            hit = [k for k in keys if k[0] == g and k[1] == e]
            if len(hit) > 1:  # fixed blocks: the name belongs to the row of that keyword
                hit = [k for k in hit if keys[k][2].lower() == keyword_of(name).lower()]
            if hit:
                for k in hit:
                    keys[k][3] = name
                    if not keys[k][0]:
                        keys[k][0] = vr
                    elif vr and norm_vr(vr) != norm_vr(keys[k][0]):
                        vr_differences[0] += 1
            else:
                keys[(g, e, 0)] = [vr, vm, None, name]
        if not keys:
            warn("no private rows for creator " + creator)
        for (g, e, b) in sorted(keys):
            vr, vm, kw, name = keys[(g, e, b)]
            if not is_private_group(g):
                dropped += 1  # (7F01-7FDF are variable pixel data groups, never private)
                continue
            if not vr:
                vr = "UN"
            desc = name if name and name != "Unknown" else "?"
            if desc == "?" and kw and kw != "Unknown":
                desc = split_camel(kw)
            if kw and kw != "Unknown":
                if re.search(r"[^A-Za-z0-9]", kw):  # a few names carry blanks or signs
                    kw = keyword_of(kw)
            elif desc != "?":
                kw = keyword_of(desc)
            else:
                kw = "?"
            lo, hi = vm_range(vm)
            out.append([g, e, b, norm_vr(vr), lo, hi, creator, kw, desc])
    out.sort(key=lambda r: r[0])  # by group, creators in their order within a group
    warn("private rows dropped for groups that are not private: %d" % dropped)
    warn("private rows whose VR differs between the sources (DCMTK's kept): %d" % vr_differences[0])
    for creator in CREATORS:
        warn("creator %-32s %d rows" % ('"%s"' % creator, sum(1 for r in out if r[6] == creator)))
    return out


def module_rows(std):
    """The module tables' entries at tags that today's DICOM reuses; each
    keyword is its own, named by no entry of the reader's view."""
    taken = {row[3] for row in std.values()}
    out = {}
    for tag, (vr, vm, name) in MODULE_ELEMENTS.items():
        if tag not in std:
            raise ValueError("%04X,%04X: the modules' view replaces no entry" % tag)
        kw = keyword_of(name)
        if kw in taken:
            raise ValueError("%04X,%04X: keyword %s is taken in the reader's view" % (tag + (kw,)))
        lo, hi = vm_range(vm)
        out[tag] = [norm_vr(vr), lo, hi, kw, name]
    return out


HEAD = "# group\telement\tblock\tvr\tvm_min\tvm_max\towner\tkeyword\tdescription\n"


def write_standard(f, rows):
    for (g, e) in sorted(rows):
        vr, lo, hi, kw, desc = rows[(g, e)]
        f.write("%04X\t%04X\t00\t%s\t%d\t%d\t\t%s\t%s\n" % (g, e, vr, lo, hi, kw, desc))


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else OUT
    modules_path = sys.argv[2] if len(sys.argv) > 2 else OUT_MODULES
    std = standard_rows()
    prv = private_rows()
    mod = module_rows(std)
    with open(path, "w", newline="\n") as f:
        f.write(HEAD)
        write_standard(f, std)
        for g, e, b, vr, lo, hi, owner, kw, desc in prv:
            f.write("%04X\t%04X\t%02X\t%s\t%d\t%d\t%s\t%s\t%s\n" % (g, e, b, vr, lo, hi, owner, kw, desc))
    with open(modules_path, "w", newline="\n") as f:
        f.write("# The IOD module tables' entries at tags that today's DICOM gives to other\n"
                "# elements; the reader's view keeps today's entries (dictionary.tsv).\n" + HEAD)
        write_standard(f, mod)
    warn("%d standard rows, %d private rows, %d rows of the modules' view" % (len(std), len(prv), len(mod)))


if __name__ == "__main__":
    main()
