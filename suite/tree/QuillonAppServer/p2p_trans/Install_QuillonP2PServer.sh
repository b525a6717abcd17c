#!/bin/sh
# Installs the P2P server as the service QuillonP2PServer.  On this system it is
# the stand-in quillon-standin, which only listens on [appservice] p2p_port of
# the console's ClientConfig.db.
exec ../../bin/quillon-register-standin QuillonP2PServer "$(cd .. && pwd -P)/ClientConfig.db" "Quillon P2P server"
