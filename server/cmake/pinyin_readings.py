#!/usr/bin/python3
"""Writes the toneless pinyin readings of every CJK ideograph from Unicode's Unihan database (the
Debian package unicode-data) as a C++ source: one line a character, "<code point> <syllable>...".

Every reading a modern dictionary gives counts (kTGHZ2013, kXHC1983), so that a character read
two ways (地 de/di, 行 xing/hang, 长 chang/zhang) is found by each; kMandarin, the customary
reading, is added, and kHanyuPinyin is read only for characters the others lack (it also holds
readings long out of use). A syllable with ü is written both with u and with v, as people type it.

Usage: pinyin_readings.py UNIHAN_READINGS(.txt or .txt.bz2) OUTPUT.cpp
"""
import bz2
import sys
import unicodedata

MODERN = ("kTGHZ2013", "kXHC1983", "kMandarin")


def toneless(reading):
    """The spellings of one toned syllable in lower-case ASCII: none when it is not pinyin."""
    letters = unicodedata.normalize("NFD", reading.lower())
    with_u = "".join(c for c in letters if not unicodedata.combining(c))
    spellings = {with_u}
    if "u\u0308" in letters:
        spellings.add("".join(c for c in letters.replace("u\u0308", "v") if not unicodedata.combining(c)))
    return {s for s in spellings if s.isascii() and s.isalpha()}


def syllables(field, value):
    """The readings a field's value gives: "0224.030:de 0235.050:dì" or "10420.120:dì,de" or "de dì"."""
    readings = []
    for entry in value.split():
        entry = entry.split(":", 1)[1] if ":" in entry else entry
        readings.extend(entry.split(","))
    return readings


def main(source, output):
    opener = bz2.open if source.endswith(".bz2") else open
    modern, old = {}, {}
    with opener(source, "rt", encoding="utf-8") as lines:
        for line in lines:
            if not line.startswith("U+"):
                continue
            point, field, value = line.rstrip("\n").split("\t", 2)
            if field not in MODERN and field != "kHanyuPinyin":
                continue
            kept = modern if field in MODERN else old
            code = int(point[2:], 16)
            for reading in syllables(field, value):
                kept.setdefault(code, set()).update(toneless(reading))
    for code, readings in old.items():
        modern.setdefault(code, readings)
    table = "".join(f"{code} {' '.join(sorted(readings))}\n" for code, readings in sorted(modern.items()) if readings)
    with open(output, "w", encoding="utf-8") as out:
        out.write("// Written by server/cmake/pinyin_readings.py from Unicode's Unihan database; do not edit.\n")
        out.write("#include \"index/pinyin_readings.h\"\n\n")
        out.write("namespace cumulo::server {\n\nconst std::string_view pinyin_readings =\n")
        # Long string literals are split into pieces the compiler joins.
        for start in range(0, len(table), 4000):
            out.write(f"    R\"pinyin({table[start:start + 4000]})pinyin\"\n")
        out.write("    ;\n\n}  // namespace cumulo::server\n")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: pinyin_readings.py UNIHAN_READINGS OUTPUT.cpp")
    main(sys.argv[1], sys.argv[2])
