"""Checks that a file is a whole, valid PNG image and reads its size."""

import struct
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(path):
    """(width, height) of a PNG file whose chunks are all intact: the
    signature, IHDR first, every chunk's CRC right, IEND last with nothing
    after it. Raises ValueError naming what is wrong."""
    with open(path, "rb") as image:
        data = image.read()
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError(f"{path}: no PNG signature")
    chunks = list(read_chunks(path, data, len(PNG_SIGNATURE)))
    names = [name for name, _ in chunks]
    if names[0] != b"IHDR" or names[-1] != b"IEND" or b"IDAT" not in names:
        raise ValueError(f"{path}: chunks {names} are not IHDR ... IDAT ... IEND")
    width, height = struct.unpack(">II", chunks[0][1][:8])
    return width, height


def read_chunks(path, data, offset):
    while offset < len(data):
        if offset + 12 > len(data):
            raise ValueError(f"{path}: a chunk is cut short at byte {offset}")
        length, name = struct.unpack(">I4s", data[offset:offset + 8])
        body = data[offset + 8:offset + 8 + length]
        crc_bytes = data[offset + 8 + length:offset + 12 + length]
        if len(body) != length or len(crc_bytes) != 4:
            raise ValueError(f"{path}: chunk {name} is cut short")
        if struct.unpack(">I", crc_bytes)[0] != zlib.crc32(name + body):
            raise ValueError(f"{path}: chunk {name} has a wrong CRC")
        yield name, body
        offset += 12 + length
        if name == b"IEND" and offset != len(data):
            raise ValueError(f"{path}: {len(data) - offset} bytes after IEND")
