#!/bin/sh
# Runs a test program on an X server of its own (Xvfb, 24-bit colour, room for the 640x480 window).
exec xvfb-run -a -s "-screen 0 1024x768x24" "$@"
