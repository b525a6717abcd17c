#include "module_host.h"

#include "testdb.h"

namespace module_host {
namespace qt = quillon::testing;

std::unique_ptr<jabberd::testing::Host> load(const profile_test::ProfileServer &server, int connections) {
    // didazura listens before it loads the module: once it answers, the
    // module there has made its tables and cannot race the load below.
    server.request("get", "acme.test", "jabber:iq:getsysinfo", "<type>serverversion</type>");
    const qt::TestDb &db = qt::testdb();
    auto block = [&](const char *name, const std::string &database) {
        return std::string("<") + name + "><ip>" + db.host + "</ip><port>" + std::to_string(db.port) +
               "</port><user>" + profile_test::xml_escape(db.user) + "</user><pass>" +
               profile_test::xml_escape(db.password) + "</pass><database>" + database + "</database><connnect>" +
               std::to_string(connections) + "</connnect></" + name + ">";
    };
    return std::make_unique<jabberd::testing::Host>(jabberd::testing::Host::config(
        "ledgra", LEDGRA_SO,
        "<ledgra xmlns='jabber:config:ledgra'>" + block("orbdb", server.orb5()) +
            block("quillondb", server.quillondb()) + "</ledgra>"));
}

profile_test::Node node(const std::string &xml) {
    return profile_test::Node(xmlnode_str(xml.c_str(), static_cast<int>(xml.size())));
}

}  // namespace module_host
