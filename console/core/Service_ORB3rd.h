// Client of the SMS centre's web service Service_ORB3rd (port Service_ORB3rdSoap):
// SOAP 1.1, document style, namespace "ORB3rd", UTF-8, SOAPAction
// "ORB3rd/<operation>", one HTTP POST per call over QtNetwork.
//
// Every operation takes texts and answers one text. A call waits for its answer
// while the event loop runs; a SOAP fault, an HTTP or connection failure and a
// time-out all come back as a failed reply with the server's or the network's text.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <memory>

class QNetworkAccessManager;

inline constexpr const char* ORB3rdNamespace = "ORB3rd";

struct TSoapReply {
    bool Ok = false;
    bool Fault = false;  // the server answered with a SOAP fault
    QString Result;  // the operation's answer when Ok
    QString Error;   // the fault string or the transport error when not Ok
};

using TSoapParams = QList<QPair<QString, QString>>;

class Service_ORB3rdSoap {
public:
    // `client` is used when given (and kept by the caller), else one is made here.
    Service_ORB3rdSoap(const QString& endpoint, QNetworkAccessManager* client);
    ~Service_ORB3rdSoap();
    Service_ORB3rdSoap(const Service_ORB3rdSoap&) = delete;
    Service_ORB3rdSoap& operator=(const Service_ORB3rdSoap&) = delete;

    QString Endpoint() const { return endpoint_; }
    // Time allowed for one call, connection included.
    void SetTimeout(int ms) { timeoutMs_ = ms; }

    // One operation with its parameters in order.
    TSoapReply Call(const QString& operation, const TSoapParams& params);

    TSoapReply Login(const QString& _strAuth);
    TSoapReply LoginEx(const QString& _strAuth);
    TSoapReply ModuleAuth(const QString& _strAuth, const QString& _strInfo);
    TSoapReply ModuleAuthByPID(const QString& _strAuth, const QString& _strInfo);
    TSoapReply EstimateCost(const QString& _strAuth, const QString& _strInfo);
    TSoapReply ThawEstimateCost(const QString& _strAuth, const QString& _strInfo);
    TSoapReply CancelEstimateCost(const QString& SessionID);
    TSoapReply Accounting(const QString& _strAuth, const QString& _strInfo);
    TSoapReply AccountingByPID(const QString& _strAuth, const QString& _strInfo);
    TSoapReply AccountingByUserID(const QString& _strAuth, const QString& _strInfo);
    TSoapReply GetUserBalance(const QString& _strAuth, const QString& _strInfo);
    TSoapReply GetUserInfo(const QString& _strAuth);
    TSoapReply GetUserInfoByPID(const QString& _strPID);
    TSoapReply UpdateUserInfo(const QString& _strAuth, const QString& _strInfo);
    TSoapReply UpdateLoginName(const QString& _strAuth, const QString& _strInfo);
    TSoapReply UpdatePassword(const QString& _strAuth, const QString& _strInfo);
    TSoapReply SearchCustomer(const QString& _strData);
    TSoapReply GetCustomerByIDs(const QString& _strData);
    TSoapReply GetCorpMember(const QString& _strAuth);
    TSoapReply SupplementAccountByPID(const QString& _strData);
    TSoapReply GetUserPID(const QString& loginname);
    TSoapReply LoginLog(const QString& ActionXML);
    TSoapReply GetLoginLog(const QString& ActionXML);
    TSoapReply GetPIDByFaxNum(const QString& FaxNum);
    TSoapReply GetUserBalanceEx(const QString& _strAuth, const QString& _strInfo);

private:
    QString endpoint_;
    QNetworkAccessManager* client_;
    std::unique_ptr<QNetworkAccessManager> ownClient_;
    int timeoutMs_ = 30000;
};

// The proxy for the endpoint `baseUrl`; none when it is not an http(s) address.
// Only the endpoint form is served: the console never reads the service description.
std::unique_ptr<Service_ORB3rdSoap> GetService_ORB3rdSoap(const QString& baseUrl,
                                                          QNetworkAccessManager* client = nullptr);

// The SOAP 1.1 request body of one call (document style, namespace ORB3rd).
QByteArray BuildSoapRequest(const QString& operation, const TSoapParams& params);
// The reply of one call from the response body: the <operation>Result text, or
// the fault string of a soap:Fault.
TSoapReply ParseSoapResponse(const QString& operation, const QByteArray& body);
