// Answers of a loopback SOAP server playing the SMS centre: an operation's result
// and a SOAP fault.
#pragma once

#include "http_loopback.h"

#include <QString>
#include <QXmlStreamWriter>

// Answers SOAP calls with canned HTTP replies. A handler reads the operation name with
// SoapOperation and hands it to SoapResult, which builds both the response and the result element
// names from it, or replies with SoapFault and status 500.
inline THttpAnswer SoapResult(const QString& operation, const QString& result)
{
    QByteArray body;
    QXmlStreamWriter xml(&body);
    xml.writeStartDocument();
    xml.writeNamespace("http://schemas.xmlsoap.org/soap/envelope/", "soap");
    xml.writeStartElement("http://schemas.xmlsoap.org/soap/envelope/", "Envelope");
    xml.writeStartElement("http://schemas.xmlsoap.org/soap/envelope/", "Body");
    xml.writeStartElement(operation + "Response");
    xml.writeDefaultNamespace("ORB3rd");
    xml.writeTextElement(operation + "Result", result);
    // Closes the elements still open: the response, Body and Envelope.
    xml.writeEndDocument();
    return {200, "text/xml; charset=utf-8", body};
}

inline THttpAnswer SoapFault(const QString& text)
{
    // The text is escaped because it goes into the markup by hand; a bare < would break the
    // envelope.
    const QByteArray body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
        "<faultcode>soap:Server</faultcode><faultstring>" +
        text.toHtmlEscaped().toUtf8() +
        "</faultstring><detail /></soap:Fault></soap:Body></soap:Envelope>";
    return {500, "text/xml; charset=utf-8", body};
}

// The operation a SOAP request names in its SOAPAction header.
inline QString SoapOperation(const THttpRequest& request)
{
    QByteArray action = request.headers.value("soapaction");
    action.replace('"', "");
    // "ORB3rd/Login" in quotes gives Login; without a slash lastIndexOf is -1, so mid(0) keeps the
    // whole value.
    return QString::fromUtf8(action.mid(action.lastIndexOf('/') + 1));
}
