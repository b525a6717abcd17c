// Domain lookups through a real didazura: the domains of this host and the
// users of one domain.
#include "msg_fixture.h"

#include "testdb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {
namespace qt = quillon::testing;
using namespace msg_test;

// One server, started once and shared by the tests of this suite; they only send "get" requests,
// so none depends on another having run first.
class DomainLookups : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The pointer is kept even when the start failed, so that SetUp() can fail each test with
        // the server's own error text; TearDownTestSuite() deletes it.
        server_ = start_server(qt::unique_name("_dom").substr(0, 20), "<domainhost>im.acme.test</domainhost>").release();
        if (!server_->ok()) return;
        // Enterprises 10 and 11 get the configured host. The two new rows are near misses: 12 has
        // a domain but another host, 13 has the right host but an empty domain.
        for (const char *sql : {"UPDATE t_enterprise SET Host = 'im.acme.test' WHERE AccountID IN (10, 11)",
                                "INSERT INTO t_enterprise (AccountID, Domain, Host) VALUES"
                                " (12, 'elsewhere.test', '10.0.0.9'), (13, '', 'im.acme.test')"})
            EXPECT_EQ("", qt::exec(server_->orb5(), sql));
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server_->ok()) << server_->error(); }

    // The texts of the item children of the element at a path, sorted: the
    // lookups answer in the order the database chooses.
    static std::vector<std::string> items(const Answer &a, const char *path) {
        std::vector<std::string> out;
        // Only element children count, so text between the items is skipped. The cases without a
        // match rely on an absent path giving an empty list.
        for (xmlnode i = xmlnode_get_firstchild(a.tag(path)); i; i = xmlnode_get_nextsibling(i))
            if (xmlnode_get_type(i) == NTYPE_TAG) out.push_back(profile_test::str(i));
        std::sort(out.begin(), out.end());
        return out;
    }

    static ProfileServer *server_;
};
ProfileServer *DomainLookups::server_ = nullptr;

TEST_F(DomainLookups, DomainsOfThisHost) {
    Answer a = server_->request("get", "acme.test", "jabber:get:domain", "");
    ASSERT_TRUE(a.is_result()) << a.line;
    // Of the four enterprises set up for this, 12 drops out by its host and 13 by its empty
    // domain.
    EXPECT_EQ((std::vector<std::string>{"<item>acme.test</item>", "<item>dormant.test</item>"}), items(a, "Domain"));
}

TEST_F(DomainLookups, UsersOfADomain) {
    struct Case {
        const char *domain;
        std::vector<std::string> jids;  // items of the answer; none: no jid element
    };
    const Case cases[] = {
        {"acme.test",
         {"alice@acme.test", "bob@acme.test", "carol@acme.test", "dave@acme.test", "east@acme.test",
          "jimbob@acme.test", "nina@acme.test", "twin@acme.test"}},
        {"dormant.test", {"erin@dormant.test", "twin@dormant.test"}},
        // Only the whole server part matches, and wildcards match themselves.
        {"test", {}},
        {"acme_test", {}},
        {"%", {}},
        {"acme.test' or '1'='1", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.domain);
        // Escaping keeps the case with quotes well-formed XML; the answer's text is compared below
        // with the unescaped domain.
        const std::string domain = "<domain>" + profile_test::xml_escape(c.domain) + "</domain>";
        Answer a = server_->request("get", "acme.test", "jabber:get:domain:jid", domain);
        ASSERT_TRUE(a.is_result()) << a.line;
        std::vector<std::string> want;
        for (const std::string &j : c.jids) want.push_back("<item>" + j + "</item>");
        EXPECT_EQ(want, items(a, "domain/jid"));
        EXPECT_STREQ(c.domain, a.text("domain"));
        if (c.jids.empty()) {
            // items() cannot tell an empty jid element from a missing one, so the whole domain
            // element is compared with the one sent.
            EXPECT_EQ(canon(domain), at(a, "domain"));
        }
    }
}

TEST_F(DomainLookups, DomainLookupWithoutADomainIsRefused) {
    for (const char *body : {"", "<domain/>", "<domain></domain>"}) {
        SCOPED_TRACE(body);
        // A missing or empty domain is an error, unlike an unknown domain, which gets a result
        // without users.
        EXPECT_TRUE(server_->request("get", "acme.test", "jabber:get:domain:jid", body).is_error());
    }
}

// Needs a server of its own, as the suite's has a domainhost configured. The request's query
// element serves as a marker: it must come back as sent, with no Domain element beside it.
TEST(DomainLookupsWithoutHost, AnswerTheRequestUnchanged) {
    auto server = start_server(qt::unique_name("_domh").substr(0, 20));
    ASSERT_TRUE(server->ok()) << server->error();
    Answer a = server->request("get", "acme.test", "jabber:get:domain", "<query/>");
    ASSERT_TRUE(a.is_result()) << a.line;
    EXPECT_EQ("", at(a, "Domain"));
    EXPECT_EQ(canon("<query/>"), at(a, "query"));
}

}  // namespace
