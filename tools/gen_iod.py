#!/usr/bin/python3
"""Generates the IOD layer's tables from the committed data files under
dicom/iod/data/ (tab-separated, '#' lines are comments):

  conditions.tsv        condition, role (instance, module, attribute,
                        constant), users
  condition_terms.tsv   condition, term number, operator (first, or, and),
                        not (0/1), kind (P, PM, G, GM, S, T, B>, B=, CONST,
                        NONE), group, element, keyword, value index (* = any),
                        operand (text, `UID constant`, GGGG,EEEE tag, number,
                        or true/false for CONST)
  sop_class_uids.tsv    constant name, UID
  module_tree.tsv       module class, row number, depth (0 = a member of the
                        class, d + 1 = a row of the items of the sequence row
                        above it at depth d), keyword, group, element, shape
                        (E element, S sequence), type (R, 1, 1C, 2, 2C, 3),
                        condition (1C/2C: a condition, or - for none),
                        list (top: an item row's condition reads the dataset)
                        One tree per module, shared by its verifier and its
                        description writer.
  value_checks.tsv      module class, row number, kind (DT, ES, EB, ET, BM),
                        description function, value index (all or 0-based),
                        guard condition (or empty)
  composite_iods.tsv    composite IOD class in the order of definition, its
                        place in the selection (or -), its instance condition
                        (or -)
  composite_members.tsv composite IOD class, member number, module class,
                        condition (empty: always created)
  value_functions.tsv   description function, kind (string, binary, tag,
                        bitmap)
  string_values.tsv     function, entry number, code, description (empty: the
                        code describes itself)
  binary_values.tsv     function, entry number, value, text (empty: 0x and
                        four hexadecimal digits)
  tag_values.tsv        function, entry number, group, element, keyword, text

The composite IOD classes become compositeiods.h and compositeiods_table_N.cpp,
the selection order compositeselect_table.cpp. The module trees become
moduletree_table_N.cpp: each module's rows and its
write and verify, which hand the rows to the engines.

It also writes conditions_index.inc, modules_index.inc and valuedesc_index.inc,
lists of every generated name for code that visits them all.

Every run validates the data first (counts, references, numbering) and stops
with a message and status 1 when anything is off.

Usage: tools/gen_iod.py [--data DIR] [--validate | --compare | --output DIR]
  --data DIR    reads the data files from DIR instead of dicom/iod/data
  (none)        writes the generated sources into dicom/iod/
  --validate    checks the data only
  --compare     generates into memory and fails when a committed source differs
  --output DIR  writes the generated sources into DIR
"""
import collections
import os
import re
import sys

sys.dont_write_bytecode = True  # the tests run these in the source tree
from genlib import c_string, emit, parse_args, tsv_rows

HERE = os.path.dirname(os.path.abspath(__file__))
IOD = os.path.normpath(os.path.join(HERE, "..", "dicom", "iod"))
DATA = os.path.join(IOD, "data")

# The counts the layer is built to.
EXPECTED = {
    "conditions": 225,
    "instance conditions": 32,
    "module-needed conditions": 49,
    "constant conditions": 2,
    "attribute conditions": 142,
    "conditions without caller": 4,
    "SOP class UID constants": 26,
    "modules": 134,
    "module members": 1071,
    "modules out of tag order": 57,
    "fewest members": 1,
    "most members": 49,
    "string tables": 164,
    "string entries": 1310,
    "empty string tables": 1,
    "binary functions": 43,
    "tag functions": 2,
    "tag entries": 11,
    "bitmap functions": 1,
}

MODULE_FILES = 3
TREE_FILES = 6
COMPOSITE_FILES = 2

# The composite IOD classes, in the order of definition, with their number of
# members.
COMPOSITE_SIZES = [
    ("PETImage", 18), ("StandalonePETCurve", 13), ("RTImage", 19), ("RTDose", 21), ("RTStructureSet", 12),
    ("RTPlan", 16), ("VLImage", 22), ("VLMultiframeImage", 26), ("CRImage", 16), ("CTImage", 15), ("MRImage", 15),
    ("NMImage", 25), ("NMImageRetired", 22), ("NMOverlayRetired", 13), ("NMCurveRetired", 12), ("USImage", 17),
    ("USCurve", 12), ("USMultiFrameImage", 18), ("USMultiFrameCurve", 12), ("USImageRetired", 16),
    ("USCurveRetired", 12), ("USMultiFrameImageRetired", 17), ("USMultiFrameCurveRetired", 12), ("SCImage", 14),
    ("XAImage", 27), ("XABiplaneImage", 21), ("XRFImage", 28), ("StandaloneOverlay", 9), ("StandaloneCurve", 9),
    ("BasicStudyDescriptor", 3), ("StandaloneModalityLUT", 9), ("StandaloneVOILUT", 9), ("BasicDirectory", 3),
]

COMPOSITE_EXPECTED = {
    "composite classes": 33,
    "selection tests": 32,
    "composite members": 513,
    "always-created members": 306,
    "conditional members": 207,
    "module classes held": 93,
}

# What the module trees are built to: in all, then per module as stated
# (rows, sequence rows, greatest depth) and, for the RT and PET verifiers,
# (attribute checks, value checks, sequences, deepest nesting).
TREE_EXPECTED = {
    "tree rows": 2330,
    "sequence rows": 224,
    "value checks": 325,
    "tree keywords": 1168,
    "R checks": 297,
    "1 checks": 562,
    "1C checks": 169,
    "2 checks": 138,
    "2C checks": 83,
    "3 checks": 1081,
    "DT checks": 127,
    "ES checks": 114,
    "EB checks": 81,
    "ET checks": 2,
    "BM checks": 1,
    "all-R modules": 39,
    "all-R member checks": 189,
    "all-R item checks": 106,
    "all-R value checks": 50,
    "all-R DT checks": 23,
    "all-R ES checks": 15,
    "all-R EB checks": 12,
    "deepest row": 4,
}

# Families of modules, first and last in the data's order: (modules, members,
# rows, sequence rows, value checks, DT, ES, EB); None where nothing is stated.
FAMILIES = {
    ("Module_PatientRelationship", "Module_InterpretationApproval"): (28, None, 196, 24, None, None, None, None),
    ("Module_BasicFilmSessionPresentation", "Module_ImageOverlayBoxRelationship"): (11, None, 99, 11, None, None,
                                                                                     None, None),
    ("Module_NMPETPatientOrientation", "Module_DirectoryInformation"): (28, 160, 390, 40, None, None, None, None),
    ("Module_RTBeams", "Module_PETCurve"): (8, 93, 337, 36, None, None, None, None),
    ("Module_RTSeries", "Module_PETCurve"): (21, None, 631, 79, 104, 50, 40, 14),
}

STATED_ROWS = {
    "Module_Patient": (12, 1, 1),
    "Module_Accession": (120, 10, 3),
    "Module_Specimen": (106, 9, 2),
    "Module_GeneralStudy": (12, 1, 1),
    "Module_PatientStudy": (6, 0, 0),
    "Module_GeneralSeries": (17, 1, 1),
    "Module_FrameOfReference": (2, 0, 0),
    "Module_AnatomicFrameOfReference": (81, 8, 2),
    "Module_GeneralEquipment": (12, 0, 0),
    "Module_Slide": (9, 1, 1),
    "Module_Magnification": (11, 0, 0),
    "Module_Illumination": (78, 7, 2),
    "Module_GeneralImage": (18, 2, 1),
    "Module_ImagePlane": (5, 0, 0),
    "Module_ImagePixel": (19, 0, 0),
    "Module_ContrastBolus": (22, 3, 2),
    "Module_Cine": (10, 0, 0),
    "Module_MultiFrame": (2, 0, 0),
    "Module_PatientSummary": (2, 0, 0),
    "Module_StudyContent": (13, 2, 2),
    "Module_PaletteColorLookupTable": (10, 0, 0),
    "Module_CRSeries": (7, 0, 0),
    "Module_CRImage": (15, 0, 0),
    "Module_VLImage": (32, 3, 2),
    "Module_CTImage": (24, 0, 0),
    "Module_MRImage": (48, 0, 0),
    "Module_NMSeriesRetired": (20, 0, 0),
    "Module_NMEquipmentRetired": (8, 0, 0),
    "Module_NMImageRetired": (27, 2, 1),
    "Module_NMSPECTAcquisitionImageRetired": (14, 0, 0),
    "Module_NMMultiGatedAcquisitionImageRetired": (15, 0, 0),
    "Module_USFrameOfReference": (12, 0, 0),
    "Module_USRegionCalibration": (38, 1, 1),
    "Module_USImage": (81, 10, 2),
    "Module_SCImageEquipment": (8, 0, 0),
    "Module_SCImage": (2, 0, 0),
    "Module_OverlayIdentification": (6, 1, 1),
    "Module_OverlayPlane": (21, 0, 0),
    "Module_MultiFrameOverlay": (2, 0, 0),
    "Module_CurveIdentification": (12, 3, 1),
    "Module_Curve": (19, 1, 1),
    "Module_Audio": (11, 1, 1),
    "Module_ModalityLUT": (8, 1, 1),
    "Module_VOILUT": (7, 1, 1),
    "Module_LUTIdentification": (4, 1, 1),
    "Module_SOPCommon": (6, 0, 0),
    "Module_NMPETPatientOrientation": (12, 3, 2),
    "Module_NMImagePixel": (6, 0, 0),
    "Module_NMMultiFrame": (17, 0, 0),
    "Module_NMImage": (37, 6, 2),
    "Module_NMIsotope": (37, 9, 2),
    "Module_NMDetector": (25, 3, 3),
    "Module_NMTomoAcquisition": (12, 1, 1),
    "Module_NMMultiGatedAcquisition": (16, 3, 3),
    "Module_NMPhase": (7, 1, 1),
    "Module_NMReconstruction": (5, 0, 0),
    "Module_BiplaneSequence": (2, 1, 0),
    "Module_BiplaneImage": (2, 0, 0),
    "Module_FramePointers": (3, 0, 0),
    "Module_Mask": (9, 1, 1),
    "Module_DisplayShutter": (8, 0, 0),
    "Module_Device": (10, 1, 1),
    "Module_Therapy": (11, 2, 2),
    "Module_XRayImage": (34, 5, 2),
    "Module_XRayAcquisition": (15, 0, 0),
    "Module_XRayCollimator": (8, 0, 0),
    "Module_XRayTable": (5, 0, 0),
    "Module_XAPositioner": (10, 0, 0),
    "Module_BiplaneOverlay": (2, 0, 0),
    "Module_XRFPositioner": (4, 0, 0),
    "Module_XRFTomographyAcquisition": (3, 0, 0),
    "Module_FileMetaInformation": (8, 0, 0),
    "Module_FileSetIdentification": (3, 0, 0),
    "Module_DirectoryInformation": (79, 4, 2),
    "Module_RTSeries": (7, 1, 1),
    "Module_RTImage": (68, 5, 2),
    "Module_RTDose": (22, 4, 3),
    "Module_RTDVH": (19, 3, 2),
    "Module_StructureSet": (29, 6, 4),
    "Module_ROIContour": (13, 3, 3),
    "Module_RTDoseROI": (4, 1, 1),
    "Module_RTROIObservations": (20, 5, 2),
    "Module_RTGeneralPlan": (20, 3, 1),
    "Module_RTPrescription": (20, 1, 1),
    "Module_RTToleranceTables": (13, 2, 2),
    "Module_RTPatientSetup": (25, 4, 2),
    "Module_RTFractionScheme": (34, 5, 2),
    "Module_RTBeams": (117, 14, 3),
    "Module_RTBrachyApplicationSetups": (84, 9, 4),
    "Module_Approval": (4, 0, 0),
    "Module_PETSeries": (39, 1, 1),
    "Module_PETIsotope": (31, 6, 2),
    "Module_PETMultigatedAcquisition": (6, 0, 0),
    "Module_PETImage": (50, 6, 2),
    "Module_PETCurve": (6, 0, 0),
}

STATED_CHECKS = {
    "Module_RTSeries": (7, 1, 1, 1),
    "Module_RTImage": (68, 15, 5, 2),
    "Module_RTDose": (22, 9, 4, 3),
    "Module_RTDVH": (19, 5, 3, 2),
    "Module_StructureSet": (29, 2, 6, 4),
    "Module_ROIContour": (13, 1, 3, 3),
    "Module_RTDoseROI": (4, 1, 1, 1),
    "Module_RTROIObservations": (20, 3, 5, 2),
    "Module_RTGeneralPlan": (20, 3, 3, 1),
    "Module_RTPrescription": (20, 2, 1, 1),
    "Module_RTToleranceTables": (13, 1, 2, 2),
    "Module_RTPatientSetup": (25, 5, 4, 2),
    "Module_RTFractionScheme": (34, 0, 5, 2),
    "Module_RTBeams": (117, 15, 14, 3),
    "Module_RTBrachyApplicationSetups": (84, 5, 9, 4),
    "Module_Approval": (4, 1, 0, 0),
    "Module_PETSeries": (39, 14, 1, 1),
    "Module_PETIsotope": (31, 4, 6, 2),
    "Module_PETMultigatedAcquisition": (6, 2, 0, 0),
    "Module_PETImage": (50, 12, 6, 2),
    "Module_PETCurve": (6, 3, 0, 0),
}
HEADER = "// Generated by tools/gen_iod.py from dicom/iod/data; do not edit, change the data and regenerate.\n"
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
HEX4 = re.compile(r"^[0-9A-F]{4}$")


class DataError(Exception):
    pass


def read(name, width):
    return tsv_rows(os.path.join(DATA, name), width, name)


def hex4(name, number, text):
    if not HEX4.match(text):
        raise DataError("%s:%d: %r is not four upper-case hexadecimal digits" % (name, number, text))
    return int(text, 16)


def identifier(name, number, text, prefix=""):
    if not IDENT.match(text) or not text.startswith(prefix):
        raise DataError("%s:%d: %r is not a name of the form %s..." % (name, number, text, prefix))
    return text


def numbered(name, groups):
    """Checks that the entries of each group are numbered 1, 2, ... in order."""
    for key, entries in groups.items():
        for position, (number, index) in enumerate(entries, 1):
            if index != position:
                raise DataError("%s:%d: entry %d of %s should be %d" % (name, number, index, key, position))


# ---- Loading and validation ----

def load():
    d = {}
    uids = collections.OrderedDict()
    for number, (name, uid) in read("sop_class_uids.tsv", 2):
        identifier("sop_class_uids.tsv", number, name)
        if not name.endswith("SOPClassUID") or name in uids:
            raise DataError("sop_class_uids.tsv:%d: bad or repeated constant %s" % (number, name))
        if not re.match(r"^[0-9]+(\.[0-9]+)*$", uid) or len(uid) > 64:
            raise DataError("sop_class_uids.tsv:%d: bad UID %r" % (number, uid))
        uids[name] = uid
    d["uids"] = uids

    conditions = collections.OrderedDict()
    for number, (name, role, users) in read("conditions.tsv", 3):
        identifier("conditions.tsv", number, name, "Condition_")
        if name in conditions:
            raise DataError("conditions.tsv:%d: %s listed twice" % (number, name))
        if role not in ("instance", "module", "attribute", "constant"):
            raise DataError("conditions.tsv:%d: unknown role %r" % (number, role))
        conditions[name] = {"role": role, "users": users, "terms": []}
    d["conditions"] = conditions

    order = collections.defaultdict(list)
    used_uids = set()
    for number, f in read("condition_terms.tsv", 10):
        name, index, op, neg, kind, g, e, kw, sel, operand = f
        where = "condition_terms.tsv:%d" % number
        if name not in conditions:
            raise DataError("%s: %s is not in conditions.tsv" % (where, name))
        order[name].append((number, int(index)))
        if op not in ("first", "or", "and") or (op == "first") != (int(index) == 1):
            raise DataError("%s: operator %r does not fit term %s" % (where, op, index))
        if neg not in ("0", "1"):
            raise DataError("%s: not must be 0 or 1" % where)
        term = {"op": op, "not": neg == "1", "kind": kind}
        if kind in ("CONST", "NONE"):
            if int(index) != 1 or g or e or kw or sel:
                raise DataError("%s: a %s row stands alone and names no attribute" % (where, kind))
            if kind == "CONST" and operand not in ("true", "false"):
                raise DataError("%s: CONST needs true or false" % where)
            if kind == "NONE" and operand:
                raise DataError("%s: NONE takes no operand" % where)
            term["operand"] = operand
        else:
            if kind not in ("P", "PM", "G", "GM", "S", "T", "B>", "B="):
                raise DataError("%s: unknown kind %r" % (where, kind))
            term["group"] = hex4("condition_terms.tsv", number, g)
            term["element"] = hex4("condition_terms.tsv", number, e)
            identifier("condition_terms.tsv", number, kw)
            term["keyword"] = kw
            if kind in ("P", "PM", "G", "GM"):
                if sel or operand:
                    raise DataError("%s: a presence term has no index or operand" % where)
            else:
                if kind == "S" and not (sel == "*" or sel.isdigit()):
                    raise DataError("%s: index must be * or a number" % where)
                if kind == "T" and sel != "*":
                    raise DataError("%s: a tag term matches any value" % where)
                if kind.startswith("B") and sel != "0":
                    raise DataError("%s: a value term reads value 0" % where)
                term["index"] = -1 if sel == "*" else int(sel)
                if kind == "S":
                    m = re.match(r"^`(\w+)`$", operand)
                    if m:
                        if m.group(1) not in uids:
                            raise DataError("%s: unknown UID constant %s" % (where, m.group(1)))
                        used_uids.add(m.group(1))
                        term["uid"] = m.group(1)
                    else:
                        if not operand or "`" in operand:
                            raise DataError("%s: bad text operand %r" % (where, operand))
                        term["text"] = operand
                elif kind == "T":
                    m = re.match(r"^([0-9A-F]{4}),([0-9A-F]{4})$", operand)
                    if not m:
                        raise DataError("%s: a tag operand is GGGG,EEEE" % where)
                    term["match"] = (int(m.group(1), 16), int(m.group(2), 16))
                else:
                    if not re.match(r"^-?[0-9]+$", operand) or not -2**31 <= int(operand) < 2**31:
                        raise DataError("%s: a value operand is a 32-bit integer" % where)
                    term["constant"] = int(operand)
            if kind == "G" and term["element"] != 0x0001:
                raise DataError("%s: group terms pass element 0001" % where)
            if kind == "GM" and term["element"] != 0x0010:
                raise DataError("%s: masked group terms pass element 0010" % where)
        conditions[name]["terms"].append(term)
    numbered("condition_terms.tsv", order)
    for name, c in conditions.items():
        if not c["terms"]:
            raise DataError("condition_terms.tsv: %s has no row" % name)
        kinds = {t["kind"] for t in c["terms"]}
        if (c["role"] == "constant") != (kinds == {"CONST"}):
            raise DataError("conditions.tsv: role of %s does not fit its terms" % name)
        if c["role"] == "instance":
            first = c["terms"][0]
            if first["kind"] != "S" or "uid" not in first:
                raise DataError("condition_terms.tsv: %s must compare with a UID constant first" % name)
    unused = [u for u in uids if u not in used_uids]
    if unused:
        raise DataError("sop_class_uids.tsv: constants no condition uses: %s" % ", ".join(unused))

    modules = collections.OrderedDict()
    trees = collections.OrderedDict()
    order = collections.defaultdict(list)
    for number, f in read("module_tree.tsv", 10):
        module, index, depth, kw, g, e, shape, kind, cond, where = f
        at = "module_tree.tsv:%d" % number
        identifier("module_tree.tsv", number, module, "Module_")
        identifier("module_tree.tsv", number, kw)
        if not index.isdigit() or not depth.isdigit():
            raise DataError("%s: row and depth are numbers" % at)
        rows = trees.setdefault(module, [])
        members = modules.setdefault(module, [])
        order[module].append((number, int(index)))
        depth = int(depth)
        above = rows[-1]["depth"] if rows else -1
        if depth > above + 1 or (depth == above + 1 and depth > 0 and rows[-1]["shape"] != "S"):
            raise DataError("%s: depth %d does not follow a sequence row of depth %d" % (at, depth, depth - 1))
        if shape not in ("E", "S"):
            raise DataError("%s: shape is E or S" % at)
        if kind not in ("R", "1", "1C", "2", "2C", "3"):
            raise DataError("%s: unknown type %r" % (at, kind))
        if kind in ("1C", "2C"):
            if cond != "-" and cond not in conditions:
                raise DataError("%s: %s is not in conditions.tsv" % (at, cond))
        elif cond:
            raise DataError("%s: only a 1C or 2C row has a condition" % at)
        if where not in ("", "top") or (where and (depth == 0 or cond in ("", "-"))):
            raise DataError("%s: only an item row's condition reads the dataset (top)" % at)
        row = {"number": int(index), "depth": depth, "keyword": kw, "group": hex4("module_tree.tsv", number, g),
               "element": hex4("module_tree.tsv", number, e), "shape": shape, "type": kind,
               "condition": None if cond in ("", "-") else cond, "top": where == "top", "values": []}
        rows.append(row)
        if depth == 0:
            if any(m[0] == kw for m in members):
                raise DataError("%s: %s twice in %s" % (at, kw, module))
            members.append((kw, row["group"], row["element"]))
    numbered("module_tree.tsv", order)
    d["modules"] = modules
    d["trees"] = trees

    functions = collections.OrderedDict()
    for number, (name, kind) in read("value_functions.tsv", 2):
        prefix = {"string": "StringValueDescription_", "binary": "BinaryValueDescription_",
                  "tag": "TagValueDescription_", "bitmap": "BinaryBitMapDescription_"}.get(kind)
        if not prefix:
            raise DataError("value_functions.tsv:%d: unknown kind %r" % (number, kind))
        identifier("value_functions.tsv", number, name, prefix)
        if name in functions:
            raise DataError("value_functions.tsv:%d: %s listed twice" % (number, name))
        functions[name] = {"kind": kind, "entries": []}
    d["functions"] = functions

    def entries(file, width, kind, convert):
        order = collections.defaultdict(list)
        for number, f in read(file, width):
            name = f[0]
            if name not in functions or functions[name]["kind"] != kind:
                raise DataError("%s:%d: %s is no %s function of value_functions.tsv" % (file, number, name, kind))
            order[name].append((number, int(f[1])))
            functions[name]["entries"].append(convert(number, f))
        numbered(file, order)

    def string_entry(number, f):
        c_string(f[2])
        c_string(f[3])
        if not f[2]:
            raise DataError("string_values.tsv:%d: empty code" % number)
        return (f[2], f[3])

    def binary_entry(number, f):
        if not f[2].isdigit() or int(f[2]) > 0xFFFF:
            raise DataError("binary_values.tsv:%d: value must be 0 to 65535" % number)
        c_string(f[3])
        return (int(f[2]), f[3])

    def tag_entry(number, f):
        identifier("tag_values.tsv", number, f[4])
        if not f[5]:
            raise DataError("tag_values.tsv:%d: empty text" % number)
        c_string(f[5])
        g, e = hex4("tag_values.tsv", number, f[2]), hex4("tag_values.tsv", number, f[3])
        functions[f[0]].setdefault("keywords", {})[(g, e)] = f[4]
        return (g, e, f[5])

    entries("string_values.tsv", 4, "string", string_entry)
    entries("binary_values.tsv", 4, "binary", binary_entry)
    entries("tag_values.tsv", 6, "tag", tag_entry)
    composites = collections.OrderedDict()
    for number, (name, place, cond) in read("composite_iods.tsv", 3):
        at = "composite_iods.tsv:%d" % number
        identifier("composite_iods.tsv", number, name, "CompositeIOD_")
        if name in composites:
            raise DataError("%s: %s listed twice" % (at, name))
        if (place == "-") != (cond == "-") or (place != "-" and not place.isdigit()):
            raise DataError("%s: a selected class has a place and an instance condition" % at)
        if cond != "-" and (cond not in conditions or conditions[cond]["role"] != "instance"):
            raise DataError("%s: %s is no instance condition of conditions.tsv" % (at, cond))
        composites[name] = {"place": None if place == "-" else int(place), "condition": None if cond == "-" else cond,
                            "members": []}
    order = collections.defaultdict(list)
    for number, (name, index, module, cond) in read("composite_members.tsv", 4):
        at = "composite_members.tsv:%d" % number
        if name not in composites:
            raise DataError("%s: %s is not in composite_iods.tsv" % (at, name))
        if module not in modules:
            raise DataError("%s: %s is no module class" % (at, module))
        if cond and cond not in conditions:
            raise DataError("%s: %s is not in conditions.tsv" % (at, cond))
        if any(m[0] == module for m in composites[name]["members"]):
            raise DataError("%s: %s twice in %s" % (at, module, name))
        order[name].append((number, int(index)))
        composites[name]["members"].append((module, cond or None))
    numbered("composite_members.tsv", order)
    places = sorted(c["place"] for c in composites.values() if c["place"] is not None)
    if places != list(range(1, len(places) + 1)):
        raise DataError("composite_iods.tsv: the places of the selection are not 1, 2, ...")
    d["composites"] = composites

    wanted = {"DT": "string", "ES": "string", "EB": "binary", "ET": "tag", "BM": "bitmap"}
    for number, (module, index, kind, fn, which, guard) in read("value_checks.tsv", 6):
        at = "value_checks.tsv:%d" % number
        rows = [r for r in trees.get(module, []) if str(r["number"]) == index]
        if not rows:
            raise DataError("%s: %s has no row %s" % (at, module, index))
        if kind not in wanted:
            raise DataError("%s: unknown kind %r" % (at, kind))
        if fn not in functions or functions[fn]["kind"] != wanted[kind]:
            raise DataError("%s: %s is no %s function of value_functions.tsv" % (at, fn, wanted[kind]))
        if which != "all" and not which.isdigit():
            raise DataError("%s: value index is all or a number" % at)
        if guard and guard not in conditions:
            raise DataError("%s: %s is not in conditions.tsv" % (at, guard))
        rows[0]["values"].append({"kind": kind, "function": fn, "index": -1 if which == "all" else int(which),
                                  "guard": guard or None})
    for name, fn in functions.items():
        if fn["kind"] in ("binary", "tag") and not fn["entries"]:
            raise DataError("%s has no allowed values" % name)
        if fn["kind"] == "binary":
            texts = {bool(t) for v, t in fn["entries"]}
            if len(texts) != 1:
                raise DataError("%s mixes bare numbers and texts" % name)
    return d


def counts(d):
    conditions = d["conditions"].values()
    modules = d["modules"]
    functions = d["functions"].values()
    sizes = [len(m) for m in modules.values()]
    unordered = sum(1 for m in modules.values() if [(g, e) for _, g, e in m] != sorted((g, e) for _, g, e in m))
    strings = [f for f in functions if f["kind"] == "string"]
    return {
        "conditions": len(d["conditions"]),
        "instance conditions": sum(1 for c in conditions if c["role"] == "instance"),
        "module-needed conditions": sum(1 for c in conditions if c["role"] == "module"),
        "constant conditions": sum(1 for c in conditions if c["role"] == "constant"),
        "attribute conditions": sum(1 for c in conditions if c["role"] == "attribute"),
        "conditions without caller": sum(1 for c in conditions if c["users"] == "Nothing calls it"),
        "SOP class UID constants": len(d["uids"]),
        "modules": len(modules),
        "module members": sum(sizes),
        "modules out of tag order": unordered,
        "fewest members": min(sizes),
        "most members": max(sizes),
        "string tables": len(strings),
        "string entries": sum(len(f["entries"]) for f in strings),
        "empty string tables": sum(1 for f in strings if not f["entries"]),
        "binary functions": sum(1 for f in functions if f["kind"] == "binary"),
        "tag functions": sum(1 for f in functions if f["kind"] == "tag"),
        "tag entries": sum(len(f["entries"]) for f in functions if f["kind"] == "tag"),
        "bitmap functions": sum(1 for f in functions if f["kind"] == "bitmap"),
    }


def dictionary_entries():
    """(keyword, VR) of the public entries of the data element dictionary by
    (group, element), as the IOD layer sees them: the table with the rows of
    the modules' view in place of the reader's at their tags."""
    data = os.path.join(HERE, "..", "dicom", "attributes", "data")
    entries = {}
    for name in ("dictionary.tsv", "dictionary_modules.tsv"):
        with open(os.path.join(data, name), encoding="ascii") as f:
            for line in f:
                if line.startswith("#") or not line.strip():
                    continue
                fields = line.rstrip("\n").split("\t")
                if fields[6]:
                    continue  # private rows are found by owner, never by keyword
                entries[(int(fields[0], 16), int(fields[1], 16))] = (fields[7], fields[3])
    return entries


def repeating_base(g, e):
    return (g & 0xFF00 if (g >> 8) in (0x50, 0x60) else g), e


def check_keywords(d):
    """Where the dictionary knows a tag (the repeating groups at their first
    group), the data must name it by the dictionary's keyword; every keyword
    of the module trees must name exactly one public entry, at the row's tag,
    whose value representation is SQ for a sequence row and not SQ for an
    element row."""
    entries = dictionary_entries()
    tags_of = collections.defaultdict(list)
    for tag, (kw, vr) in entries.items():
        tags_of[kw].append(tag)

    def expect(where, g, e, kw):
        known = entries.get((g, e)) or entries.get(repeating_base(g, e))
        if known and known[0] != kw:
            raise DataError("%s: (%04X,%04X) is %s in the dictionary, not %s" % (where, g, e, known[0], kw))

    for name, c in d["conditions"].items():
        for t in c["terms"]:
            if "keyword" in t:
                expect(name, t["group"], t["element"], t["keyword"])
    wrong = []
    for name, rows in d["trees"].items():
        for r in rows:
            where = "%s row %d" % (name, r["number"])
            expect(where, r["group"], r["element"], r["keyword"])
            kw, tag = r["keyword"], repeating_base(r["group"], r["element"])
            found = tags_of.get(kw, [])
            if len(found) != 1:
                wrong.append("%s: %s names %s of the dictionary" % (where, kw, "no entry" if not found else
                                                                    "%d entries" % len(found)))
                continue
            if found[0] != tag:
                wrong.append("%s: %s is (%04X,%04X) in the dictionary, not (%04X,%04X)"
                             % ((where, kw) + found[0] + (r["group"], r["element"])))
                continue
            vr = entries[tag][1]
            if (r["shape"] == "S") != (vr == "SQ"):
                wrong.append("%s: %s is %s in the dictionary, the row %s" % (
                    where, kw, vr, "a sequence" if r["shape"] == "S" else "an element"))
    if wrong:
        more = ["and %d more" % (len(wrong) - 20)] if len(wrong) > 20 else []
        raise DataError("keywords of the module trees and the dictionary differ:\n  " +
                        "\n  ".join(wrong[:20] + more))
    for name, fn in d["functions"].items():
        if fn["kind"] == "tag":
            for g, e, text in fn["entries"]:
                expect(name, g, e, fn["keywords"][(g, e)])


def tree_shape(rows):
    return (len(rows), sum(1 for r in rows if r["shape"] == "S"), max(r["depth"] for r in rows))


def tree_counts(d):
    rows = [r for t in d["trees"].values() for r in t]
    values = [v for r in rows for v in r["values"]]
    found = {
        "tree rows": len(rows),
        "sequence rows": sum(1 for r in rows if r["shape"] == "S"),
        "value checks": len(values),
        "tree keywords": len({r["keyword"] for r in rows}),
        "deepest row": max(r["depth"] for r in rows),
    }
    for t in ("R", "1", "1C", "2", "2C", "3"):
        found["%s checks" % t] = sum(1 for r in rows if r["type"] == t)
    for k in ("DT", "ES", "EB", "ET", "BM"):
        found["%s checks" % k] = sum(1 for v in values if v["kind"] == k)
    allr = [t for t in d["trees"].values() if all(r["type"] == "R" for r in t)]
    allr_values = [v for t in allr for r in t for v in r["values"]]
    found["all-R modules"] = len(allr)
    found["all-R member checks"] = sum(1 for t in allr for r in t if r["depth"] == 0)
    found["all-R item checks"] = sum(1 for t in allr for r in t if r["depth"] > 0)
    found["all-R value checks"] = len(allr_values)
    for k in ("DT", "ES", "EB"):
        found["all-R %s checks" % k] = sum(1 for v in allr_values if v["kind"] == k)
    return found


def validate_trees(d):
    if list(d["trees"]) != list(d["modules"]):
        raise DataError("module_tree.tsv: modules out of order")
    wrong = []
    for name, stated in STATED_ROWS.items():
        rows = d["trees"].get(name)
        if not rows or tree_shape(rows) != stated:
            wrong.append("%s: rows, sequences, depth %s, expected %s" % (name, rows and tree_shape(rows), stated))
    for name, stated in STATED_CHECKS.items():
        rows = d["trees"].get(name)
        shape = rows and (len(rows), sum(len(r["values"]) for r in rows), tree_shape(rows)[1], tree_shape(rows)[2])
        if shape != stated:
            wrong.append("%s: checks, value checks, sequences, nesting %s, expected %s" % (name, shape, stated))
    names = list(d["trees"])
    for (first, last), stated in FAMILIES.items():
        if first not in names or last not in names:
            wrong.append("family %s to %s: not in the data" % (first, last))
            continue
        trees = [d["trees"][n] for n in names[names.index(first):names.index(last) + 1]]
        rows = [r for t in trees for r in t]
        values = [v for r in rows for v in r["values"]]
        shape = (len(trees), sum(1 for r in rows if r["depth"] == 0), len(rows),
                 sum(1 for r in rows if r["shape"] == "S"), len(values),
                 sum(1 for v in values if v["kind"] == "DT"), sum(1 for v in values if v["kind"] == "ES"),
                 sum(1 for v in values if v["kind"] == "EB"))
        if any(want is not None and want != got for want, got in zip(stated, shape)):
            wrong.append("family %s to %s: %s, expected %s" % (first, last, shape, stated))
    found = tree_counts(d)
    wrong += ["%s: %d, expected %d" % (k, found[k], v) for k, v in TREE_EXPECTED.items() if found[k] != v]
    if wrong:
        raise DataError("module trees are off:\n  " + "\n  ".join(wrong))


def validate_composites(d):
    composites = d["composites"]
    members = [m for c in composites.values() for m in c["members"]]
    found = {
        "composite classes": len(composites),
        "selection tests": sum(1 for c in composites.values() if c["place"] is not None),
        "composite members": len(members),
        "always-created members": sum(1 for m in members if not m[1]),
        "conditional members": sum(1 for m in members if m[1]),
        "module classes held": len({m[0] for m in members}),
    }
    wrong = ["%s: %d, expected %d" % (k, found[k], v) for k, v in COMPOSITE_EXPECTED.items() if found[k] != v]
    sizes = [(short(n), len(c["members"])) for n, c in composites.items()]
    if sizes != COMPOSITE_SIZES:
        wrong.append("classes and their sizes differ: %s" % [x for x in sizes if x not in COMPOSITE_SIZES])
    if wrong:
        raise DataError("composite IODs are off:\n  " + "\n  ".join(wrong))


def validate(d):
    check_keywords(d)
    validate_trees(d)
    validate_composites(d)
    found = counts(d)
    wrong = ["%s: %d, expected %d" % (k, found[k], v) for k, v in EXPECTED.items() if found[k] != v]
    if wrong:
        raise DataError("counts are off:\n  " + "\n  ".join(wrong))


# ---- Generation ----

def short(name):
    return name.split("_", 1)[1]


def gen_uids(d):
    h = [HEADER, "// The SOP class UIDs that the conditions compare with.\n",
         "#ifndef DICOM_IOD_SOPCLASSUIDS_H\n#define DICOM_IOD_SOPCLASSUIDS_H\n\n"]
    c = [HEADER, '#include "dicom/iod/sopclassuids.h"\n\n']
    for name, uid in d["uids"].items():
        h.append("extern const char* const %s;\n" % name)
        c.append("const char* const %s = %s;\n" % (name, c_string(uid)))
    h.append("\n#endif  // DICOM_IOD_SOPCLASSUIDS_H\n")
    return {"sopclassuids.h": "".join(h), "sopclassuids_table.cpp": "".join(c)}


KINDS = {"P": "Present", "PM": "PresentMasked", "G": "Group", "GM": "GroupMasked", "S": "Text",
         "T": "TagValue", "B>": "Greater", "B=": "Equal"}


def gen_conditions(d):
    h = [HEADER, "// The condition functions: each tells whether an attribute list meets one condition.\n",
         "#ifndef DICOM_IOD_CONDITIONS_H\n#define DICOM_IOD_CONDITIONS_H\n\n",
         "class AttributeList;\n\n"]
    c = [HEADER, '#include "dicom/iod/conditions.h"\n\n#include "dicom/iod/condition_engine.h"\n',
         '#include "dicom/iod/sopclassuids.h"\n\nnamespace {\n\n']
    bodies = []
    for name, cond in d["conditions"].items():
        h.append("bool %s(AttributeList* list);\n" % name)
        terms = cond["terms"]
        if terms[0]["kind"] == "CONST":
            bodies.append("bool %s(AttributeList*) { return %s; }\n" % (name, terms[0]["operand"]))
            continue
        if terms[0]["kind"] == "NONE":
            bodies.append("bool %s(AttributeList* list) { return evaluateCondition(list, nullptr, 0); }\n" % name)
            continue
        table = "k" + short(name)
        c.append("const ConditionTerm %s[] = {\n" % table)
        for t in terms:
            text = "nullptr"
            if "uid" in t:
                text = t["uid"]
            elif "text" in t:
                text = c_string(t["text"])
            match = t.get("match", (0, 0))
            c.append("    {TermJoin::%s, %s, TermKind::%s, 0x%04X, 0x%04X, %d, %s, 0x%04X, 0x%04X, %d},  // %s\n"
                     % ("And" if t["op"] == "and" else "Or", "true" if t["not"] else "false", KINDS[t["kind"]],
                        t["group"], t["element"], t.get("index", 0), text, match[0], match[1],
                        t.get("constant", 0), t["keyword"]))
        c.append("};\n")
        bodies.append("bool %s(AttributeList* list) { return evaluateCondition(list, %s, %d); }\n"
                      % (name, table, len(terms)))
    c.append("\n}  // namespace\n\n")
    c.extend(bodies)
    h.append("\n#endif  // DICOM_IOD_CONDITIONS_H\n")
    return {"conditions.h": "".join(h), "conditions_table.cpp": "".join(c)}


def gen_modules(d):
    h = [HEADER, "// The module classes: one borrowed attribute per top-level member of each module,\n",
         "// bound by tag from the list the object is constructed on; write describes\n",
         "// the module and verify checks it, both over the module's tree.\n",
         "#ifndef DICOM_IOD_MODULES_H\n#define DICOM_IOD_MODULES_H\n\n",
         '#include "dicom/iod/module.h"\n\n',
         "class Attribute;\nclass AttributeList;\nclass ElementDictionary;\nclass TextOutputStream;\n"]
    for name, members in d["modules"].items():
        h.append("\nclass %s : public Module {\npublic:\n" % name)
        for kw, g, e in members:
            h.append("    Attribute* %s;  // (%04X,%04X)\n" % (kw, g, e))
        h.append("\n    explicit %s(AttributeList* list);\n" % name)
        h.append("    const char* identify() const;\n")
        h.append("    void write(TextOutputStream& stream, ElementDictionary* dict) const;\n")
        h.append("    bool verify(AttributeList* list, bool verbose, TextOutputStream& log, "
                 "ElementDictionary* dict) const;\n};\n")
    h.append("\n#endif  // DICOM_IOD_MODULES_H\n")
    out = {"modules.h": "".join(h)}
    names = list(d["modules"])
    per = (len(names) + MODULE_FILES - 1) // MODULE_FILES
    for part in range(MODULE_FILES):
        c = [HEADER, '#include "dicom/iod/modules.h"\n\n#include "platform/qxbase.h"\n']
        for name in names[part * per:(part + 1) * per]:
            members = d["modules"][name]
            c.append("\n%s::%s(AttributeList* list) {\n    QX_ASSERT(list);\n" % (name, name))
            c.append("    static const ModuleMemberTag tags[] = {\n")
            for kw, g, e in members:
                c.append("        {0x%04X, 0x%04X},\n" % (g, e))
            c.append("    };\n    Attribute** const fields[] = {\n")
            for kw, g, e in members:
                c.append("        &%s,\n" % kw)
            c.append("    };\n    bindModuleMembers(list, tags, fields, %d);\n}\n" % len(members))
            c.append("\nconst char* %s::identify() const { return %s; }\n" % (name, c_string(short(name))))
        out["modules_table_%d.cpp" % (part + 1)] = "".join(c)
    return out


TYPES = {"R": "Required", "1": "Type1", "1C": "Type1C", "2": "Type2", "2C": "Type2C", "3": "Type3"}
VALUE_KINDS = {"DT": ("DefinedTerms", 0), "ES": ("EnumText", 0), "EB": ("EnumNumber", 1), "ET": ("EnumTag", 2),
               "BM": ("BitMap", 1)}


def gen_trees(d):
    """Each module's tree as rows, with its write and verify handing them and
    the members to the engines."""
    names = list(d["trees"])
    per = (len(names) + TREE_FILES - 1) // TREE_FILES
    out = {}
    for part in range(TREE_FILES):
        c = [HEADER, '#include "dicom/iod/modules.h"\n\n#include "dicom/iod/conditions.h"\n',
             '#include "dicom/iod/moduletree.h"\n#include "dicom/iod/valuedesc.h"\n\nnamespace {\n']
        methods = []
        for name in names[part * per:(part + 1) * per]:
            rows = d["trees"][name]
            label = short(name)
            ends = []
            for i, r in enumerate(rows):
                j = i + 1
                while j < len(rows) and rows[j]["depth"] > r["depth"]:
                    j += 1
                ends.append(j)
            for i, r in enumerate(rows):
                if not r["values"]:
                    continue
                c.append("\nconst ValueRule k%s_%d[] = {\n" % (label, r["number"]))
                for v in r["values"]:
                    kind, slot = VALUE_KINDS[v["kind"]]
                    fns = ["nullptr"] * 3
                    fns[slot] = v["function"]
                    c.append("    {ValueKind::%s, %s, %d, %s},\n"
                             % (kind, ", ".join(fns), v["index"], v["guard"] or "nullptr"))
                c.append("};\n")
            c.append("\nconst TreeRow k%sRows[] = {\n" % label)
            for i, r in enumerate(rows):
                values = ("%d, k%s_%d" % (len(r["values"]), label, r["number"])) if r["values"] else "0, nullptr"
                c.append("    {%s, 0x%04X, 0x%04X, %d, %s, CheckType::%s, %s, %s, %d, %s},\n"
                         % (c_string(r["keyword"]), r["group"], r["element"], r["depth"],
                            "true" if r["shape"] == "S" else "false", TYPES[r["type"]],
                            r["condition"] or "nullptr", "true" if r["top"] else "false", ends[i], values))
            c.append("};\n\nconst ModuleTree k%s = {%s, k%sRows, %d};\n" % (label, c_string(label), label, len(rows)))
            members = ", ".join(r["keyword"] for r in rows if r["depth"] == 0)
            methods.append("\nvoid %s::write(TextOutputStream& stream, ElementDictionary* dict) const {\n"
                           "    Attribute* const members[] = {%s};\n"
                           "    writeModuleTree(k%s, members, stream, dict);\n}\n" % (name, members, label))
            methods.append("\nbool %s::verify(AttributeList* list, bool verbose, TextOutputStream& log, "
                           "ElementDictionary* dict) const {\n"
                           "    Attribute* const members[] = {%s};\n"
                           "    return verifyModuleTree(k%s, members, list, verbose, log, dict);\n}\n"
                           % (name, members, label))
        c.append("\n}  // namespace\n")
        c.extend(methods)
        out["moduletree_table_%d.cpp" % (part + 1)] = "".join(c)
    return out


def gen_composites(d):
    """The composite IOD classes: members in module order, a constructor that
    creates the always-present modules and those whose condition holds, and
    identify, write and verify over the members in the same order."""
    composites = d["composites"]
    h = [HEADER, "// The composite IOD classes, one module object per module of the IOD, in its\n",
         "// module order; a conditional module is null when its condition did not hold.\n",
         "#ifndef DICOM_IOD_COMPOSITEIODS_H\n#define DICOM_IOD_COMPOSITEIODS_H\n\n",
         '#include "dicom/iod/compositeiod.h"\n#include "dicom/iod/modules.h"\n']
    for name, c in composites.items():
        h.append("\nclass %s : public CompositeIOD {\npublic:\n" % name)
        for module, cond in c["members"]:
            h.append("    %s* %s = nullptr;\n" % (module, short(module)))
        h.append("\n    explicit %s(AttributeList* list);\n" % name)
        h.append("    %s(const %s&) = delete;\n    %s& operator=(const %s&) = delete;\n" % (name, name, name, name))
        h.append("    ~%s() override;\n" % name)
        h.append("    const char* identify() const override;\n")
        h.append("    void write(TextOutputStream& stream, ElementDictionary* dict) const override;\n")
        h.append("    bool verify(AttributeList* list, bool verbose, TextOutputStream& log, "
                 "ElementDictionary* dict) const override;\n};\n")
    h.append("\n#endif  // DICOM_IOD_COMPOSITEIODS_H\n")
    out = {"compositeiods.h": "".join(h)}
    names = list(composites)
    per = (len(names) + COMPOSITE_FILES - 1) // COMPOSITE_FILES
    for part in range(COMPOSITE_FILES):
        c = [HEADER, '#include "dicom/iod/compositeiods.h"\n\n#include "dicom/iod/compositemembers.h"\n',
             '#include "dicom/iod/conditions.h"\n#include "platform/qxbase.h"\n']
        for name in names[part * per:(part + 1) * per]:
            members = composites[name]["members"]
            label = short(name)
            c.append("\n%s::%s(AttributeList* list) {\n    QX_ASSERT(list);\n" % (name, name))
            for module, cond in members:
                field = short(module)
                if cond:
                    c.append("    if (%s(list)) {\n        %s = new %s(list);\n        QX_ASSERT(%s);\n    }\n"
                             % (cond, field, module, field))
                else:
                    c.append("    %s = new %s(list);\n    QX_ASSERT(%s);\n" % (field, module, field))
            c.append("}\n\n%s::~%s() {\n" % (name, name))
            for module, cond in members:
                c.append("    delete %s;\n" % short(module))
            c.append("}\n\nconst char* %s::identify() const { return %s; }\n" % (name, c_string(label)))
            c.append("\nvoid %s::write(TextOutputStream& stream, ElementDictionary* dict) const {\n" % name)
            c.append("    writeCompositeHeader(%s, stream);\n" % c_string(label))
            for module, cond in members:
                field = short(module)
                if cond:
                    c.append("    writeMember(%s, %s, stream, dict);\n" % (field, c_string(field)))
                else:
                    c.append("    %s->write(stream, dict);\n" % field)
            c.append("}\n\nbool %s::verify(AttributeList* list, bool verbose, TextOutputStream& log, "
                     "ElementDictionary* dict) const {\n" % name)
            c.append("    QX_ASSERT(list);\n    QX_ASSERT(dict);\n    bool success = true;\n")
            c.append("    if (verbose) writeVerifyingComposite(%s, log);\n" % c_string(label))
            for module, cond in members:
                c.append("    verifyMember(%s, success, list, verbose, log, dict);\n" % short(module))
            c.append("    return success;\n}\n")
        out["compositeiods_table_%d.cpp" % (part + 1)] = "".join(c)
    selected = sorted((c["place"], n, c["condition"]) for n, c in composites.items() if c["place"] is not None)
    s = [HEADER, '#include "dicom/iod/compositeiods.h"\n#include "dicom/iod/compositemembers.h"\n',
         '#include "dicom/iod/conditions.h"\n\nnamespace {\n\n',
         "template <class C>\nCompositeIOD* make(AttributeList* list) {\n    return new C(list);\n}\n\n",
         "}  // namespace\n\n// The instance tests in the order they are applied.\n",
         "const CompositeSelection kCompositeSelections[] = {\n"]
    for place, name, cond in selected:
        s.append("    {%s, make<%s>},\n" % (cond, name))
    s.append("};\n\nconst unsigned kCompositeSelectionCount = %d;\n" % len(selected))
    out["compositeselect_table.cpp"] = "".join(s)
    return out


def gen_values(d):
    h = [HEADER, "// The value-description functions: null when a value is not allowed, else a new\n",
         "// heap text (array new) that describes it, which the caller deletes.\n",
         "#ifndef DICOM_IOD_VALUEDESC_H\n#define DICOM_IOD_VALUEDESC_H\n\n",
         '#include "platform/qxbase.h"\n\n']
    c = [HEADER, '#include "dicom/iod/valuedesc.h"\n\n#include "dicom/iod/valuedesc_engine.h"\n\nnamespace {\n']
    bodies = []
    for name, fn in d["functions"].items():
        kind = fn["kind"]
        table = "k" + short(name)
        if kind == "string":
            h.append("char* %s(char* value);\n" % name)
            c.append("\nconst StringValueEntry %s[] = {\n" % table)
            for code, desc in fn["entries"]:
                c.append("    {%s, %s},\n" % (c_string(code), c_string(desc)))
            c.append("    {nullptr, nullptr},\n};\n")
            bodies.append("char* %s(char* value) { return StringValueDescription(%s, value); }\n" % (name, table))
        elif kind == "binary":
            h.append("char* %s(Uint16 value);\n" % name)
            c.append("\nconst BinaryValueEntry %s[] = {\n" % table)
            for value, text in fn["entries"]:
                c.append("    {%d, %s},\n" % (value, c_string(text) if text else "nullptr"))
            c.append("};\n")
            bodies.append("char* %s(Uint16 value) { return binaryValueDescription(%s, %d, value); }\n"
                          % (name, table, len(fn["entries"])))
        elif kind == "tag":
            h.append("char* %s(Uint16 group, Uint16 element);\n" % name)
            c.append("\nconst TagValueEntry %s[] = {\n" % table)
            for g, e, text in fn["entries"]:
                c.append("    {0x%04X%04Xu, %s},\n" % (g, e, c_string(text)))
            c.append("};\n")
            bodies.append("char* %s(Uint16 group, Uint16 element) {\n"
                          "    return tagValueDescription(%s, %d, group, element);\n}\n"
                          % (name, table, len(fn["entries"])))
        else:
            h.append("char* %s(Uint16 value);  // hand-written\n" % name)
    c.append("\n}  // namespace\n\n")
    c.extend(bodies)
    h.append("\n#endif  // DICOM_IOD_VALUEDESC_H\n")
    return {"valuedesc.h": "".join(h), "valuedesc_table.cpp": "".join(c)}


def gen_index(d):
    """Lists of every generated name, for code that visits them all (the tests)."""
    c = [HEADER, "// QX_CONDITION(function) for each condition, then QX_SOP_CLASS_UID(constant)\n",
         "// for each UID constant, in the data's order.\n"]
    for name in d["conditions"]:
        c.append("QX_CONDITION(%s)\n" % name)
    for name in d["uids"]:
        c.append("QX_SOP_CLASS_UID(%s)\n" % name)
    m = [HEADER, "// QX_MODULE(class, member count), then QX_MEMBER(class, member, group, element)\n",
         "// for each member in order.\n"]
    for name, members in d["modules"].items():
        m.append("QX_MODULE(%s, %d)\n" % (name, len(members)))
        for kw, g, e in members:
            m.append("QX_MEMBER(%s, %s, 0x%04X, 0x%04X)\n" % (name, kw, g, e))
    v = [HEADER, "// QX_STRING_DESCRIPTION, QX_BINARY_DESCRIPTION, QX_TAG_DESCRIPTION and\n",
         "// QX_BITMAP_DESCRIPTION(function) for each description function, in the data's order.\n"]
    for name, fn in d["functions"].items():
        v.append("QX_%s_DESCRIPTION(%s)\n" % (fn["kind"].upper(), name))
    k = [HEADER, "// QX_COMPOSITE(class, member count), then QX_COMPOSITE_MEMBER(class, module,\n",
         "// always created) for each member in order, then QX_COMPOSITE_END(class).\n"]
    for name, comp in d["composites"].items():
        k.append("QX_COMPOSITE(%s, %d)\n" % (name, len(comp["members"])))
        for module, cond in comp["members"]:
            k.append("QX_COMPOSITE_MEMBER(%s, %s, %s)\n" % (name, short(module), "false" if cond else "true"))
        k.append("QX_COMPOSITE_END(%s)\n" % name)
    return {"conditions_index.inc": "".join(c), "modules_index.inc": "".join(m),
            "valuedesc_index.inc": "".join(v), "composites_index.inc": "".join(k)}


def generate(d):
    out = {}
    for part in (gen_uids, gen_conditions, gen_modules, gen_trees, gen_composites, gen_values, gen_index):
        out.update(part(d))
    return out


def main(argv):
    global DATA
    args = parse_args(__doc__, DATA, argv[1:], validate=True)
    DATA = args.data
    try:
        d = load()
        validate(d)
    except (DataError, OSError, ValueError) as error:
        sys.stderr.write("gen_iod.py: %s\n" % error)
        return 1
    if args.validate:
        return 0
    try:
        out = generate(d)
    except ValueError as error:
        sys.stderr.write("gen_iod.py: %s\n" % error)
        return 1
    return emit("gen_iod.py", out, IOD, args)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
