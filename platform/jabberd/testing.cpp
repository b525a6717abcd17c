#include "jabberd_test.h"

#include "host.h"

#include <pth.h>

#include <chrono>

namespace jabberd::testing {

struct Host::Recorder : host::ReplyTo {
    std::string line;
    bool has = false;
    void answer(const std::string& l) override {
        if (!has) line = l;
        has = true;
    }
};

std::string Host::config(const std::string& module, const std::string& library, const std::string& section_xml) {
    xmlnode root = xmlnode_new_tag("jabber");
    xmlnode xdb = xmlnode_insert_tag(root, "xdb");
    xmlnode_put_attrib(xdb, "id", "xdb");
    xmlnode entry = xmlnode_insert_tag(xmlnode_insert_tag(xdb, "load"), module.c_str());
    xmlnode_insert_cdata(entry, library.c_str(), static_cast<int>(library.size()));
    std::string text = host::one_line(root);
    xmlnode_free(root);
    return text.substr(0, text.size() - std::string("</xdb></jabber>").size()) + section_xml + "</xdb></jabber>";
}

Host::Host(const std::string& config_xml, const std::string& base_dir)
    : delivered_(std::make_shared<std::vector<std::string>>()),
      log_(std::make_shared<std::vector<std::string>>()) {
    auto log = log_;
    host::set_log_sink([log](const std::string& line) { log->push_back(line); });
    auto delivered = delivered_;
    host::set_unsolicited_sink([delivered](const std::string& line) { delivered->push_back(line); });
    xmlnode cfg = host::parse_text(config_xml, &error_);
    if (!cfg) {
        error_ = "configuration is not well-formed: " + error_;
        return;
    }
    host::Options options;
    options.manual_beats = true;
    ok_ = host::start(cfg, base_dir, options, &error_);
    if (!ok_) down_ = true;
}

Host::~Host() {
    shutdown();
    host::set_unsolicited_sink(nullptr);
    host::set_log_sink(nullptr);
}

void Host::shutdown() {
    if (down_) return;
    down_ = true;
    run_until_idle(2000);
    host::shutdown();
}

int Host::inject(const std::string& packet_xml) {
    xmlnode x = host::parse_text(packet_xml, nullptr);
    if (!x) return -1;
    auto r = std::make_shared<Recorder>();
    int ticket = next_ticket_++;
    tickets_[ticket] = r;
    host::dispatch(x, r);
    return ticket;
}

std::string Host::answer(int ticket) const {
    auto it = tickets_.find(ticket);
    return it == tickets_.end() ? std::string() : it->second->line;
}

std::string Host::send(const std::string& packet_xml) {
    int t = inject(packet_xml);
    run_until_idle();
    return answer(t);
}

bool Host::run_until_idle(int timeout_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pth_yield(nullptr);
        host::reap();
        if (host::queue_idle()) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        pth_nap(pth_time(0, 1000));
    }
}

size_t Host::beat_count() const { return host::beat_count(); }
int Host::beat_period(size_t index) const { return host::beat_period(index); }
int Host::fire_beat(size_t index) { return host::fire_beat(index); }

std::vector<std::string> Host::take_delivered() {
    std::vector<std::string> out;
    out.swap(*delivered_);
    return out;
}

std::vector<std::string> Host::take_log() {
    std::vector<std::string> out;
    out.swap(*log_);
    return out;
}

std::vector<std::string> Host::served_hosts() const { return host::served_hosts(); }

}  // namespace jabberd::testing
