// Stand-ins for the forms that are not built yet: the page host's table gives
// their classes these factories until each form's own unit takes its row. A page
// stand-in names the navigation item it belongs to; the first-run wizard's stand-in
// says that the wizard is missing and lets the administrator go on to the main
// window (OK) or end the console (Cancel).
#pragma once

#include "uPageHost.h"

// A docked page showing `itemName` and that its page is not there yet.
TFormFactory PlaceholderPage(const char* itemName);
// The modal dialog in place of the first-run wizard.
TFormFactory PlaceholderWizard();
