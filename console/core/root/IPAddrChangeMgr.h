// Address change detection: clients log in to the configuration server's address
// kept in ClientConfig.db; when this machine no longer has that address, a small
// notice (UI_IPAddrChangeNotify) tells the administrator. The status page checks.
#pragma once

#include <QPointer>
#include <QStringList>

class TdlgIPAddrChangeNotify;

class TQL_IPAddrChangeMgr {
public:
    TQL_IPAddrChangeMgr() = default;
    ~TQL_IPAddrChangeMgr();
    TQL_IPAddrChangeMgr(const TQL_IPAddrChangeMgr&) = delete;
    TQL_IPAddrChangeMgr& operator=(const TQL_IPAddrChangeMgr&) = delete;

    // True when an address is configured and is none of this machine's.
    bool IsAddressChanged();
    // Opens the notice (or refreshes and raises the open one) with the configured
    // address and the first local address of the last check.
    void ShowNotice();
    // ClientConfig.db [appservice] configserver_ip.
    QString GetConfiguredIP() const;
    // Empties the list and fills it with the machine's IPv4 addresses.
    int RefreshLocalIPs(QStringList& list);
    void CloseNotice();
    // Called by the notice when it closes.
    void NoticeClosed();

    const QStringList& LocalIPs() const { return localIPs_; }
    // The open notice, or none.
    TdlgIPAddrChangeNotify* Notice() const;

private:
    QStringList localIPs_;
    QPointer<TdlgIPAddrChangeNotify> notice_;
};
