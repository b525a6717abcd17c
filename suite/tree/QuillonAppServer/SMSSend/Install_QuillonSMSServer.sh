#!/bin/sh
# Installs the SMS sender as the service quillonsmsserver.  On this system it is
# the stand-in quillon-standin, which checks App.ini in this folder and sends
# nothing.
exec ../../bin/quillon-register-standin quillonsmsserver "$(pwd -P)/App.ini" "Quillon SMS sender"
