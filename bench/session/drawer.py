#!/usr/bin/env python3
"""A drawing X client for the session benchmark: keeps the whole screen changing.

A scene wider than the screen (smooth colour waves, a band of noise, rows of text-like
marks) is uploaded once into a server-side pixmap; every step copies the next scroll
position onto the root window, so each step changes every row of the screen while the
client itself costs almost nothing.

Commands, one per line on standard input: `run` (draw at about 60 steps a second),
`pause`, `quit` (or end of input). Prints `ready` once the scene is on the screen and
answers `paused` to every `pause` once drawing has stopped.
"""
import ctypes
import ctypes.util
import math
import os
import random
import select
import signal
import sys
import time

STEPS_PER_SECOND = 60
SCROLL_STEP = 7
EXTRA_WIDTH = 640
ZPIXMAP = 2


def load_xlib():
    name = ctypes.util.find_library("X11") or "libX11.so.6"
    x = ctypes.CDLL(name)
    p, ul, i, ui = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint
    signatures = {
        "XOpenDisplay": (p, [ctypes.c_char_p]),
        "XDefaultScreen": (i, [p]),
        "XRootWindow": (ul, [p, i]),
        "XDisplayWidth": (i, [p, i]),
        "XDisplayHeight": (i, [p, i]),
        "XDefaultVisual": (p, [p, i]),
        "XDefaultDepth": (i, [p, i]),
        "XCreatePixmap": (ul, [p, ul, ui, ui, ui]),
        "XCreateGC": (p, [p, ul, ul, p]),
        "XCreateImage": (p, [p, p, ui, i, i, p, ui, ui, i, i]),
        "XPutImage": (i, [p, ul, p, p, i, i, i, i, ui, ui]),
        "XCopyArea": (i, [p, ul, ul, p, i, i, ui, ui, i, i]),
        "XSync": (i, [p, i]),
        "XCloseDisplay": (i, [p]),
    }
    for fn, (restype, argtypes) in signatures.items():
        getattr(x, fn).restype = restype
        getattr(x, fn).argtypes = argtypes
    return x


def channel_wave(length, period):
    return bytes(int(127 + 127 * math.sin(v / period)) for v in range(length))


def paint_scene(width, height):
    """BGRX rows of the scene, built with whole-row operations (no per-pixel Python)."""
    rng = random.Random(42)
    red_wave = channel_wave(width + height, 97.0)
    green_wave = channel_wave(width + height, 53.0)
    blue_base = bytes((x * 255 // width) & 0xFF for x in range(width))
    rotations = [bytes((v + c) & 0xFF for v in range(256)) for c in range(256)]
    dark_pick = bytes(0xFF if v < 51 else 0 for v in range(256))  # about one pixel in five
    noise_mask = int.from_bytes(b"\x7f\x7f\x7f\x00" * width, "little")
    dark_pixels = int.from_bytes(b"\x14\x14\x14\x00" * width, "little")
    stride = width * 4
    scene = bytearray(stride * height)
    for y in range(height):
        row = bytearray(stride)
        shift_r = (y * 97) // 151
        shift_g = height - 1 - (y * 53) // 89
        row[2::4] = red_wave[shift_r:shift_r + width]
        row[1::4] = green_wave[shift_g:shift_g + width]
        row[0::4] = blue_base.translate(rotations[(y // 8) & 0xFF])
        if 300 < y < 500:
            value = int.from_bytes(row, "little") ^ (int.from_bytes(rng.randbytes(stride), "little") & noise_mask)
            row = bytearray(value.to_bytes(stride, "little"))
        if 650 < y < 1000 and (y // 24) % 2 == 0:
            picks = rng.randbytes(width).translate(dark_pick)
            mask = bytearray(stride)
            for channel in range(3):
                mask[channel::4] = picks
            mask_value = int.from_bytes(mask, "little")
            value = (int.from_bytes(row, "little") & ~mask_value) | (dark_pixels & mask_value)
            row = bytearray(value.to_bytes(stride, "little"))
        scene[y * stride:(y + 1) * stride] = row
    return scene


def main():
    signal.signal(signal.SIGINT, signal.SIG_DFL)  # Ctrl+C in a terminal reaches the whole group
    x = load_xlib()
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("drawer: cannot open the display")
    screen = x.XDefaultScreen(display)
    root = x.XRootWindow(display, screen)
    width, height = x.XDisplayWidth(display, screen), x.XDisplayHeight(display, screen)
    depth = x.XDefaultDepth(display, screen)
    scene_width = width + EXTRA_WIDTH

    pixels = paint_scene(scene_width, height)
    buffer = (ctypes.c_char * len(pixels)).from_buffer(pixels)
    gc = x.XCreateGC(display, root, 0, None)
    pixmap = x.XCreatePixmap(display, root, scene_width, height, depth)
    # The image only borrows `buffer`; it is never destroyed, so Xlib never frees it.
    image = x.XCreateImage(display, x.XDefaultVisual(display, screen), depth, ZPIXMAP, 0,
                           ctypes.cast(buffer, ctypes.c_void_p), scene_width, height, 32, 0)
    x.XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, scene_width, height)

    offset = 0

    def step():
        nonlocal offset
        offset = (offset + SCROLL_STEP) % (scene_width - width)
        x.XCopyArea(display, pixmap, root, gc, offset, 0, width, height, 0, 0)
        x.XSync(display, 0)

    step()
    print("ready", flush=True)

    running = False
    next_step = time.monotonic()
    commands = sys.stdin.buffer
    pending = b""
    while True:
        timeout = max(0.0, next_step - time.monotonic()) if running else None
        readable, _, _ = select.select([commands], [], [], timeout)
        if readable:
            data = os.read(commands.fileno(), 4096)
            if not data:
                break
            pending += data
            lines = pending.split(b"\n")
            pending = lines.pop()
            stop = False
            for line in lines:
                command = line.strip()
                if command == b"run":
                    running = True
                    next_step = time.monotonic()
                elif command == b"pause":
                    running = False
                    print("paused", flush=True)
                elif command == b"quit":
                    stop = True
            if stop:
                break
            continue
        if running:
            step()
            next_step = max(next_step + 1.0 / STEPS_PER_SECOND, time.monotonic() - 0.5)
    x.XCloseDisplay(display)


if __name__ == "__main__":
    main()
