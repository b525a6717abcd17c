// db/ holds the console's access to the suite's MariaDB databases: the data module with
// its session, the connection factories, the statement executor, the catalogue of
// statements, the readers of results, and the root object's databases as the folders
// below it reach them.
// Uses base/ and settings/.
#pragma once

#include "db/uDBFactory.h"
#include "db/uDataBaseUpdate.h"
#include "db/uDataM.h"
#include "db/uDatabases.h"
#include "db/uEntity.h"
#include "db/uSqlExecute.h"
#include "db/uSqlText.h"
