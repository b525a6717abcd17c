#include "uXMLCtrl.h"

#include "uConfig.h"
#include "uSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <vector>

namespace {

const xmlChar* X(const QByteArray& bytes)
{
    return reinterpret_cast<const xmlChar*>(bytes.constData());
}

QString FromX(const xmlChar* s)
{
    return s ? QString::fromUtf8(reinterpret_cast<const char*>(s)) : QString();
}

struct TStep {
    QString name;
    QString attribute;
    QString value;
    bool filtered = false;
};

std::vector<TStep> ParsePath(const QString& path)
{
    static const QRegularExpression stepRe(
        R"re(^\s*([^\[\s]+)\s*(?:\[\s*@([^=\s]+)\s*=\s*(?:"([^"]*)"|'([^']*)')\s*\])?\s*$)re");
    std::vector<TStep> steps;
    for (const QString& part : path.split('/', Qt::SkipEmptyParts)) {
        const auto m = stepRe.match(part);
        if (!m.hasMatch())
            return {};
        TStep step;
        step.name = m.captured(1);
        if (!m.captured(2).isEmpty()) {
            step.filtered = true;
            step.attribute = m.captured(2);
            step.value = m.capturedStart(3) >= 0 ? m.captured(3) : m.captured(4);
        }
        steps.push_back(step);
    }
    return steps;
}

bool Matches(xmlNode* node, const TStep& step)
{
    if (node->type != XML_ELEMENT_NODE || FromX(node->name) != step.name)
        return false;
    if (!step.filtered)
        return true;
    xmlChar* v = xmlGetNoNsProp(node, X(step.attribute.toUtf8()));
    const bool equal = v && FromX(v) == step.value;
    xmlFree(v);
    return equal;
}

// First element in document order below `parent` that matches the steps from `i`.
xmlNode* Find(xmlNode* first, const std::vector<TStep>& steps, size_t i)
{
    for (xmlNode* n = first; n; n = n->next) {
        if (!Matches(n, steps[i]))
            continue;
        if (i + 1 == steps.size())
            return n;
        if (xmlNode* found = Find(n->children, steps, i + 1))
            return found;
    }
    return nullptr;
}

}  // namespace

TXMLCtrl::TXMLCtrl()
{
    xmlInitParser();
}

TXMLCtrl::~TXMLCtrl()
{
    if (doc_)
        xmlFreeDoc(doc_);
}

bool TXMLCtrl::LoadFromFile(const QString& file)
{
    if (!QFileInfo(file).isFile())
        return false;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    xmlDoc* doc = xmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc || !xmlDocGetRootElement(doc)) {
        if (doc)
            xmlFreeDoc(doc);
        return false;
    }
    if (doc_)
        xmlFreeDoc(doc_);
    doc_ = doc;
    fileName_ = file;
    return true;
}

void TXMLCtrl::Save(bool ownerOnly)
{
    if (!doc_ || fileName_.isEmpty())
        return;
    xmlChar* buffer = nullptr;
    int size = 0;
    const char* encoding = doc_->encoding ? reinterpret_cast<const char*>(doc_->encoding) : "UTF-8";
    xmlDocDumpMemoryEnc(doc_, &buffer, &size, encoding);
    if (!buffer)
        throw EXmlError("cannot write the document " + fileName_.toStdString());
    const QByteArray bytes(reinterpret_cast<const char*>(buffer), size);
    xmlFree(buffer);
    // Some declared encodings (UTF-7) write even the markup encoded: such a file
    // would no longer load, so the old file stays.
    if (xmlDoc* check = xmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING))
        xmlFreeDoc(check);
    else
        throw EXmlError("the document " + fileName_.toStdString() + " would not load again in its encoding " +
                        encoding);
    const QFileDevice::Permissions permissions =
        ownerOnly ? QFileDevice::ReadOwner | QFileDevice::WriteOwner : QFile::permissions(fileName_);
    QSaveFile file(fileName_);
    if (!file.open(QIODevice::WriteOnly))
        throw EXmlError("cannot write " + fileName_.toStdString() + ": " + file.errorString().toStdString());
    file.setPermissions(permissions);
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw EXmlError("cannot write " + fileName_.toStdString() + ": " + file.errorString().toStdString());
}

TXmlElement TXMLCtrl::SelectNode(const QString& path, TXmlElement context) const
{
    if (!doc_ || path.trimmed().isEmpty())
        return nullptr;
    const std::vector<TStep> steps = ParsePath(path);
    if (steps.empty())
        return nullptr;
    return Find(context ? context->children : doc_->children, steps, 0);
}

TXmlAttribute TXMLCtrl::FindAttribute(TXmlElement element, const QString& name)
{
    if (!element)
        return nullptr;
    for (xmlAttr* a = element->properties; a; a = a->next)
        if (FromX(a->name).compare(name, Qt::CaseInsensitive) == 0)
            return a;
    return nullptr;
}

bool TXMLCtrl::SetAttribute(const QString& path, const QString& name, bool create, TXmlElement element,
                            const QString& value)
{
    if (!element)
        element = SelectNode(path);
    if (!element)
        return false;
    if (xmlAttr* a = FindAttribute(element, name)) {
        xmlSetProp(element, a->name, X(value.toUtf8()));
        return true;
    }
    if (create)
        AddAttribute(element, name, value);
    return false;
}

void TXMLCtrl::AddAttribute(TXmlElement element, const QString& name, const QString& value)
{
    if (!element || !xmlNewProp(element, X(name.toUtf8()), X(value.toUtf8())))
        throw EXmlError("cannot add the attribute " + name.toStdString());
}

TXmlElement TXMLCtrl::AddElement(const QString& name, const QString& text, const QString& ns,
                                 const QStringList& attributes, TXmlElement parent)
{
    xmlNode* node = xmlNewDocNode(doc_, nullptr, X(name.toUtf8()), nullptr);
    if (!node)
        throw EXmlError("cannot make the element " + name.toStdString());
    SetText(node, text);
    if (attributes.size() % 2 == 0)
        for (int i = 0; i + 1 < attributes.size(); i += 2)
            AddAttribute(node, attributes[i], attributes[i + 1]);
    if (parent)
        xmlAddChild(parent, node);
    if (!ns.isEmpty()) {
        // The namespace in scope where the element now stands, else a new declaration.
        xmlNs* found = parent ? xmlSearchNsByHref(doc_, parent, X(ns.toUtf8())) : nullptr;
        if (found && found->prefix)
            found = nullptr;
        xmlSetNs(node, found ? found : xmlNewNs(node, X(ns.toUtf8()), nullptr));
    }
    return node;
}

QString TXMLCtrl::Text(TXmlElement element)
{
    if (!element)
        return QString();
    xmlChar* content = xmlNodeGetContent(element);
    const QString text = FromX(content);
    xmlFree(content);
    return text;
}

void TXMLCtrl::SetText(TXmlElement element, const QString& text)
{
    if (!element)
        return;
    while (xmlNode* child = element->children) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
    if (!text.isEmpty())
        xmlAddChild(element, xmlNewDocText(element->doc, X(text.toUtf8())));
}

void TXMLCtrl::SetNodeText(const QString& path, const QString& text)
{
    SetText(SelectNode(path), text);
}

void TXMLCtrl::RemoveChildren(TXmlElement parent, const QString& name)
{
    if (!parent)
        return;
    for (xmlNode* n = parent->last; n;) {
        xmlNode* previous = n->prev;
        if (n->type == XML_ELEMENT_NODE && FromX(n->name).trimmed() == name) {
            xmlUnlinkNode(n);
            xmlFreeNode(n);
        }
        n = previous;
    }
}

QString ServerCoreFolder()
{
    const int at = ConsoleFolder.indexOf("QuillonAppServer");
    return (at < 0 ? QString() : ConsoleFolder.left(at)) + "QuillonDIDazura/";
}

namespace {

struct TDatabaseAccount {
    QString ip, port, user, password;
};

TDatabaseAccount ReadDatabaseAccount()
{
    return {ReadIniValue(DBConfigFile, "DBConfig", "IP"), ReadIniValue(DBConfigFile, "DBConfig", "Port", "3310"),
            ReadIniValue(DBConfigFile, "DBConfig", "DBUserName"), ReadIniValue(DBConfigFile, "DBConfig", "DBPsw")};
}

void SetAccount(TXMLCtrl& xml, const QString& block, const TDatabaseAccount& db)
{
    xml.SetNodeText(block + "/ip", db.ip);
    xml.SetNodeText(block + "/port", db.port);
    xml.SetNodeText(block + "/user", db.user);
    xml.SetNodeText(block + "/pass", db.password);
}

}  // namespace

bool UpdateDIDazuraConfigXml(const QString& fileName)
{
    if (fileName.isEmpty())
        return false;
    const TDatabaseAccount db = ReadDatabaseAccount();
    const QString jabberIp = ReadIniValue(ClientConfigFile, "jabber", "jabber_ip");
    const QString port1 = ReadIniValue(ClientConfigFile, "jabber", "jabber_port1");
    const QString port2 = ReadIniValue(ClientConfigFile, "jabber", "jabber_port2");
    TXMLCtrl xml;
    if (!xml.LoadFromFile(ServerCoreFolder() + "config.xml"))
        return false;
    for (const char* pool : {"orbdb", "quillondb"})
        SetAccount(xml, QString("jabber/xdb[@id=\"xdb\"]/ledgra/") + pool, db);

    const QString listeners = "jabber/service[@id=\"c2s\"]/pthcsock";
    QStringList addresses;
    GetLocalIPs(addresses);
    if (addresses.isEmpty()) {
        xml.SetNodeText(listeners + "/ssl", jabberIp);
        xml.SetAttribute("jabber/io/ssl/key", "ip", true, nullptr, jabberIp);
    } else {
        // Listeners and keys are rebuilt only inside blocks the file has.
        TXmlElement pthcsock = xml.SelectNode(listeners);
        TXMLCtrl::RemoveChildren(pthcsock, "ssl");
        for (const QString& address : addresses)
            if (pthcsock && !address.isEmpty())
                xml.AddElement("ssl", address, "jabber:config:pth-csock", {"port", port1}, pthcsock);
        const QString keyFile = TXMLCtrl::Text(xml.SelectNode("jabber/io/ssl/key"));
        TXmlElement ssl = xml.SelectNode("jabber/io/ssl");
        TXMLCtrl::RemoveChildren(ssl, "key");
        for (const QString& address : addresses)
            if (ssl && !address.isEmpty())
                xml.AddElement("key", keyFile, QString(), {"ip", address}, ssl);
    }
    try {
        if (TXmlElement ssl = xml.SelectNode(listeners + "/ssl"))
            xml.SetAttribute(QString(), "port", true, ssl, port1);
        if (TXmlElement ip = xml.SelectNode(listeners + "/ip"))
            xml.SetAttribute(QString(), "port", true, ip, port2);
    } catch (const std::exception&) {
    }
    xml.Save(true);
    return true;
}

bool UpdateFileServerXml(const QString& serviceName)
{
    QString folder;
    int defaultPort = 0;
    QString adminPort;
    if (serviceName == "QuillonFileArkServer") {
        folder = "netfilesServer/";
        defaultPort = 6026;
        adminPort = "14147";
    } else if (serviceName == "QuillonOfflineServer") {
        folder = "offlineServer/";
        defaultPort = 6028;
        adminPort = "14148";
    } else {
        return false;
    }
    const QString logFolder = ConsolePath(folder + "Errorlog");
    QDir().mkpath(logFolder);
    const QString file = ConsolePath(folder + "FileZilla Server.xml");
    if (!QFileInfo(file).isFile())
        return false;
    try {
        const TDatabaseAccount db = ReadDatabaseAccount();
        const bool fileArk = defaultPort == 6026;
        bool isNumber = false;
        int port = ReadIniValue(ClientConfigFile, "appservice", fileArk ? "FileArk_port" : "Offline_port")
                       .trimmed()
                       .toInt(&isNumber);
        if (!isNumber)
            port = defaultPort;
        QString dir = ReadIniValue(ClientConfigFile, "appservice", "wjgfilepath");
        if (!fileArk && !dir.isEmpty()) {
            if (!dir.endsWith('/') && !dir.endsWith('\\'))
                dir += '/';
            dir += "AOfflineFiles";
            QDir().mkpath(dir);
        }
        TXMLCtrl xml;
        if (!xml.LoadFromFile(file))
            return false;
        const QString items = "FileZillaServer/Settings/Item[@name=\"%1\"]";
        xml.SetNodeText(items.arg("Serverports"), QString::number(port));
        xml.SetNodeText(items.arg("Admin port"), adminPort);
        xml.SetNodeText(items.arg("mysql hostname"), db.ip);
        xml.SetNodeText(items.arg("mysql username"), db.user);
        xml.SetNodeText(items.arg("mysql password"), db.password);
        xml.SetNodeText(items.arg("mysql port"), db.port);
        xml.SetNodeText(items.arg("logfile path"), QDir::cleanPath(logFolder));
        xml.SetAttribute("FileZillaServer/Users/User/Permissions/Permission", "Dir", true, nullptr, dir);
        xml.Save(true);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool UpdateTarnwickXml()
{
    const QString file = ServerCoreFolder() + "tarnwick.xml";
    if (!QFileInfo(file).isFile())
        return false;
    const TDatabaseAccount db = ReadDatabaseAccount();
    TXMLCtrl xml;
    if (!xml.LoadFromFile(file))
        return false;
    SetAccount(xml, "dbconfig/msg_db", db);
    xml.SetNodeText("dbconfig/msg_db/path", ServerCoreFolder() + "msg_backup");
    SetAccount(xml, "dbconfig/user_db", db);
    xml.Save(true);
    return true;
}

bool UpdateTarnwickSwitch()
{
    const QString file = ServerCoreFolder() + "config.xml";
    if (!QFileInfo(file).isFile())
        return false;
    const QString value = ReadIniValue(ClientConfigFile, "appservice", "IsOpenTarnwick");
    TXMLCtrl xml;
    if (!xml.LoadFromFile(file))
        return false;
    xml.SetNodeText("jabber/service[@id=\"sessions\"]/jsm/tarnwick", value);
    xml.SetNodeText("jabber/service[@id=\"conference\"]/conference/tarnwick", value);
    xml.Save(true);
    return true;
}
