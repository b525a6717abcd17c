/*
 * Host side of the server core: what didazura and the in-process test API use
 * to run modules.  Exported from libjabberd.so next to the module interface of
 * jabberd.h; modules never need it.
 *
 * One core per process.  Everything here runs on GNU Pth threads of that
 * process (start() initialises Pth).
 */
#ifndef QUILLON_JABBERD_HOST_H
#define QUILLON_JABBERD_HOST_H

#include "jabberd.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace jabberd::host {

/* Where the answer to one request goes.  answer() receives the packet the
 * module delivered back (or the error bounce) as one line of XML without the
 * line break.  finished() is called once the request is over: answered, or its
 * packet freed without an answer. */
class ReplyTo {
public:
    virtual ~ReplyTo() = default;
    virtual void answer(const std::string& line) = 0;
    virtual void finished() {}
};

struct Options {
    /* Beats run only through fire_beat() (tests); otherwise each beat has a
     * thread that calls it every period. */
    bool manual_beats = false;
};

/* Builds the instances of every `xdb` section of the configuration (root
 * `jabber`), loads the modules named in each section's `load` element and calls
 * their entries.  Takes ownership of config.  Relative module paths are taken
 * from base_dir.  On failure: false and one line of text in *error. */
JAPI bool start(xmlnode config, const std::string& base_dir, const Options& options, std::string* error);

/* Hands a request packet (its pool is the request's) to the handlers of the
 * instances in configuration order.  The answer goes to reply: what a module
 * delivers in the request's pool, or the packet with type="error" when a
 * handler answers r_ERR or none takes it. */
JAPI void dispatch(xmlnode packet, std::shared_ptr<ReplyTo> reply);

/* Receives every delivered packet that answers no request, as one line. */
using LineSink = std::function<void(const std::string& line)>;
JAPI void set_unsolicited_sink(LineSink sink);

/* The listeners of a host: what the module interface's listeners_attached()
 * and deliver_await() ask.  Without one, the unsolicited sink counts as one
 * listener that takes every line at once. */
class Outlet {
public:
    virtual ~Outlet() = default;
    virtual int attached() = 0;
    /* The highest n (first - 1 when none) such that the unsolicited lines
     * first..last up to n have left the process; *settled: true when no
     * listener that had them may still write more of them. */
    virtual unsigned long long left_through(unsigned long long first, unsigned long long last, bool* settled) = 0;
};
JAPI void set_outlet(std::shared_ptr<Outlet> outlet);
/* The host tells the core: a listener wrote lines or went (deliver_await's
 * waits look again), or a listener attached (the modules' listen hooks run). */
JAPI void outlet_changed();
JAPI void listener_attached();
/* The number of the last unsolicited line handed to the sink. */
JAPI unsigned long long unsolicited_count();

/* Receives log lines (without line break) instead of standard error; an empty
 * sink restores standard error. */
using LogSink = std::function<void(const std::string& line)>;
JAPI void set_log_sink(LogSink sink);

/* Frees delivered packets; the host calls it after each piece of core work. */
JAPI void reap();
/* True when no queue job is waiting or running. */
JAPI bool queue_idle();

JAPI size_t beat_count();
JAPI int beat_period(size_t index);   /* seconds; 0 for a bad index */
JAPI int fire_beat(size_t index);     /* the beat's result; -1 for a bad index */

/* Domains added with checkhost(), in the order they came. */
JAPI std::vector<std::string> served_hosts();

/* Stops beats and queue threads and frees every instance pool (running their
 * clean-ups, newest instance first), then the configuration. */
JAPI void shutdown();
JAPI bool running();
/* The host begins its stop (jabberd_stopping() answers 1 from now on); it
 * then writes out or cuts off what its listeners hold, and calls shutdown(). */
JAPI void begin_stop();

/* Starts a GNU Pth thread of the core's stack size (joinable when asked). */
JAPI void* spawn(const char* name, void* (*fn)(void*), void* arg, bool joinable = false);

/* The node as one line of XML (line breaks inside texts as character references). */
JAPI std::string one_line(xmlnode node);
/* A whole document; NULL with a reason in *error. */
JAPI xmlnode parse_text(const std::string& text, std::string* error);
JAPI xmlnode parse_file(const std::string& file, std::string* error);

/* Splits a byte stream into XML documents (each may start with its own XML
 * declaration; white space between them is skipped). */
class JAPI DocumentReader {
public:
    explicit DocumentReader(size_t max_bytes = 16u << 20);
    ~DocumentReader();
    DocumentReader(const DocumentReader&) = delete;
    DocumentReader& operator=(const DocumentReader&) = delete;
    /* Appends each completed document's root to out (the caller owns them).
     * false on malformed input or a document above max_bytes; the reader
     * then takes nothing more. */
    bool feed(const char* data, size_t len, std::vector<xmlnode>& out, std::string* error);
    /* End of input: false when it ended inside a document. */
    bool finish(std::string* error);

private:
    struct Impl;
    Impl* impl_;
    size_t max_bytes_;
};

}  // namespace jabberd::host

#endif
