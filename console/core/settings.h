// settings/ holds the console's own settings files: the INI stores of the console folder
// with their published copies and the database connection settings, the packed branding
// and Tarnwick files, the snapshots of settings files taken before a change, and what
// the root object keeps of the settings while the console runs.
// Uses base/.
#pragma once

#include "settings/QL_OEMMgr.h"
#include "settings/uConfig.h"
#include "settings/uConsoleSettings.h"
#include "settings/uFileSnapshot.h"
#include "settings/uTarnwickConfig.h"
