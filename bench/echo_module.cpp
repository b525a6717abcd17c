// A module that answers every xdb packet at once, for the round-trip benchmark.
#include "jabberd.h"

namespace {

result answer(instance i, dpacket dp, void*) {
    const char* from = xmlnode_get_attrib(dp->x, "from");
    xmlnode_put_attrib(dp->x, "type", "result");
    xmlnode_put_attrib(dp->x, "to", from ? from : "");
    xmlnode_put_attrib(dp->x, "from", jid_full(dp->id));
    deliver(dpacket_new(dp->x, nullptr), i);
    return r_DONE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void benchecho(instance i, xmlnode) {
    register_phandler(i, o_DELIVER, answer, nullptr);
}
