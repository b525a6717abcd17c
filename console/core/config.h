// config/ holds the configuration files of the suite's servers: the files written from
// the templates, the servers' XML files edited in place, the settings of the add-on
// servers and of the directory (LDAP) login, the archive switch and the file servers'
// storage folder, the steps of the first-run wizard and the moves of the suite to other
// addresses.
// Uses base/, settings/, db/ and system/.
#pragma once

#include "config/LDAPCfg_IntfTypes.h"
#include "config/uAddOnConfig.h"
#include "config/uArchiveSwitch.h"
#include "config/uConfigTemplates.h"
#include "config/uConfigWizard.h"
#include "config/uFileArkPath.h"
#include "config/uLdapConfig.h"
#include "config/uServerSettings.h"
#include "config/uXMLCtrl.h"
