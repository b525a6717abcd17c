// root/ holds the root object, which keeps everything long-lived of the console and
// implements what the other folders ask of it, and what only it uses: the hosting of the
// pages, the reinstall over a previous installation, the LDAP plug-in, the link to the
// IM client and the notice of a changed address.
// Uses every other folder, and the pages it hosts use it.
#pragma once

#include "root/IPAddrChangeMgr.h"
#include "root/QL_IM_IPC_Caller.h"
#include "root/QL_IM_IPC_Const.h"
#include "root/QL_LDAPDLL.h"
#include "root/uIMRoot.h"
#include "root/uOverwriteInstall.h"
#include "root/uPageHost.h"
