/*
 * Compares the configured server address with this machine's own and shows a single notice about a
 * difference. IsAddressChanged fills localIPs_, from which ShowNotice takes the new address, so
 * the check has to run first or that field stays empty.
 */
#include "IPAddrChangeMgr.h"

#include "UI_IPAddrChangeNotify.h"
#include "uConfig.h"
#include "uIMRoot.h"
#include "uSystem.h"

#include <QLineEdit>

TQL_IPAddrChangeMgr::~TQL_IPAddrChangeMgr()
{
    CloseNotice();
}

bool TQL_IPAddrChangeMgr::IsAddressChanged()
{
    const QString configured = GetConfiguredIP();
    // Returns before the refresh, so localIPs_ keeps the result of an earlier check.
    if (configured.isEmpty())
        return false;
    RefreshLocalIPs(localIPs_);
    return !localIPs_.contains(configured, Qt::CaseInsensitive);
}

void TQL_IPAddrChangeMgr::ShowNotice()
{
    if (!notice_) {
        notice_ = new TdlgIPAddrChangeNotify(IMRoot ? IMRoot->MainWindowHandle.data() : nullptr);
        notice_->OnClosed = [this] { NoticeClosed(); };
    }
    notice_->ed_LastIP->setText(GetConfiguredIP());
    notice_->ed_NewIP->setText(localIPs_.isEmpty() ? QString() : localIPs_.first());
    ShowFormOnTop(notice_);
}

QString TQL_IPAddrChangeMgr::GetConfiguredIP() const
{
    return ReadIniValue(ClientConfigFile, "appservice", "configserver_ip");
}

int TQL_IPAddrChangeMgr::RefreshLocalIPs(QStringList& list)
{
    list.clear();
    return GetLocalIPs(list);
}

void TQL_IPAddrChangeMgr::CloseNotice()
{
    if (!notice_)
        return;
    // The notice is detached and loses its callback before it closes, so close() cannot call
    // NoticeClosed on this object, which may be in its destructor.
    TdlgIPAddrChangeNotify* notice = notice_;
    notice_ = nullptr;
    notice->OnClosed = nullptr;
    notice->close();
    notice->deleteLater();  // also when it was never shown
}

void TQL_IPAddrChangeMgr::NoticeClosed()
{
    notice_ = nullptr;
}

TdlgIPAddrChangeNotify* TQL_IPAddrChangeMgr::Notice() const
{
    return notice_.data();
}
