// org/ holds the organisation's data: the administrator's login and the enterprise, the
// user passwords and their storage mode, the lookup lists, the conference rooms, the
// user picker with its pinyin search, the SMS centre account and the web application's
// signed addresses.
// Uses base/, settings/, db/, system/ and config/.
#pragma once

#include "org/PYCode.h"
#include "org/Service_ORB3rd.h"
#include "org/uCommon.h"
#include "org/uConferenceMgr.h"
#include "org/uEntInfoCheck.h"
#include "org/uOrgMgr.h"
#include "org/uPasswordMode.h"
#include "org/uSMSMgr.h"
#include "org/uUserSelect.h"
#include "org/uWebLinks.h"
#include "org/untSearch.h"
#include "org/untSearchDropDown.h"
