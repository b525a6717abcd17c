#!/bin/sh
# Installs the file-cabinet server as the service QuillonFileArkServer.  On this
# system it is the stand-in quillon-standin, which only listens on the ports of
# "FileZilla Server.xml" in this folder.
exec ../../bin/quillon-register-standin QuillonFileArkServer "$(pwd -P)/FileZilla Server.xml" "Quillon file cabinet server"
