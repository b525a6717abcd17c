#!/bin/sh
# Prepares the file cabinet's storage folder for the file-cabinet server.  Its
# stand-in on this system stores no files, so there is nothing to prepare.
exit 0
