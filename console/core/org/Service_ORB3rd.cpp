/*
 * Calls the SMS centre's web service and waits for each answer. GetService_ORB3rdSoap checks the
 * address and creates the proxy; its generated operations all go through Call, which builds the
 * envelope, posts it, runs a local event loop until the reply finishes and parses the body. The
 * parser looks for a fault or a result element, and Call then lets a transport error override
 * everything except a fault.
 */
#include "Service_ORB3rd.h"

#include "uSystem.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

constexpr const char* kSoapEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";

// The text of the first element named `name` inside the current element; empty.
QString ChildText(QXmlStreamReader& xml, const QString& name)
{
    // Counts open elements, starting with the one the reader stands in. When that one closes the
    // count reaches 0 and the search ends, so a match outside it is not picked up.
    int level = 1;
    while (level > 0 && !xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == name)
                return xml.readElementText(QXmlStreamReader::IncludeChildElements);
            ++level;
        } else if (xml.isEndElement()) {
            --level;
        }
    }
    return QString();
}

}  // namespace

QByteArray BuildSoapRequest(const QString& operation, const TSoapParams& params)
{
    QByteArray body;
    QXmlStreamWriter xml(&body);
    xml.writeStartDocument();
    // Written before any element is open, so the declaration lands on Envelope and gives it the
    // soap prefix.
    xml.writeNamespace(kSoapEnvelopeNs, "soap");
    xml.writeStartElement(kSoapEnvelopeNs, "Envelope");
    xml.writeStartElement(kSoapEnvelopeNs, "Body");
    xml.writeStartElement(operation);
    // Comes after the start of the operation element, so the default namespace is declared there
    // and the parameters inherit it without a prefix.
    xml.writeDefaultNamespace(ORB3rdNamespace);
    for (const auto& [name, value] : params)
        xml.writeTextElement(name, value);
    xml.writeEndDocument();
    return body;
}

TSoapReply ParseSoapResponse(const QString& operation, const QByteArray& body)
{
    const QString resultName = operation + "Result";
    const QString responseName = operation + "Response";
    TSoapReply reply;
    bool answered = false;
    QXmlStreamReader xml(body);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"Fault" && xml.namespaceUri() == QLatin1String(kSoapEnvelopeNs)) {
            const QString text = ChildText(xml, "faultstring");
            reply.Fault = true;
            reply.Error = text.isEmpty() ? QStringLiteral("SOAP fault") : text;
            return reply;
        }
        // Only noted here, because the result element is nested inside and the loop still has to
        // reach it.
        if (xml.name() == responseName) {
            answered = true;
        } else if (xml.name() == resultName) {
            reply.Ok = true;
            reply.Result = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            return reply;
        }
    }
    // LoginResponse without a LoginResult inside is a success with an empty text, but only if the
    // XML was read to its end without an error.
    if (answered && !xml.hasError()) {
        reply.Ok = true;  // an empty answer
        return reply;
    }
    reply.Error = xml.hasError() ? "Invalid SOAP response: " + xml.errorString()
                                 : "The SOAP response holds no " + responseName;
    return reply;
}

Service_ORB3rdSoap::Service_ORB3rdSoap(const QString& endpoint, QNetworkAccessManager* client)
    : endpoint_(endpoint), client_(client)
{
    // A client passed in is not owned and has to outlive this proxy.
    if (!client_) {
        ownClient_ = std::make_unique<QNetworkAccessManager>();
        client_ = ownClient_.get();
    }
}

// Defined here because the header only forward-declares QNetworkAccessManager, and unique_ptr
// needs the complete type to delete it.
Service_ORB3rdSoap::~Service_ORB3rdSoap() = default;

TSoapReply Service_ORB3rdSoap::Call(const QString& operation, const TSoapParams& params)
{
    QNetworkRequest request{QUrl(endpoint_)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "text/xml; charset=utf-8");
    request.setRawHeader("SOAPAction",
                         '"' + QByteArray(ORB3rdNamespace) + '/' + operation.toUtf8() + '"');
    request.setTransferTimeout(timeoutMs_);

    // The console paints meanwhile, but takes no input and does not close.
    TWaitScope wait;
    QNetworkReply* http = client_->post(request, BuildSoapRequest(operation, params));
    QEventLoop loop;
    QObject::connect(http, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If the reply were already finished, its signal would be past and the loop would never quit.
    if (!http->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    const QByteArray body = http->readAll();
    const QNetworkReply::NetworkError error = http->error();
    // Qt reports an expired transfer timeout as a cancelled operation, so both codes count as no
    // answer in time.
    const bool timedOut = error == QNetworkReply::OperationCanceledError ||
                          error == QNetworkReply::TimeoutError;
    const QString errorText = timedOut ? QStringLiteral("No answer within %1 ms").arg(timeoutMs_)
                                       : http->errorString();
    http->deleteLater();

    // A fault comes with status 500; its text says more than the status does.
    TSoapReply reply = ParseSoapResponse(operation, body);
    // Clears whatever was parsed, so a body cut off by a broken connection cannot pass as an
    // answer.
    if (error != QNetworkReply::NoError && !reply.Fault) {
        reply.Ok = false;
        reply.Result.clear();
        reply.Error = errorText;
    }
    return reply;
}

std::unique_ptr<Service_ORB3rdSoap> GetService_ORB3rdSoap(const QString& baseUrl,
                                                          QNetworkAccessManager* client)
{
    const QUrl url(baseUrl);
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") ||
        url.host().isEmpty())
        return nullptr;
    return std::make_unique<Service_ORB3rdSoap>(baseUrl, client);
}
