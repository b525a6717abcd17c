// Stand-ins for the pages that are not built yet: the page host's table gives
// their classes these factories until each page's own unit takes its row. A
// stand-in names the navigation item it belongs to.
#pragma once

#include "uPageHost.h"

// A docked page showing `itemName` and that its page is not there yet.
TFormFactory PlaceholderPage(const char* itemName);
