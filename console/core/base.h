// base/ holds the small utilities that every other folder uses: text in the console's
// code page, zlib streams and compressed files, MD5 and the packed branding format, the
// records and constant tables the units pass around, the interface in use and the link
// to the root object, and small routines of texts, dates, files, icons and libraries.
// Uses no other folder.
#pragma once

#include "base/QLCommon.h"
#include "base/uAnsi.h"
#include "base/uInUse.h"
#include "base/uRootLink.h"
#include "base/uShareTypes.h"
#include "base/uUtils.h"
#include "base/uZLibStream.h"
