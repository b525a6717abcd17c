// The photo store ("vcard-temp:photo"): the media type of every photo hash
// ever set, and the hash of each user's current photo.  The picture itself is
// never stored.
#include "xdb_user.h"

#include "DBConnectPool.h"
#include "DataRecordSet.h"

#include <string>

using namespace xdb_user;

extern "C" result photo_opreation(xmlnode x, const char *owner) {
    if (j_strcmp(xmlnode_get_attrib(x, "type"), "set") == 0) return set_photo(x, owner);
    return get_photo(x, owner);
}

extern "C" result get_photo(xmlnode x, const char *owner) {
    log_debug(ZONE, "get_photo: %s", xmlnode2str(x));
    if (no_owner(owner)) return r_ERR;
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    RecordSet rs;
    std::string sql = "select phototype,photohash from " + strphototable + " a," + strvcardtable +
                      " b  where a.photohash = b.vcard_photo_id and b.owner_jid ='" + sql_text(owner) + "'";
    // A failed read is no "no photo".
    const int n = conn->Select(sql, &rs);
    if (n < 0) return r_ERR;
    xmlnode card = xmlnode_insert_tag(x, "vCard");
    if (n > 0) {
        xmlnode photo = xmlnode_insert_tag(card, "PHOTO");
        append_text(photo, "type", cell(rs, 0, "phototype"));
        append_text(photo, "PHOTOHASH", cell(rs, 0, "photohash"));
    }
    return r_DONE;
}

extern "C" result set_photo(xmlnode x, const char *owner) {
    log_debug(ZONE, "set_photo: %s", xmlnode2str(x));
    xmlnode hash_node = xmlnode_get_tag(x, "vCard/PHOTOHASH");
    xmlnode photo = xmlnode_get_tag(x, "vCard/PHOTO");
    if (photo == nullptr || no_owner(owner)) return r_ERR;
    const char *hash_text = hash_node ? xmlnode_get_data(hash_node) : nullptr;
    if (hash_text == nullptr || *hash_text == '\0') return r_ERR;
    xmlnode type_node = xmlnode_get_tag(photo, "TYPE");
    const char *type_text = type_node ? xmlnode_get_data(type_node) : nullptr;
    if (type_text == nullptr || *type_text == '\0') return r_ERR;
    std::string type = sql_text(type_text);
    std::string hash = sql_text(hash_text);
    std::string owner_text = sql_text(owner);

    // Without a connection the photo is not recorded: no success.  The card's
    // version goes up in the photo's own transaction, so that no reader sees
    // the new version with the old photo; a raise that is refused stores
    // nothing.
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    CTransaction transaction(conn);
    if (transaction.Failed() || !raise_vcard_version_on(conn, owner)) return r_ERR;
    if (conn->UpDate("update " + strvcardtable + " set vcard_photo_id = '" + hash +
                     "' where owner_jid ='" + owner_text + "'") == -1)
        return r_ERR;
    RecordSet rs;
    int n = conn->Select("select photoindex from " + strphototable + " where photohash ='" + hash + "'", &rs);
    // Unknown whether the hash has its row: keep nothing half done.
    if (n == -1) return r_ERR;
    if (n == 0 && conn->Insert("insert into " + strphototable + " (photohash,phototype) values ('" + hash + "','" +
                     type + "')") == -1)
        return r_ERR;
    return transaction.Commit() == -1 ? r_ERR : r_DONE;
}
