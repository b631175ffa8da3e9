#!/usr/bin/python3
"""Generates core/unicode_tables.cc from the Unicode Character Database.

Reads UnicodeData.txt, DerivedCoreProperties.txt, PropList.txt and SpecialCasing.txt (Debian's
unicode-data package puts them in /usr/share/unicode) and writes sorted range tables for the
properties and per-code-point tables for the full case mappings. The output is committed, so the
tables never change with the machine; `--check` fails when a regeneration would differ.
"""

import argparse
import difflib
import os
import re
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = os.path.join(ROOT, "core", "unicode_tables.cc")
MAX_CP = 0x10FFFF

# General categories that are not printable; U+0020 is printable although it is Zs.
NOT_PRINTABLE = {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp", "Zs"}
NUMERIC = {"Nd", "Nl", "No"}


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def read_version(path):
    with open(path, encoding="utf-8") as f:
        m = re.match(r"#\s*\w+-(\d+\.\d+\.\d+)\.txt", f.readline())
    if not m:
        sys.exit(f"gen_unicode: no version line in {path}")
    return m.group(1)


def parse_cp_range(text):
    if ".." in text:
        a, b = text.split("..")
        return int(a, 16), int(b, 16)
    cp = int(text, 16)
    return cp, cp


def read_unicode_data(ucd):
    """Returns ({cp: category}, {cp: simple lower}, {cp: simple upper})."""
    category, lower, upper = {}, {}, {}
    first = None
    for fields in read_lines(os.path.join(ucd, "UnicodeData.txt")):
        cp, name, gc = int(fields[0], 16), fields[1], fields[2]
        if name.endswith(", First>"):
            first = cp
            continue
        start = first if name.endswith(", Last>") else cp
        first = None
        for c in range(start, cp + 1):
            category[c] = gc
        if fields[13]:
            lower[cp] = [int(fields[13], 16)]
        if fields[12]:
            upper[cp] = [int(fields[12], 16)]
    return category, lower, upper


def read_property(path, prop):
    cps = set()
    for fields in read_lines(path):
        if fields[1] == prop:
            a, b = parse_cp_range(fields[0])
            cps.update(range(a, b + 1))
    return cps


def apply_special_casing(ucd, lower, upper):
    """Unconditional entries override the simple mappings; conditional ones are ignored."""
    for fields in read_lines(os.path.join(ucd, "SpecialCasing.txt")):
        # code; lower; title; upper; [conditions;] -- a trailing ';' leaves an empty field.
        conditions = fields[4] if len(fields) > 4 else ""
        if conditions:
            continue
        cp = int(fields[0], 16)
        for table, text in ((lower, fields[1]), (upper, fields[3])):
            mapped = [int(x, 16) for x in text.split()]
            if mapped == [cp]:
                table.pop(cp, None)
            else:
                table[cp] = mapped


def to_ranges(cps):
    ranges = []
    for cp in sorted(cps):
        if ranges and ranges[-1][1] == cp - 1:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    return ranges


def emit_items(out, items, per_line):
    for i in range(0, len(items), per_line):
        out.append("    " + " ".join(items[i:i + per_line]))


def emit_ranges(out, name, cps):
    ranges = to_ranges(cps)
    out.append(f"constexpr Range k{name}Data[] = {{")
    emit_items(out, [f"{{0x{a:X}, 0x{b:X}}}," for a, b in ranges], 4)
    out.append("};")
    out.append(f"constinit const std::span<const Range> k{name}{{k{name}Data}};")
    out.append("")


def emit_case(out, name, table):
    singles = [(cp, m[0]) for cp, m in sorted(table.items()) if len(m) == 1]
    multis = [(cp, m) for cp, m in sorted(table.items()) if len(m) > 1]
    out.append(f"constexpr CaseSingle k{name}SingleData[] = {{")
    emit_items(out, [f"{{0x{cp:X}, 0x{m:X}}}," for cp, m in singles], 4)
    out.append("};")
    out.append(f"constinit const std::span<const CaseSingle> k{name}Single{{k{name}SingleData}};")
    out.append(f"constexpr CaseMulti k{name}MultiData[] = {{")
    emit_items(out, ["{0x%X, {%s}}," % (cp, ", ".join(f"0x{c:X}" for c in m)) for cp, m in multis],
               2)
    out.append("};")
    out.append(f"constinit const std::span<const CaseMulti> k{name}Multi{{k{name}MultiData}};")
    out.append("")


def generate(ucd):
    version = read_version(os.path.join(ucd, "DerivedCoreProperties.txt"))
    category, lower, upper = read_unicode_data(ucd)
    apply_special_casing(ucd, lower, upper)
    derived = os.path.join(ucd, "DerivedCoreProperties.txt")
    grapheme_extend = read_property(derived, "Grapheme_Extend")
    alphabetic = read_property(derived, "Alphabetic")
    cased = read_property(derived, "Cased")
    case_ignorable = read_property(derived, "Case_Ignorable")
    white_space = read_property(os.path.join(ucd, "PropList.txt"), "White_Space")
    printable = {cp for cp, gc in category.items() if gc not in NOT_PRINTABLE} | {0x20}
    numeric = {cp for cp, gc in category.items() if gc in NUMERIC}
    if max(len(m) for m in list(lower.values()) + list(upper.values())) > 3:
        sys.exit("gen_unicode: a case mapping longer than CaseMulti holds")

    out = [
        f"// Generated by tools/gen_unicode.py from the Unicode Character Database {version}.",
        "// Do not edit: change the generator and run it again.",
        '#include "core/unicode_tables.h"',
        "",
        "namespace vuqra::unicode::tables {",
        "",
        f'constinit const char kVersion[] = "{version}";',
        "",
    ]
    emit_ranges(out, "GraphemeExtend", grapheme_extend)
    emit_ranges(out, "Printable", printable)
    emit_ranges(out, "Alphabetic", alphabetic)
    emit_ranges(out, "Cased", cased)
    emit_ranges(out, "CaseIgnorable", case_ignorable)
    emit_ranges(out, "Numeric", numeric)
    emit_ranges(out, "WhiteSpace", white_space)
    emit_case(out, "Lower", lower)
    emit_case(out, "Upper", upper)
    out.append("}  // namespace vuqra::unicode::tables")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ucd", default="/usr/share/unicode",
                        help="directory of the Unicode Character Database files")
    parser.add_argument("--check", action="store_true",
                        help="fail when the committed file differs from a fresh generation")
    args = parser.parse_args()
    text = generate(args.ucd)
    if args.check:
        with tempfile.NamedTemporaryFile("w", suffix=".cc", delete=False) as tmp:
            tmp.write(text)
        try:
            with open(tmp.name, encoding="utf-8") as f:
                fresh = f.read()
            try:
                with open(OUTPUT, encoding="utf-8") as f:
                    committed = f.read()
            except FileNotFoundError:
                committed = ""
        finally:
            os.unlink(tmp.name)
        if fresh != committed:
            diff = difflib.unified_diff(committed.splitlines(), fresh.splitlines(),
                                        "committed", "generated", lineterm="", n=1)
            sys.stderr.write("\n".join(list(diff)[:40]) + "\n")
            sys.exit(f"gen_unicode: {os.path.relpath(OUTPUT, ROOT)} is out of date; "
                     "run tools/gen_unicode.py")
        return
    with open(OUTPUT, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
