// vCards and personal signatures, through didazura and xdbsend: the card
// assembled from the organisation data, a set written back into it, the
// counters it raises, the version a get answers beside a change, and the
// signature history with its window.
#include "profile_fixture.h"
#include "testdb.h"

#include "wait_until.h"

#include <gtest/gtest.h>
#include <mysql.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using profile_test::Answer;
using profile_test::ProfileServer;
using profile_test::str;
using profile_test::xml_escape;
namespace qt = quillon::testing;

// Runs the vCard and signature tests against one server started for the whole suite and stopped
// after it. A test sends a request through set_card, get_card or server_->request and then reads
// the tables directly, so it checks both the answer and what was stored. Two databases are
// involved: orb5 holds users, enterprises and cards, while quillondb holds the signature history.
// PsignHistoryTest inherits the static hooks, so googletest runs them again for that suite.
class VcardTest : public profile_test::ServerSuite {
protected:
    static void SetUpTestSuite() { start_server("_acct_vcard"); }
    static void TearDownTestSuite() { stop_server(); }

    // Reads a single value from the orb5 database. Tests that need several columns or rows fold
    // them into one string with concat_ws or group_concat.
    static std::string orb(const std::string &sql) { return qt::scalar(server_->orb5(), sql); }
    // Each row is the pair CreateTime, Content, oldest first, so back() is the newest signature
    // and column 0 is the time that a delete request has to name.
    static std::vector<std::vector<std::string>> history(const std::string &jid) {
        return qt::query(server_->quillondb(),
                         "select CreateTime, Content from t_syn_user_psign where JID = '" + jid +
                             "' order by CreateTime");
    }
    // The owner of the card is the address the request is sent to; the payload carries only the
    // card itself.
    static Answer set_card(const char *to, const std::string &card) {
        return server_->request("set", to, "vcard-temp", card);
    }
    static Answer get_card(const char *to) { return server_->request("get", to, "vcard-temp", ""); }
};

// Fields without a stored text are left out of the card, such as URL, TITLE and TEL here, while
// the home ADR still appears with only its HOME marker. The version of a card nobody has set is 0.
TEST_F(VcardTest, FreshUserCardHoldsTheOrganisationData) {
    Answer a = get_card("jimbob@acme.test");
    ASSERT_TRUE(a.is_result()) << a.line;
    EXPECT_EQ(a.at("vCard"),
              "<vCard ver='0'><LOGINNAME>jimbob</LOGINNAME><FN>Jim Bob</FN><NICKNAME>jb</NICKNAME>"
              "<EMAIL>jim@mail.test</EMAIL><WORKURL>http://acme.test</WORKURL>"
              "<ORG><ORGNAME>Acme</ORGNAME><ORGUNIT>Sales</ORGUNIT></ORG>"
              "<ADR><HOME/></ADR><ADR><WORK/><STREET>1 Harbour Road</STREET><LOCALITY>Hangzhou</LOCALITY>"
              "<REGION>Zhejiang</REGION></ADR></vCard>");
}

// A missing card is not an error: the answer is a result with no vCard element in it. That holds
// for ghost, who has no user row at all, as well as for carol.
TEST_F(VcardTest, CardOfUserWithoutProfileRowIsNotAnswered) {
    for (const char *to : {"carol@acme.test", "ghost@acme.test"}) {
        SCOPED_TRACE(to);
        Answer a = get_card(to);
        ASSERT_TRUE(a.is_result()) << a.line;
        EXPECT_EQ(a.tag("vCard"), nullptr) << a.line;
    }
}

TEST_F(VcardTest, DepartmentIsTheOwnersEvenWhenLongerJidsContainIt) {
    // jimbob@acme.test contains bob@acme.test, and its row comes first.
    auto rows = qt::query(server_->orb5(),
                          "select d.Name from t_user_info a,t_enterprise b,t_user c,t_enterprise_dept d ,"
                          "t_syn_vcard_temp e where a.AccountID = b.AccountID and c.PID =a.PID and "
                          "d.ID = c.DepartmentID  and e.owner_jid = c.JID and c.JID like '%bob@acme.test%'");
    // The pattern matches two owners and the first row is Sales, which is not bob's department. A
    // lookup by pattern that took the first row would therefore answer Sales, and only an exact
    // match on the owner gives R&D below. If the row order changed, the test could pass without
    // proving this.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "Sales") << "the fixture no longer shows the ambiguity";
    Answer a = get_card("bob@acme.test");
    ASSERT_TRUE(a.is_result()) << a.line;
    EXPECT_STREQ(a.text("vCard/ORG/ORGUNIT"), "R&D") << a.line;

    // dave has no department row; bigdave, whose JID contains dave's, has one:
    // dave's card shows no department rather than bigdave's.
    const char *bigdave[] = {
        "insert into t_user (PID, AccountID, JID, LoginName, UserName, DepartmentID) values "
        "(107, 10, 'bigdave@acme.test', 'bigdave', 'Big Dave', 20)",
        "insert into t_user_info (PID, AccountID) values (107, 10)",
        "insert into t_syn_vcard_temp (PID, owner_jid) values (107, 'bigdave@acme.test')",
    };
    // User, profile and card rows are all needed, since the department query joins the three
    // tables; with one of them absent bigdave could not be mistaken for dave.
    for (const char *sql : bigdave) ASSERT_EQ(qt::exec(server_->orb5(), sql), "");
    Answer dave = get_card("dave@acme.test");
    Answer big = get_card("bigdave@acme.test");
    // Both cards are fetched before this cleanup and checked after it. A failing ASSERT returns
    // from the test at once, so checking first could leave the rows of PID 107 behind.
    for (const char *sql : {"delete from t_syn_vcard_temp where PID = 107", "delete from t_user_info where PID = 107",
                            "delete from t_user where PID = 107"})
        ASSERT_EQ(qt::exec(server_->orb5(), sql), "");
    ASSERT_TRUE(dave.is_result()) << dave.line;
    EXPECT_EQ(dave.at("vCard/ORG"), "<ORG><ORGNAME>Acme</ORGNAME></ORG>") << dave.line;
    EXPECT_STREQ(big.text("vCard/ORG/ORGUNIT"), "Sales") << big.line;
}

// Writes nearly every element of a card once, then follows the values into t_user, t_user_info,
// t_syn_vcard_temp and the signature history, and finally reads them back as a card.
TEST_F(VcardTest, SetWritesTheProfileAndGetAnswersIt) {
    // The versions of all enterprises are joined in AccountID order, so the strings from before
    // and after the set can be compared position by position.
    std::string org_before = orb("select group_concat(OrganizeVersion order by AccountID) from t_enterprise");
    // The text not-stored marks elements a set must ignore: LOGINNAME, the DESC and PSIGN directly
    // under vCard, ORGNAME and the work STREET. DESC and PSIGN count only inside ORG, where they
    // carry other texts.
    Answer set = set_card(
        "alice@acme.test",
        "<vCard ver='7'><FN>Alice Q. Archer</FN><NICKNAME>Al</NICKNAME><EMAIL>al@mail.test</EMAIL>"
        "<URL>http://al.test</URL><ROLE>Lead</ROLE><BDAY>1990-01-02</BDAY><TITLE>Director</TITLE>"
        "<TITLEDESC>Runs it</TITLEDESC><GENDER>F</GENDER><LOGINNAME>not-stored</LOGINNAME>"
        "<DESC>not-stored</DESC><PSIGN>not-stored</PSIGN>"
        "<ORG><ORGNAME>not-stored</ORGNAME><ORGUNIT>Team A</ORGUNIT><DESC>Likes tea</DESC>"
        "<PSIGN>Hello world</PSIGN></ORG><MOBILEEXT>88</MOBILEEXT>"
        "<ADR><WORK/><PCODE>310000</PCODE><COUNTRY>China</COUNTRY><STREET>not-stored</STREET></ADR>"
        "<ADR><HOME/><STREET>2 Elm</STREET><EXTADR>Flat 3</EXTADR><LOCALITY>Ningbo</LOCALITY>"
        "<REGION>ZJ</REGION><PCODE>315000</PCODE><COUNTRY>CN</COUNTRY></ADR>"
        "<TEL><WORK/><VOICE/><NUMBER>0571-1</NUMBER></TEL><TEL><HOME/><CELL/><NUMBER>139-home</NUMBER></TEL>"
        "</vCard>");
    ASSERT_TRUE(set.is_result()) << set.line;
    // The first 17 characters reach from the start of vCard to the F of FN, so this shows that the
    // echoed card keeps its version and has nothing inserted ahead of its first child.
    EXPECT_EQ(set.at("vCard").substr(0, 17), "<vCard ver='7'><F") << "nothing is appended";

    EXPECT_EQ(orb("select UserName from t_user where PID = 101"), "Alice Q. Archer");
    // The login name sent in the card was different, so this shows that a set leaves the login
    // name alone.
    EXPECT_EQ(orb("select LoginName from t_user where PID = 101"), "alice");
    // Some columns are stored with a blank in front, here Memo, MobileExt and Addr, and the
    // expected text keeps those blanks. Addr comes from the home EXTADR, and Country from the work
    // address. Mobile was not in the set and keeps its earlier number.
    EXPECT_EQ(orb("select concat_ws('|', NickName, Email, BirthDay, Title, TitleDesc, Memo, MobileExt, Addr, "
                  "Country, Tel, Mobile) from t_user_info where PID = 101"),
              "Al|al@mail.test|1990-01-02|Director|Runs it| Likes tea| 88| Flat 3|China|0571-1|13900000001");
    // The same blank precedes the URL and the home street, locality, region and country, but not
    // the home PCODE. vcard_version takes the ver attribute of the card, 7, instead of counting up
    // from the old value.
    EXPECT_EQ(orb("select concat_ws('|', Person_url, role, gender, org_unit, p_sign, person_street, "
                  "person_localcity, person_region, person_pcode, person_country, work_pcode, person_cell, "
                  "vcard_version) from t_syn_vcard_temp where PID = 101"),
              " http://al.test|Lead|F|Team A|Hello world| 2 Elm| Ningbo| ZJ|315000| CN|310000|139-home|7");
    // Every enterprise's organisation counter went up by one.
    EXPECT_EQ(orb("select group_concat(OrganizeVersion - 1 order by AccountID) from t_enterprise"), org_before);
    // Exactly one history row, holding the PSIGN from inside ORG; the one directly under vCard
    // left no trace.
    auto h = history("alice@acme.test");
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0][1], "Hello world");

    Answer get = get_card("alice@acme.test");
    ASSERT_TRUE(get.is_result()) << get.line;
    // The answer mixes stored and organisation data. ORGUNIT is the department Sales although the
    // set stored Team A in org_unit, and the work street, locality and region are still the
    // enterprise's. Blanks put in front of stored values come back to the client unchanged.
    EXPECT_EQ(get.at("vCard"),
              "<vCard ver='7'><LOGINNAME>alice</LOGINNAME><FN>Alice Q. Archer</FN><NICKNAME>Al</NICKNAME>"
              "<EMAIL>al@mail.test</EMAIL><URL> http://al.test</URL><BDAY>1990-01-02</BDAY><ROLE>Lead</ROLE>"
              "<TITLE>Director</TITLE><TITLEDESC>Runs it</TITLEDESC><GENDER>F</GENDER>"
              "<WORKURL>http://acme.test</WORKURL><ORG><ORGNAME>Acme</ORGNAME><ORGUNIT>Sales</ORGUNIT>"
              "<DESC> Likes tea</DESC><PSIGN>Hello world</PSIGN></ORG><MOBILEEXT> 88</MOBILEEXT>"
              "<ADR><HOME/><STREET> 2 Elm</STREET><EXTADR> Flat 3</EXTADR><LOCALITY> Ningbo</LOCALITY>"
              "<REGION> ZJ</REGION><PCODE>315000</PCODE><COUNTRY> CN</COUNTRY></ADR>"
              "<ADR><WORK/><STREET>1 Harbour Road</STREET><LOCALITY>Hangzhou</LOCALITY><REGION>Zhejiang</REGION>"
              "<PCODE>310000</PCODE><COUNTRY>China</COUNTRY></ADR>"
              "<TEL><WORK/><VOICE/><NUMBER>0571-1</NUMBER></TEL>"
              "<TEL><WORK/><CELL/><NUMBER>13900000001</NUMBER></TEL>"
              "<TEL><HOME/><CELL/><NUMBER>139-home</NUMBER></TEL></vCard>");
}

// A telephone's column depends on its place and its kind. HOME wins when WORK is present too
// (number 5), and FAX wins over VOICE (number 3). HOME with TELEXT has no column, and an entry
// lacking place or kind stores nothing.
TEST_F(VcardTest, TelephoneElementsPickTheirColumn) {
    const char *columns = "select concat_ws('|', a.Tel, a.TelExt, a.Fax, a.Mobile, b.person_voice, b.person_fax, "
                          "b.person_cell) from t_user_info a, t_syn_vcard_temp b where a.PID = 106 and b.PID = 106";
    // One card's telephone elements and the seven columns expected after it, in the order the
    // query selects them. An x means the column was not touched.
    struct Case {
        const char *tels;
        const char *columns;  // Tel|TelExt|Fax|Mobile|person_voice|person_fax|person_cell
    };
    // A TEL without NUMBER stores an empty text, not NULL: concat_ws would skip a NULL along with
    // its separator, and the leading bar would be gone. The last two rows show that reading starts
    // at the first TEL and then takes later siblings whatever their name: the X after a TEL stores
    // 10, the X before one does not store 11.
    const Case cases[] = {
        {"<TEL><WORK/><VOICE/><NUMBER>1</NUMBER></TEL>", "1|x|x|x|x|x|x"},
        {"<TEL><WORK/><TELEXT/><NUMBER>2</NUMBER></TEL>", "x|2|x|x|x|x|x"},
        {"<TEL><WORK/><FAX/><VOICE/><NUMBER>3</NUMBER></TEL>", "x|x|3|x|x|x|x"},
        {"<TEL><WORK/><CELL/><NUMBER>4</NUMBER></TEL>", "x|x|x|4|x|x|x"},
        {"<TEL><WORK/><HOME/><VOICE/><NUMBER>5</NUMBER></TEL>", "x|x|x|x|5|x|x"},
        {"<TEL><HOME/><TELEXT/><NUMBER>6</NUMBER></TEL>", "x|x|x|x|x|x|x"},
        {"<TEL><HOME/><FAX/><NUMBER>7</NUMBER></TEL>", "x|x|x|x|x|7|x"},
        {"<TEL><HOME/><CELL/><NUMBER>8</NUMBER></TEL>", "x|x|x|x|x|x|8"},
        {"<TEL><WORK/><VOICE/></TEL>", "|x|x|x|x|x|x"},
        {"<TEL><VOICE/><NUMBER>9</NUMBER></TEL>", "x|x|x|x|x|x|x"},
        {"<TEL><WORK/><NUMBER>9</NUMBER></TEL>", "x|x|x|x|x|x|x"},
        {"<TEL><WORK/><VOICE/><NUMBER>1</NUMBER></TEL><X><WORK/><CELL/><NUMBER>10</NUMBER></X>", "1|x|x|10|x|x|x"},
        {"<X><WORK/><CELL/><NUMBER>11</NUMBER></X><TEL><HOME/><VOICE/><NUMBER>12</NUMBER></TEL>", "x|x|x|x|12|x|x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tels);
        // All seven columns go back to x before a case, so a value left by the previous case
        // cannot pass for one written by this set.
        ASSERT_EQ(qt::exec(server_->orb5(), "update t_user_info set Tel='x', TelExt='x', Fax='x', Mobile='x' "
                                            "where PID = 106"),
                  "");
        ASSERT_EQ(qt::exec(server_->orb5(), "update t_syn_vcard_temp set person_voice='x', person_fax='x', "
                                            "person_cell='x' where PID = 106"),
                  "");
        Answer a = set_card("twin@acme.test", std::string("<vCard>") + c.tels + "</vCard>");
        ASSERT_TRUE(a.is_result()) << a.line;
        EXPECT_EQ(orb(columns), c.columns);
    }
}

TEST_F(VcardTest, EmptyElementsStoreEmptyTextsAndBlankPrefixedColumnsABlank) {
    // Starts from 41 so that the result 0 can only come from the set: a card without a ver
    // attribute stores version 0 and neither keeps nor raises the old number.
    ASSERT_EQ(qt::exec(server_->orb5(), "update t_syn_vcard_temp set vcard_version = 41 where PID = 103"), "");
    Answer a = set_card("jimbob@acme.test", "<vCard><NICKNAME/><URL/><ORG><DESC/></ORG></vCard>");
    ASSERT_TRUE(a.is_result()) << a.line;
    // NickName becomes empty, while Memo becomes a single blank, because the prefix is added even
    // to an empty text.
    EXPECT_EQ(orb("select concat('[', NickName, '][', Memo, ']') from t_user_info where PID = 103"), "[][ ]");
    EXPECT_EQ(orb("select concat('[', Person_url, ']', vcard_version) from t_syn_vcard_temp where PID = 103"),
              "[ ]0");
    Answer get = get_card("jimbob@acme.test");
    // The stored blank counts as a text, so URL is answered, whereas the empty nickname produces
    // no element at all.
    EXPECT_EQ(get.at("vCard/URL"), "<URL> </URL>");
    EXPECT_EQ(get.tag("vCard/NICKNAME"), nullptr);
}

// Each value goes into prefixed and unprefixed columns of both databases and comes back through a
// get. The samples hold quotes, trailing and inner backslashes, SQL fragments, multi-byte
// characters and markup.
TEST_F(VcardTest, HostileValuesAreStoredAndAnsweredByteForByte) {
    const std::string values[] = {
        "O'Brien \"the \\ man\"",
        "ends with \\",
        "\\' or '1'='1",
        "', p_sign = 'pwned",
        "emoji 😀 中文",
        "<tag> & </tag>",
    };
    for (const std::string &v : values) {
        SCOPED_TRACE(v);
        // Escaping is for the XML of the request only. The parser undoes it, so the comparisons
        // below use the raw value v, not e.
        std::string e = xml_escape(v);
        Answer a = set_card("erin@dormant.test", "<vCard><FN>" + e + "</FN><NICKNAME>" + e + "</NICKNAME><URL>" + e +
                                                     "</URL><ORG><DESC>" + e + "</DESC><PSIGN>" + e +
                                                     "</PSIGN></ORG><ADR><HOME/><STREET>" + e +
                                                     "</STREET></ADR></vCard>");
        ASSERT_TRUE(a.is_result()) << a.line;
        EXPECT_EQ(orb("select UserName from t_user where PID = 201"), v);
        EXPECT_EQ(orb("select NickName from t_user_info where PID = 201"), v);
        EXPECT_EQ(orb("select Memo from t_user_info where PID = 201"), " " + v);
        EXPECT_EQ(orb("select p_sign from t_syn_vcard_temp where PID = 201"), v);
        EXPECT_EQ(orb("select Person_url from t_syn_vcard_temp where PID = 201"), " " + v);
        // back() is the row with the latest CreateTime, so the check works whether this set added
        // a row or rewrote the newest one.
        auto h = history("erin@dormant.test");
        ASSERT_FALSE(h.empty());
        // In SQL, and binds tighter than or: the first half looks for the bare text pwned in every
        // row, this owner's included, and only the second half leaves out PID 201.
        EXPECT_EQ(h.back()[1], v);
        // Nobody else's profile changed.
        EXPECT_EQ(orb("select count(*) from t_syn_vcard_temp where p_sign = 'pwned' or p_sign like '%Brien%' "
                      "and PID <> 201"),
                  "0");

        Answer get = get_card("erin@dormant.test");
        ASSERT_TRUE(get.is_result()) << get.line;
        // text() may return a null pointer, from which a std::string must not be built. The
        // placeholder turns a missing element into an ordinary mismatch that shows up in the
        // failure message.
        auto text = [&](const char *path) {
            const char *t = get.text(path);
            return std::string(t ? t : "(none)");
        };
        EXPECT_EQ(text("vCard/FN"), v);
        EXPECT_EQ(text("vCard/NICKNAME"), v);
        EXPECT_EQ(text("vCard/URL"), " " + v);
        EXPECT_EQ(text("vCard/ORG/DESC"), " " + v);
        EXPECT_EQ(text("vCard/ORG/PSIGN"), v);
        EXPECT_EQ(text("vCard/ADR/STREET"), " " + v);
    }
    // Another user's name is unchanged after all the values, so the updates of UserName stayed
    // with the one owner.
    EXPECT_EQ(orb("select UserName from t_user where PID = 202"), "Twin Dormant");
}

// A set for an owner without a user row is an error and writes no card; it
// counts all the same: a card row the owner has gets its counter raised.
TEST_F(VcardTest, SetForAnOwnerWithoutUserRowIsAnErrorThatRaisesTheCounter) {
    // PID 150 gets a card row and no user row, which separates the two owners below: ghost has
    // neither, cardonly has the card alone.
    ASSERT_EQ(qt::exec(server_->orb5(), "insert into t_syn_vcard_temp (PID, owner_jid, role, vcard_version) "
                                        "values (150, 'cardonly@acme.test', 'kept', 3)"),
              "");
    const struct {
        const char *owner;
        const char *card;  // concat_ws('|', role, vcard_version) of the card row afterwards, "" for no row
    } cases[] = {
        {"ghost@acme.test", ""},
        {"cardonly@acme.test", "kept|4"},
    };
    const std::string org = orb("select group_concat(OrganizeVersion order by AccountID) from t_enterprise");
    // For cardonly the version goes from 3 to 4, not to the 9 sent in the card, and role stays
    // kept. For ghost the query finds no row, which shows that the failed set did not create one.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.owner);
        Answer a = set_card(c.owner, "<vCard ver='9'><ROLE>x</ROLE></vCard>");
        EXPECT_TRUE(a.is_error()) << a.line;
        EXPECT_EQ(orb("select concat_ws('|', role, vcard_version) from t_syn_vcard_temp where owner_jid = '" +
                      std::string(c.owner) + "'"),
                  c.card);
    }
    // A failed set raises the counter of the card only; the organisation versions stay as they
    // were.
    EXPECT_EQ(orb("select group_concat(OrganizeVersion order by AccountID) from t_enterprise"), org);
    ASSERT_EQ(qt::exec(server_->orb5(), "delete from t_syn_vcard_temp where PID = 150"), "");
}

// A set whose card waits for its user's rows (held by another client) holds
// up no set of another enterprise's user: that one is answered and stored
// while the first still waits, and both raise every organisation's version.
TEST_F(VcardTest, SetWaitingForItsRowsHoldsUpNoOtherUsersSet) {
    const std::string org = "select group_concat(OrganizeVersion order by AccountID) from t_enterprise";
    // Computed before either set is sent: each of the two stored cards adds one to every
    // enterprise, so both together must add exactly 2.
    const std::string raised_twice = orb("select group_concat(OrganizeVersion + 2 order by AccountID) from t_enterprise");
    MYSQL *holder = qt::raw_connect(server_->orb5());
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(mysql_query(holder, "start transaction"), 0) << mysql_error(holder);
    // The open transaction keeps alice's profile row locked, so the update made by her set has to
    // wait until the rollback further down.
    ASSERT_EQ(mysql_query(holder, "select * from t_user_info where PID = 101 for update"), 0) << mysql_error(holder);
    // The result has to be fetched and freed before this connection can take its next statement,
    // here the rollback.
    mysql_free_result(mysql_store_result(holder));

    std::atomic<bool> waiting_answered{false}, other_answered{false};
    Answer waiting_set, other_set;
    std::thread waiter([&] {
        waiting_set = set_card("alice@acme.test", "<vCard><NICKNAME>waited</NICKNAME></vCard>");
        waiting_answered = true;
    });
    // Polls the server's process list until the profile update shows up there. Without this the
    // second set could finish before the first had reached the lock, and the test would prove
    // nothing.
    const bool waits = qt::wait_until([] {
        return qt::scalar("", "select count(*) from information_schema.processlist where db = '" + server_->orb5() +
                                  "' and info like 'update t_user_info a,%'") != "0";
    });
    std::thread other;
    bool answered_meanwhile = false;
    if (waits) {
        other = std::thread([&] {
            other_set = set_card("erin@dormant.test", "<vCard><NICKNAME>not held up</NICKNAME></vCard>");
            other_answered = true;
        });
        // A bounded wait instead of a join: if the second set did hang behind the first, only the
        // rollback below would free both, and a join here would hold that rollback back.
        answered_meanwhile = qt::wait_until([&] { return other_answered.load(); }, 5000);
        EXPECT_FALSE(waiting_answered) << "the rows were not held throughout: " << waiting_set.line;
    }
    // The lock is released before the join because the waiter cannot finish without it. Both
    // threads are joined before the first ASSERT, since an early return that destroyed a joinable
    // std::thread would end the whole program.
    mysql_query(holder, "rollback");
    waiter.join();
    if (other.joinable()) other.join();
    mysql_close(holder);
    ASSERT_TRUE(waits) << "the set never waited for its user's rows";
    EXPECT_TRUE(answered_meanwhile) << "the other enterprise's set waited for the first";
    EXPECT_TRUE(other_set.is_result()) << other_set.line;
    EXPECT_TRUE(waiting_set.is_result()) << waiting_set.line;
    EXPECT_EQ(orb("select group_concat(NickName order by PID) from t_user_info where PID in (101, 201)"),
              "waited,not held up");
    EXPECT_EQ(orb(org), raised_twice);
}

// A set whose raise of the organisations' version is given up (another
// client holds an enterprise row past the statement's end) is answered with
// the card stored and owes the raise: the next vCard read makes it first.
TEST_F(VcardTest, SetWhoseOrganisationRaiseIsGivenUpIsRaisedByTheNextRead) {
    const std::string org = "select group_concat(OrganizeVersion order by AccountID) from t_enterprise";
    const std::string raised_not = orb(org);
    const std::string raised = orb("select group_concat(OrganizeVersion + 1 order by AccountID) from t_enterprise");
    // Finds the connection that is running the raise. Its id, the first column, is what KILL QUERY
    // needs later.
    const std::string raises = "select id, time_ms from information_schema.processlist where db = '" +
                               server_->orb5() + "' and info like '%update t_enterprise set OrganizeVersion%'";
    MYSQL *holder = qt::raw_connect(server_->orb5());
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(mysql_query(holder, "start transaction"), 0) << mysql_error(holder);
    // The raise updates every enterprise, so a lock on the single row of AccountID 11 is enough to
    // stall it, while the card's own tables stay free and the card can be stored.
    ASSERT_EQ(mysql_query(holder, "select * from t_enterprise where AccountID = 11 for update"), 0)
        << mysql_error(holder);
    mysql_free_result(mysql_store_result(holder));

    std::atomic<bool> answered{false};
    Answer a;
    std::thread sender([&] {
        a = set_card("alice@acme.test", "<vCard><NICKNAME>raised</NICKNAME></vCard>");
        answered = true;
    });
    std::string id;
    // The id is kept once seen, so it is still available after the polling ends.
    const bool waited = qt::wait_until([&] {
        auto rows = qt::query("", raises);
        if (!rows.empty()) id = rows[0][0];
        return !id.empty();
    });
    bool answered_at_once = false;
    if (waited) {
        // KILL QUERY ends the running statement but leaves its connection open, which gives the
        // server a failed raise without waiting for a lock timeout.
        EXPECT_EQ(qt::exec("", "KILL QUERY " + id), "");
        // Given up, the raise is answered at once, not tried again.
        answered_at_once = qt::wait_until([&] { return answered.load(); }, 1000);
    }
    // Comes after the bounded wait, so an answer seen there was given while the row was still
    // locked. The rollback also lets the sender finish if it is still waiting.
    mysql_query(holder, "rollback");
    mysql_close(holder);
    sender.join();
    ASSERT_TRUE(waited) << "the raise never waited for the row: " << a.line;
    EXPECT_TRUE(answered_at_once);
    EXPECT_TRUE(a.is_result()) << a.line;
    EXPECT_EQ(orb("select NickName from t_user_info where PID = 101"), "raised");
    // The row is free by now, so an unchanged version shows that the set did not make the raise
    // later on its own.
    EXPECT_EQ(orb(org), raised_not) << "raised after it was given up";
    // The read is for bob, not for alice whose set owes the raise: a vCard get for another owner
    // makes it too. The versions then stand exactly one higher, so it was made once.
    EXPECT_TRUE(get_card("bob@acme.test").is_result());
    EXPECT_EQ(orb(org), raised) << "the card stays stored under the organisation version it had";
}

// With a card, the version comes from its ver attribute; with no vCard element in the payload it
// simply goes up by one. No profile data changed, so the organisation version stays.
TEST_F(VcardTest, SetWithoutCardOnlyRaisesTheCounter) {
    std::string before = orb("select vcard_version from t_syn_vcard_temp where PID = 102");
    std::string org = orb("select OrganizeVersion from t_enterprise where AccountID = 10");
    Answer a = set_card("bob@acme.test", "<other/>");
    ASSERT_TRUE(a.is_result()) << a.line;
    EXPECT_EQ(orb("select vcard_version - 1 from t_syn_vcard_temp where PID = 102"), before);
    EXPECT_EQ(orb("select OrganizeVersion from t_enterprise where AccountID = 10"), org);
}

// A photo set that commits while a get waits between its reads (the
// department table held by another client): the get answers the version
// that goes with the photo it answers, the old pair or the new one, never
// the new version with the old photo.
TEST_F(VcardTest, GetNeverAnswersAVersionNewerThanItsPhoto) {
    // Gives the card a known pair of version and photo, 7 and old-hash, so that a mixed answer can
    // be recognised.
    ASSERT_EQ(qt::exec(server_->orb5(), "update t_syn_vcard_temp set vcard_version = 7, vcard_photo_id = 'old-hash' "
                                        "where owner_jid = 'twin@acme.test'"),
              "");
    MYSQL *holder = qt::raw_connect(server_->orb5());
    ASSERT_NE(holder, nullptr);
    // A table lock is needed here: a plain select reads past InnoDB row locks, but it has to wait
    // for a table locked for writing.
    ASSERT_EQ(mysql_query(holder, "LOCK TABLES t_enterprise_dept WRITE"), 0) << mysql_error(holder);
    Answer got;
    std::thread get([&] { got = get_card("twin@acme.test"); });
    // Once the department query is seen waiting, the get is under way but not finished, which is
    // the moment the photo has to change.
    const bool waiting = qt::wait_until([] {
        return qt::scalar("", "select count(*) from information_schema.processlist where db = '" + server_->orb5() +
                                  "' and info like 'select d.Name from%'") != "0";
    });
    Answer photo;
    if (waiting)
        photo = server_->request("set", "twin@acme.test", "vcard-temp:photo",
                                 "<vCard><PHOTOHASH>new-hash</PHOTOHASH><PHOTO><TYPE>image/png</TYPE>"
                                 "<BINVAL>aGVsbG8=</BINVAL></PHOTO></vCard>");
    // Read while the get is still blocked, so the expected 8 and new-hash show that the photo set
    // had committed before the get could go on.
    const std::string stored = orb("select concat(vcard_version, '|', vcard_photo_id) from t_syn_vcard_temp "
                                   "where owner_jid = 'twin@acme.test'");
    mysql_query(holder, "UNLOCK TABLES");
    get.join();
    mysql_close(holder);
    ASSERT_TRUE(waiting) << "the get never waited for the department table";
    ASSERT_TRUE(photo.is_result()) << photo.line;
    EXPECT_EQ(stored, "8|new-hash");
    ASSERT_TRUE(got.is_result()) << got.line;
    // Builds the pair as the client sees it. Two combinations are accepted, since the get may have
    // read the card before or after the change; 8 with old-hash is the one this test exists to
    // catch.
    const char *ver = xmlnode_get_attrib(got.tag("vCard"), "ver");
    const char *hash = got.text("vCard/PHOTOHASH");
    const std::string pair = std::string(ver ? ver : "-") + "|" + (hash ? hash : "-");
    EXPECT_TRUE(pair == "7|old-hash" || pair == "8|new-hash") << got.line;
}

// A set answers what it stored.  A card the server refuses writes nothing, its
// counter and the organisation's version included; a history row that cannot
// be written leaves the stored card answered as stored (sent again, the card
// would add its signature to the history twice).
TEST_F(VcardTest, SetAnswersWhatItStored) {
    // One write that is made to fail, and whether the card must be stored in spite of it. The
    // triggers raise SQLSTATE 45000, which makes the statement that fired them fail.
    const struct {
        const char *name;
        bool orb5;  // the refusing triggers' database: orb5, else quillondb
        const char *triggers[2];
        bool stored;
    } cases[] = {
        {"card refused", true, {"create trigger refuse_card before update on t_user_info for each row "
                                "signal sqlstate '45000' set message_text = 'refused'", nullptr}, false},
        {"history refused", false,
         {"create trigger refuse_psign_ins before insert on t_syn_user_psign for each row "
          "signal sqlstate '45000' set message_text = 'refused'",
          "create trigger refuse_psign_upd before update on t_syn_user_psign for each row "
          "signal sqlstate '45000' set message_text = 'refused'"},
         true},
    };
    const std::string state = "select concat_ws('|', b.vcard_version, a.NickName) from t_syn_vcard_temp b, "
                              "t_user_info a where a.PID = b.PID and b.PID = 201";
    const std::string org = "select OrganizeVersion + 0 from t_enterprise where AccountID = 11";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string db = c.orb5 ? server_->orb5() : server_->quillondb();
        // Both cases start from version 4 and nickname ee, so the expected state is either 5 and
        // Evie or exactly these old values.
        ASSERT_EQ(qt::exec(server_->orb5(), "update t_syn_vcard_temp set vcard_version = 4 where PID = 201"), "");
        ASSERT_EQ(qt::exec(server_->orb5(), "update t_user_info set NickName = 'ee' where PID = 201"), "");
        const std::string org_before = orb(org);
        for (const char *t : c.triggers)
            if (t) ASSERT_EQ(qt::exec(db, t), "") << t;
        Answer a = set_card("erin@dormant.test", "<vCard ver='5'><NICKNAME>Evie</NICKNAME><ORG><PSIGN>" +
                                                     std::string(c.name) + "</PSIGN></ORG></vCard>");
        // Dropped before the checks, so a failure cannot leave a trigger behind for later tests.
        // With if exists, one list serves both cases although each creates only some of the three.
        for (const char *t : {"refuse_card", "refuse_psign_ins", "refuse_psign_upd"})
            qt::exec(db, std::string("drop trigger if exists ") + t);
        // The case name doubles as the signature text, so the count finds only a row written by
        // this case. It must be 0 in both: in one the card was refused, in the other the history
        // row itself.
        const std::string rows = qt::scalar(server_->quillondb(), "select count(*) from t_syn_user_psign where "
                                                                  "JID = 'erin@dormant.test' and Content = '" +
                                                                      std::string(c.name) + "'");
        EXPECT_EQ(a.is_result(), c.stored) << a.line;
        EXPECT_EQ(orb(state), c.stored ? "5|Evie" : "4|ee");
        EXPECT_EQ(orb(org), c.stored ? std::to_string(std::stoi(org_before) + 1) : org_before);
        EXPECT_EQ(rows, "0");
    }
}

// Follows one owner's history through a window opened by the first signature: changes inside it
// replace the text, and deleting the row or restarting the server makes the next change add a row
// again.
TEST_F(VcardTest, SignatureChangesInsideTheWindowRewriteTheNewestRow) {
    const char *bob = "bob@acme.test";
    auto psign = [](const char *text) {
        return std::string("<vCard><ORG><PSIGN>") + text + "</PSIGN></ORG></vCard>";
    };
    ASSERT_TRUE(set_card(bob, psign("one")).is_result());
    auto h = history(bob);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0][1], "one");

    ASSERT_TRUE(set_card(bob, psign("two")).is_result());
    h = history(bob);
    ASSERT_EQ(h.size(), 1u) << "a second change inside the window rewrites the row";
    EXPECT_EQ(h[0][1], "two");

    // An empty signature leaves the history and the window alone.
    ASSERT_TRUE(set_card(bob, "<vCard><ORG><PSIGN/></ORG></vCard>").is_result());
    // Compares the whole rows, CreateTime included, so an empty signature may not even refresh the
    // time of the newest row.
    EXPECT_EQ(history(bob), h);

    // Deleting the newest row closes the window: the next change adds a row.
    Answer del = server_->request("set", bob, "vcard-psign", "<psign><item>" + h[0][0] + "</item></psign>");
    ASSERT_TRUE(del.is_result()) << del.line;
    EXPECT_TRUE(history(bob).empty());
    ASSERT_TRUE(set_card(bob, psign("three")).is_result());
    h = history(bob);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0][1], "three");
    ASSERT_TRUE(set_card(bob, psign("four")).is_result());
    h = history(bob);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0][1], "four");

    // After a restart every window is closed.
    ASSERT_TRUE(server_->restart()) << server_->error();
    ASSERT_TRUE(set_card(bob, psign("five")).is_result());
    h = history(bob);
    ASSERT_EQ(h.size(), 2u);
    // Either order passes, since sorting by CreateTime alone does not fix the order of two rows
    // with the same time.
    EXPECT_EQ(h[0][1] + h[1][1] == "fourfive" || h[0][1] + h[1][1] == "fivefour", true);
}

// Set, get and delete each spell the owner in a different case, while the rows put in directly are
// in lower case. Under the byte-wise collation they meet only if every path turns the JID into
// lower case first.
TEST_F(VcardTest, SignatureHistoryIsKeptUnderOneCaseOnEveryPath) {
    // A server whose JID comparison is byte for byte shows which case each path uses.
    ASSERT_EQ(qt::exec(server_->quillondb(), "alter table t_syn_user_psign modify JID varchar(128) "
                                             "collate utf8mb4_bin not null default ''"),
              "");
    ASSERT_EQ(qt::exec(server_->quillondb(), "insert into t_syn_user_psign values ('twin@acme.test', "
                                             "'2024-03-01 10:00:00', 'old'), ('twin@acme.test', "
                                             "'2024-03-02 10:00:00', 'newer')"),
              "");
    Answer set = set_card("Twin@acme.test", "<vCard><ORG><PSIGN>cased</PSIGN></ORG></vCard>");
    ASSERT_TRUE(set.is_result()) << set.line;
    Answer get = server_->request("get", "alice@acme.test", "vcard-psign", "<psign jid='TWIN@Acme.Test'/>");
    ASSERT_TRUE(get.is_result()) << get.line;
    std::vector<std::string> items;
    // Collects the item texts in the order of the answer, which is newest first: cased was just
    // set and so precedes the two older rows.
    for (xmlnode i = xmlnode_get_firstchild(get.tag("psign")); i; i = xmlnode_get_nextsibling(i))
        items.push_back(xmlnode_get_data(i));
    EXPECT_EQ(items, (std::vector<std::string>{"cased", "newer", "old"}));
    Answer del = server_->request("set", "TWIN@acme.test", "vcard-psign",
                                  "<psign><item>2024-03-01 10:00:00</item></psign>");
    ASSERT_TRUE(del.is_result()) << del.line;
    // The delete named the oldest row. The other two remain, and history() lists them oldest
    // first, the reverse of the get above.
    auto h = history("twin@acme.test");
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0][1], "newer");
    EXPECT_EQ(h[1][1], "cased");
}

// Gives each test fifteen signatures of erin, s1 to s15, one second apart, so the number in a text
// is also its rank by age.
class PsignHistoryTest : public VcardTest {
protected:
    void SetUp() override {
        VcardTest::SetUp();
        // Removes what the owner already has, so that every test starts from exactly fifteen rows.
        ASSERT_EQ(qt::exec(server_->quillondb(), "delete from t_syn_user_psign where JID = 'erin@dormant.test'"),
                  "");
        std::string sql = "insert into t_syn_user_psign (JID, CreateTime, Content) values ";
        for (int i = 1; i <= 15; ++i) {
            char t[32];
            // The seconds are padded to two digits, so row 5 gets 05. The text is nineteen
            // characters long and fits the buffer with its terminator.
            snprintf(t, sizeof t, "2024-01-01 00:00:%02d", i);
            sql += std::string(i > 1 ? "," : "") + "('erin@dormant.test', '" + t + "', 's" + std::to_string(i) + "')";
        }
        ASSERT_EQ(qt::exec(server_->quillondb(), sql), "");
    }
    // The texts of the psign children in answer order; an answer without entries gives an empty
    // vector.
    static std::vector<std::string> contents(const Answer &a) {
        std::vector<std::string> v;
        for (xmlnode i = xmlnode_get_firstchild(a.tag("psign")); i; i = xmlnode_get_nextsibling(i))
            v.push_back(xmlnode_get_data(i));
        return v;
    }
};

// start counts rows to skip from the newest and ncount limits the page; left out, they act as 0
// and 10. So the first case gives s15 to s6, start 10 continues with s5, and start 14 leaves only
// s1. An unknown JID is an empty result, not an error.
TEST_F(PsignHistoryTest, PagesComeNewestFirst) {
    struct Case {
        const char *psign;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"<psign jid='erin@dormant.test'/>", {"s15", "s14", "s13", "s12", "s11", "s10", "s9", "s8", "s7", "s6"}},
        {"<psign jid='erin@dormant.test' start='10' ncount='5'/>", {"s5", "s4", "s3", "s2", "s1"}},
        {"<psign jid='erin@dormant.test' start='14'/>", {"s1"}},
        {"<psign jid='nobody@dormant.test'/>", {}},
        {"<psign jid=\"x' or '1'='1\"/>", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.psign);
        Answer a = server_->request("get", "alice@acme.test", "vcard-psign", c.psign);
        ASSERT_TRUE(a.is_result()) << a.line;
        EXPECT_EQ(contents(a), c.items);
    }
    // Checks the full shape of an item, whose time attribute is the CreateTime a delete request
    // would name.
    Answer one = server_->request("get", "alice@acme.test", "vcard-psign",
                                  "<psign jid='erin@dormant.test' start='0' ncount='1'/>");
    EXPECT_EQ(one.at("psign/item"), "<item time='2024-01-01 00:00:15'>s15</item>");
}

// A bound that is not a plain non-negative number makes the whole request an error instead of
// falling back to the default, and so does a psign without a jid.
TEST_F(PsignHistoryTest, PageBoundsMustBeNumbers) {
    for (const char *psign : {"<psign jid='erin@dormant.test' start='0,100'/>",
                              "<psign jid='erin@dormant.test' ncount='1; delete from t_syn_user_psign'/>",
                              "<psign jid='erin@dormant.test' ncount='-1'/>", "<psign/>"}) {
        SCOPED_TRACE(psign);
        EXPECT_TRUE(server_->request("get", "alice@acme.test", "vcard-psign", psign).is_error());
    }
    // All fifteen rows are still there, so the statement text placed in ncount was not executed.
    EXPECT_EQ(history("erin@dormant.test").size(), 15u);
    // A payload with no psign element at all is answered with a result, unlike an empty psign.
    Answer none = server_->request("get", "alice@acme.test", "vcard-psign", "<other/>");
    EXPECT_TRUE(none.is_result()) << none.line;
}

// The cases run in order on the same rows, so left is a running total: 15 until two rows go, then
// 13, then 12. Moving a case changes the numbers after it.
TEST_F(PsignHistoryTest, DeleteRemovesOnlyTheListedRowsOfTheOwner) {
    struct Case {
        const char *to;
        const char *psign;
        bool ok;
        size_t left;
    };
    // Only item children count, and an empty or unmatched item deletes nothing yet still gets a
    // result. The request to alice names a time that erin has, and erin's row survives. The last
    // case shows that the owner's case does not matter.
    const Case cases[] = {
        {"erin@dormant.test", "<psign><x>2024-01-01 00:00:01</x><item/></psign>", true, 15},
        {"erin@dormant.test", "<psign/>", true, 15},
        {"erin@dormant.test", "<psign><item>x') or ('1'='1</item></psign>", true, 15},
        {"alice@acme.test", "<psign><item>2024-01-01 00:00:01</item></psign>", true, 15},
        {"erin@dormant.test", "<psign><item>2024-01-01 00:00:01</item><item>2024-01-01 00:00:02</item></psign>",
         true, 13},
        {"Erin@dormant.test", "<psign><item>2024-01-01 00:00:03</item></psign>", true, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.to) + " " + c.psign);
        Answer a = server_->request("set", c.to, "vcard-psign", c.psign);
        EXPECT_EQ(a.is_result(), c.ok) << a.line;
        EXPECT_EQ(history("erin@dormant.test").size(), c.left);
    }
}

// A window of 0 seconds: every change adds a history row.
TEST(VcardNoWindowTest, EveryChangeAddsARow) {
    // The window length is part of the server's configuration, so this test starts a server of its
    // own instead of using the suite's.
    ProfileServer server("_acct_vcard0", "<psigntime>0</psigntime>");
    ASSERT_TRUE(server.ok()) << server.error();
    for (const char *text : {"a", "b", "c"}) {
        Answer a = server.request("set", "alice@acme.test", "vcard-temp",
                                  std::string("<vCard><ORG><PSIGN>") + text + "</PSIGN></ORG></vCard>");
        ASSERT_TRUE(a.is_result()) << a.line;
    }
    // Sorted by Content, so rows that share a CreateTime cannot change the expected string.
    EXPECT_EQ(qt::scalar(server.quillondb(), "select group_concat(Content order by Content) from t_syn_user_psign "
                                             "where JID = 'alice@acme.test'"),
              "a,b,c");
}

}  // namespace
