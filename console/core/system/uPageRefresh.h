// What the units below the root object tell the pages it hosts: the data a page
// shows has changed. RootPages() answers the console's root object; null while
// there is none. Each does nothing while its page or window does not exist.
#pragma once

#include "uRootLink.h"

class TPageRefresh {
public:
    virtual ~TPageRefresh() = default;

    virtual void RefreshStatusPage() = 0;
    virtual void ReloadWebRoomLabelPage() = 0;
    // Closes and frees the organisation web page (it is made anew on its next use).
    virtual void CloseWebOrgPage() = 0;
    // Window messages: posted, so safe from any thread.
    virtual void RefreshBackupPage() = 0;
    virtual void RefreshEntInfo() = 0;
};

inline TPageRefresh* RootPages()
{
    return TRootLink<TPageRefresh>::Get();
}
