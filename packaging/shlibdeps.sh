#!/bin/sh
# dpkg-shlibdeps for the corvantine package, called by cpack with its usual arguments.
#
# Our OBS source module links libobs, but only OBS ever loads it, and OBS brings its own
# libobs. Without -xlibobs0 every user would get OBS's libraries (FFmpeg, LuaJIT,
# Python) as a hard dependency; obs-studio is a Suggests instead.
exec dpkg-shlibdeps -xlibobs0 "$@"
