// system/ holds what the console asks of the operating system and of the user: services,
// processes, ports and scripts, the suite's services with their batches and states,
// firewall scripts, script pipes, worker threads, window classes and messages, message
// boxes, file choices and the font check, and the refreshes of the pages the root object
// hosts.
// Uses base/, settings/ and db/.
#pragma once

#include "system/uDialogs.h"
#include "system/uExcuteProcThread.h"
#include "system/uFireWall.h"
#include "system/uFontCheck.h"
#include "system/uPageRefresh.h"
#include "system/uScriptPipe.h"
#include "system/uServiceStatus.h"
#include "system/uSuiteServices.h"
#include "system/uSystem.h"
#include "system/uWindowClass.h"
