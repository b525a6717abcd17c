#!/bin/sh
# Installs the file-transfer server as the service QuillonTransferServer.  On
# this system it is the stand-in quillon-standin, which only listens on
# [appservice] transfer_port of the console's ClientConfig.db.
exec ../../bin/quillon-register-standin QuillonTransferServer "$(cd .. && pwd -P)/ClientConfig.db" "Quillon file transfer server"
