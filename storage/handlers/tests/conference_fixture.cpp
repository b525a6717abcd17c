/*
 * Keeps one server per conference suite in a static pointer, empties the conference tables before
 * each test, and wraps the requests and queries tests make against that server. start() has to run
 * before the first test and stop() after the last, and SetUp() ends a test early when the pointer
 * is null or the server reports an error. configure(), change() and get() go through the server's
 * request(), while rows(), scalar() and exec() query its quillondb directly, so a test can compare
 * the answer with what was stored.
 */
#include "conference_fixture.h"

#include "testdb.h"

namespace conference_test {
namespace qt = quillon::testing;
using profile_test::xml_escape;

profile_test::ProfileServer *ConferenceSuite::server_ = nullptr;

void ConferenceSuite::start(const std::string &suffix) {
    server_ = new profile_test::ProfileServer(suffix);
    // The first answer comes once the module has loaded and made its tables.
    if (server_->ok()) get("conference", "jabber:iq:conference:info");
}

void ConferenceSuite::stop() {
    delete server_;
    server_ = nullptr;
}

void ConferenceSuite::SetUp() {
    ASSERT_NE(server_, nullptr);
    ASSERT_TRUE(server_->ok()) << server_->error();
    for (const char *table : {"t_conference_info", "t_conference_roles", "t_conference_rooms", "t_syn_conference",
                              "t_lb_history_msg"})
        exec(std::string("truncate table ") + table);  // rows come back in insertion order
}

Answer ConferenceSuite::configure(const std::string &roomid, const std::string &children) {
    return server_->request("set", roomid.c_str(), "jabber:iq:conference:config",
                            "<room xdbns='muc:list:config'>" + children + "</room>");
}

// Only xdbns is escaped; attributes and children are spliced in as XML, so callers must pass them
// well formed.
Answer ConferenceSuite::change(const char *ns, const std::string &roomid, const std::string &xdbns,
                               const std::string &attributes, const std::string &children) {
    return server_->request("set", roomid.c_str(), ns,
                            "<room xdbns='" + xml_escape(xdbns) + "' " + attributes + ">" + children + "</room>");
}

Answer ConferenceSuite::get(const std::string &to, const char *ns, const std::string &body) {
    return server_->request("get", to.c_str(), ns, body);
}

Rows ConferenceSuite::rows(const std::string &sql) { return qt::query(server_->quillondb(), sql); }

std::string ConferenceSuite::scalar(const std::string &sql) { return qt::scalar(server_->quillondb(), sql); }

// ASSERT_EQ returns from this function only: the calling test is marked failed but runs on.
void ConferenceSuite::exec(const std::string &sql) { ASSERT_EQ(qt::exec(server_->quillondb(), sql), "") << sql; }

std::string basic_config(const std::string &name, const std::string &creator) {
    return "<name>" + xml_escape(name) + "</name><creator>" + xml_escape(creator) + "</creator>";
}

std::vector<std::string> attributes(xmlnode parent, const char *child, const char *name) {
    std::vector<std::string> out;
    for (xmlnode c = xmlnode_get_firstchild(parent); c; c = xmlnode_get_nextsibling(c))
        if (xmlnode_get_type(c) == NTYPE_TAG && j_strcmp(xmlnode_get_name(c), child) == 0) {
            // A child without the attribute still adds an empty string, so positions match the
            // children's order.
            const char *v = xmlnode_get_attrib(c, name);
            out.push_back(v ? v : "");
        }
    return out;
}

}  // namespace conference_test
