// Photo hashes and types, through didazura and xdbsend.
#include "profile_fixture.h"
#include "testdb.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using profile_test::Answer;
using profile_test::ProfileServer;
using profile_test::xml_escape;
namespace qt = quillon::testing;

// Sends photo sets and gets through the server as a client would, then checks both the answer and
// the rows left in orb5. set_photo and get_photo make the requests, while version and current read
// the user's card row directly by PID. The tests share one server and its database, so what one
// test stores is still there for the next, and some expected values rely on a user not having set
// a photo yet.
class PhotoTest : public profile_test::ServerSuite {
protected:
    static void SetUpTestSuite() { start_server("_acct_photo"); }
    static void TearDownTestSuite() { stop_server(); }

    static std::string orb(const std::string &sql) { return qt::scalar(server_->orb5(), sql); }
    static std::string version(int pid) {
        return orb("select vcard_version from t_syn_vcard_temp where PID = " + std::to_string(pid));
    }
    // A card without a photo reads as '(null)', which keeps it apart from a card holding an empty
    // hash.
    static std::string current(int pid) {
        return orb("select ifnull(vcard_photo_id, '(null)') from t_syn_vcard_temp where PID = " +
                   std::to_string(pid));
    }
    // The image data is the same in every call while the hashes differ, so these tests need the
    // server to take PHOTOHASH as sent, not compute it from BINVAL.
    static Answer set_photo(const char *to, const std::string &hash, const std::string &type) {
        return server_->request("set", to, "vcard-temp:photo",
                                "<vCard><PHOTOHASH>" + xml_escape(hash) + "</PHOTOHASH><PHOTO><TYPE>" +
                                    xml_escape(type) + "</TYPE><BINVAL>aGVsbG8=</BINVAL></PHOTO></vCard>");
    }
    static Answer get_photo(const char *to) { return server_->request("get", to, "vcard-temp:photo", ""); }
};

TEST_F(PhotoTest, SetMakesTheHashCurrentAndRaisesTheCardCounter) {
    EXPECT_EQ(get_photo("alice@acme.test").at("vCard"), "<vCard/>");

    ASSERT_TRUE(set_photo("alice@acme.test", "hash-1", "image/png").is_result());
    EXPECT_EQ(version(101), "1");
    EXPECT_EQ(current(101), "hash-1");
    EXPECT_EQ(get_photo("alice@acme.test").at("vCard"),
              "<vCard><PHOTO><type>image/png</type><PHOTOHASH>hash-1</PHOTOHASH></PHOTO></vCard>");
    // The card shows the hash too.
    EXPECT_STREQ(server_->request("get", "alice@acme.test", "vcard-temp", "").text("vCard/PHOTOHASH"), "hash-1");

    // A known hash keeps its first type; a new hash adds one row, the old one stays.
    ASSERT_TRUE(set_photo("bob@acme.test", "hash-1", "image/jpeg").is_result());
    EXPECT_EQ(get_photo("bob@acme.test").at("vCard/PHOTO/type"), "<type>image/png</type>");
    ASSERT_TRUE(set_photo("alice@acme.test", "hash-2", "image/gif").is_result());
    // Bob's set came between alice's two, so 2 also shows that his request left her counter alone.
    EXPECT_EQ(version(101), "2");
    // This compares the whole table: a second row for bob's image/jpeg would show up here, and so
    // would a photo stored by a test run earlier.
    EXPECT_EQ(orb("select group_concat(concat(photohash, '=', phototype) order by photohash) from t_syn_photo"),
              "hash-1=image/png,hash-2=image/gif");
}

TEST_F(PhotoTest, IncompleteSetIsRefusedAndChangesNothing) {
    std::string before = version(103);
    // In turn: type missing, type empty, hash empty, hash missing, no PHOTO element, and no card
    // at all.
    const char *bodies[] = {
        "<vCard><PHOTOHASH>h</PHOTOHASH><PHOTO/></vCard>",
        "<vCard><PHOTOHASH>h</PHOTOHASH><PHOTO><TYPE/></PHOTO></vCard>",
        "<vCard><PHOTOHASH/><PHOTO><TYPE>image/png</TYPE></PHOTO></vCard>",
        "<vCard><PHOTO><TYPE>image/png</TYPE></PHOTO></vCard>",
        "<vCard><PHOTOHASH>h</PHOTOHASH></vCard>",
        "",
    };
    for (const char *body : bodies) {
        SCOPED_TRACE(body);
        EXPECT_TRUE(server_->request("set", "jimbob@acme.test", "vcard-temp:photo", body).is_error());
    }
    EXPECT_EQ(version(103), before);
    EXPECT_EQ(current(103), "(null)");
    EXPECT_EQ(orb("select count(*) from t_syn_photo where photohash = 'h'"), "0");
}

TEST_F(PhotoTest, HostileHashesAndTypesAreStoredAsSent) {
    struct Case {
        std::string hash;
        std::string type;
    };
    // Pasted unescaped into SQL, the second hash would close its string and redirect the condition
    // to other owners' rows, and a trailing backslash would swallow the closing quote.
    const Case cases[] = {
        {"h'a\"s\\h", "image/\"x\\'"},
        {"x' where owner_jid <> '", "t"},
        {"trailing\\", "image/png\\"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hash);
        ASSERT_TRUE(set_photo("twin@acme.test", c.hash, c.type).is_result());
        EXPECT_EQ(current(106), c.hash);
        Answer a = get_photo("twin@acme.test");
        // Building a std::string from a null pointer is undefined, so the test stops here if the
        // hash is absent.
        ASSERT_NE(a.text("vCard/PHOTO/PHOTOHASH"), nullptr) << a.line;
        EXPECT_EQ(std::string(a.text("vCard/PHOTO/PHOTOHASH")), c.hash);
        EXPECT_EQ(std::string(a.text("vCard/PHOTO/type")), c.type);
    }
    // PID 201 gets its first photo in the rollback test below, so this check has to run before
    // that one.
    EXPECT_EQ(current(201), "(null)") << "other users keep their photo";
}

TEST_F(PhotoTest, FailedLookupOfTheHashRollsTheChangeBack) {
    ASSERT_TRUE(set_photo("erin@dormant.test", "before", "image/png").is_result());
    std::string v = version(201);
    // With only the photo table away, the card row can still be updated, so a change made before
    // the failure would show below.
    ASSERT_EQ(qt::exec(server_->orb5(), "rename table t_syn_photo to t_syn_photo_away"), "");
    Answer a = set_photo("erin@dormant.test", "after", "image/png");
    // The name is restored before the answer is checked, so a failed check cannot leave later
    // tests without the table.
    ASSERT_EQ(qt::exec(server_->orb5(), "rename table t_syn_photo_away to t_syn_photo"), "");
    EXPECT_TRUE(a.is_error()) << a.line;
    EXPECT_EQ(current(201), "before");
    EXPECT_EQ(version(201), v) << "the counter goes up with the change or not at all";
}

TEST_F(PhotoTest, PhotoOfUnknownHashOrUserIsAnEmptyCard) {
    // The card now names a hash that has no row in t_syn_photo.
    ASSERT_EQ(qt::exec(server_->orb5(), "update t_syn_vcard_temp set vcard_photo_id = 'no-row' where PID = 202"), "");
    for (const char *to : {"twin@dormant.test", "ghost@acme.test"}) {
        SCOPED_TRACE(to);
        Answer a = get_photo(to);
        ASSERT_TRUE(a.is_result()) << a.line;
        EXPECT_EQ(a.at("vCard"), "<vCard/>");
    }
    EXPECT_TRUE(get_photo("acme.test").is_result()) << "a host-only owner key is still a key";
}

}  // namespace
