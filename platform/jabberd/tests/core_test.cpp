// Pools, XML nodes, JIDs, hash tables, text helpers and the packet stream reader.
#include "host.h"
#include "jabberd.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Tree {  // frees a parsed tree at the end of a test
    xmlnode x;
    explicit Tree(xmlnode n) : x(n) {}
    ~Tree() { xmlnode_free(x); }
};

std::string str(xmlnode x) {
    const char* s = xmlnode2str(x);
    return s ? s : "(null)";
}

std::string tmpfile_name(const char* stem) {
    return ::testing::TempDir() + "/" + stem + std::to_string(getpid());
}

// ------------------------------------------------------------------ pools

std::vector<int>* g_order;
void record(void* arg) { g_order->push_back(static_cast<int>(reinterpret_cast<intptr_t>(arg))); }

TEST(Pool, CleanupsRunNewestFirstWhenFreed) {
    std::vector<int> order;
    g_order = &order;
    pool p = pool_new();
    for (intptr_t i = 1; i <= 3; ++i) pool_cleanup(p, record, reinterpret_cast<void*>(i));
    EXPECT_TRUE(order.empty());
    pool_free(p);
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
    pool_free(nullptr);  // harmless
}

TEST(Pool, AllocationsAreUsableZeroedAndCounted) {
    pool p = pool_heap(64);
    std::vector<char*> pieces;
    for (size_t n : {1u, 7u, 100u, 5000u, 3u}) {  // mixes small pieces and ones larger than a block
        auto* m = static_cast<char*>(pmalloco(p, n));
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(m[i], 0);
        std::memset(m, 'x', n);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m) % alignof(max_align_t), 0u);
        pieces.push_back(m);
    }
    EXPECT_EQ(pool_size(p), 1 + 7 + 100 + 5000 + 3);
    EXPECT_EQ(pstrdup(p, nullptr), nullptr);
    EXPECT_STREQ(pstrdup(p, "中文"), "中文");
    pool_free(p);
}

TEST(Pool, SpoolsJoinsUpToTheEndMarker) {
    pool p = pool_new();
    EXPECT_STREQ(spools(p, "a", "bc", "", "d", static_cast<char*>(nullptr)), "abcd");
    EXPECT_STREQ(spools(p, "x", "y", p), "xy");  // the pool itself also ends the list
    EXPECT_STREQ(spools(p, static_cast<char*>(nullptr)), "");
    pool_free(p);
}

// -------------------------------------------------------------- XML nodes

struct RoundTrip {
    const char* input;
    const char* serialised;
};

class XmlRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(XmlRoundTrip, ParsesAndSerialises) {
    Tree t(xmlnode_str(GetParam().input, -1));
    ASSERT_NE(t.x, nullptr) << GetParam().input;
    EXPECT_EQ(str(t.x), GetParam().serialised);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, XmlRoundTrip,
    ::testing::Values(
        RoundTrip{"<a/>", "<a/>"},
        RoundTrip{"<?xml version='1.0' encoding='UTF-8'?>\n<a x=\"1\" y='t&apos;s'/>", "<a x='1' y='t&apos;s'/>"},
        RoundTrip{"<a>&lt;b&gt; &amp; &quot;q&quot; &#x4e2d;</a>", "<a>&lt;b&gt; &amp; \"q\" 中</a>"},
        RoundTrip{"<a><b><c>deep</c></b><d/>tail</a>", "<a><b><c>deep</c></b><d/>tail</a>"},
        RoundTrip{"<vCard><FN>张三</FN><NICKNAME>小张 😀</NICKNAME></vCard>",
                  "<vCard><FN>张三</FN><NICKNAME>小张 😀</NICKNAME></vCard>"},
        RoundTrip{"<a><![CDATA[1 < 2 & 3]]></a>", "<a>1 &lt; 2 &amp; 3</a>"},
        RoundTrip{"<x:a xmlns:x='urn:x' xmlns='d'><x:b/></x:a>", "<x:a xmlns:x='urn:x' xmlns='d'><x:b/></x:a>"},
        RoundTrip{"<a t='&lt;&amp;&gt;&quot;'/>", "<a t='&lt;&amp;&gt;&quot;'/>"},
        RoundTrip{"<!-- before --><a>x<!-- inside -->y</a><!-- after -->", "<a>xy</a>"}));

TEST(Xml, MalformedOrEmptyTextGivesNone) {
    const char* bad[] = {"",          "   ",          "<a>",       "<a></b>",     "text",
                         "<a/><b/>",  "<a/>junk",     "<a x=1/>",  "<a x='1' x='2'/>",
                         "\xff\xfe<a/>", "<a>\xc3</a>", "<1a/>",   "<a>&undefined;</a>"};
    for (const char* text : bad) EXPECT_EQ(xmlnode_str(text, -1), nullptr) << text;
    EXPECT_EQ(xmlnode_str(nullptr, 5), nullptr);
}

TEST(Xml, ParsesExactlyTheGivenLength) {
    const char text[] = "<a>12</a>GARBAGE";
    Tree t(xmlnode_str(text, 9));
    ASSERT_NE(t.x, nullptr);
    EXPECT_STREQ(xmlnode_get_data(t.x), "12");
    EXPECT_EQ(xmlnode_str(text, 8), nullptr);  // cut inside the end tag
}

TEST(Xml, DeepNestingIsRefusedNotCrashing) {
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    for (int i = 0; i < 5000; ++i) deep += "</a>";
    EXPECT_EQ(xmlnode_str(deep.c_str(), -1), nullptr);
}

// Expat hands text over in pieces (each line, each character reference); the
// tree must hold it as one text without copying it again for every piece.
TEST(Xml, TextInManyPiecesIsJoinedOnceWithoutGrowingThePool) {
    std::string piece = "a&amp;b&#x4e2d;\n", want_piece = "a&b中\n";
    std::string text, want;
    for (int i = 0; i < 4000; ++i) text += piece, want += want_piece;
    std::string doc = "<xdb to='a@b'><v>" + text + "</v>tail</xdb>";

    Tree parsed(xmlnode_str(doc.c_str(), -1));
    jabberd::host::DocumentReader reader;
    std::vector<xmlnode> docs;
    std::string err;
    ASSERT_TRUE(reader.feed(doc.data(), doc.size(), docs, &err)) << err;
    ASSERT_EQ(docs.size(), 1u);
    Tree streamed(docs[0]);
    for (xmlnode x : {parsed.x, streamed.x}) {
        ASSERT_NE(x, nullptr);
        xmlnode v = xmlnode_get_tag(x, "v");
        EXPECT_EQ(xmlnode_get_firstchild(v), xmlnode_get_lastchild(v));  // one text node
        EXPECT_EQ(xmlnode_get_data(v), want);
        EXPECT_EQ(xmlnode_get_tag_data(x, "v"), want);
        EXPECT_STREQ(xmlnode_get_data(x), "tail");
        // the text once plus the nodes, not a copy per piece (16,000 pieces here)
        EXPECT_LT(pool_size(xmlnode_pool(x)), static_cast<int>(4 * want.size()));
    }
}

TEST(Xml, GetTagFollowsNamesAndPaths) {
    Tree t(xmlnode_str("<q><ADR><WORK/><CITY>w</CITY></ADR><ADR><HOME/><CITY>h</CITY></ADR>"
                       "<item k='1'>one</item><item k='2'>two</item><x xmlns='ns:x'>nsx</x></q>",
                       -1));
    ASSERT_NE(t.x, nullptr);
    struct Case {
        const char* path;
        const char* data;  // nullptr: nothing found
    } cases[] = {
        {"item", "one"},
        {"item?k=2", "two"},
        {"item?k", "one"},
        {"item?k=3", nullptr},
        {"?xmlns", "nsx"},
        {"ADR/CITY", "w"},
        {"ADR/HOME", nullptr},  // the element has no text; found is checked below
        {"missing", nullptr},
        {"ADR/missing", nullptr},
    };
    for (const Case& c : cases) {
        const char* got = xmlnode_get_tag_data(t.x, c.path);
        if (c.data) EXPECT_STREQ(got, c.data) << c.path;
        else EXPECT_EQ(got, nullptr) << c.path;
    }
    // the path takes the first ADR that has a HOME child, not the first ADR
    xmlnode home = xmlnode_get_tag(t.x, "ADR/HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_STREQ(xmlnode_get_tag_data(xmlnode_get_parent(home), "CITY"), "h");
    EXPECT_EQ(xmlnode_get_tag(nullptr, "a"), nullptr);
    EXPECT_EQ(xmlnode_get_tag_data(nullptr, "a"), nullptr);
}

TEST(Xml, BuildsEditsAndCopiesTrees) {
    xmlnode root = xmlnode_new_tag("xdb");
    xmlnode_put_attrib(root, "type", "get");
    xmlnode_put_attrib(root, "type", "set");  // replaces
    xmlnode_put_attrib(root, "gone", nullptr);  // a NULL value adds nothing
    xmlnode q = xmlnode_insert_tag(root, "query");
    xmlnode_insert_cdata(q, "ab", -1);
    xmlnode_insert_cdata(q, "cdef", 2);  // adjacent text joins
    EXPECT_STREQ(xmlnode_get_data(q), "abcd");
    EXPECT_EQ(xmlnode_get_datasz(q), 4);
    EXPECT_EQ(str(root), "<xdb type='set'><query>abcd</query></xdb>");

    EXPECT_EQ(xmlnode_dup(nullptr), nullptr);  // and no pool left behind
    xmlnode copy = xmlnode_dup(root);
    xmlnode_put_attrib(xmlnode_get_tag(copy, "query"), "changed", "1");
    EXPECT_EQ(xmlnode_get_attrib(q, "changed"), nullptr);  // a copy shares nothing
    EXPECT_NE(xmlnode_pool(copy), xmlnode_pool(root));

    xmlnode inserted = xmlnode_insert_tag_node(root, xmlnode_get_tag(copy, "query"));
    xmlnode_free(copy);  // the inserted copy lives in root's pool
    EXPECT_STREQ(xmlnode_get_attrib(inserted, "changed"), "1");

    xmlnode_hide(q);
    xmlnode_hide_attrib(root, "type");
    EXPECT_EQ(str(root), "<xdb><query changed='1'>abcd</query></xdb>");
    EXPECT_EQ(xmlnode_get_parent(q), nullptr);

    xmlnode holder = xmlnode_new_tag_pool(xmlnode_pool(root), "holder");
    xmlnode_insert_node(holder, root);  // copies root's children
    EXPECT_EQ(str(holder), "<holder><query changed='1'>abcd</query></holder>");
    xmlnode_free(root);
}

TEST(Xml, WalksChildrenAttributesAndTypes) {
    Tree t(xmlnode_str("<a k='v'>t<b/></a>", -1));
    xmlnode text = xmlnode_get_firstchild(t.x);
    EXPECT_EQ(xmlnode_get_type(text), NTYPE_CDATA);
    xmlnode b = xmlnode_get_nextsibling(text);
    EXPECT_EQ(xmlnode_get_type(b), NTYPE_TAG);
    EXPECT_STREQ(xmlnode_get_name(b), "b");
    EXPECT_EQ(xmlnode_get_nextsibling(b), nullptr);
    EXPECT_EQ(xmlnode_get_prevsibling(b), text);
    EXPECT_EQ(xmlnode_get_lastchild(t.x), b);
    xmlnode attr = xmlnode_get_firstattrib(t.x);
    EXPECT_EQ(xmlnode_get_type(attr), NTYPE_ATTRIB);
    EXPECT_STREQ(xmlnode_get_name(attr), "k");
    EXPECT_STREQ(xmlnode_get_data(attr), "v");
    EXPECT_EQ(xmlnode_get_type(nullptr), -1);
    EXPECT_EQ(xmlnode_get_firstchild(nullptr), nullptr);
    EXPECT_FALSE(xmlnode_has_children(b));
    EXPECT_TRUE(xmlnode_has_children(t.x));
}

TEST(Xml, FilesRoundTripAndBadFilesGiveNone) {
    std::string file = tmpfile_name("xmlnode-file");
    xmlnode root = xmlnode_new_tag("dbconfig");
    xmlnode_insert_cdata(xmlnode_insert_tag(root, "msg_db"), "库 & 表", -1);
    ASSERT_EQ(xmlnode2file(file.c_str(), root), 1);
    xmlnode_free(root);
    Tree back(xmlnode_file(file.c_str()));
    ASSERT_NE(back.x, nullptr);
    EXPECT_STREQ(xmlnode_get_tag_data(back.x, "msg_db"), "库 & 表");

    std::ofstream(file) << "<dbconfig><msg_db>";
    EXPECT_EQ(xmlnode_file(file.c_str()), nullptr);
    std::remove(file.c_str());
    EXPECT_EQ(xmlnode_file(file.c_str()), nullptr);
    EXPECT_EQ(xmlnode2file("/nonexistent-dir/x.xml", back.x), -1);
}

// A folder of its own for each test of written files, removed at the end.
struct Folder {
    std::string path;
    Folder() {
        std::string t = ::testing::TempDir() + "/xmlnode-folder-XXXXXX";
        path = ::mkdtemp(t.data()) ? t : "";
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& e : std::filesystem::directory_iterator(path)) all.push_back(e.path().filename());
        std::sort(all.begin(), all.end());
        return all;
    }
};

std::string slurp(const std::string& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int write_tree(const std::string& file, const char* text) {
    Tree t(xmlnode_str(text, -1));
    return xmlnode2file(file.c_str(), t.x);
}

mode_t mode_of(const std::string& file) {
    struct stat st {};
    ::lstat(file.c_str(), &st);
    return st.st_mode;
}

TEST(Xml, AWrittenFileKeepsTheTargetsModeAndANewOneIsPrivate) {
    struct Case {
        const char* what;
        int existing;  // the target's mode before, -1 for none
        mode_t umask;
        mode_t after;
    } cases[] = {
        {"new file", -1, 022, 0600},
        {"new file under umask 000", -1, 0, 0600},
        {"new file under umask 077", -1, 077, 0600},
        {"existing 0640", 0640, 022, 0640},
        {"existing 0604 under umask 077", 0604, 077, 0604},
    };
    for (const Case& c : cases) {
        Folder dir;
        std::string file = dir / "config.xml";
        if (c.existing >= 0) {
            std::ofstream(file) << "<old/>";
            ::chmod(file.c_str(), static_cast<mode_t>(c.existing));
        }
        mode_t before = ::umask(c.umask);
        int written = write_tree(file, "<new/>");
        ::umask(before);
        EXPECT_EQ(written, 1) << c.what;
        EXPECT_EQ(slurp(file), "<new/>") << c.what;
        EXPECT_TRUE(S_ISREG(mode_of(file))) << c.what;
        EXPECT_EQ(mode_of(file) & 07777, c.after) << c.what;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"config.xml"}) << c.what;
    }
}

TEST(Xml, WritingAFileFollowsNoSymbolicLink) {
    Folder dir;
    std::string file = dir / "config.xml", victim = dir / "victim";
    std::ofstream(victim) << "victim's own";
    std::ofstream(file) << "<old/>";
    // a link at the name the temporary file once had, and one at a target
    std::string planted = file + ".tmp" + std::to_string(getpid());
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
    ASSERT_EQ(write_tree(file, "<new/>"), 1);
    EXPECT_EQ(slurp(file), "<new/>");
    EXPECT_TRUE(S_ISLNK(mode_of(planted)));

    std::string linked = dir / "linked.xml";
    ASSERT_EQ(::symlink(victim.c_str(), linked.c_str()), 0);
    ASSERT_EQ(write_tree(linked, "<new/>"), 1);
    EXPECT_TRUE(S_ISREG(mode_of(linked)));  // the link itself was replaced
    EXPECT_EQ(mode_of(linked) & 07777, 0600u);
    EXPECT_EQ(slurp(linked), "<new/>");

    EXPECT_EQ(slurp(victim), "victim's own");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"config.xml", "config.xml.tmp" + std::to_string(getpid()),
                                                     "linked.xml", "victim"}));
}

TEST(Xml, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    Folder dir;
    std::string file = dir / "config.xml";
    std::ofstream(file) << "<old/>";
    ::chmod(file.c_str(), 0640);

    // the file system refuses the text: a file size limit below its length
    std::string big = "<new>" + std::string(64 * 1024, 'x') + "</new>";
    struct rlimit before;
    ::getrlimit(RLIMIT_FSIZE, &before);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    int written = write_tree(file, big.c_str());
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(written, -1);

    // the rename fails: a folder stands at the target
    std::filesystem::create_directory(dir / "folder.xml");
    EXPECT_EQ(write_tree(dir / "folder.xml", "<new/>"), -1);

    EXPECT_EQ(slurp(file), "<old/>");
    EXPECT_EQ(mode_of(file) & 07777, 0640u);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"config.xml", "folder.xml"}));
}

TEST(Xml, StrescapeEscapesTheFiveCharacters) {
    pool p = pool_new();
    EXPECT_STREQ(strescape(p, "a<b>&'\"c"), "a&lt;b&gt;&amp;&apos;&quot;c");
    EXPECT_STREQ(strescape(p, "plain 中"), "plain 中");
    EXPECT_EQ(strescape(p, nullptr), nullptr);
    pool_free(p);
}

// ------------------------------------------------------------------- JIDs

struct JidCase {
    const char* text;
    const char* user;  // all three nullptr with ok=false: no JID
    const char* server;
    const char* resource;
    bool ok;
};

class JidParse : public ::testing::TestWithParam<JidCase> {};

TEST_P(JidParse, SplitsOrRefuses) {
    const JidCase& c = GetParam();
    pool p = pool_new();
    jid id = jid_new(p, c.text);
    if (!c.ok) {
        EXPECT_EQ(id, nullptr) << (c.text ? c.text : "(null)");
    } else {
        ASSERT_NE(id, nullptr) << c.text;
        auto eq = [](const char* a, const char* b) { return (!a && !b) || (a && b && std::string(a) == b); };
        EXPECT_TRUE(eq(id->user, c.user)) << c.text;
        EXPECT_TRUE(eq(id->server, c.server)) << c.text;
        EXPECT_TRUE(eq(id->resource, c.resource)) << c.text;
        EXPECT_STREQ(jid_full(id), c.text);
    }
    pool_free(p);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JidParse,
    ::testing::Values(JidCase{"user@example.com/Home", "user", "example.com", "Home", true},
                      JidCase{"Mixed@Example.COM", "Mixed", "Example.COM", nullptr, true},  // kept as written
                      JidCase{"example.com", nullptr, "example.com", nullptr, true},
                      JidCase{"config@-internal", "config", "-internal", nullptr, true},
                      JidCase{"auth-server/announce/online", nullptr, "auth-server", "announce/online", true},
                      JidCase{"张三@企业.cn/手机", "张三", "企业.cn", "手机", true},
                      JidCase{nullptr, nullptr, nullptr, nullptr, false},
                      JidCase{"", nullptr, nullptr, nullptr, false},
                      JidCase{"@example.com", nullptr, nullptr, nullptr, false},
                      JidCase{"user@", nullptr, nullptr, nullptr, false},
                      JidCase{"user@host/", nullptr, nullptr, nullptr, false},
                      JidCase{"a@b@c", nullptr, nullptr, nullptr, false},
                      JidCase{"us er@host", nullptr, nullptr, nullptr, false},
                      JidCase{"o'neil@host", nullptr, nullptr, nullptr, false},
                      JidCase{"/res", nullptr, nullptr, nullptr, false}));

TEST(Jid, SetCompareAndBareCopy) {
    pool p = pool_new();
    jid a = jid_new(p, "u@h/r1");
    jid b = jid_new(p, "U@H/r1");
    EXPECT_EQ(jid_cmp(a, b), 0);  // user and server compare without case
    jid c = jid_new(p, "u@h/R1");
    EXPECT_NE(jid_cmp(a, c), 0);  // the resource with case
    EXPECT_EQ(jid_cmpx(a, c, JID_USER | JID_SERVER), 0);
    EXPECT_NE(jid_cmp(a, nullptr), 0);

    jid bare = jid_user(a);
    EXPECT_STREQ(jid_full(bare), "u@h");
    EXPECT_STREQ(jid_full(a), "u@h/r1");

    jid_set(a, nullptr, JID_RESOURCE);  // drops the resource
    EXPECT_STREQ(jid_full(a), "u@h");
    jid_set(a, "other", JID_USER);
    jid_set(a, "bad user", JID_USER);  // refused, the JID stays as it was
    EXPECT_STREQ(jid_full(a), "other@h");
    pool_free(p);
}

// ------------------------------------------------------------- hash tables

TEST(Ghash, StoresReplacesRemovesAndWalks) {
    pool p = pool_new();
    HASHTABLE t = ghash_create_pool(p, 5000, reinterpret_cast<KEYHASHFUNC>(str_hash_code),
                                    reinterpret_cast<KEYCOMPAREFUNC>(j_strcmp));
    std::vector<std::string> keys;
    for (int i = 0; i < 2000; ++i) keys.push_back("jabber:iq:" + std::to_string(i));
    for (auto& k : keys) ASSERT_EQ(ghash_put(t, k.c_str(), &k), 1);
    std::string lookup = "jabber:iq:1234";  // an equal key at another address
    EXPECT_EQ(ghash_get(t, lookup.c_str()), &keys[1234]);
    EXPECT_EQ(ghash_get(t, "jabber:iq:roster:remove"), nullptr);

    int replaced = 7;
    ghash_put(t, lookup.c_str(), &replaced);
    EXPECT_EQ(ghash_get(t, keys[1234].c_str()), &replaced);
    EXPECT_EQ(ghash_remove(t, "jabber:iq:5"), 1);
    EXPECT_EQ(ghash_remove(t, "jabber:iq:5"), 0);
    EXPECT_EQ(ghash_get(t, "jabber:iq:5"), nullptr);

    int count = 0;
    EXPECT_EQ(ghash_walk(
                  t, [](void* n, const void*, void*) { return ++*static_cast<int*>(n), 1; }, &count),
              1);
    EXPECT_EQ(count, 1999);
    count = 0;
    EXPECT_EQ(ghash_walk(
                  t, [](void* n, const void*, void*) { return ++*static_cast<int*>(n) < 10 ? 1 : 0; }, &count),
              0);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(ghash_get(nullptr, "x"), nullptr);
    EXPECT_EQ(ghash_put(t, nullptr, &count), 0);
    pool_free(p);  // frees the table

    HASHTABLE own = ghash_create(3, reinterpret_cast<KEYHASHFUNC>(str_hash_code),
                                 reinterpret_cast<KEYCOMPAREFUNC>(j_strcmp));
    ghash_put(own, "k", &count);
    EXPECT_EQ(ghash_get(own, "k"), &count);
    ghash_destroy(own);
}

TEST(Ghash, StrHashCodeIsStableAndSpreads) {
    EXPECT_EQ(str_hash_code("vcard-temp"), str_hash_code(std::string("vcard-temp").c_str()));
    EXPECT_EQ(str_hash_code(nullptr), 0);
    std::vector<int> used(5000);
    for (int i = 0; i < 5000; ++i) ++used[static_cast<unsigned>(str_hash_code(("k" + std::to_string(i)).c_str())) % 5000];
    int empty = 0;
    for (int u : used) empty += u == 0;
    EXPECT_LT(empty, 2500);  // a constant or near-constant hash would leave almost all empty
    EXPECT_GE(str_hash_code("any text"), 0);
}

// ------------------------------------------------------------------ texts

TEST(Text, CompareTreatsNullAsNeverEqual) {
    struct Case {
        const char *a, *b;
        bool equal;
    } cases[] = {{"a", "a", true}, {"a", "b", false}, {nullptr, "a", false},
                 {"a", nullptr, false}, {nullptr, nullptr, false}, {"", "", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(j_strcmp(c.a, c.b) == 0, c.equal) << (c.a ? c.a : "NULL") << " " << (c.b ? c.b : "NULL");
        EXPECT_EQ(j_strcasecmp(c.a, c.b) == 0, c.equal);
    }
    EXPECT_EQ(j_strcasecmp("ABC", "abc"), 0);
    EXPECT_EQ(j_strncmp("abcdef", "abcxyz", 3), 0);
    EXPECT_NE(j_strncmp("abcdef", "abcxyz", 4), 0);
    EXPECT_EQ(j_strlen(nullptr), 0);
    EXPECT_EQ(j_strlen("中"), 3);
    EXPECT_EQ(j_strdup(nullptr), nullptr);
}

TEST(Text, AtoiUsesTheDefaultOnlyForNoText) {
    struct Case {
        const char* text;
        int def, want;
    } cases[] = {{nullptr, 3600, 3600}, {"300", 5, 300},   {"-7", 5, -7},
                 {"12abc", 5, 12},      {"abc", 5, 0},      {"", 5, 0},
                 {" 42", 5, 42},        {"99999999999", 5, 2147483647}};
    for (const Case& c : cases) EXPECT_EQ(j_atoi(c.text, c.def), c.want) << (c.text ? c.text : "NULL");
}

TEST(Text, StrreplaceReplacesEveryOccurrence) {
    struct Case {
        const char *text, *find, *rep, *want;
    } cases[] = {
        {"a'b'c", "'", "''", "a''b''c"},
        {"\\\\x", "\\", "\\\\", "\\\\\\\\x"},
        {"aaa", "aa", "b", "ba"},
        {"no match", "zz", "y", "no match"},
        {"remove all", " all", "", "remove"},
        {"x", "", "y", "x"},
        {"x", nullptr, "y", "x"},
        {"中文中", "中", "zh", "zh文zh"},
        {"", "a", "b", ""},
    };
    for (const Case& c : cases) {
        char* got = j_strreplace(c.text, c.find, c.rep);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.want) << c.text;
        std::free(got);
    }
    EXPECT_EQ(j_strreplace(nullptr, "a", "b"), nullptr);
}

TEST(Text, SnprintfReturnsWhatWasWritten) {
    char buf[8];
    EXPECT_EQ(ap_snprintf(buf, sizeof buf, "%d-%s", 12, "ab"), 5);
    EXPECT_STREQ(buf, "12-ab");
    EXPECT_EQ(ap_snprintf(buf, sizeof buf, "%s", "0123456789"), 7);  // cut, never past the buffer
    EXPECT_STREQ(buf, "0123456");
}

TEST(Log, ZoneNamesFileAndLineAndDebugObeysTheFlag) {
    EXPECT_STREQ(zonestr("/src/storage/core/ledgra.cpp", 297), "ledgra.cpp:297");
    std::vector<std::string> lines;
    jabberd::host::set_log_sink([&](const std::string& l) { lines.push_back(l); });
    set_debug_flag(0);
    debug_log(ZONE, "hidden %d", 1);
    log_debug(ZONE, "hidden %d", 2);
    set_debug_flag(1);
    EXPECT_EQ(get_debug_flag(), 1);
    debug_log(zonestr("x.cpp", 9), "shown %s", "yes");
    log_error("host", "always");
    set_debug_flag(0);
    log_warn("host", "always too");
    jabberd::host::set_log_sink(nullptr);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("x.cpp:9 shown yes"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("always"), std::string::npos);
}

// --------------------------------------------------------- stream reader

std::vector<std::string> read_all(const std::string& bytes, size_t chunk, std::string* error) {
    jabberd::host::DocumentReader r(4096);
    std::vector<std::string> out;
    bool ok = true;
    for (size_t at = 0; ok && at < bytes.size(); at += chunk) {
        std::vector<xmlnode> docs;
        ok = r.feed(bytes.data() + at, std::min(chunk, bytes.size() - at), docs, error);
        for (xmlnode d : docs) {
            out.push_back(jabberd::host::one_line(d));
            xmlnode_free(d);
        }
    }
    if (ok && !r.finish(error)) ok = false;
    if (ok) error->clear();
    return out;
}

TEST(DocumentReader, SplitsAStreamIntoDocumentsWhateverTheChunks) {
    std::string stream =
        "<?xml version='1.0'?>\n<xdb id='1'/>\n  <xdb id='2'><v>中\n</v></xdb>"
        "<?xml version='1.0' encoding='UTF-8'?><!-- c --><xdb id='3'/>\n\n";
    for (size_t chunk : {stream.size(), size_t{1}, size_t{2}, size_t{7}}) {
        std::string err;
        auto docs = read_all(stream, chunk, &err);
        EXPECT_EQ(err, "") << chunk;
        ASSERT_EQ(docs.size(), 3u) << chunk;
        EXPECT_EQ(docs[0], "<xdb id='1'/>");
        EXPECT_EQ(docs[1], "<xdb id='2'><v>中&#10;</v></xdb>");  // one line
        EXPECT_EQ(docs[2], "<xdb id='3'/>");
    }
}

TEST(DocumentReader, ReportsBadInputAfterTheGoodDocuments) {
    struct Case {
        std::string bytes;
        size_t good;       // documents before the fault
        const char* says;  // part of the error text
    } cases[] = {
        {"<a/><b>", 1, "truncated"},
        {"<a/>hello", 1, "syntax error"},
        {"<a/><b></c>", 1, "mismatched tag"},
        {"<a>" + std::string(5000, 'x') + "</a>", 0, "larger than 4096"},
        {"<a>\xc3\x28</a>", 0, "not well-formed"},
        {"<a/><!DOCTYPE b [<!ENTITY e 'x'>]><b>&e;</b>", 1, "document type declaration is not accepted"},
    };
    for (const Case& c : cases) {
        std::string err;
        auto docs = read_all(c.bytes, 3, &err);
        EXPECT_EQ(docs.size(), c.good) << c.bytes.substr(0, 20);
        EXPECT_NE(err.find(c.says), std::string::npos) << c.bytes.substr(0, 20) << ": " << err;
    }
    std::string err;
    EXPECT_TRUE(read_all("  \n ", 1, &err).empty());
    EXPECT_EQ(err, "");  // white space only is a clean end
}

}  // namespace
