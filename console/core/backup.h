// backup/ holds backup and restore of the suite's databases and uploaded files: the
// backup set on disk with its histories, the progress that both engines share, and the
// backup and restore managers.
// Uses every other folder but root/.
#pragma once

#include "backup/QL_DataBackupMgr.h"
#include "backup/QL_DataRestoreMgr.h"
#include "backup/uBackupSet.h"
#include "backup/uDataTask.h"
