#!/bin/sh
# Installs the web server of the web application as the service QuillonApache.
# On this system it is the stand-in quillon-standin, which listens on the Listen
# ports of conf/httpd.conf and answers every request with a page that shows
# the path and query it was asked for.
exec ../../../bin/quillon-register-standin QuillonApache "$(pwd -P)/conf/httpd.conf" "Quillon web server"
