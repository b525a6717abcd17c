// The in-process core with the test module: handler order and results, answers
// routed back, delivered packets, beats, the worker queue, configuration lookup,
// served domains and the clean-up at shut-down.
#include "jabberd.h"
#include "jabberd_test.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

using jabberd::testing::Host;

namespace {

// Loads the test module into an in-process Host and compares what comes out with exact strings or
// fragments of them. As a rule a test builds its own Host from a configuration string, looks at
// ok() first, then passes packets in through send or inject and reads back answers, delivered
// packets or beats. The module keeps state between requests, such as the poke flag and the beat
// counter, so the order of calls inside a test matters. The marker path carries the process id, so
// test processes running side by side do not share the file.
std::string marker_file() { return ::testing::TempDir() + "/testmod-marker-" + std::to_string(getpid()); }

// Every host that ends writes the marker: it goes when the tests have run.
const struct MarkerRemover {
    ~MarkerRemover() { std::remove(marker_file().c_str()); }
} remove_marker_at_exit;

// With beat 0 the element is left out and the module registers no beat; section(7) adds a beat
// element holding 7 after the marker.
std::string section(int beat = 0) {
    std::string s = "<testmod xmlns='test:config'><marker>" + marker_file() + "</marker>";
    if (beat) s += "<beat>" + std::to_string(beat) + "</beat>";
    return s + "</testmod>";
}

// Gives the first line without its line break. A file that is missing gives an empty string, the
// same as an empty one, and the shut-down test relies on that.
std::string read_file(const std::string& f) {
    std::ifstream in(f);
    std::string s;
    std::getline(in, s);
    return s;
}

TEST(InProcessHost, AnswersComeBackThroughTheHandlerChain) {
    Host host(Host::config("testmod", TESTMOD_SO, section()));
    ASSERT_TRUE(host.ok()) << host.error();
    struct Case {
        const char* packet;
        const char* answer;
    } cases[] = {
        {"<xdb type='get' to='zhang@corp.cn/pc' from='sm@corp.cn' ns='test:echo' id='1'/>",
         "<xdb type='result' to='sm@corp.cn' from='zhang@corp.cn/pc' ns='test:echo' id='1' seen='precond'>"
         "<echo owner='zhang@corp.cn' host='corp.cn' instance='xdb'/></xdb>"},
        {"<xdb type='get' to='corp.cn' from='sm' ns='test:echo' id='2'/>",
         "<xdb type='result' to='sm' from='corp.cn' ns='test:echo' id='2' seen='precond'>"
         "<echo owner='corp.cn' host='corp.cn' instance='xdb'/></xdb>"},
        // r_ERR, r_PASS with no one after it, no ns: the same packet as an error
        {"<xdb type='set' to='a@b' from='sm' ns='test:error' id='3'><x>keep</x></xdb>",
         "<xdb type='error' to='a@b' from='sm' ns='test:error' id='3' seen='precond'><x>keep</x></xdb>"},
        {"<xdb type='get' to='a@b' from='sm' ns='test:pass' id='4'/>",
         "<xdb type='error' to='a@b' from='sm' ns='test:pass' id='4' seen='precond'/>"},
        {"<xdb type='get' to='a@b' from='sm' id='5'/>", "<xdb type='error' to='a@b' from='sm' id='5' seen='precond'/>"},
        // no usable addressee: no handler sees it
        {"<xdb type='get' to='@bad' from='sm' ns='test:echo' id='6'/>",
         "<xdb type='error' to='@bad' from='sm' ns='test:echo' id='6'/>"},
    };
    for (const Case& c : cases) EXPECT_EQ(host.send(c.packet), c.answer) << c.packet;
    EXPECT_TRUE(host.take_delivered().empty());  // answers never reach the listeners
}

TEST(InProcessHost, PacketsAModuleSendsOnItsOwnAreDelivered) {
    Host host(Host::config("testmod", TESTMOD_SO, section()));
    ASSERT_TRUE(host.ok()) << host.error();
    std::string a = host.send("<xdb type='set' to='a@b' from='sm' ns='test:announce' text='停机 &amp; restart' id='1'/>");
    EXPECT_NE(a.find("type='result'"), std::string::npos) << a;
    auto d = host.take_delivered();
    // Must stop the test on a mismatch, because d[0] is read next.
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0], "<message to='auth-server/announce/online'>停机 &amp; restart</message>");
    // The first take emptied the list, so a packet is handed out once.
    EXPECT_TRUE(host.take_delivered().empty());
}

TEST(InProcessHost, QueueJobsAnswerLaterAndRunUntilIdle) {
    Host host(Host::config("testmod", TESTMOD_SO, section()));
    ASSERT_TRUE(host.ok()) << host.error();
    int job = host.inject("<xdb type='get' to='a@b' from='sm' ns='test:job' id='j'/>");
    EXPECT_EQ(host.answer(job), "");  // the handler only queued the work
    // The poke has to follow the job request, because accepting a job clears the flag. The other
    // way round, the job would yield for its 5 seconds and answer poked='no'.
    int poke = host.inject("<xdb type='set' to='a@b' from='sm' ns='test:poke' id='p'/>");
    EXPECT_NE(host.answer(poke), "");
    ASSERT_TRUE(host.run_until_idle());
    EXPECT_NE(host.answer(job).find("poked='yes'"), std::string::npos) << host.answer(job);
    EXPECT_EQ(host.inject("not xml"), -1);
}

TEST(InProcessHost, BeatsAreListedAndFiredOnDemand) {
    Host host(Host::config("testmod", TESTMOD_SO, section(7)));
    ASSERT_TRUE(host.ok()) << host.error();
    ASSERT_EQ(host.beat_count(), 1u);
    EXPECT_EQ(host.beat_period(0), 7);
    // Runs the beat at once instead of after 7 seconds. The module zeroes its counter on load, so
    // the two calls deliver n='1' and n='2'.
    EXPECT_EQ(host.fire_beat(0), r_DONE);
    EXPECT_EQ(host.fire_beat(0), r_DONE);
    // Index 1 is past the single registered beat, and nothing is delivered for it.
    EXPECT_EQ(host.fire_beat(1), -1);
    EXPECT_EQ(host.take_delivered(),
              (std::vector<std::string>{"<message to='beat@test' n='1'/>", "<message to='beat@test' n='2'/>"}));
}

TEST(InProcessHost, ConfigurationLookupHandsOutCopies) {
    Host host(Host::config("testmod", TESTMOD_SO, section(3)));
    ASSERT_TRUE(host.ok()) << host.error();
    std::string a = host.send("<xdb type='get' to='a@b' from='sm' ns='test:config' id='c'/>");
    EXPECT_NE(a.find("copies='yes'"), std::string::npos) << a;
    // The module marks its first copy with an attribute and answers with the second, so a leaked
    // mark would also break this opening tag.
    EXPECT_NE(a.find("<testmod xmlns='test:config'><marker>"), std::string::npos) << a;
    EXPECT_NE(a.find("<beat>3</beat>"), std::string::npos) << a;
}

TEST(InProcessHost, CheckhostAddsEachDomainOnce) {
    Host host(Host::config("testmod", TESTMOD_SO, section()));
    ASSERT_TRUE(host.ok()) << host.error();
    // Cuts the value out of the answer: the searched text is 4 characters long, so the value
    // starts at at + 4 and runs to the next quote, as -1 does in r='-1'. A question mark means the
    // attribute is missing.
    auto r = [&](const char* h) {
        std::string a = host.send(std::string("<xdb to='a@b' from='sm' ns='test:host' host='") + h + "'/>");
        auto at = a.find(" r='");
        return at == std::string::npos ? std::string("?") : a.substr(at + 4, a.find('\'', at + 4) - at - 4);
    };
    EXPECT_EQ(r("new.cn"), "1");
    EXPECT_EQ(r("new.cn"), "0");
    EXPECT_EQ(r("other.cn"), "1");
    EXPECT_EQ(r(""), "-1");
    // The repeated and the empty name leave no entry.
    EXPECT_EQ(host.served_hosts(), (std::vector<std::string>{"new.cn", "other.cn"}));
}

TEST(InProcessHost, ShutdownRunsTheModulesCleanup) {
    // Hosts of earlier tests in this process have written the marker when they ended, which would
    // spoil the check for an empty result.
    std::remove(marker_file().c_str());
    {
        // The inner block ends the host, which frees the instance pool and runs the module's
        // cleanup before the file is read again.
        Host host(Host::config("testmod", TESTMOD_SO, section()));
        ASSERT_TRUE(host.ok()) << host.error();
        EXPECT_EQ(read_file(marker_file()), "");
    }
    EXPECT_EQ(read_file(marker_file()), "cleaned");
    std::remove(marker_file().c_str());
}

TEST(InProcessHost, DebugLinesAreCapturedWhileTheFlagIsOn) {
    // The flag must be on before the host is built, since the module logs while it loads. It goes
    // off before the assertion, which may leave the test early.
    set_debug_flag(1);
    Host host(Host::config("testmod", TESTMOD_SO, section()));
    set_debug_flag(0);
    ASSERT_TRUE(host.ok()) << host.error();
    bool seen = false;
    for (const std::string& l : host.take_log()) seen = seen || l.find("testmod.cpp:") != std::string::npos;
    EXPECT_TRUE(seen);
}

// Modules wait through Pth only on the thread that runs the core's threads.
TEST(InProcessHost, OnlyTheThreadOfTheCoreIsTheCoresThread) {
    Host host(Host::config("testmod", TESTMOD_SO, section()));
    ASSERT_TRUE(host.ok()) << host.error();
    EXPECT_EQ(jabberd_core_thread(), 1);
    // Starts at a value that neither expected answer has, so a thread body that never ran cannot
    // pass.
    int elsewhere = -1;
    std::thread([&] { elsewhere = jabberd_core_thread(); }).join();
    EXPECT_EQ(elsewhere, 0);
}

// The wait rule, enforced in every test (JABBERD_WAIT_RULE=abort): a wait of
// the core on a thread that holds what a module's hold probe counts ends the
// process with the wait's name; the same wait holding nothing goes on.
TEST(InProcessHost, AWaitWithAConnectionHeldEndsTheProcess) {
    ASSERT_STREQ(std::getenv("JABBERD_WAIT_RULE"), "abort") << "the tests run the core with the rule enforced";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* wait;
        const char* says;
    } cases[] = {
        {"await", "wait rule broken: deliver_await on a thread that holds 1"},
        {"pause", "wait rule broken: pause on a thread that holds 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wait);
        // The tag is left open so that both variants, held and not held, can be completed from the
        // same text.
        const std::string request = std::string("<xdb type='get' to='a@b' from='sm' ns='test:wait' id='w' wait='") +
                                    c.wait + "'";
        // The host is built inside the statement, so it exists only in the child process that is
        // expected to die.
        EXPECT_DEATH(
            {
                Host host(Host::config("testmod", TESTMOD_SO, section()));
                host.send(request + " held='yes'/>");
            },
            c.says);
        Host host(Host::config("testmod", TESTMOD_SO, section()));
        ASSERT_TRUE(host.ok()) << host.error();
        EXPECT_NE(host.send(request + " held='no'/>").find("type='result'"), std::string::npos);
    }
}

TEST(InProcessHost, BadConfigurationsAreReported) {
    struct Case {
        // Owns its text, because Host::config returns temporaries that a plain pointer would
        // outlive.
        std::string config;
        const char* says;
    } cases[] = {
        {Host::config("testmod", "/nonexistent/libnothing.so"), "cannot load module testmod from /nonexistent/libnothing.so"},
        {Host::config("nosuchentry", TESTMOD_SO), "nosuchentry"},
        {"<server/>", "root element is server"},
        {"<jabber><xdb>", "not well-formed"},
    };
    for (const Case& c : cases) {
        Host host(c.config);
        EXPECT_FALSE(host.ok());
        EXPECT_NE(host.error().find(c.says), std::string::npos) << host.error();
    }
    Host after(Host::config("testmod", TESTMOD_SO, section()));  // a failed start leaves nothing behind
    EXPECT_TRUE(after.ok()) << after.error();
}

}  // namespace
