#!/bin/sh
# Registers the service host as the service QuillonDIDazura; run in its folder.
exec ./qlimservice -install
