// A small XML tree and its queries, for skin descriptions: TXMLTagParser builds
// trees of TXMLTag and TXMLCData from text or a file; TQLLibXMLParser answers the
// questions a skin reader asks about a piece of XML text or a tree.
//
// Serialising escapes " < > ' everywhere and an ampersand unless it already begins
// one of the five predefined entities.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

class TXMLTag;

class TXMLNode {
public:
    static constexpr int kElement = 1;
    static constexpr int kText = 3;
    virtual ~TXMLNode() = default;
    virtual QString Serialise() const = 0;
    QString Name;
    int Kind = kElement;
};

// Text of an element: "#TEXT", or "#CDATA" when made from text holding a CDATA
// marker (the marker and the first "]]>" after it are taken out).
class TXMLCData : public TXMLNode {
public:
    explicit TXMLCData(const QString& text);
    QString Serialise() const override;
    QString Text;
};

class TXMLTag : public TXMLNode {
public:
    explicit TXMLTag(const QString& name, TXMLTag* parent = nullptr);

    TXMLTag* AddTag(const QString& name);
    TXMLCData* AddText(const QString& text);
    void Remove(const TXMLNode* node);

    // Empty when absent.
    QString Attribute(const QString& name) const;
    bool HasAttribute(const QString& name) const;
    void SetAttribute(const QString& name, const QString& value);
    const QList<QPair<QString, QString>>& Attributes() const { return attributes_; }

    QList<TXMLTag*> ElementChildren() const;
    // The first element child of that name (the name trimmed).
    TXMLTag* Child(const QString& name) const;
    // The first text child's text, trimmed.
    QString TextValue() const;
    TXMLTag* Parent() const { return parent_; }
    const std::vector<std::unique_ptr<TXMLNode>>& Children() const { return children_; }

    // Name, element children (deeply), text and attributes of another tag.
    void CopyFrom(const TXMLTag& other);
    QString Serialise() const override;

    // The tag's own text, written after its children.
    QString Text;

private:
    QList<QPair<QString, QString>> attributes_;
    std::vector<std::unique_ptr<TXMLNode>> children_;
    TXMLTag* parent_;
};

QString XmlEscape(const QString& text);

class TXMLTagParser {
public:
    // Builds the trees of `text`; a start tag named `stopName` is closed at once.
    void Parse(const QString& text, const QString& stopName = QString());
    // Parses a file when it exists.
    bool Load(const QString& fileName);
    // The finished roots one by one, in the order they were completed; none when all
    // are taken.
    std::unique_ptr<TXMLTag> NextRoot();

private:
    std::vector<std::unique_ptr<TXMLTag>> roots_;
};

class TQLLibXMLParser {
public:
    // The first child element of the text's root named `name`, serialised; with
    // `remove` it is taken out and `text` becomes the rest.
    QString ChildXml(QString& text, const QString& name, bool remove) const;
    // The first child element named `name` whose attribute equals `value` (ignoring case).
    QString ChildXmlByAttribute(const QString& text, const QString& name,
                                const QString& attribute, const QString& value) const;
    QVariant RootAttribute(const QString& text, const QString& name,
                           const QVariant& defaultValue) const;
    QString RootAttribute(const QString& text, const QString& name) const;
    QString RootName(const QString& text) const;
    bool RootHasAttribute(const QString& text, const QString& name) const;
    void ChildNames(const QString& text, QStringList& names) const;
    // The serialised first root of a file, empty when the file is missing.
    QString FileRootXml(const QString& fileName) const;
    // Loads a file into the parser's own tree: its first root, none for a missing file.
    TXMLTag* LoadFile(const QString& fileName);

    static bool HasAttribute(const TXMLTag* tag, const QString& name);
    static QVariant Text(const TXMLTag* tag);
    static QVariant Attribute(const TXMLTag* tag, const QString& name,
                              const QVariant& defaultValue);
    static TXMLTag* Child(const TXMLTag* tag, const QString& name);
    static TXMLTag* ChildAt(const TXMLTag* tag, int index);
    static TXMLTag* ChildByAttribute(const TXMLTag* tag, const QString& name,
                                     const QString& attribute, const QString& value);
    // -1 for no tag.
    static int ChildCount(const TXMLTag* tag);
    static QString NodeName(const TXMLNode* node);

private:
    std::unique_ptr<TXMLTag> tree_;
};
