// In-process server core for GoogleTest cases: loads modules from a
// configuration, injects packets, fires beats, runs the worker queue and shows
// what was delivered.  Link the CMake target `jabberd_testing`.
//
//   jabberd::testing::Host host(jabberd::testing::Host::config(
//       "ledgra", LEDGRA_SO, "<ledgra xmlns='jabber:config:ledgra'>...</ledgra>"));
//   ASSERT_TRUE(host.ok()) << host.error();
//   std::string answer = host.send("<xdb type='get' to='a@b' from='sm' ns='vcard-temp' id='1'/>");
//   host.fire_beat(4);            // the fifth beat the modules registered
//   host.run_until_idle();        // queue jobs run until none is left
//   auto msgs = host.take_delivered();
//
// Rules: one Host at a time in a process; everything runs on the calling
// thread (GNU Pth threads of this process run only inside send(),
// run_until_idle() and fire_beat()).  Beats never fire by themselves: call
// fire_beat().  A module stays loaded for the process's life; its entry is
// called again by every Host that names it.  Answers and delivered packets are
// the lines didazura would write: one line of XML each, attributes in single
// quotes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace jabberd::testing {

class Host {
public:
    // A configuration text with one xdb section (id "xdb") that loads `library`
    // with the entry `module` and holds `section_xml` (the module's
    // configuration elements) beside the load element.
    static std::string config(const std::string& module, const std::string& library,
                              const std::string& section_xml = "");

    // Loads the modules of a configuration text (the same XML didazura reads);
    // relative library paths are taken from base_dir.  Check ok().
    explicit Host(const std::string& config_xml, const std::string& base_dir = ".");
    ~Host();  // shutdown()
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    // Injects a packet, runs the queue until idle and returns the answer line;
    // "" when nothing answered it (or the text was no XML).
    std::string send(const std::string& packet_xml);

    // The same in steps: inject() returns a ticket (-1 for text that is no XML);
    // answer() is "" while the request has no answer.
    int inject(const std::string& packet_xml);
    std::string answer(int ticket) const;

    // Runs queue jobs until none waits or runs; false when that took longer
    // than timeout_ms.
    bool run_until_idle(int timeout_ms = 10000);

    // Beats in registration order.
    size_t beat_count() const;
    int beat_period(size_t index) const;
    int fire_beat(size_t index);  // the beat's result, -1 for a bad index

    // Delivered packets that answered no request, oldest first; taking them
    // forgets them.
    std::vector<std::string> take_delivered();
    // Log lines of the core and the modules since the last call (debug lines
    // only while get_debug_flag() is on).
    std::vector<std::string> take_log();
    // Domains the modules added with checkhost().
    std::vector<std::string> served_hosts() const;

    // Frees every instance pool, running the modules' clean-ups.  Once only.
    void shutdown();

private:
    struct Recorder;
    bool ok_ = false;
    bool down_ = false;
    std::string error_;
    int next_ticket_ = 0;
    std::map<int, std::shared_ptr<Recorder>> tickets_;
    std::shared_ptr<std::vector<std::string>> delivered_;
    std::shared_ptr<std::vector<std::string>> log_;
};

}  // namespace jabberd::testing
