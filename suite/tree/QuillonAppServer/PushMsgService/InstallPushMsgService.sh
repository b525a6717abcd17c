#!/bin/sh
# Installs the push-message service as the service RI_DidaVurOredoza.  On this
# system it is the stand-in quillon-standin (pushmsgservice in this folder
# links to it), which pushes nothing.
exec ../../bin/quillon-register-standin RI_DidaVurOredoza "" "Quillon push message service"
