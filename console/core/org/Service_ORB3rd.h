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

// The service's operations in interface order, each with its parameter names.
#define ORB3RD_OPERATIONS(X1, X2)                                                                  \
    X1(Login, _strAuth)                                                                            \
    X1(LoginEx, _strAuth)                                                                          \
    X2(ModuleAuth, _strAuth, _strInfo)                                                             \
    X2(ModuleAuthByPID, _strAuth, _strInfo)                                                        \
    X2(EstimateCost, _strAuth, _strInfo)                                                           \
    X2(ThawEstimateCost, _strAuth, _strInfo)                                                       \
    X1(CancelEstimateCost, SessionID)                                                              \
    X2(Accounting, _strAuth, _strInfo)                                                             \
    X2(AccountingByPID, _strAuth, _strInfo)                                                        \
    X2(AccountingByUserID, _strAuth, _strInfo)                                                     \
    X2(GetUserBalance, _strAuth, _strInfo)                                                         \
    X1(GetUserInfo, _strAuth)                                                                      \
    X1(GetUserInfoByPID, _strPID)                                                                  \
    X2(UpdateUserInfo, _strAuth, _strInfo)                                                         \
    X2(UpdateLoginName, _strAuth, _strInfo)                                                        \
    X2(UpdatePassword, _strAuth, _strInfo)                                                         \
    X1(SearchCustomer, _strData)                                                                   \
    X1(GetCustomerByIDs, _strData)                                                                 \
    X1(GetCorpMember, _strAuth)                                                                    \
    X1(SupplementAccountByPID, _strData)                                                           \
    X1(GetUserPID, loginname)                                                                      \
    X1(LoginLog, ActionXML)                                                                        \
    X1(GetLoginLog, ActionXML)                                                                     \
    X1(GetPIDByFaxNum, FaxNum)                                                                     \
    X2(GetUserBalanceEx, _strAuth, _strInfo)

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

    // One member function per operation, e.g. ModuleAuth(_strAuth, _strInfo).
#define ORB3RD_CALL1(op, a)                                                                        \
    TSoapReply op(const QString& a) { return Call(#op, {{#a, a}}); }
#define ORB3RD_CALL2(op, a, b)                                                                     \
    TSoapReply op(const QString& a, const QString& b) { return Call(#op, {{#a, a}, {#b, b}}); }
    ORB3RD_OPERATIONS(ORB3RD_CALL1, ORB3RD_CALL2)
#undef ORB3RD_CALL1
#undef ORB3RD_CALL2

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
