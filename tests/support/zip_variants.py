#!/usr/bin/env python3
"""Writes variants of a ZIP package that ZIP readers accept but whose layout differs from the
usual one: usage: zip_variants.py PACKAGE OUT_DIR. Each variant holds the same entries.

  eocd-first.ofd         a copy of the end record and the central directory before the entries
  prefixed.ofd           100 bytes of prefix before the archive, its offsets adjusted (a stub)
  data-descriptors.ofd   entries written with data descriptors (sizes after the data)
  zip64.ofd              ZIP64 records for every entry and for the end of the archive
  stored.ofd             every entry stored, none compressed
"""
import io
import os
import struct
import sys
import zipfile

EOCD = b"PK\x05\x06"
CENTRAL = b"PK\x01\x02"


def entries_of(path):
    with zipfile.ZipFile(path) as archive:
        return [(info.filename, archive.read(info.filename)) for info in archive.infolist()]


def write(entries, compression=zipfile.ZIP_DEFLATED, force_zip64=False):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression) as archive:
        for name, data in entries:
            with archive.open(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), "w", force_zip64=force_zip64) as entry:
                entry.write(data)
    return out.getvalue()


class Unseekable(io.RawIOBase):
    """A stream that cannot seek back, so zipfile writes data descriptors."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def with_descriptors(entries):
    stream = Unseekable()
    with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            archive.writestr(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), data, zipfile.ZIP_DEFLATED)
    return bytes(stream.data)


def shifted(archive, shift):
    """The archive's bytes with every offset its records hold moved by `shift`, as they are when
    `shift` bytes come before it (what `zip -A` does for a self-extracting stub)."""
    end = archive.rindex(EOCD)
    entries, cd_size, cd_offset = struct.unpack_from("<HII", archive, end + 10)
    moved = bytearray(archive)
    at = cd_offset
    for _ in range(entries):
        assert moved[at:at + 4] == CENTRAL
        local = struct.unpack_from("<I", moved, at + 42)[0]
        struct.pack_into("<I", moved, at + 42, local + shift)
        name, extra, comment = struct.unpack_from("<HHH", moved, at + 28)
        at += 46 + name + extra + comment
    struct.pack_into("<I", moved, end + 16, cd_offset + shift)
    return bytes(moved), cd_offset


def eocd_first(archive):
    """The archive with a copy of its central directory and end record before it."""
    end = archive.rindex(EOCD)
    cd_offset = struct.unpack_from("<I", archive, end + 16)[0]
    moved, _ = shifted(archive, len(archive) - cd_offset)
    return moved[cd_offset:] + moved


def prefixed(archive, prefix):
    """A stub before the archive, its offsets adjusted."""
    return prefix + shifted(archive, len(prefix))[0]


def main():
    package, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    entries = entries_of(package)
    usual = write(entries)
    variants = {
        "eocd-first.ofd": eocd_first(usual),
        "prefixed.ofd": prefixed(usual, bytes(range(100))),
        "data-descriptors.ofd": with_descriptors(entries),
        "zip64.ofd": write(entries, force_zip64=True),
        "stored.ofd": write(entries, zipfile.ZIP_STORED),
    }
    for name, data in variants.items():
        with open(os.path.join(out_dir, name), "wb") as out:
            out.write(data)
        print(name)


if __name__ == "__main__":
    main()
