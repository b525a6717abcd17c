/*
 * Reads XML text into trees that own their nodes, answers queries on them and writes them back as
 * text. TXMLTagParser feeds a QXmlStreamReader's tokens into TXMLTag and TXMLCData nodes and
 * queues each finished root until NextRoot hands it over. The TQLLibXMLParser methods that take
 * text parse it afresh on each call through FirstRoot and drop the tree afterwards, while LoadFile
 * keeps its tree in the parser. The static queries work on a tag from either source and accept a
 * null one.
 */
#include "QLXMLParser.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace {

const QString kCDataOpen = QStringLiteral("<![CDATA[");
const QString kCDataClose = QStringLiteral("]]>");

// The caller owns the returned root, and pointers to its descendants die with it. Blank text gives
// null, as does text in which no root was completed; further roots are destroyed with the local
// parser.
std::unique_ptr<TXMLTag> FirstRoot(const QString& text)
{
    if (text.trimmed().isEmpty())
        return nullptr;
    TXMLTagParser parser;
    parser.Parse(text);
    return parser.NextRoot();
}

// A file that is present but cannot be opened gives empty text with exists still true, so the two
// results must be read separately.
QString ReadFileText(const QString& fileName, bool& exists)
{
    exists = QFileInfo(fileName).isFile();
    QFile file(fileName);
    if (!exists || !file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

// Text that already holds predefined entities is not escaped twice: "&lt;" stays as it is, while
// "a & b" becomes "a &amp; b". A numeric reference is not in the list, so "&#65;" becomes
// "&amp;#65;".
QString XmlEscape(const QString& text)
{
    static const QStringList entities = {"&amp;", "&quot;", "&apos;", "&lt;", "&gt;"};
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
        case '"': out += "&quot;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&apos;"; break;
        case '&': {
            // The entity reaches to the next blank or semicolon.
            int end = i + 1;
            while (end < text.size() && text[end] != ' ' && text[end] != ';')
                ++end;
            // The comparison adds one to the length when a semicolon ended the scan: for "&lt;" at
            // i = 0, end is 3 and the length 3 + 1 = 4.
            const QString entity = text.mid(i, end - i + (end < text.size() && text[end] == ';'));
            // Just the ampersand's replacement is written here; i has not moved, so the loop
            // copies the rest of the entity itself.
            out += entities.contains(entity) ? QStringLiteral("&") : QStringLiteral("&amp;");
            break;
        }
        default: out += c;
        }
    }
    return out;
}

TXMLCData::TXMLCData(const QString& text) : Text(text)
{
    Kind = kText;
    Name = QStringLiteral("#TEXT");
    const int open = Text.indexOf(kCDataOpen, 0, Qt::CaseInsensitive);
    if (open < 0)
        return;
    Name = QStringLiteral("#CDATA");
    Text.remove(open, kCDataOpen.size());
    // Removing the opening marker moved the content to position open, so the search for the end
    // starts there. Text in front of the marker is kept.
    const int close = Text.indexOf(kCDataClose, open);
    if (close >= 0)
        Text.remove(close, kCDataClose.size());
}

QString TXMLCData::Serialise() const
{
    // CDATA content goes out unescaped with a blank added on each side. Those blanks become part
    // of Text when it is parsed again; TextValue trims them.
    if (Name == QLatin1String("#CDATA"))
        return kCDataOpen + ' ' + Text + ' ' + kCDataClose;
    return XmlEscape(Text);
}

TXMLTag::TXMLTag(const QString& name, TXMLTag* parent) : parent_(parent)
{
    Name = name;
    Kind = kElement;
}

// The new tag belongs to this one. Its address stays valid while children_ grows, because the
// vector moves the owning pointers and not the tags.
TXMLTag* TXMLTag::AddTag(const QString& name)
{
    children_.push_back(std::make_unique<TXMLTag>(name, this));
    return static_cast<TXMLTag*>(children_.back().get());
}

TXMLCData* TXMLTag::AddText(const QString& text)
{
    children_.push_back(std::make_unique<TXMLCData>(text));
    return static_cast<TXMLCData*>(children_.back().get());
}

void TXMLTag::Remove(const TXMLNode* node)
{
    // Matching is by address among direct children, and erasing destroys the node with its whole
    // subtree, so pointers into it must not be used afterwards.
    std::erase_if(children_, [node](const auto& child) { return child.get() == node; });
}

QString TXMLTag::Attribute(const QString& name) const
{
    for (const auto& [key, value] : attributes_) {
        if (key == name)
            return value;
    }
    return QString();
}

bool TXMLTag::HasAttribute(const QString& name) const
{
    for (const auto& attribute : attributes_) {
        if (attribute.first == name)
            return true;
    }
    return false;
}

// An existing attribute is overwritten in its place, so names stay unique and Serialise writes
// attributes in the order they were first set.
void TXMLTag::SetAttribute(const QString& name, const QString& value)
{
    for (auto& attribute : attributes_) {
        if (attribute.first == name) {
            attribute.second = value;
            return;
        }
    }
    attributes_.append({name, value});
}

QList<TXMLTag*> TXMLTag::ElementChildren() const
{
    QList<TXMLTag*> tags;
    for (const auto& child : children_) {
        if (child->Kind == kElement)
            tags.append(static_cast<TXMLTag*>(child.get()));
    }
    return tags;
}

TXMLTag* TXMLTag::Child(const QString& name) const
{
    const QString wanted = name.trimmed();
    for (TXMLTag* tag : ElementChildren()) {
        if (tag->Name == wanted)
            return tag;
    }
    return nullptr;
}

QString TXMLTag::TextValue() const
{
    for (const auto& child : children_) {
        if (child->Kind == kText)
            return static_cast<const TXMLCData*>(child.get())->Text.trimmed();
    }
    return QString();
}

// Adds to what this tag already holds: existing children stay, and attributes of the same name are
// overwritten. Text arrives as one trimmed child after the elements, so its position among them is
// not kept, and CDATA becomes plain text.
void TXMLTag::CopyFrom(const TXMLTag& other)
{
    Name = other.Name;
    for (const TXMLTag* child : other.ElementChildren())
        AddTag(child->Name)->CopyFrom(*child);
    const QString text = other.TextValue();
    if (!text.isEmpty())
        AddText(text);
    for (const auto& [key, value] : other.attributes_)
        SetAttribute(key, value);
}

QString TXMLTag::Serialise() const
{
    QString out = '<' + Name;
    for (const auto& [key, value] : attributes_)
        out += ' ' + key + "=\"" + XmlEscape(value) + '"';
    if (children_.empty() && Text.isEmpty())
        return out + "/>";
    out += '>';
    for (const auto& child : children_)
        out += child->Serialise();
    return out + Text + "</" + Name + '>';
}

// With stopName "s", "<r><s><t/></s></r>" makes t a sibling of s under r, since s is closed before
// its content is read. If the root itself is stopped, its child elements become roots of their
// own, which is how one text can yield several.
void TXMLTagParser::Parse(const QString& text, const QString& stopName)
{
    QXmlStreamReader reader(text);
    std::unique_ptr<TXMLTag> root;
    TXMLTag* current = nullptr;
    // End tags of stop-named elements, already closed, are passed over.
    QList<bool> closedAtOnce;
    // Steps up one level. A null parent means the root has just been completed, and only then does
    // it move to roots_.
    const auto close = [&] {
        if (!current)
            return;
        current = current->Parent();
        if (!current && root)
            roots_.push_back(std::move(root));
    };
    // The reader also reports its end after a syntax error. A root still open at that point is
    // dropped with the local pointer, while roots finished earlier remain.
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            // Elements are stored under their local name without a namespace prefix; attributes
            // below keep theirs.
            const QString name = reader.name().toString();
            TXMLTag* tag;
            if (current) {
                tag = current->AddTag(name);
            } else {
                root = std::make_unique<TXMLTag>(name);
                tag = root.get();
            }
            for (const QXmlStreamAttribute& a : reader.attributes())
                tag->SetAttribute(a.qualifiedName().toString(), a.value().toString());
            current = tag;
            const bool stop = !stopName.isEmpty() && name == stopName;
            closedAtOnce.append(stop);
            if (stop)
                close();
            break;
        }
        case QXmlStreamReader::EndElement:
            // One flag is popped for each end tag, pairing it with its start tag. A true flag
            // means current has already stepped up, and closing again would leave the enclosing
            // element too early.
            if (!closedAtOnce.isEmpty() && !closedAtOnce.takeLast())
                close();
            break;
        case QXmlStreamReader::Characters: {
            const QString content = reader.text().toString();
            // Whitespace between tags makes no node. The reader strips the CDATA markers, so they
            // are put back for the TXMLCData constructor, which recognises CDATA by them.
            if (current && !content.trimmed().isEmpty())
                current->AddText(reader.isCDATA() ? kCDataOpen + content + kCDataClose : content);
            break;
        }
        default:
            break;
        }
    }
}

// True means the file exists, not that it held a complete root; NextRoot may still return null.
bool TXMLTagParser::Load(const QString& fileName)
{
    bool exists = false;
    const QString text = ReadFileText(fileName, exists);
    if (exists)
        Parse(text);
    return exists;
}

std::unique_ptr<TXMLTag> TXMLTagParser::NextRoot()
{
    if (roots_.empty())
        return nullptr;
    std::unique_ptr<TXMLTag> root = std::move(roots_.front());
    roots_.erase(roots_.begin());
    return root;
}

QString TQLLibXMLParser::ChildXml(QString& text, const QString& name, bool remove) const
{
    const std::unique_ptr<TXMLTag> root = FirstRoot(text);
    TXMLTag* child = root ? root->Child(name) : nullptr;
    if (!child)
        return QString();
    // The child must be serialised before Remove destroys it. The remaining text is rebuilt from
    // the tree, so comments, the XML declaration and whitespace between tags are lost; without a
    // match, text is left untouched.
    const QString xml = child->Serialise();
    if (remove) {
        root->Remove(child);
        text = root->Serialise();
    }
    return xml;
}

QString TQLLibXMLParser::ChildXmlByAttribute(const QString& text, const QString& name,
                                             const QString& attribute, const QString& value) const
{
    const std::unique_ptr<TXMLTag> root = FirstRoot(text);
    const TXMLTag* child = ChildByAttribute(root.get(), name, attribute, value);
    return child ? child->Serialise() : QString();
}

QVariant TQLLibXMLParser::RootAttribute(const QString& text, const QString& name,
                                        const QVariant& defaultValue) const
{
    // The temporary root lives until the end of the full expression, so the raw pointer stays
    // valid during the call.
    return Attribute(FirstRoot(text).get(), name, defaultValue);
}

QString TQLLibXMLParser::RootAttribute(const QString& text, const QString& name) const
{
    return RootAttribute(text, name, QString()).toString();
}

QString TQLLibXMLParser::RootName(const QString& text) const
{
    return NodeName(FirstRoot(text).get());
}

bool TQLLibXMLParser::RootHasAttribute(const QString& text, const QString& name) const
{
    return HasAttribute(FirstRoot(text).get(), name);
}

void TQLLibXMLParser::ChildNames(const QString& text, QStringList& names) const
{
    names.clear();
    const std::unique_ptr<TXMLTag> root = FirstRoot(text);
    if (!root)
        return;
    for (const TXMLTag* child : root->ElementChildren())
        names.append(child->Name);
}

QString TQLLibXMLParser::FileRootXml(const QString& fileName) const
{
    bool exists = false;
    const std::unique_ptr<TXMLTag> root = FirstRoot(ReadFileText(fileName, exists));
    return root ? root->Serialise() : QString();
}

TXMLTag* TQLLibXMLParser::LoadFile(const QString& fileName)
{
    TXMLTagParser parser;
    // Replacing tree_ destroys the tree of the previous load along with any tags callers still
    // point to. The returned root remains owned by this parser.
    tree_ = parser.Load(fileName) ? parser.NextRoot() : nullptr;
    return tree_.get();
}

bool TQLLibXMLParser::HasAttribute(const TXMLTag* tag, const QString& name)
{
    return tag && tag->HasAttribute(name);
}

// No tag gives an invalid variant, while a tag without text gives a valid one holding an empty
// string.
QVariant TQLLibXMLParser::Text(const TXMLTag* tag)
{
    return tag ? QVariant(tag->TextValue()) : QVariant();
}

QVariant TQLLibXMLParser::Attribute(const TXMLTag* tag, const QString& name,
                                    const QVariant& defaultValue)
{
    // An attribute that is present but empty returns its empty value, not the default.
    if (!tag || !tag->HasAttribute(name))
        return defaultValue;
    return tag->Attribute(name);
}

TXMLTag* TQLLibXMLParser::Child(const TXMLTag* tag, const QString& name)
{
    return tag ? tag->Child(name) : nullptr;
}

TXMLTag* TQLLibXMLParser::ChildAt(const TXMLTag* tag, int index)
{
    if (!tag)
        return nullptr;
    const QList<TXMLTag*> children = tag->ElementChildren();
    return index >= 0 && index < children.size() ? children[index] : nullptr;
}

TXMLTag* TQLLibXMLParser::ChildByAttribute(const TXMLTag* tag, const QString& name,
                                           const QString& attribute, const QString& value)
{
    if (!tag)
        return nullptr;
    for (TXMLTag* child : tag->ElementChildren()) {
        // Case is ignored here for the tag name as well as for attribute and value, whereas Child
        // needs an exact name.
        if (child->Name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        for (const auto& [key, v] : child->Attributes()) {
            if (key.compare(attribute, Qt::CaseInsensitive) == 0 &&
                v.compare(value, Qt::CaseInsensitive) == 0)
                return child;
        }
    }
    return nullptr;
}

int TQLLibXMLParser::ChildCount(const TXMLTag* tag)
{
    // Text children are not counted, so an element holding just text gives 0, distinct from -1.
    return tag ? int(tag->ElementChildren().size()) : -1;
}

QString TQLLibXMLParser::NodeName(const TXMLNode* node)
{
    return node ? node->Name : QString();
}
