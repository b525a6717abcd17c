#include "archive_gen.h"

#include <cstdio>

namespace tarnwick::gen {
namespace {

std::string xml_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

void le32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

std::string stanza(const Message& m) {
    std::string s = "<message from=\"" + xml_escape(m.from) + "\" to=\"" + xml_escape(m.to) + "\"";
    if (!m.type.empty()) s += " type=\"" + xml_escape(m.type) + "\"";
    if (!m.name.empty()) s += " name=\"" + xml_escape(m.name) + "\"";
    s += ">";
    if (m.has_body) s += "<body>" + xml_escape(m.body) + "</body>";
    s += "</message>";
    return s;
}

void append_record(std::string& out, std::string_view st, int32_t time) {
    le32(out, static_cast<uint32_t>(st.size()));
    out.append(st);
    le32(out, static_cast<uint32_t>(time));
}

void append_record(std::string& out, const Message& m) { append_record(out, stanza(m), m.time); }

std::string archive(const std::vector<Message>& msgs) {
    std::string out;
    for (const Message& m : msgs) append_record(out, m);
    return out;
}

std::vector<Message> numbered(int count, int users, const std::string& domain, int32_t base_time) {
    std::vector<Message> v;
    v.reserve(count);
    for (int i = 0; i < count; ++i) {
        Message m;
        m.from = "u" + std::to_string(i % users) + "@" + domain + "/pc";
        m.to = "u" + std::to_string((i + 1) % users) + "@" + domain;
        m.body = "message " + std::to_string(i);
        m.time = base_time + i;
        v.push_back(std::move(m));
    }
    return v;
}

bool write_file(const std::string& path, std::string_view bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool write_position(const std::string& path, int32_t offset) {
    std::string b;
    le32(b, static_cast<uint32_t>(offset));
    return write_file(path, b);
}

}  // namespace tarnwick::gen
