// Delivery of the messages that outside programs leave for IM users in
// orb5.t_other_msg.  A signal (ThirdPartMsg) queues a CMsgWorker on the core's
// worker queue; the worker takes the waiting rows of its priority one at a
// time (the mark and the delivery of a row in one transaction), builds one
// message per row and delivers it to every user, every online user, the users
// or the online users of one enterprise, or one user.  Fan-outs to many users
// go to a further queue job (msg_process) that yields before every copy.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ledgra.h"

class CBaseConnect;
class CDBConnectPool;
class RecordSet;

class CMsgWorker {
public:
    CMsgWorker();
    virtual ~CMsgWorker();

    void AttachConnectPool(CDBConnectPool *pool);
    void SetMsgPriortiy(int priority);
    // Takes the waiting rows of the worker's priority and delivers them, one
    // row at a time.
    void Process();

    // Each returns 0 when it delivered or queued the message (which then no
    // longer belongs to the caller) and -1 when it did not.
    int SendToAllUser(xmlnode msg, CBaseConnect *conn);
    int SendToAllOnlineUser(xmlnode msg);
    int SendToAllDesDomainUser(xmlnode msg, CBaseConnect *conn, const char *key);
    int SendToAllDesDomainOnlineUser(xmlnode msg, CBaseConnect *conn, const char *key);
    int SendToDesUser(xmlnode msg, CBaseConnect *conn, const char *key);

    CDBConnectPool *m_pConnectPool;
    int32_t m_nMsgPriority;

private:
    // Takes row `row` of the waiting rows and delivers it, in one transaction
    // on `conn` that has ended when it returns.
    void TakeAndDeliver(CBaseConnect *conn, const RecordSet &rs, int row);
};

// One fan-out job: the message (owned) and its addressees in order.
struct msg_data {
    xmlnode message = nullptr;
    std::vector<std::string> m_arrTo;
};

// Queue function of a fan-out job: one copy per addressee, a yield before
// each; frees the job.
void msg_process(void *arg);

// Queue function of a worker: runs it, then destroys it.
void ThirdMsg_process(void *arg);

extern "C" {

// Signal handler form: queues a worker for the rows whose priority is
// info->si_code, and returns at once.  `info` must not be null.
LEDGRA_API void ThirdPartMsg(int signo, siginfo_t *info, void *context);

}  // extern "C"
