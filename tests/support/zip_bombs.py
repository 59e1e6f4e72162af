#!/usr/bin/env python3
"""Writes small packages that inflate to far more than their size: usage: zip_bombs.py OUT_DIR.
Each holds a one-page OFD document and one extra entry Doc_0/Res/big.bin of zeros:

  bomb.ofd    big.bin inflates to 300 MiB and says so (over the default limit of 256 MiB)
  liar.ofd    big.bin inflates to 8 MiB but its headers say 1024 bytes
  large.ofd   big.bin inflates to 200 MiB and says so (within the limits)
"""
import io
import os
import struct
import sys
import zipfile

NS = 'xmlns:ofd="http://www.ofdspec.org/2016"'
DOCUMENT = [
    ('OFD.xml', '<ofd:OFD %s Version="1.0" DocType="OFD"><ofd:DocBody><ofd:DocInfo/>'
                '<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>' % NS),
    ('Doc_0/Document.xml', '<ofd:Document %s><ofd:CommonData><ofd:PageArea><ofd:PhysicalBox>0 0 210 297'
                           '</ofd:PhysicalBox></ofd:PageArea></ofd:CommonData><ofd:Pages><ofd:Page ID="1" '
                           'BaseLoc="Pages/Page_0/Content.xml"/></ofd:Pages></ofd:Document>' % NS),
    ('Doc_0/Pages/Page_0/Content.xml', '<ofd:Page %s><ofd:Content/></ofd:Page>' % NS),
]
MIB = 1 << 20


def package(zeros_mib):
    out = io.BytesIO()
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as archive:
        for name, content in DOCUMENT:
            archive.writestr(name, content)
        info = zipfile.ZipInfo('Doc_0/Res/big.bin', (2024, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        with archive.open(info, 'w', force_zip64=zeros_mib >= 4096) as entry:
            zeros = bytes(MIB)
            for _ in range(zeros_mib):
                entry.write(zeros)
    return out.getvalue()


def lying(data, name, size):
    """`data` with the uncompressed size of entry `name` set to `size` in both of its headers."""
    data = bytearray(data)
    encoded = name.encode()
    # (signature, offset of the name length, of the name, of the uncompressed size) per header.
    for signature, length_at, name_at, size_at in ((b'PK\x03\x04', 26, 30, 22),
                                                   (b'PK\x01\x02', 28, 46, 24)):
        header = data.find(signature)
        while header >= 0:
            name_length = struct.unpack_from('<H', data, header + length_at)[0]
            if bytes(data[header + name_at:header + name_at + name_length]) == encoded:
                struct.pack_into('<I', data, header + size_at, size)
                break
            header = data.find(signature, header + 4)
    return bytes(data)


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    packages = {
        'bomb.ofd': package(300),
        'liar.ofd': lying(package(8), 'Doc_0/Res/big.bin', 1024),
        'large.ofd': package(200),
    }
    for name, data in packages.items():
        with open(os.path.join(out_dir, name), 'wb') as out:
            out.write(data)
        print(name, len(data))


if __name__ == '__main__':
    main()
