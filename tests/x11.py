"""Looking at and poking the simulation window on the X display, for the window tests.

Plain libX11 through ctypes for what has to be quick or has no command-line tool here (finding a
process's window, its geometry, the close-control message, a size report), and xdotool and
ImageMagick's `import` for keys, resizing and screenshots.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import subprocess
import time
from collections.abc import Iterator
from contextlib import contextmanager
from dataclasses import dataclass

from PIL import Image

Window = ctypes.c_ulong
Atom = ctypes.c_ulong

CLIENT_MESSAGE = 33
CONFIGURE_NOTIFY = 22
NO_EVENT_MASK = 0
STRUCTURE_NOTIFY_MASK = 1 << 17
XA_CARDINAL = 6


class _ClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", Window),
        ("message_type", Atom),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _ConfigureEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("event", Window),
        ("window", Window),
        ("x", ctypes.c_int),
        ("y", ctypes.c_int),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("border_width", ctypes.c_int),
        ("above", Window),
        ("override_redirect", ctypes.c_int),
    ]


class _Event(ctypes.Union):
    _fields_ = [
        ("client", _ClientMessageEvent),
        ("configure", _ConfigureEvent),
        ("pad", ctypes.c_long * 24),
    ]


class _WindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int),
        ("y", ctypes.c_int),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("border_width", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p),
        ("root", Window),
        ("class_", ctypes.c_int),
        ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int),
        ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int),
        ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long),
        ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int),
        ("screen", ctypes.c_void_p),
    ]


def _load_xlib() -> ctypes.CDLL:
    lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    lib.XDefaultRootWindow.restype = Window
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XQueryTree.argtypes = [
        ctypes.c_void_p,
        Window,
        ctypes.POINTER(Window),
        ctypes.POINTER(Window),
        ctypes.POINTER(ctypes.POINTER(Window)),
        ctypes.POINTER(ctypes.c_uint),
    ]
    lib.XFree.argtypes = [ctypes.c_void_p]
    lib.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
    lib.XInternAtom.restype = Atom
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XGetWindowProperty.argtypes = [
        ctypes.c_void_p,
        Window,
        Atom,
        ctypes.c_long,
        ctypes.c_long,
        ctypes.c_int,
        Atom,
        ctypes.POINTER(Atom),
        ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_void_p),
    ]
    lib.XGetWindowAttributes.argtypes = [
        ctypes.c_void_p,
        Window,
        ctypes.POINTER(_WindowAttributes),
    ]
    lib.XSendEvent.argtypes = [
        ctypes.c_void_p,
        Window,
        ctypes.c_int,
        ctypes.c_long,
        ctypes.POINTER(_Event),
    ]
    lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.XSetErrorHandler.restype = ctypes.c_void_p
    lib.XSetErrorHandler.argtypes = [ctypes.c_void_p]
    return lib


_xlib = _load_xlib()
# A window can vanish between listing and asking about it; the default handler would exit.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
    lambda _display, _error: 0
)
_xlib.XSetErrorHandler(ctypes.cast(_ERROR_HANDLER, ctypes.c_void_p))


@dataclass(frozen=True)
class Geometry:
    x: int
    y: int
    width: int
    height: int
    mapped: bool


@contextmanager
def _connection() -> Iterator[int]:
    # When its last client leaves, Xvfb resets and turns new clients away for a moment.
    deadline = time.monotonic() + 10
    while not (display := _xlib.XOpenDisplay(os.environ["DISPLAY"].encode())):
        if time.monotonic() > deadline:
            raise RuntimeError(f"cannot open X display {os.environ['DISPLAY']}")
        time.sleep(0.01)
    try:
        yield display
    finally:
        _xlib.XCloseDisplay(display)


def _top_level_windows(display: int) -> list[int]:
    root, parent = Window(), Window()
    children = ctypes.POINTER(Window)()
    count = ctypes.c_uint()
    if not _xlib.XQueryTree(
        display,
        _xlib.XDefaultRootWindow(display),
        ctypes.byref(root),
        ctypes.byref(parent),
        ctypes.byref(children),
        ctypes.byref(count),
    ):
        return []
    windows = [children[i] for i in range(count.value)]
    if children:
        _xlib.XFree(children)
    return windows


def _name(display: int, window: int) -> str | None:
    name = ctypes.c_char_p()
    if not _xlib.XFetchName(display, window, ctypes.byref(name)) or name.value is None:
        return None
    text = name.value.decode(errors="replace")
    _xlib.XFree(name)
    return text


def _pid(display: int, window: int) -> int | None:
    atom = _xlib.XInternAtom(display, b"_NET_WM_PID", True)
    if not atom:
        return None
    actual_type, actual_format = Atom(), ctypes.c_int()
    items, remaining = ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.c_void_p()
    status = _xlib.XGetWindowProperty(
        display,
        window,
        atom,
        0,
        1,
        False,
        XA_CARDINAL,
        ctypes.byref(actual_type),
        ctypes.byref(actual_format),
        ctypes.byref(items),
        ctypes.byref(remaining),
        ctypes.byref(data),
    )
    if status != 0 or not data.value:
        return None
    pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[0] if items.value else None
    _xlib.XFree(data)
    return pid


def windows_named(name: str) -> list[int]:
    """Top-level windows whose WM_NAME is exactly `name`."""
    with _connection() as display:
        return [w for w in _top_level_windows(display) if _name(display, w) == name]


def windows_of(pid: int) -> list[tuple[int, str | None]]:
    """(window, WM_NAME) of every top-level window that process `pid` made."""
    with _connection() as display:
        return [
            (w, _name(display, w)) for w in _top_level_windows(display) if _pid(display, w) == pid
        ]


def wait_for_window(pid: int, timeout: float, still_running=lambda: True) -> int:
    """The first top-level window of process `pid`, polled for quickly until `timeout` seconds."""
    deadline = time.monotonic() + timeout
    with _connection() as display:
        while time.monotonic() < deadline and still_running():
            for window in _top_level_windows(display):
                if _pid(display, window) == pid:
                    return window
            time.sleep(0.005)
    raise TimeoutError(f"no window of process {pid} within {timeout} s")


def geometry(window: int) -> Geometry:
    attributes = _WindowAttributes()
    with _connection() as display:
        if not _xlib.XGetWindowAttributes(display, window, ctypes.byref(attributes)):
            raise LookupError(f"window {window:#x} is gone")
    return Geometry(
        attributes.x,
        attributes.y,
        attributes.width,
        attributes.height,
        attributes.map_state == 2,  # IsViewable
    )


def send_close_request(window: int) -> None:
    """What a window manager sends when the close control is used: WM_PROTOCOLS/WM_DELETE_WINDOW."""
    with _connection() as display:
        event = _Event()
        event.client.type = CLIENT_MESSAGE
        event.client.window = window
        event.client.message_type = _xlib.XInternAtom(display, b"WM_PROTOCOLS", False)
        event.client.format = 32
        event.client.data[0] = _xlib.XInternAtom(display, b"WM_DELETE_WINDOW", False)
        event.client.data[1] = 0  # CurrentTime
        _xlib.XSendEvent(display, window, False, NO_EVENT_MASK, ctypes.byref(event))
        _xlib.XSync(display, False)


def send_size_report(window: int, width: int, height: int) -> None:
    """A ConfigureNotify telling the window it is now `width` x `height`, as a window manager may
    report for a minimised window; X itself refuses to make a window 0 x 0."""
    current = geometry(window)
    with _connection() as display:
        event = _Event()
        event.configure.type = CONFIGURE_NOTIFY
        event.configure.event = window
        event.configure.window = window
        event.configure.x = current.x
        event.configure.y = current.y
        event.configure.width = width
        event.configure.height = height
        _xlib.XSendEvent(display, window, False, STRUCTURE_NOTIFY_MASK, ctypes.byref(event))
        _xlib.XSync(display, False)


def xdotool(*args: str) -> None:
    subprocess.run(["xdotool", *args], check=True, timeout=10, capture_output=True)


def press_escape(window: int) -> None:
    """Escape pressed (and held) in `window`; the event goes to the window alone, so nothing is
    left held on the server."""
    xdotool("keydown", "--window", str(window), "Escape")


def resize(window: int, width: int, height: int) -> None:
    xdotool("windowsize", str(window), str(width), str(height))


def screenshot(window: int) -> Image.Image:
    """What the display shows inside `window`, as an RGB image of the window's size."""
    with _connection() as display:
        root = geometry(_xlib.XDefaultRootWindow(display))
    pixels = subprocess.run(
        ["import", "-window", "root", "-depth", "8", "rgb:-"],
        check=True,
        timeout=30,
        capture_output=True,
    ).stdout
    screen = Image.frombytes("RGB", (root.width, root.height), pixels)
    where = geometry(window)
    return screen.crop((where.x, where.y, where.x + where.width, where.height + where.y))
