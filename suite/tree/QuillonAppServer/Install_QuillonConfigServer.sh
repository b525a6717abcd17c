#!/bin/sh
# Installs the configuration server as the service QuillonConfigServer.  On this
# system it is the stand-in quillon-standin, which only listens on
# [appservice] configserver_port of ClientConfig.db in this folder.
exec ../bin/quillon-register-standin QuillonConfigServer "$(pwd -P)/ClientConfig.db" "Quillon configuration server"
