// Settings files of the other servers of the suite, edited in place: the IM
// server's config.xml, the file servers' FileZilla Server.xml and the
// importer's tarnwick.xml. The console never creates these files and changes
// only elements that are there (except the client listeners, rebuilt per local
// address). A file that does not parse is never written; a save goes to a
// temporary file renamed over the old one, keeping its permissions.
#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

struct _xmlDoc;
struct _xmlNode;
struct _xmlAttr;
using TXmlElement = _xmlNode*;
using TXmlAttribute = _xmlAttr*;

// A document that cannot be saved, or an element that cannot be made.
class EXmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Paths: element names separated by "/", each optionally filtered by one
// attribute equality as in service[@id="c2s"]; names compare without their
// namespace; the first matching element in document order is used.
class TXMLCtrl {
public:
    TXMLCtrl();
    ~TXMLCtrl();
    TXMLCtrl(const TXMLCtrl&) = delete;
    TXMLCtrl& operator=(const TXMLCtrl&) = delete;

    // False when the file does not exist or does not parse.
    bool LoadFromFile(const QString& file);
    // Writes the document back to the loaded file; nothing when none was loaded.
    // The file keeps its permissions, or becomes the owner's only (a document that
    // carries a password). Throws EXmlError when it cannot be written, or would
    // not load again in its declared encoding (the old file stays).
    void Save(bool ownerOnly = false);
    TXmlElement SelectNode(const QString& path, TXmlElement context = nullptr) const;
    // First attribute of that name without regard to letter case.
    static TXmlAttribute FindAttribute(TXmlElement element, const QString& name);
    // True when the attribute was there and took the value; false when it was
    // added (create set) or there is no element.
    bool SetAttribute(const QString& path, const QString& name, bool create, TXmlElement element,
                      const QString& value);
    static void AddAttribute(TXmlElement element, const QString& name, const QString& value);
    // A new element in `ns` (empty: none) with the text and the attribute pairs
    // (name, value, ...; an odd count adds none), appended to parent when given.
    TXmlElement AddElement(const QString& name, const QString& text, const QString& ns,
                           const QStringList& attributes, TXmlElement parent);

    // Whole text content; setting it replaces every child by one text node.
    static QString Text(TXmlElement element);
    static void SetText(TXmlElement element, const QString& text);
    // SetText of the first match, when there is one.
    void SetNodeText(const QString& path, const QString& text);
    // Removes every child element whose name is `name`.
    static void RemoveChildren(TXmlElement parent, const QString& name);

private:
    _xmlDoc* doc_ = nullptr;
    QString fileName_;
};

// The IM server's folder: the console folder up to "QuillonAppServer" +
// "QuillonDIDazura/".
QString ServerCoreFolder();

// Database block of both pools and the client listeners of config.xml. False
// for an empty name, a missing file or one that does not parse. Throws EXmlError
// when the save fails.
bool UpdateDIDazuraConfigXml(const QString& fileName);
// "QuillonFileArkServer" or "QuillonOfflineServer": their FileZilla Server.xml.
bool UpdateFileServerXml(const QString& serviceName);
// Both databases of tarnwick.xml; the archive folder.
bool UpdateTarnwickXml();
// The archive switches of config.xml from ClientConfig.db IsOpenTarnwick.
bool UpdateTarnwickSwitch();
