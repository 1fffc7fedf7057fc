#!/usr/bin/env python3
"""One export list per library, two linker inputs made from it.

The list is either a module-definition file (lines "    name @ordinal", the
ordinal optional) or a version script whose names carry their ordinals as
comments ("    name;  # ordinal"). From it this writes the version script of
the Linux build (--ver) or the module-definition file of the Windows build
(--def), and checks a built DLL's export table, as i686-w64-mingw32-objdump -p
prints it, against the list (--check).
"""
import argparse
import re
import sys

DEF_LINE = re.compile(r"^\s+([A-Za-z_][A-Za-z0-9_]*)(?:\s+@(\d+))?\s*(?:;.*)?$")
MAP_LINE = re.compile(r"^\s+([A-Za-z_][A-Za-z0-9_]*)\s*;\s*(?:#\s*(\d+))?\s*$")


def read_list(path):
    """[(name, ordinal or None)] in the list's order; fails on a repeated name or ordinal."""
    entries = []
    with open(path, encoding="ascii") as f:
        text = f.read()
    is_map = text.lstrip().startswith(("#", "{")) and "global:" in text
    for number, line in enumerate(text.splitlines(), 1):
        if is_map:
            m = MAP_LINE.match(line)
            if not m or m.group(1) in ("global", "local"):
                continue
        else:
            if re.match(r"^\s*(;|LIBRARY|EXPORTS|$)", line):
                continue
            m = DEF_LINE.match(line)
            if not m:
                sys.exit(f"{path}:{number}: not an export line: {line!r}")
        entries.append((m.group(1), int(m.group(2)) if m.group(2) else None))
    names = [n for n, _ in entries]
    ordinals = [o for _, o in entries if o is not None]
    if len(set(names)) != len(names):
        sys.exit(f"{path}: a name is listed twice")
    if len(set(ordinals)) != len(ordinals):
        sys.exit(f"{path}: an ordinal is listed twice")
    if not entries:
        sys.exit(f"{path}: no exports")
    return entries


def write_if_changed(path, text):
    try:
        with open(path, encoding="ascii") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="ascii") as f:
        f.write(text)


def version_script(entries):
    lines = ["{", "  global:"] + [f"    {n};" for n, _ in entries] + ["  local: *;", "};", ""]
    return "\n".join(lines)


def module_definition(library, entries):
    lines = [f"LIBRARY {library}", "EXPORTS"]
    for name, ordinal in entries:
        lines.append(f"    {name} @{ordinal}" if ordinal is not None else f"    {name}")
    return "\n".join(lines) + "\n"


def pe_exports(dump):
    """{name: ordinal} from objdump -p's export tables."""
    base = None
    exports = {}
    section = None
    for line in dump.splitlines():
        m = re.match(r"^Export Address Table -- Ordinal Base (\d+)", line)
        if m:
            base = int(m.group(1))
            continue
        if line.startswith("[Ordinal/Name Pointer] Table"):
            section = "names"
            continue
        if section == "names":
            m = re.match(r"^\s+\[\s*(\d+)\]\s+(\S+)\s*$", line)
            if m:
                exports[m.group(2)] = int(m.group(1)) + (base or 0)
            elif line.strip() == "" and exports:
                section = None
    return exports


def check(entries, dump_path):
    with open(dump_path, encoding="utf-8", errors="replace") as f:
        exports = pe_exports(f.read())
    problems = []
    listed = {n for n, _ in entries}
    for name, ordinal in entries:
        if name not in exports:
            problems.append(f"missing export {name}")
        elif ordinal is not None and exports[name] != ordinal:
            problems.append(f"{name} has ordinal {exports[name]}, the list says {ordinal}")
    for name in sorted(set(exports) - listed):
        problems.append(f"unlisted export {name}")
    for p in problems:
        print(p)
    print(f"{len(exports)} exports, {len(entries)} listed, {len(problems)} problems")
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("list")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--ver", metavar="OUT")
    group.add_argument("--def", dest="def_out", nargs=2, metavar=("LIBRARY", "OUT"))
    group.add_argument("--check", metavar="OBJDUMP_OUTPUT")
    args = parser.parse_args()
    entries = read_list(args.list)
    if args.ver:
        write_if_changed(args.ver, version_script(entries))
    elif args.def_out:
        write_if_changed(args.def_out[1], module_definition(args.def_out[0], entries))
    else:
        return check(entries, args.check)
    return 0


if __name__ == "__main__":
    sys.exit(main())
