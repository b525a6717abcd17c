// The vCard store ("vcard-temp"): a get assembles the card from the
// organisation tables and the user's t_syn_vcard_temp row, with the version
// read before them; a set writes the card back with one multi-table update in
// one transaction with the user's vcard_version and a row saying that the
// enterprises' OrganizeVersion owes a raise, then tries that raise once and
// records a new personal signature.  A raise still owed is made first by the
// next vCard read or set.  The user's vcard_version counts every set, one
// whose user is not found included.
#include "xdb_user.h"

#include "DBConnectPool.h"
#include "DataRecordSet.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

using namespace xdb_user;

namespace {

std::string version_statement(const char *jid_text) {
    return "select vcard_version from " + strvcardtable + " where owner_jid = '" + sql_text(jid_text) + "'";
}

std::string version_raise(const char *jid_text) {
    return "update " + strvcardtable + " set vcard_version = vcard_version+1  where owner_jid ='" +
           sql_text(jid_text) + "'";
}

// The raises of every enterprise's OrganizeVersion still owed ("" for none),
// as a key list; nullopt when the read failed.
std::optional<std::string> owed_organisation_raises_on(CBaseConnect *conn) {
    return key_list(conn, "select ID from " + strenterpriseunraisedtable);
}

// One try of the owed organisation raises `owed` (a key list, "" for none):
// every enterprise's OrganizeVersion goes up once and the rows it covers go,
// in one transaction on `conn`, waiting at most `lock_wait_seconds` for a
// row lock.  False when the raise did not land (the row locks of an
// enterprise held past that wait, say): the rows stay owed for the next vCard
// read or set.
bool raise_organisation_on(CBaseConnect *conn, const std::string &owed, int lock_wait_seconds) {
    if (owed.empty()) return true;
    CTransaction transaction(conn);
    return !transaction.Failed() &&
           conn->UpDate(bounded_raise("update " + strenterprisetable + " set OrganizeVersion = OrganizeVersion + 1",
                                       lock_wait_seconds)) !=
               -1 &&
           conn->Delete("delete from " + strenterpriseunraisedtable + " where ID in (" + owed + ")") != -1 &&
           transaction.Commit() == 0;
}

}  // namespace

std::optional<std::string> vcard_version_on(CBaseConnect *conn, const char *jid_text) {
    RecordSet rs;
    const int n = conn->Select(version_statement(jid_text), &rs);
    if (n < 0) return std::nullopt;
    return n > 0 ? cell(rs, 0, "vcard_version") : std::string("0");
}

bool raise_vcard_version_on(CBaseConnect *conn, const char *jid_text) {
    return conn->UpDate(version_raise(jid_text)) != -1;
}

std::string get_vcard_version(const char *jid_text) {
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return "0";
    CConnectLock lock(conn);
    return vcard_version_on(conn, jid_text).value_or("0");
}

bool updata_vcard_version(const char *jid_text) {
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return false;
    CConnectLock lock(conn);
    return raise_vcard_version_on(conn, jid_text);
}

extern "C" result vcard_opreation(xmlnode x, const char *owner) {
    if (j_strcmp(xmlnode_get_attrib(x, "type"), "set") == 0) return set_vcard(x, owner);
    return get_vcard(x, owner);
}

namespace {

// The department name of a user, from the owner's own row (found by its JID
// key); "" when it has none, nullopt when a statement failed.  The owner's row
// always also matches LIKE '%owner%', except when the owner key ends in a
// blank, which "=" passes over and LIKE does not: only then is the LIKE test
// asked as well, so a row is answered exactly when both find one.  Another
// user's department is never taken for the owner's.
std::optional<std::string> department_of(CBaseConnect *conn, const char *owner) {
    std::string base = "select d.Name from " + struserinfotable + " a," + strenterprisetable + " b," +
                       strusertable + " c," + strDepartment + " d ," + strvcardtable + " e" + " " +
                       "where a.AccountID = b.AccountID and c.PID =a.PID and d.ID = c.DepartmentID  and "
                       "e.owner_jid = c.JID and ";
    const std::string key = owner;
    if (!key.empty() && key.back() == ' ') {
        RecordSet rs;
        const int n = conn->Select(base + "c.JID like '%" + like_text(key) + "%'", &rs);
        if (n <= 0) return n == 0 ? std::optional<std::string>("") : std::nullopt;
    }
    RecordSet exact;
    const int n = conn->Select(base + "c.JID = '" + sql_text(key) + "'", &exact);
    if (n <= 0) return n == 0 ? std::optional<std::string>("") : std::nullopt;
    return cell(exact, 0, "Name");
}

// The telephone children of the answer: (kind parent, kind, column).
struct TelRow {
    const char *place;
    const char *kind;
    const char *column;
};
const TelRow kTelRows[] = {
    {"WORK", "VOICE", "Tel"},         {"WORK", "TELEXT", "TelExt"},     {"WORK", "FAX", "Fax"},
    {"WORK", "CELL", "Mobile"},       {"HOME", "VOICE", "person_voice"}, {"HOME", "FAX", "person_fax"},
    {"HOME", "CELL", "person_cell"},
};

}  // namespace

namespace {

// The card's columns of the owner's rows: the user's details, the vCard row,
// the enterprise and its address.
std::string card_statement(const char *owner) {
    const std::string c1 =
        "d.LoginName,d.UserName,a.Title,a.TitleDesc,a.NickName,a.Country,e.Province,e.City,a.District,"
        "a.Addr,a.Tel,a.TelExt,a.Mobile,a.Fax,a.Email,a.Memo,a.BirthDay,a.Addr,a.MobileExt";
    const std::string c2 =
        "b.given,b.family,b.Person_url,b.role,b.gender,c.HomeUrl,b.work_pcode,b.org_unit,b.p_sign,"
        "b.person_street,b.person_region, \t\t\t\t\t\t\t  b.person_localcity,b.person_pcode,"
        "b.person_country,b.person_voice,b.person_fax,b.person_cell,b.vcard_photo_id";
    const std::string c3 = "c.AccountName,e.Addr as EntAddr,c.HomeUrl";
    return "select " + c1 + "," + c2 + "," + c3 + " from " + struserinfotable + " a," + strvcardtable + " b," +
           strenterprisetable + " c," + strusertable + " d," + strenterpriseinfotable + " e" +
           " where b.owner_jid ='" + sql_text(owner) +
           "' and b.PID = a.PID and c.AccountID = a.AccountID and d.PID = b.PID and d.PID = "
           "a.PID and e.AccountID = a.AccountID";
}

using Children = std::pair<const char *, const char *>;  // element name, column

// Writes the card's elements from the one row of the card statement.
class CardWriter {
public:
    explicit CardWriter(RecordSet &rs) : rs_(rs) {}

    // Appends <name>column</name> when the column is not empty.
    void optional(xmlnode parent, const char *name, const char *column) {
        std::string v = cell(rs_, 0, column);
        if (!v.empty()) append_text(parent, name, v);
    }
    template <std::size_t N>
    void optional(xmlnode parent, const Children (&rows)[N]) {
        for (const auto &[name, column] : rows) optional(parent, name, column);
    }
    // <ADR><kind/>...</ADR> with the rows' elements.
    template <std::size_t N>
    void address(xmlnode card, const char *kind, const Children (&rows)[N]) {
        xmlnode adr = xmlnode_insert_tag(card, "ADR");
        xmlnode_insert_tag(adr, kind);
        optional(adr, rows);
    }
    // One <TEL><place/><kind/><NUMBER/></TEL> for each number present.
    void telephones(xmlnode card) {
        for (const TelRow &row : kTelRows) {
            std::string number = cell(rs_, 0, row.column);
            if (number.empty()) continue;
            xmlnode tel = xmlnode_insert_tag(card, "TEL");
            xmlnode_insert_tag(tel, row.place);
            xmlnode_insert_tag(tel, row.kind);
            append_text(tel, "NUMBER", number);
        }
    }

private:
    RecordSet &rs_;
};

const Children kHeadRows[] = {
    {"LOGINNAME", "LoginName"}, {"FN", "UserName"},      {"NICKNAME", "NickName"},
    {"EMAIL", "Email"},         {"URL", "Person_url"},   {"BDAY", "BirthDay"},
    {"ROLE", "role"},           {"TITLE", "Title"},      {"TITLEDESC", "TitleDesc"},
    {"GENDER", "gender"},       {"WORKURL", "HomeUrl"},
};
const Children kHomeRows[] = {
    {"STREET", "person_street"}, {"EXTADR", "Addr"},         {"LOCALITY", "person_localcity"},
    {"REGION", "person_region"}, {"PCODE", "person_pcode"}, {"COUNTRY", "person_country"},
};
const Children kWorkRows[] = {
    {"STREET", "EntAddr"}, {"LOCALITY", "City"},   {"REGION", "Province"},
    {"PCODE", "work_pcode"}, {"COUNTRY", "Country"},
};

}  // namespace

extern "C" result get_vcard(xmlnode x, const char *owner) {
    log_debug(ZONE, "get_vcard: %s", xmlnode2str(x));
    if (no_owner(owner)) return r_ERR;
    // A card that cannot be read is an error, never "no card": a client
    // that took it for one could overwrite the stored card.
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);

    // The version is read before the card, on the card's own connection: a
    // set that commits between the two then leaves the answer's version older
    // than its card (the client fetches the card again), never newer (the
    // client would keep the old card, its photo too, under the new version).
    // A default in its place would tell the client its stored card is current.
    // A raise of the organisations' version that a stored card still owes
    // is made first, one try that waits for no row lock (a held enterprise
    // row would otherwise hold up every card read): the card itself is
    // answered either way, under its own version.
    if (const std::optional<std::string> owed = owed_organisation_raises_on(conn); owed && !owed->empty())
        raise_organisation_on(conn, *owed, 0);
    const std::optional<std::string> version = vcard_version_on(conn, owner);
    if (!version) return r_ERR;
    const std::string sql = card_statement(owner);
    log_debug(ZONE, "get_vcard: %s", sql.c_str());
    RecordSet rs;
    int n = conn->Select(sql, &rs);
    if (n == 0) return r_DONE;
    if (n != 1) return r_ERR;
    const std::optional<std::string> unit = department_of(conn, owner);
    if (!unit) return r_ERR;

    CardWriter row(rs);
    xmlnode card = xmlnode_insert_tag(x, "vCard");
    xmlnode_put_attrib(card, "ver", version->c_str());
    row.optional(card, kHeadRows);

    xmlnode org = xmlnode_insert_tag(card, "ORG");
    row.optional(org, "ORGNAME", "AccountName");
    if (!unit->empty()) append_text(org, "ORGUNIT", *unit);
    row.optional(org, "DESC", "Memo");
    row.optional(org, "PSIGN", "p_sign");
    row.optional(card, "MOBILEEXT", "MobileExt");

    row.address(card, "HOME", kHomeRows);
    row.address(card, "WORK", kWorkRows);
    row.telephones(card);
    row.optional(card, "PHOTOHASH", "vcard_photo_id");
    return r_DONE;
}

namespace {

// The assignment for a telephone element, "" when it writes nothing.
const char *tel_assignment(xmlnode tel) {
    bool home = xmlnode_get_tag(tel, "HOME") != nullptr;
    if (!home && xmlnode_get_tag(tel, "WORK") == nullptr) return "";
    if (xmlnode_get_tag(tel, "FAX")) return home ? "b.person_fax ='" : "a.Fax ='";
    if (xmlnode_get_tag(tel, "VOICE")) return home ? "b.person_voice ='" : "a.Tel = '";
    if (xmlnode_get_tag(tel, "TELEXT")) return home ? "" : "a.TelExt = '";
    if (xmlnode_get_tag(tel, "CELL")) return home ? "b.person_cell = '" : "a.Mobile ='";
    return "";
}

// The assignment list of a vCard set.
std::string assignments(xmlnode card) {
    std::string list;
    auto add = [&list](const char *prefix, xmlnode element) {
        if (element == nullptr) return;
        list += prefix + sql_text(text_of(element)) + "',";
    };
    xmlnode org = xmlnode_get_tag(card, "ORG");
    xmlnode home = xmlnode_get_parent(xmlnode_get_tag(card, "ADR/HOME"));
    xmlnode work = xmlnode_get_parent(xmlnode_get_tag(card, "ADR/WORK"));
    auto in = [](xmlnode parent, const char *name) {
        return parent ? xmlnode_get_tag(parent, name) : nullptr;
    };
    add("c.UserName = '", in(card, "FN"));
    add("a.NickName = '", in(card, "NICKNAME"));
    add("a.Email ='", in(card, "EMAIL"));
    add("b.Person_url =' ", in(card, "URL"));
    add("b.role = '", in(card, "ROLE"));
    add(" a.BirthDay = '", in(card, "BDAY"));
    add(" a.Title = '", in(card, "TITLE"));
    add(" a.TitleDesc = '", in(card, "TITLEDESC"));
    add("b.gender = '", in(card, "GENDER"));
    add("b.org_unit ='", in(org, "ORGUNIT"));
    add("a.Memo =' ", in(org, "DESC"));
    add("b.p_sign = '", in(org, "PSIGN"));
    add("a.MobileExt =' ", in(card, "MOBILEEXT"));
    add("b.person_street =' ", in(home, "STREET"));
    add("a.Addr =' ", in(home, "EXTADR"));
    add("b.person_localcity = ' ", in(home, "LOCALITY"));
    add("b.person_region =' ", in(home, "REGION"));
    add("b.person_pcode ='", in(home, "PCODE"));
    add("b.person_country =' ", in(home, "COUNTRY"));
    add("b.work_pcode ='", in(work, "PCODE"));
    add("a.Country = '", in(work, "COUNTRY"));
    for (xmlnode tel = xmlnode_get_tag(card, "TEL"); tel; tel = xmlnode_get_nextsibling(tel)) {
        if (xmlnode_get_type(tel) != NTYPE_TAG) continue;
        const char *prefix = tel_assignment(tel);
        if (*prefix) list += prefix + sql_text(text_of(xmlnode_get_tag(tel, "NUMBER"))) + "',";
    }
    const char *ver = xmlnode_get_attrib(card, "ver");
    list += "b.Vcard_version = '" + sql_text(ver ? ver : "0") + "' ";
    return list;
}

// The card's part of a set, on one orb5 connection given back before the
// signature's history is written.  One transaction raises the card's counter,
// looks the user up and stores the card: the counter goes up first (the card
// then writes the version the request names), with the card, so that no
// reader sees a raised version with the old card.  A set counts whether or
// not its user is found: without a user the raise is committed on its own
// and the answer is an error.  A card the server refuses stores nothing.
// A stored card owes the organisations' version a raise: the row that says
// so goes in with the card, and `owed` gets the keys of every raise owed
// then.  The raise itself runs by a statement of its own once the card is
// in, so that a set waiting for its own rows holds no enterprise row, and no
// other enterprise's set waits for it.  `psign` gets the escaped signature
// the card carries ("" for none).
result store_card(xmlnode x, const char *owner, std::string &psign, std::string &owed) {
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);

    std::string owner_text = sql_text(owner);
    CTransaction transaction(conn);
    if (transaction.Failed() || !raise_vcard_version_on(conn, owner)) return r_ERR;
    RecordSet user;
    if (conn->Select("select PID from " + strusertable + " where JID = '" + owner_text + "'", &user) <= 0) {
        transaction.Commit();
        return r_ERR;
    }
    xmlnode card = xmlnode_get_tag(x, "vCard");
    if (card == nullptr) return transaction.Commit() == -1 ? r_ERR : r_DONE;

    std::string sql = "update " + struserinfotable + " a," + strvcardtable + " b," + strusertable + " c" +
                      " set " + assignments(card) + " where b.owner_jid  ='" + owner_text +
                      "' and  a.PID = b.PID and c.PID = b.PID";
    if (conn->UpDate(sql) == -1) return r_ERR;
    std::optional<std::string> keys;
    if (conn->Insert("insert into " + strenterpriseunraisedtable + " () values ()") == -1 ||
        !(keys = owed_organisation_raises_on(conn)))
        return r_ERR;
    if (transaction.Commit() == -1) return r_ERR;
    owed = *keys;
    xmlnode org = xmlnode_get_tag(card, "ORG");
    psign = sql_text(text_of(org ? xmlnode_get_tag(org, "PSIGN") : nullptr));
    // The card is stored: the organisations' version follows it, one try.  A
    // raise that cannot land does not turn the stored card into an error
    // (sent again, it would count twice); it stays owed.
    if (!raise_organisation_on(conn, owed, kRaiseLockWaitSeconds))
        log_warn("ledgra", "set_vcard: the organisation version owed after the card of %s is raised later", owner);
    return r_DONE;
}

}  // namespace

extern "C" result set_vcard(xmlnode x, const char *owner) {
    log_debug(ZONE, "set_vcard: %s", xmlnode2str(x));
    if (no_owner(owner)) return r_ERR;
    std::string psign, owed;
    if (store_card(x, owner, psign, owed) != r_DONE) return r_ERR;
    if (psign.empty()) return r_DONE;
    // The signature's history row goes in once the card is stored, on a
    // quillondb connection taken only now.  A row that cannot be written does
    // not turn the stored card into an error: a client that sent the card
    // again would store it twice and add the row twice.  The history then
    // misses this change.
    CBaseConnect *qconn = quillon_connect();
    if (qconn == nullptr) {
        log_warn("ledgra", "set_vcard: no quillondb connection for the signature history of %s", owner);
        return r_DONE;
    }
    CConnectLock qlock(qconn);
    if (qconn->UpDate(psign_statement(owner, psign)) == -1)
        log_warn("ledgra", "set_vcard: the signature history of %s was not written", owner);
    return r_DONE;
}
