// The XML tree of skin descriptions: parsing, serialising, escaping and queries.
#include "QLXMLParser.h"
#include "console_test.h"

#include <QTemporaryDir>

namespace {

// Runs one small skin description through the XML code in both directions. Parse() reads a text,
// after which NextRoot() hands over the finished roots one by one as owned pointers, then null.
// Serialise() turns a tree back into text. The query class works either on a text passed with each
// call or on a tree loaded from a file. Three of the tests share this sample, so changing it
// alters their expected strings and counts.
const char* kSkin =
    "<skin name=\"blue\" version=\"2\">"
    "  <panel id=\"Main\" border=\"$D3AB76\"><button id=\"OK\"/></panel>"
    "  <button id=\"Close\" face=\"close.png\">关闭</button>"
    "  <script><![CDATA[a < b && c]]></script>"
    "</skin>";

TEST(SkinXmlTest, EscapingKeepsEntitiesAndQuotesEverythingElse)
{
    // An ampersand stays as it is when it begins one of the five complete entities, so text that
    // is already escaped is not escaped twice. "&ampx;" is none of them, so its ampersand becomes
    // "&amp;".
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a<b>c", "a&lt;b&gt;c"},
        {"say \"hi\" 'x'", "say &quot;hi&quot; &apos;x&apos;"},
        {"&amp; &lt; &quot; &apos; &gt;", "&amp; &lt; &quot; &apos; &gt;"},
        {"R&D", "R&amp;D"},
        {"&ampx; & end", "&amp;ampx; &amp; end"},
        {"服务器", "服务器"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XmlEscape(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(SkinXmlTest, ParsedTreeSerialisesBackWithItsTextAndCData)
{
    TXMLTagParser parser;
    parser.Parse(QString::fromUtf8(kSkin));
    const std::unique_ptr<TXMLTag> root = parser.NextRoot();
    ASSERT_TRUE(root);
    EXPECT_FALSE(parser.NextRoot());
    EXPECT_EQ(root->Attribute("name"), "blue");
    EXPECT_EQ(root->Attribute("missing"), "");
    ASSERT_EQ(root->ElementChildren().size(), 3);
    // The name is trimmed before the lookup, and the search covers direct children: it finds
    // "Close", not the button nested in the panel.
    EXPECT_EQ(root->Child(" button ")->TextValue(), QString::fromUtf8("关闭"));
    const TXMLTag* script = root->Child("script");
    ASSERT_EQ(script->Children().size(), 1u);
    EXPECT_EQ(script->Children()[0]->Name, "#CDATA");
    // The blanks between tags are gone from the output, while the CDATA text is written with a
    // space on either side.
    EXPECT_EQ(root->Serialise(),
              QString::fromUtf8("<skin name=\"blue\" version=\"2\">"
                                "<panel id=\"Main\" border=\"$D3AB76\"><button id=\"OK\"/></panel>"
                                "<button id=\"Close\" face=\"close.png\">关闭</button>"
                                "<script><![CDATA[ a < b && c ]]></script></skin>"));

    TXMLTag copy("x");
    // The copy takes over the name too, so "x" becomes "button".
    copy.CopyFrom(*root->Child("button"));
    EXPECT_EQ(copy.Serialise(), QString::fromUtf8("<button id=\"Close\" face=\"close.png\">关闭</button>"));
}

TEST(SkinXmlTest, RootsComeOutInOrderAndAStopNameClosesItsTagAtOnce)
{
    TXMLTagParser parser;
    // The tag named in the second argument is closed as soon as it opens, and its later end tag
    // has no effect.
    parser.Parse("<a><br>x</br><b/></a>", "br");
    const std::unique_ptr<TXMLTag> a = parser.NextRoot();
    ASSERT_TRUE(a);
    // The stop tag is empty; what followed it belongs to its parent.
    EXPECT_EQ(a->Serialise(), "<a><br/>x<b/></a>");

    // A broken document keeps what was finished before the break.
    TXMLTagParser broken;
    // The end of b arrives while c is still open, so b is not finished and is not handed out; a
    // was complete before that.
    broken.Parse("<a/><b><c></b>");
    EXPECT_EQ(broken.NextRoot()->Name, "a");
    EXPECT_FALSE(broken.NextRoot());
}

TEST(SkinXmlTest, QueriesOnTextAnswerFromTheFirstRoot)
{
    TQLLibXMLParser xml;
    QString text = QString::fromUtf8(kSkin);
    EXPECT_EQ(xml.RootName(text), "skin");
    EXPECT_EQ(xml.RootAttribute(text, "version"), "2");
    // A missing attribute and a blank text both give the caller's default back.
    EXPECT_EQ(xml.RootAttribute(text, "size", 7), QVariant(7));
    EXPECT_EQ(xml.RootAttribute("   ", "size", 7), QVariant(7));
    EXPECT_TRUE(xml.RootHasAttribute(text, "name"));
    // The old entry shows that the list is emptied before it is filled.
    QStringList names{"stale"};
    xml.ChildNames(text, names);
    EXPECT_EQ(names, QStringList({"panel", "button", "script"}));
    // Tag name, attribute name and value match without regard to case, and the result keeps the
    // spelling of the source.
    EXPECT_EQ(xml.ChildXmlByAttribute(text, "BUTTON", "ID", "close"),
              QString::fromUtf8("<button id=\"Close\" face=\"close.png\">关闭</button>"));
    // With true the element is also cut out of the caller's text, so the next query no longer
    // lists "panel".
    EXPECT_EQ(xml.ChildXml(text, "panel", true),
              "<panel id=\"Main\" border=\"$D3AB76\"><button id=\"OK\"/></panel>");
    QStringList rest;
    xml.ChildNames(text, rest);
    EXPECT_EQ(rest, QStringList({"button", "script"}));
    EXPECT_EQ(xml.RootName(""), "");
}

TEST(SkinXmlTest, QueriesOnATreeFromAFile)
{
    QTemporaryDir dir;
    TQLLibXMLParser xml;
    EXPECT_EQ(xml.LoadFile(dir.filePath("none.xml")), nullptr);
    EXPECT_EQ(xml.FileRootXml(dir.filePath("none.xml")), "");
    WriteBytes(dir.filePath("skin.xml"), QByteArray(kSkin));
    const TXMLTag* root = xml.LoadFile(dir.filePath("skin.xml"));
    ASSERT_TRUE(root);
    EXPECT_EQ(TQLLibXMLParser::ChildCount(root), 3);
    // A null node counts as -1, which sets it apart from a node without children.
    EXPECT_EQ(TQLLibXMLParser::ChildCount(nullptr), -1);
    EXPECT_EQ(TQLLibXMLParser::NodeName(TQLLibXMLParser::ChildAt(root, 1)), "button");
    // Indexes start at 0, so 3 is one past the last of three children and gives null.
    EXPECT_EQ(TQLLibXMLParser::ChildAt(root, 3), nullptr);
    const TXMLTag* panel = TQLLibXMLParser::ChildByAttribute(root, "panel", "id", "MAIN");
    ASSERT_TRUE(panel);
    EXPECT_EQ(TQLLibXMLParser::Attribute(panel, "border", ""), "$D3AB76");
    EXPECT_EQ(TQLLibXMLParser::Attribute(panel, "face", "none"), "none");
    EXPECT_TRUE(TQLLibXMLParser::HasAttribute(TQLLibXMLParser::Child(panel, "button"), "id"));
    EXPECT_EQ(TQLLibXMLParser::Text(root->Child("button")), QString::fromUtf8("关闭"));
    EXPECT_TRUE(xml.FileRootXml(dir.filePath("skin.xml")).startsWith("<skin name=\"blue\""));
}

} // namespace
