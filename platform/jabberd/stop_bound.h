/*
 * How long the IM server's stop may take.  On SIGTERM didazura writes out
 * what its listeners hold, lets its database work finish and commit its
 * progress, and ends within this many seconds.  The service host that keeps
 * it running waits this long, and a margin, before it kills it.
 */
#ifndef QUILLON_JABBERD_STOP_BOUND_H
#define QUILLON_JABBERD_STOP_BOUND_H

constexpr int kImServerStopSeconds = 20;

#endif
