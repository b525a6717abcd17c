// Writes message-archive files as the IM server does, for tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::gen {

struct Message {
    std::string from;          // full JID, possibly with "/resource"
    std::string to;
    std::string body;          // XML-escaped when written
    std::string type;          // "" for none
    std::string name;          // "" for none
    bool has_body = true;
    int32_t time = 0;
};

// The message element of one record.
std::string stanza(const Message& m);

// Appends one record (length, stanza, time) to `out`.
void append_record(std::string& out, std::string_view stanza, int32_t time);
void append_record(std::string& out, const Message& m);

// The archive bytes of a list of messages.
std::string archive(const std::vector<Message>& msgs);

// `count` ordinary chat messages between users u0..u(users-1)@<domain>,
// numbered in their bodies ("message <i>") and times (base + i).
std::vector<Message> numbered(int count, int users = 10, const std::string& domain = "example.com",
                              int32_t base_time = 1600000000);

// Writes bytes to a file (replacing it); false on failure.
bool write_file(const std::string& path, std::string_view bytes);

// Writes a 4-byte position file.
bool write_position(const std::string& path, int32_t offset);

}  // namespace tarnwick::gen
