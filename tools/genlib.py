"""What the table generators (gen_dictionary.py, gen_iod.py, gen_faxcodes.py)
share: C string literals, reading their tables and one command line.

Every generator takes
  --data DIR    reads its tables from DIR instead of their committed folder
  (none)        writes the generated sources into the source tree
  --compare     generates into memory and fails when a committed source differs
  --output DIR  writes the generated sources into DIR
"""
import argparse
import os
import sys


def c_string(text):
    """text as a C string literal; ValueError for what is not printable ASCII."""
    out = []
    for ch in text:
        code = ord(ch)
        if ch in "\\\"?":
            out.append("\\" + ch)
        elif 0x20 <= code < 0x7F:
            out.append(ch)
        else:
            raise ValueError("non-ASCII or control character in %r" % text)
    return '"' + "".join(out) + '"'


def tsv_rows(path, width, name=None):
    """(line number, fields) of each row of the tab-separated table at path,
    blank lines and '#' lines passed over; ValueError, naming the table as
    name (its path by default), for a row without width fields."""
    rows = []
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != width:
                raise ValueError("%s:%d: %d fields, expected %d" % (name or path, number, len(fields), width))
            rows.append((number, fields))
    return rows


def parse_args(doc, data, argv=None, validate=False):
    """The generator's options; data is the default --data folder. With
    validate, --validate (check the tables only) is one of the modes too."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", metavar="DIR", default=data, help="reads the tables from DIR")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--compare", action="store_true",
                      help="fails when a committed source differs from what the tables give")
    mode.add_argument("--output", metavar="DIR", help="writes the generated sources into DIR")
    if validate:
        mode.add_argument("--validate", action="store_true", help="checks the tables only")
    return parser.parse_args(argv)


def emit(program, outputs, folder, args):
    """Writes outputs ({file name: text}) into folder (or --output DIR), or
    with --compare checks them against folder's files. 0, or 1 with a
    message naming what is out of date."""
    if args.compare:
        stale = []
        for name, text in sorted(outputs.items()):
            try:
                with open(os.path.join(folder, name), encoding="ascii", newline="") as f:
                    same = f.read() == text
            except OSError:
                same = False
            if not same:
                stale.append(name)
        if stale:
            sys.stderr.write("%s: out of date with the tables: %s (run tools/%s)\n"
                             % (program, ", ".join(stale), program))
            return 1
        return 0
    target = args.output or folder
    for name, text in outputs.items():
        with open(os.path.join(target, name), "w", encoding="ascii", newline="\n") as f:
            f.write(text)
    return 0
