#!/usr/bin/env python3
"""Draws Orvanta's icon as an RGBA PNG of SIZE x SIZE pixels: a round teal badge with a white
check mark. Usage: draw_icon.py SIZE OUT.png. Pure Python; the same picture at every size."""
import math
import struct
import sys
import zlib

BADGE = (14, 116, 110)
RIM = (9, 78, 74)
MARK = (255, 255, 255)
SAMPLES = 4  # per axis, for smooth edges


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def pixel(x, y, size):
    # Coordinates in a unit square; the badge fills it with a small margin.
    rgb_sum = [0.0, 0.0, 0.0]
    alpha_sum = 0.0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            u = (x + (sx + 0.5) / SAMPLES) / size
            v = (y + (sy + 0.5) / SAMPLES) / size
            r = math.hypot(u - 0.5, v - 0.5)
            if r > 0.47:
                continue
            colour = RIM if r > 0.41 else BADGE
            check = min(segment_distance(u, v, 0.28, 0.52, 0.44, 0.68),
                        segment_distance(u, v, 0.44, 0.68, 0.73, 0.35))
            if check < 0.065:
                colour = MARK
            for i in range(3):
                rgb_sum[i] += colour[i]
            alpha_sum += 1.0
    if alpha_sum == 0:
        return (0, 0, 0, 0)
    n = SAMPLES * SAMPLES
    return tuple(round(c / alpha_sum) for c in rgb_sum) + (round(255 * alpha_sum / n),)


def png(size):
    rows = bytearray()
    for y in range(size):
        rows.append(0)  # filter: none
        for x in range(size):
            rows.extend(pixel(x, y, size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8 bits, RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def main():
    size, out = int(sys.argv[1]), sys.argv[2]
    with open(out, "wb") as f:
        f.write(png(size))


if __name__ == "__main__":
    main()
