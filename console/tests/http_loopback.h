// A small HTTP/1.1 server on a loopback port for the console's tests: it reads each
// request whole (headers and a Content-Length body), hands it to the test's
// handler and writes the handler's answer, then closes the connection. A handler
// that answers nothing leaves the client waiting.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <optional>

struct THttpRequest {
    QByteArray method;
    QByteArray target;                   // path and query as sent
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
};

struct THttpAnswer {
    int status = 200;
    QByteArray contentType = "text/plain; charset=utf-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers = {};  // further lines, e.g. Location
};

class THttpLoopback : public QObject {
public:
    using Handler = std::function<std::optional<THttpAnswer>(const THttpRequest&)>;

    explicit THttpLoopback(Handler handler) : handler_(std::move(handler))
    {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
            }
        });
    }

    quint16 Port() const { return server_.serverPort(); }
    QString Url(const QString& path) const
    {
        return QString("http://127.0.0.1:%1%2").arg(Port()).arg(path);
    }
    const QList<THttpRequest>& Requests() const { return requests_; }

private:
    static QByteArray Reason(int status)
    {
        switch (status) {
        case 200: return "OK";
        case 302: return "Found";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Answer";
        }
    }

    void Read(QTcpSocket* socket)
    {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        THttpRequest request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers[lines[i].left(colon).trimmed().toLower()] =
                    lines[i].mid(colon + 1).trimmed();
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        buffers_.remove(socket);
        requests_ << request;
        const std::optional<THttpAnswer> answer = handler_(request);
        if (!answer)
            return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(answer->status) + ' ' +
                         Reason(answer->status) + "\r\n";
        out += "Content-Type: " + answer->contentType + "\r\n";
        for (const auto& [name, value] : answer->headers)
            out += name + ": " + value + "\r\n";
        out += "Content-Length: " + QByteArray::number(answer->body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n" + answer->body;
        socket->write(out);
        socket->disconnectFromHost();
    }

    Handler handler_;
    QTcpServer server_;
    QMap<QTcpSocket*, QByteArray> buffers_;
    QList<THttpRequest> requests_;
};

// A query value as a web application's form parser reads it: "+" is a blank,
// %XX a byte.
inline QByteArray FormDecode(QByteArray value)
{
    value.replace('+', ' ');
    return QByteArray::fromPercentEncoding(value);
}

// The value of one name of a query string, form-decoded; nullopt when absent.
inline std::optional<QByteArray> FormValue(const QByteArray& query, const QByteArray& name)
{
    for (const QByteArray& pair : query.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        const QByteArray key = FormDecode(eq < 0 ? pair : pair.left(eq));
        if (key == name)
            return FormDecode(eq < 0 ? QByteArray() : pair.mid(eq + 1));
    }
    return std::nullopt;
}
