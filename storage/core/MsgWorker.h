// Delivery of the messages that outside programs leave for IM users in
// orb5.t_other_msg.  A signal (ThirdPartMsg) queues a CMsgWorker on the core's
// worker queue; the module's load (when a listener is attached already) and
// every listener that attaches queue one more job (TakeUpWaitingMsgs) for
// every priority that has rows waiting.  While no listener is attached, rows
// are not taken: they wait for one.  The worker takes the waiting rows of its
// priority one at a time, builds one message per row and delivers it
// to every online user, the online users of one enterprise, or one user,
// under the row's mark and a claim of the row that every host on the
// database sees (a MariaDB user lock, which ends with its host); a message
// whose listener lags has its mark rolled back and keeps the claim until the
// row is settled, so that no host hands it out again meanwhile; a message counts as
// delivered once it has left the process (every listener it was handed to
// wrote it), waited for by its own number holding no connection, row or
// transaction, and the mark is committed only then.  A message to every user
// or to the users of one enterprise goes to a further queue job (msg_process)
// that hands out its copies in steps under the row's lock, letting go of the
// lock, the transaction and the connection at once; it waits for its own
// copies holding nothing, then commits the last addressee whose copy left to
// the row (msg_last_to) where the row still names what it named at the step,
// and the step with the last copy sets the row delivered.
// A step that fails before its copies left goes again after a pause; one
// whose progress was not committed after they left learns from the row
// whether it landed and writes it again if not, without sending the copies
// again.  The row stays waiting until then, so a fan-out cut short by a stop
// or a kill goes on after the last committed addressee with the next
// listener or signal.  A row whose fan-out job is live in this process gets
// no second one from a signal; a job claims its row for its whole run, and
// one that finds the row claimed by another host's job leaves it to that job.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ledgra.h"

class CBaseConnect;
class RecordSet;

// Copies a fan-out hands to the core in one step, before it commits its
// progress: a host killed in the middle of a step (or one whose stop could
// not commit it in time) sends at most these again.
constexpr int kCopiesPerStep = 20;

class CMsgWorker {
public:
    CMsgWorker();
    virtual ~CMsgWorker();

    void SetMsgPriortiy(int priority);
    // Takes the waiting rows of the worker's priority and delivers them, one
    // row at a time, each with a connection of the module's orb5 pool as it
    // stands then (a replaced pool's successor serves the rest).
    void Process();

    // Each returns 0 when it delivered or queued the message (which then no
    // longer belongs to the caller) and -1 when it did not.  `row` is the ID
    // of the row whose message it is: a fan-out keeps its progress there.
    int SendToAllUser(xmlnode msg, CBaseConnect *conn, const std::string &row);
    int SendToAllOnlineUser(xmlnode msg);
    int SendToAllDesDomainUser(xmlnode msg, CBaseConnect *conn, const char *key, const std::string &row);
    int SendToAllDesDomainOnlineUser(xmlnode msg, CBaseConnect *conn, const char *key);
    int SendToDesUser(xmlnode msg, CBaseConnect *conn, const char *key);

    int32_t m_nMsgPriority;

private:
    // Takes row `row` of the waiting rows and delivers it, in one transaction on `conn` that has ended when it
    // returns.  A fan-out's row is only read here: its job marks it.
    // What became of a row: 0 taken (or not this worker's), 1 taken but its
    // mark not committed (the row still claimed), 2 its message handed out
    // as packet `*number`, the row claimed and the mark rolled back: the
    // caller waits for the message, then marks the row; after 1 or 2 it ends
    // the claim.
    int TakeAndDeliver(CBaseConnect *conn, const RecordSet &rs, int row, unsigned long long *number);
};

// One fan-out job: the row it belongs to, the message (owned) and its
// addressees in byte order, each once; and what its last step sent: the last
// addressee whose copy left the process (`sent`, the last of all:
// `sent_done`), what the row named before (`before`), and whether the write
// of that progress is of unknown fate (`unsure`).
struct msg_data {
    std::string row;
    xmlnode message = nullptr;
    std::vector<std::string> m_arrTo;
    std::string before, sent;
    bool sent_done = false;
    bool unsure = false;
    // A step whose copies were handed out: the index of its first addressee
    // and the number of each copy (0: it reaches nobody); waited for without
    // a connection, then settled.
    bool pending = false;
    size_t pending_first = 0;
    std::vector<unsigned long long> pending_numbers;
};

// Queue function of a fan-out job: under its claim of the row (none: the
// job ends at once), in steps of kCopiesPerStep copies, each
// handed out under the row's lock and waited for without it, after the
// addressee the row names as reached, with a
// yield between steps; a step that failed goes again after a growing pause
// (up to a few seconds); stops when the module is gone, the last copy is
// committed, another job moved the row on or no listener is attached (the
// row then waits for one); frees the job.
void msg_process(void *arg);

// Queue function of a worker: runs it, then destroys it.
void ThirdMsg_process(void *arg);

// Queues the delivery of every row left waiting (and of every fan-out not
// finished), of whatever priority, when a listener is attached to take the
// copies; otherwise the rows wait.  Called at the module's load and, as a
// listen hook (TakeUpOnListener), each time a listener attaches.
void TakeUpWaitingMsgs();
void TakeUpOnListener(void *);

// Waits, on a core thread, up to `limit_ms` until no outside-message job runs
// (a job whose copies left settles its progress first); the module's clean-up
// calls it before it closes the pools.
void AwaitOutsideMessageJobs(int limit_ms);

extern "C" {

// Signal handler form: queues a worker for the rows whose priority is
// info->si_code, and returns at once.  `info` must not be null.
LEDGRA_API void ThirdPartMsg(int signo, siginfo_t *info, void *context);

}  // extern "C"
