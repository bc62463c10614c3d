# x_focus.py get|clear: the X input focus window as a decimal id, or set it to None, through libX11
# (no xdotool here). For the single-instance test: a start that hands over must focus the first window.
import ctypes, sys

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int)]
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x11.XOpenDisplay(None)
if not d:
    sys.exit("no display")
if sys.argv[1] == "clear":
    x11.XSetInputFocus(d, 0, 0, 0)  # None, RevertToNone, CurrentTime
    x11.XSync(d, 0)
else:
    w, revert = ctypes.c_ulong(), ctypes.c_int()
    x11.XGetInputFocus(d, ctypes.byref(w), ctypes.byref(revert))
    print(w.value)
x11.XCloseDisplay(d)
