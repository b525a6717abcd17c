// Reading the IM server's and the importer's XML settings in tests: as the IM
// server reads them, and whether a file was written again.
#ifndef QUILLON_SUITE_TESTS_XML_SETTINGS_H
#define QUILLON_SUITE_TESTS_XML_SETTINGS_H

#include <jabberd.h>

#include <sys/stat.h>

#include <string>

namespace suite_test {

// `text` with the first `from` replaced by `to`.
inline std::string replaced(std::string text, const std::string &from, const std::string &to) {
    const std::size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The file's inode: a file replaced through another name gets a new one.
inline ino_t inode(const std::string &file) {
    struct stat st {};
    stat(file.c_str(), &st);
    return st.st_ino;
}

// The text of the element at `path` below the root, as the IM server reads it;
// "(none)" when it has none.
inline std::string server_reads(const std::string &file, const std::string &path) {
    xmlnode root = xmlnode_file(file.c_str());
    const char *text = xmlnode_get_tag_data(root, path.c_str());
    const std::string value = text ? text : "(none)";
    xmlnode_free(root);
    return value;
}

} // namespace suite_test

#endif
