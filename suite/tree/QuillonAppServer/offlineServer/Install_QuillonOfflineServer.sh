#!/bin/sh
# Installs the offline-file server as the service QuillonOfflineServer.  On this
# system it is the stand-in quillon-standin, which only listens on the ports of
# "FileZilla Server.xml" in this folder.
exec ../../bin/quillon-register-standin QuillonOfflineServer "$(pwd -P)/FileZilla Server.xml" "Quillon offline file server"
