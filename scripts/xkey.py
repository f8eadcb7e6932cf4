#!/usr/bin/env python3
"""Presses one key combination on the X display, as a user would (XTest).

Usage: scripts/xkey.py ctrl+z   (names are X keysym names joined by "+")
For the screenshots, where no other key tool may be at hand."""
import ctypes
import sys

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

NAMES = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no X display")
codes = []
for name in sys.argv[1].split("+"):
    keysym = x11.XStringToKeysym(NAMES.get(name.lower(), name).encode())
    codes.append(x11.XKeysymToKeycode(display, keysym))
for code in codes:
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
for code in reversed(codes):
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
x11.XFlush(display)
x11.XCloseDisplay(display)
