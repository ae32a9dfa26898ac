#!/usr/bin/env python3
"""Regenerates the hostile pictures: size bombs, zero sizes and bad LZW code
sizes, derived from the fixtures next door. Each of these crashed or exhausted
the framework's own loaders."""
import os
import struct
import zlib

here = os.path.dirname(os.path.abspath(__file__))
fixtures = os.path.join(here, "..", "fixtures")


def read(name):
    with open(os.path.join(fixtures, name), "rb") as f:
        return bytearray(f.read())


def write(name, data):
    with open(os.path.join(here, name), "wb") as f:
        f.write(bytes(data))


def gif_code_size_offset(gif):
    pos = 13
    if gif[10] & 0x80:
        pos += 3 * (2 << (gif[10] & 7))
    while True:
        if gif[pos] == 0x21:  # extension: label, then sub-blocks
            pos += 2
            while gif[pos] != 0:
                pos += gif[pos] + 1
            pos += 1
        elif gif[pos] == 0x2C:
            flags = gif[pos + 9]
            pos += 10
            if flags & 0x80:
                pos += 3 * (2 << (flags & 7))
            return pos
        else:
            raise ValueError("no image descriptor")


def gif(screen_w, screen_h, frame_w, frame_h):
    header = b"GIF89a" + struct.pack("<HHBBB", screen_w, screen_h, 0x80, 0, 0)
    colours = b"\x00\x00\x00\xff\xff\xff"
    frame = b"\x2c" + struct.pack("<HHHHB", 0, 0, frame_w, frame_h, 0)
    return header + colours + frame + b"\x02\x02\x44\x01\x00\x3b"


def jpeg_with_size(jpeg, width, height):
    pos = 2
    while pos + 4 <= len(jpeg):
        marker, length = jpeg[pos + 1], struct.unpack(">H", jpeg[pos + 2:pos + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            jpeg[pos + 5:pos + 9] = struct.pack(">HH", height, width)
            return jpeg
        pos += 2 + length
    raise ValueError("no frame header")


def png_with_size(png, width, height):
    png[16:24] = struct.pack(">II", width, height)
    png[29:33] = struct.pack(">I", zlib.crc32(bytes(png[12:29])) & 0xFFFFFFFF)
    return png


write("gif-bomb-65535.gif", gif(65535, 65535, 65535, 65535))  # 35 bytes
write("gif-frame-bomb.gif", gif(16, 16, 65535, 65535))
write("gif-zero-width.gif", gif(0, 16, 1, 1))
write("gif-zero-frame-width.gif", gif(16, 16, 0, 16))

for code_size in (0, 1, 12, 255):
    data = read("gif.gif")
    data[gif_code_size_offset(data)] = code_size
    write("gif-lzw-size-%d.gif" % code_size, data)

write("jpeg-bomb-65500.jpg", jpeg_with_size(read("baseline.jpg"), 65500, 65500))
write("jpeg-zero-height.jpg", jpeg_with_size(read("baseline.jpg"), 32, 0))
write("png-bomb-20000.png", png_with_size(read("rgb.png"), 20000, 20000))
write("png-zero-width.png", png_with_size(read("rgb.png"), 0, 16))
