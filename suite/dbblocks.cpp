// quillon-dbblocks: the database blocks of the IM server's config.xml and of
// the importer's tarnwick.xml, read and written with an XML parser.
//   quillon-dbblocks show im|importer FILE [im|importer FILE]...
//       one line per block the program uses: name, ip, port, user, pass,
//       database, tab-separated (tab, newline and backslash as \t, \n, \\);
//       each FILE in turn, the first that cannot be read ending it
//   quillon-dbblocks follow im|importer FILE PORT [ACCOUNT...]
//       each block that names this machine takes PORT, and the password of
//       its account where that account is one of ACCOUNT (set anew), or is
//       quillon with no password or the fixed one of the older layout; the
//       passwords come on standard input, one "ACCOUNT PASSWORD" a line.
//       A block takes them only once a connection through them reaches this
//       machine's server on PORT as the program makes it (the block's
//       address and account, over TCP, by the storage module's own access
//       layer); a block that does not is left as it was and named in one
//       line on standard error.  That layer reads the client's option files
//       of this process's account and environment (the IM server's service
//       may run with others), but none of them changes where it connects:
//       the address ("localhost" and none as 127.0.0.1), the port and TCP
//       are given, as the block's account and password are.
//       Exit code 0: written, 3: nothing written (the file is not touched),
//       4: no server answers on PORT of 127.0.0.1 nor of an interface's
//       address, so nothing could be tried (nothing written), 5: a block of
//       this machine was left as it was (the others written, if any).  A FILE.new
//       in the way (of the final target, where FILE is a link) that is no
//       plain file is refused before anything is tried; one beside a link's
//       target (perhaps an administrator's draft) is refused, and kept, where
//       the file would be written.  Where FILE is a symbolic link, a block
//       that would take a new password is left as it was (exit code 5, one
//       line) when an account could take it there that does not already
//       choose the file (root, this account, the account sudo names, the
//       owners of FILE's folder and the folders above it): one that owns, or
//       may write, a folder or a link on the way to the target.
//   quillon-dbblocks local ADDRESS
//       exit code 0 when ADDRESS names this machine, 1 when not
//   quillon-dbblocks listeners FILE TEMPLATE
//       where the IM server's FILE has no client connector (a child
//       <service id="c2s"> of its root with a <pthcsock>, as the server
//       finds it), the
//       template's is added before FILE's first <xdb>: that element, the
//       comment before it and the <io> after it.  Exit code 0: added, 3:
//       FILE has a connector already (it is not touched).
// The blocks are those the programs read: the IM server, in each <xdb>
// section of its root that loads the module ledgra, the first child of that
// section that declares xmlns="jabber:config:ledgra", and there the first
// <orbdb> and the first <quillondb>; the importer the first <msg_db> and the
// first <user_db> below its root.  A value is an element's first stretch of
// text between child elements (text and CDATA joined, comments skipped), as
// their parser hands it over.  A written value replaces that stretch alone;
// everything else of the file stays as it was (libxml2 writes attributes with
// double quotes and blanks inside tags away), an element written <a></a>
// included.  The file is replaced through FILE.new, of its mode, owner and
// access-control list; where FILE is a symbolic link, its final target is
// replaced and the link stays.  A file with a document type declaration is
// refused: its entities would be read otherwise by the IM server's reader.
// A failure is one line on standard error and exit code 1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "ldsql_mysql.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char* kLedgraNamespace = "jabber:config:ledgra";
constexpr const char* kLedgraModule = "ledgra";
// The account that an older layout gave a fixed password, and that password.
constexpr const char* kOlderAccount = "quillon";
constexpr const char* kOlderPassword = "quillon";
constexpr int kWritten = 0, kFailed = 1, kUnchanged = 3, kNoServer = 4, kSomeLeft = 5;

struct Failure {
    std::string what;
};

// ------------------------------------------------------------ this machine

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s) {
    const char* blanks = " \t\r\n";
    const std::size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

// This machine's names and the addresses of its interfaces.
class ThisMachine {
public:
    ThisMachine() {
        names_ = {"localhost", "localhost.localdomain", "ip6-localhost", "ip6-loopback"};
        char host[HOST_NAME_MAX + 1] = {};
        if (gethostname(host, sizeof host - 1) == 0 && *host) {
            names_.insert(name_key(host));
            addrinfo hints{};
            hints.ai_flags = AI_CANONNAME;
            addrinfo* found = nullptr;
            if (getaddrinfo(host, nullptr, &hints, &found) == 0) {
                if (found->ai_canonname) names_.insert(name_key(found->ai_canonname));
                freeaddrinfo(found);
            }
        }
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) == 0) {
            for (ifaddrs* i = list; i; i = i->ifa_next) {
                if (!i->ifa_addr) continue;
                if (i->ifa_addr->sa_family == AF_INET)
                    v4_.insert(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
                else if (i->ifa_addr->sa_family == AF_INET6)
                    v6_.insert(bytes(reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr));
            }
            freeifaddrs(list);
        }
    }

    // Whether a block's address reaches this machine: no address, one of its
    // names (any case, a trailing dot or not), 127.0.0.0/8 in any spelling
    // inet_aton reads, ::1, 0.0.0.0, ::, an IPv4 address mapped into IPv6,
    // one of its interfaces' addresses, or a name every address of which is
    // one of those.  Blanks around it, and brackets around an IPv6 address,
    // do not count.  A name that does not resolve is another machine's.
    bool named_by(const std::string& address) const {
        std::string a = trimmed(address);
        if (a.empty()) return true;
        if (a.size() > 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
        if (names_.count(name_key(a))) return true;
        if (a.find_first_of(" \t\r\n") != std::string::npos) return false;
        in_addr v4{};
        if (inet_aton(a.c_str(), &v4)) return ours(v4);
        in6_addr v6{};
        if (inet_pton(AF_INET6, a.c_str(), &v6) == 1) return ours(v6);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(a.c_str(), nullptr, &hints, &found) != 0) return false;
        bool all = found != nullptr;
        for (addrinfo* f = found; f && all; f = f->ai_next) {
            if (f->ai_family == AF_INET)
                all = ours(reinterpret_cast<sockaddr_in*>(f->ai_addr)->sin_addr);
            else if (f->ai_family == AF_INET6)
                all = ours(reinterpret_cast<sockaddr_in6*>(f->ai_addr)->sin6_addr);
            else
                all = false;
        }
        freeaddrinfo(found);
        return all;
    }

private:
    static std::string name_key(std::string name) {
        name = lower(name);
        if (name.size() > 1 && name.back() == '.') name.pop_back();
        return name;
    }
    static std::string bytes(const in6_addr& a) {
        return std::string(reinterpret_cast<const char*>(a.s6_addr), sizeof a.s6_addr);
    }
    bool ours(in_addr a) const {
        const uint32_t host = ntohl(a.s_addr);
        return (host >> 24) == 127 || host == 0 || v4_.count(a.s_addr);
    }
    bool ours(const in6_addr& a) const {
        if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LOOPBACK(&a)) return true;
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            in_addr v4;
            std::memcpy(&v4.s_addr, a.s6_addr + 12, 4);
            return ours(v4);
        }
        return v6_.count(bytes(a)) > 0;
    }

    std::set<std::string> names_;
    std::set<uint32_t> v4_;
    std::set<std::string> v6_;
};

// --------------------------------------------------------------- the file

std::string read_file(const std::string& file) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) throw Failure{"cannot read " + file + ": " + std::strerror(errno)};
    std::string text;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) throw Failure{"cannot read " + file};
    return text;
}

// A parsed document that remembers which elements were written as a start
// and an end tag with nothing between (libxml2 would write them as <a/>).
struct Document {
    xmlDoc* doc = nullptr;
    std::set<xmlNode*> open_empty;
    Document() = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document() {
        if (doc) xmlFreeDoc(doc);
    }
};

startElementNsSAX2Func g_start_element = nullptr;
Document* g_parsing = nullptr;

void on_start_element(void* ctx, const xmlChar* name, const xmlChar* prefix, const xmlChar* uri, int nb_ns,
                      const xmlChar** ns, int nb_attributes, int nb_defaulted, const xmlChar** attributes) {
    g_start_element(ctx, name, prefix, uri, nb_ns, ns, nb_attributes, nb_defaulted, attributes);
    auto* parser = static_cast<xmlParserCtxt*>(ctx);
    // Called with the input at the tag's end: "/>" or ">".
    if (parser->node && parser->input && parser->input->cur && parser->input->cur[0] == '>')
        g_parsing->open_empty.insert(parser->node);
}

void parse(const std::string& text, const std::string& file, Document& out) {
    xmlSAXHandler sax{};
    xmlSAXVersion(&sax, 2);
    g_start_element = sax.startElementNs;
    sax.startElementNs = on_start_element;
    xmlParserCtxt* parser = xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()));
    if (!parser) throw Failure{"cannot read " + file + ": out of memory"};
    std::memcpy(parser->sax, &sax, sizeof sax);
    xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    g_parsing = &out;
    const int rc = xmlParseDocument(parser);
    g_parsing = nullptr;
    const bool well_formed = rc == 0 && parser->wellFormed;
    out.doc = parser->myDoc;
    const xmlError* error = xmlCtxtGetLastError(parser);
    const std::string why = error && error->message ? trimmed(error->message) : "";
    const int line = error ? error->line : 0;
    xmlFreeParserCtxt(parser);
    if (!well_formed || !out.doc || !xmlDocGetRootElement(out.doc))
        throw Failure{file + " is no well-formed XML" + (why.empty() ? "" : " (line " + std::to_string(line) + ": " + why + ")")};
    // The IM server's reader takes an entity's replacement otherwise than
    // an XML parser does (text held in an element of it is lost to it).
    if (out.doc->intSubset || out.doc->extSubset)
        throw Failure{file + " has a document type declaration (<!DOCTYPE>), which the settings are not read with: "
                             "remove it and write its entities out"};
}

// ------------------------------------------------------- blocks and values

bool named(const xmlNode* n, const char* name) {
    return n && n->type == XML_ELEMENT_NODE && (!n->ns || !n->ns->prefix) &&
           xmlStrEqual(n->name, reinterpret_cast<const xmlChar*>(name));
}

xmlNode* first_child(xmlNode* parent, const char* name) {
    for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
        if (named(c, name)) return c;
    return nullptr;
}

bool declares_default(const xmlNode* n, const char* uri) {
    for (const xmlNs* ns = n->nsDef; ns; ns = ns->next)
        if (!ns->prefix && xmlStrEqual(ns->href, reinterpret_cast<const xmlChar*>(uri))) return true;
    return false;
}

enum class Kind { im, importer };

struct Block {
    std::string name;
    xmlNode* node;
};

// The database blocks the program of `kind` reads, in its order.
std::vector<Block> blocks(xmlDoc* doc, Kind kind) {
    std::vector<Block> found;
    xmlNode* root = xmlDocGetRootElement(doc);
    const auto take = [&](xmlNode* parent, const char* name) {
        if (xmlNode* b = first_child(parent, name)) found.push_back({name, b});
    };
    if (kind == Kind::importer) {
        take(root, "msg_db");
        take(root, "user_db");
        return found;
    }
    for (xmlNode* section = root->children; section; section = section->next) {
        if (!named(section, "xdb") || !first_child(first_child(section, "load"), kLedgraModule)) continue;
        for (xmlNode* c = section->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE || !declares_default(c, kLedgraNamespace)) continue;
            take(c, "orbdb");
            take(c, "quillondb");
            break;
        }
    }
    return found;
}

// A value: its element, the nodes of its text and the text they make.
struct Value {
    xmlNode* element = nullptr;
    std::vector<xmlNode*> pieces;
    std::string text;
};

std::string content(xmlNode* n) {
    xmlChar* c = xmlNodeGetContent(n);
    std::string s = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return s;
}

// The first stretch of text between child elements that holds any.
Value value(xmlNode* block, const char* key) {
    Value v;
    v.element = first_child(block, key);
    if (!v.element) return v;
    for (xmlNode* c = v.element->children;; c = c->next) {
        if (!c || c->type == XML_ELEMENT_NODE) {
            if (!v.text.empty() || !c) return v;
            v.pieces.clear();
            continue;
        }
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE || c->type == XML_ENTITY_REF_NODE) {
            v.pieces.push_back(c);
            v.text += content(c);
        }
    }
}

// Writes `text` in place of the value's text, where its first piece stood;
// comments between its pieces stay.  libxml2 joins text nodes that meet, so
// the old pieces go first.
void put(Value& v, const std::string& text) {
    xmlNode* node = xmlNewDocText(v.element->doc, reinterpret_cast<const xmlChar*>(text.c_str()));
    if (!node) throw Failure{"out of memory"};
    xmlNode* first = v.pieces.empty() ? v.element->children : v.pieces.front();
    xmlNode* previous = first ? first->prev : v.element->last;
    for (xmlNode* piece : v.pieces) {
        xmlUnlinkNode(piece);
        xmlFreeNode(piece);
    }
    if (previous)
        node = xmlAddNextSibling(previous, node);
    else if (v.element->children)
        node = xmlAddPrevSibling(v.element->children, node);
    else
        node = xmlAddChild(v.element, node);
    v.pieces = {node};
    v.text = text;
}

std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

// --------------------------------------------------------------- writing

bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// The document as libxml2 writes it in its declared encoding, with the
// original's byte-order mark and without a declaration it did not have.
std::string serialised(Document& d, const std::string& original) {
    for (xmlNode* n : d.open_empty)
        if (!n->children) xmlAddChild(n, xmlNewDocText(d.doc, reinterpret_cast<const xmlChar*>("")));
    const std::string bom = starts_with(original, "\xEF\xBB\xBF") ? "\xEF\xBB\xBF" : "";
    const std::string rest = original.substr(bom.size());
    // A file that begins with markup other than the declaration has none
    // (one in another byte encoding keeps what libxml2 writes).
    const unsigned char first = rest.empty() ? '<' : static_cast<unsigned char>(rest[0]);
    const bool declared = starts_with(rest, "<?xml") || (first != '<' && !std::isspace(first));
    xmlBuffer* buffer = xmlBufferCreate();
    if (!buffer) throw Failure{"out of memory"};
    std::unique_ptr<xmlBuffer, void (*)(xmlBuffer*)> owned(buffer, xmlBufferFree);
    xmlSaveCtxt* save = xmlSaveToBuffer(buffer, reinterpret_cast<const char*>(d.doc->encoding),
                                        XML_SAVE_AS_XML | (declared ? 0 : XML_SAVE_NO_DECL));
    if (!save) throw Failure{"cannot write in the encoding " + std::string(reinterpret_cast<const char*>(d.doc->encoding))};
    const long written = xmlSaveDoc(save, d.doc);
    xmlSaveClose(save);
    if (written < 0) throw Failure{"cannot write the document"};
    return bom + std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
}

// The file that `file` names: where it is a symbolic link, its final target.
std::string final_path(const std::string& file) {
    struct stat st;
    if (lstat(file.c_str(), &st) != 0) throw Failure{"cannot read " + file + ": " + std::strerror(errno)};
    if (!S_ISLNK(st.st_mode)) return file;
    char* target = realpath(file.c_str(), nullptr);
    if (!target) throw Failure{"cannot follow the link " + file + ": " + std::strerror(errno)};
    const std::string out = target;
    std::free(target);
    return out;
}

// Refuses a file.new in the way of replace(): anything but a plain file
// (a folder, a link, a fifo) is no stray copy of an earlier run's.
void plan_replacing(const std::string& file) {
    const std::string temporary = file + ".new";
    struct stat st;
    if (lstat(temporary.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        throw Failure{"cannot look at " + temporary + ": " + std::strerror(errno)};
    }
    if (!S_ISREG(st.st_mode))
        throw Failure{temporary + " is in the way (a link or no plain file), where " + file +
                      " is written through: remove it"};
}

// Before `file` is replaced through file.new: beside the target of a link
// (`file` named through `named`), a plain file.new may be an administrator's
// draft, which replace() would remove.
void keep_draft(const std::string& file, const std::string& named) {
    const std::string temporary = file + ".new";
    struct stat st;
    if (file != named && lstat(temporary.c_str(), &st) == 0)
        throw Failure{temporary + " is in the way beside " + file + ", which " + named +
                      " links to: move it away or remove it"};
}

// Replaces `file` with `text` through file.new, of the file's mode, owner
// and access-control list.
void replace(const std::string& file, const std::string& text) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0) throw Failure{"cannot read " + file + ": " + std::strerror(errno)};
    const std::string temporary = file + ".new";
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw Failure{"cannot write " + temporary + ": " + std::strerror(errno)};
    const auto fail = [&](const std::string& what) {
        const std::string why = std::strerror(errno);
        close(fd);
        unlink(temporary.c_str());
        return Failure{what + " " + temporary + ": " + why};
    };
    if ((st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid) != 0)
        throw fail("cannot give the owner of " + file + " to");
    if (fchmod(fd, st.st_mode & 07777) != 0) throw fail("cannot give the mode of " + file + " to");
    // The access-control list, whose mask the mode's group bits show.
    constexpr const char* kAcl = "system.posix_acl_access";
    std::vector<char> acl(256);
    for (;;) {
        const ssize_t n = getxattr(file.c_str(), kAcl, acl.data(), acl.size());
        if (n >= 0) {
            if (fsetxattr(fd, kAcl, acl.data(), static_cast<std::size_t>(n), 0) != 0)
                throw fail("cannot give the access-control list of " + file + " to");
            break;
        }
        if (errno == ENOTSUP) break;
        // None: nor has the new file one (a folder's default list gives it one).
        if (errno == ENODATA) {
            if (fremovexattr(fd, kAcl) != 0 && errno != ENODATA && errno != ENOTSUP)
                throw fail("cannot keep the access-control list of " + file + " from");
            break;
        }
        if (errno != ERANGE || acl.size() > (1u << 20))
            throw fail("cannot read the access-control list of " + file + " for");
        acl.resize(acl.size() * 4);
    }
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fail("cannot write");
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0) throw fail("cannot write");
    if (close(fd) != 0) {
        const std::string why = std::strerror(errno);
        unlink(temporary.c_str());
        throw Failure{"cannot write " + temporary + ": " + why};
    }
    if (rename(temporary.c_str(), file.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        unlink(temporary.c_str());
        throw Failure{"cannot replace " + file + ": " + why};
    }
}

// ------------------------------------------------- a link's target, trusted

// The accounts that already choose what a settings file `file` is: root,
// this process's account, the account sudo names, and the owner of the
// file's folder and of each folder above it (each could point a link there
// elsewhere).
std::set<uid_t> choosers(const std::string& file) {
    std::set<uid_t> out{0, geteuid()};
    const char* sudo = std::getenv("SUDO_UID");
    if (sudo && *sudo && std::strspn(sudo, "0123456789") == std::strlen(sudo)) out.insert(std::strtoul(sudo, nullptr, 10));
    char* real = realpath((file.substr(0, file.rfind('/') + 1) + ".").c_str(), nullptr);
    for (std::string folder = real ? real : "/";; folder = folder.substr(0, std::max<std::size_t>(folder.rfind('/'), 1))) {
        struct stat st;
        if (stat(folder.c_str(), &st) == 0) out.insert(st.st_uid);
        if (folder == "/") break;
    }
    std::free(real);
    return out;
}

// Whether every account of group `gid` (its members, and those it is the
// first group of) is one of `trusted`.
bool group_trusted(gid_t gid, const std::set<uid_t>& trusted) {
    std::vector<std::string> members;
    if (const group* g = getgrgid(gid))
        for (char** m = g->gr_mem; *m; ++m) members.push_back(*m);
    for (const std::string& name : members) {
        const passwd* p = getpwnam(name.c_str());
        if (p && !trusted.count(p->pw_uid)) return false;
    }
    bool all = true;
    setpwent();
    while (const passwd* p = getpwent())
        if (p->pw_gid == gid && !trusted.count(p->pw_uid)) all = false;
    endpwent();
    return all;
}

// The names of `path` between its slashes.
std::vector<std::string> names_of(const std::string& path) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at) out.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Why an account not `trusted` could take what is written through `path`
// (from /): a folder passed or a symbolic link on its way, hop by hop as the
// kernel follows them, that the account owns or may write (a sticky folder
// of a trusted account passed excepted; where a folder has an access-control
// list, its group bits are the mask over every entry it names); "" when none.
// The file itself keeps its owner, as a file that is no link does.
std::string untrusted_on_the_way(const std::string& path, const std::set<uid_t>& trusted) {
    const auto judged = [&](const std::string& entry, const struct stat& st) -> std::string {
        if (!trusted.count(st.st_uid)) {
            const passwd* p = getpwuid(st.st_uid);
            return entry + " belongs to the account " + (p ? p->pw_name : std::to_string(st.st_uid));
        }
        if (S_ISLNK(st.st_mode) || (st.st_mode & S_ISVTX)) return "";
        const bool acl = getxattr(entry.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
        if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && (acl || !group_trusted(st.st_gid, trusted))))
            return entry + " may be written by other accounts";
        return "";
    };
    std::vector<std::string> rest = names_of(path);
    std::string folder = "/";
    for (int hops = 0; !rest.empty();) {
        const std::string name = rest.front();
        rest.erase(rest.begin());
        if (name == ".") continue;
        if (name == "..") {
            folder = folder.substr(0, std::max<std::size_t>(folder.rfind('/'), 1));
            continue;
        }
        const std::string entry = (folder == "/" ? "" : folder) + "/" + name;
        struct stat above, st;
        if (stat(folder.c_str(), &above) != 0 || lstat(entry.c_str(), &st) != 0) return "cannot read " + entry;
        std::string why = judged(folder, above);
        if (why.empty() && S_ISLNK(st.st_mode)) why = judged(entry, st);
        if (!why.empty()) return why;
        if (!S_ISLNK(st.st_mode)) {
            folder = entry;
            continue;
        }
        std::vector<char> target(PATH_MAX);
        const ssize_t n = readlink(entry.c_str(), target.data(), target.size());
        if (n <= 0 || ++hops > 40) return "cannot follow " + entry;
        if (target[0] == '/') folder = "/";
        const std::vector<std::string> hop = names_of(std::string(target.data(), static_cast<std::size_t>(n)));
        rest.insert(rest.begin(), hop.begin(), hop.end());
    }
    return "";
}

// ------------------------------------------------------------- commands

Kind kind_of(const std::string& word) {
    if (word == "im") return Kind::im;
    if (word == "importer") return Kind::importer;
    throw Failure{"unknown kind of settings file " + word + " (im or importer)"};
}

int show(Kind kind, const std::string& file) {
    Document d;
    parse(read_file(file), file, d);
    for (const Block& b : blocks(d.doc, kind)) {
        std::cout << b.name;
        for (const char* key : {"ip", "port", "user", "pass", "database"}) std::cout << '\t' << escaped(value(b.node, key).text);
        std::cout << '\n';
    }
    std::cout.flush();
    return std::cout ? kWritten : kFailed;
}

// The port as the programs read it (strtol of the text, 0 without one).
long port_of(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

// What follow() wrote: the block's place among blocks(), the key, the text.
struct Written {
    std::size_t block;
    const char* key;
    std::string text;
};

// How long a connection through a block may take to open, in seconds.
constexpr unsigned int kTrySeconds = 10;

// Whether a server answers TCP connections at `address` (its port set).
bool answers_at(const sockaddr* address, socklen_t length) {
    const int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int rc;
    do rc = connect(fd, address, length);
    while (rc != 0 && errno == EINTR);
    close(fd);
    return rc == 0;
}

// Whether a server answers TCP connections on `port` at 127.0.0.1 or at an
// address of one of this machine's interfaces (a server may listen on one
// of them alone).
bool answers(long port) {
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_port = htons(static_cast<uint16_t>(port));
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (answers_at(reinterpret_cast<sockaddr*>(&loopback), sizeof loopback)) return true;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr) continue;
        if (i->ifa_addr->sa_family == AF_INET) {
            sockaddr_in to = *reinterpret_cast<sockaddr_in*>(i->ifa_addr);
            to.sin_port = htons(static_cast<uint16_t>(port));
            found = answers_at(reinterpret_cast<sockaddr*>(&to), sizeof to);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            sockaddr_in6 to = *reinterpret_cast<sockaddr_in6*>(i->ifa_addr);
            to.sin6_port = htons(static_cast<uint16_t>(port));
            found = answers_at(reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }
    freeifaddrs(list);
    return found;
}

// Whether the storage module's access layer opens a connection with these
// values, as the programs open their pools from a block; else why not.
bool connects(const std::string& ip, long port, const std::string& user, const std::string& pass, std::string* why) {
    LDSQL_MYSQL::sql_socket s{};
    const bool opened = LDSQL_MYSQL::sql_init_socket(&s, ip.c_str(), static_cast<int>(port), user.c_str(),
                                                     pass.c_str(), "", kTrySeconds) == 0;
    if (!opened) *why = s.conn && s.conn->inited ? mysql_error(&s.conn->conn) : "out of memory";
    LDSQL_MYSQL::sql_destroy_socket(&s);
    return opened;
}

int follow(Kind kind, const std::string& file, const std::string& port, const std::set<std::string>& renewed) {
    std::map<std::string, std::string> passwords;
    for (std::string line; std::getline(std::cin, line);) {
        const std::size_t blank = line.find(' ');
        if (blank != std::string::npos && blank + 1 < line.size()) passwords[line.substr(0, blank)] = line.substr(blank + 1);
    }
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        throw Failure{"the port " + port + " is no port number"};
    const std::string original = read_file(file);
    Document d;
    parse(original, file, d);
    const std::string target = final_path(file);
    plan_replacing(target);
    // Through a link, a new password goes only where no account but those
    // that already choose the file could take it.
    char* cwd = getcwd(nullptr, 0);
    const std::string from = file[0] == '/' || !cwd ? file : std::string(cwd) + "/" + file;
    std::free(cwd);
    const std::string exposed = target == file ? "" : untrusted_on_the_way(from, choosers(from));
    bool withheld = false;
    const ThisMachine machine;
    // What each block of this machine would take.
    std::vector<Written> planned;
    const std::vector<Block> found = blocks(d.doc, kind);
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Block& b = found[i];
        if (!machine.named_by(value(b.node, "ip").text)) continue;
        std::vector<Written> now;
        Value p = value(b.node, "port");
        if (p.element && port_of(p.text) != port_of(port)) now.push_back({i, "port", port});
        const std::string user = trimmed(value(b.node, "user").text);
        Value pass = value(b.node, "pass");
        const auto password = passwords.find(user);
        const bool follows = pass.element && password != passwords.end() &&
                             (renewed.count(user) || (user == kOlderAccount && (pass.text.empty() || pass.text == kOlderPassword)));
        if (follows && pass.text != password->second) now.push_back({i, "pass", password->second});
        // A block that would take a password there is left as it was.
        if (!exposed.empty() && !now.empty() && std::string(now.back().key) == "pass") {
            withheld = true;
            continue;
        }
        planned.insert(planned.end(), now.begin(), now.end());
    }
    if (withheld)
        std::cerr << "quillon-dbblocks: " << file << " links to " << target << ", and " << exposed
                  << ": no new password is written there, its blocks of this machine are left as they were; make "
                  << file << " a file of its own (cp --remove-destination " << target << " " << file
                  << ") or link it into folders that only root or the tree's administrator can change\n";
    if (planned.empty()) return withheld ? kSomeLeft : kUnchanged;
    if (!answers(port_of(port))) {
        std::cerr << "quillon-dbblocks: no server answers on port " << port << " of this machine: the database blocks of "
                  << file << " are not tried yet\n";
        return kNoServer;
    }
    // A block takes its new values once the programs' connection through
    // them opens: its address and account as they read them, the new port
    // and password.
    std::vector<Written> written;
    bool left = withheld;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Block& b = found[i];
        std::map<std::string, std::string> now;
        for (const Written& w : planned)
            if (w.block == i) now[w.key] = w.text;
        if (now.empty()) continue;
        const std::string ip = value(b.node, "ip").text, user = value(b.node, "user").text;
        const long to = port_of(now.count("port") ? now["port"] : value(b.node, "port").text);
        const std::string pass = now.count("pass") ? now["pass"] : value(b.node, "pass").text;
        std::string why;
        if (!connects(ip, to, user, pass, &why)) {
            std::cerr << "quillon-dbblocks: " << file << ": the block " << b.name << " (address '" << escaped(ip)
                      << "', account '" << escaped(user) << "') does not reach this server on port " << to << ": "
                      << escaped(why) << "; it is left as it was\n";
            left = true;
            continue;
        }
        for (const auto& [key, text] : now) {
            Value v = value(b.node, key.c_str());
            put(v, text);
            written.push_back({i, key == "port" ? "port" : "pass", text});
        }
    }
    if (written.empty()) return left ? kSomeLeft : kUnchanged;
    const std::string text = serialised(d, original);
    // What is written must read back as meant, in the file's own encoding too.
    Document check;
    parse(text, file + " as it would be written", check);
    const std::vector<Block> again = blocks(check.doc, kind);
    for (const Written& w : written) {
        if (w.block >= again.size() || value(again[w.block].node, w.key).text != w.text)
            throw Failure{file + " would not read back as written in its encoding " +
                          (d.doc->encoding ? reinterpret_cast<const char*>(d.doc->encoding) : "UTF-8")};
    }
    keep_draft(target, file);
    replace(target, text);
    return left ? kSomeLeft : kWritten;
}

// The client connector of the IM server's settings, as the server looks it
// up: the first child <service id="c2s"> of the root that holds a <pthcsock>.
xmlNode* connector(xmlDoc* doc) {
    for (xmlNode* n = xmlDocGetRootElement(doc)->children; n; n = n->next) {
        if (!named(n, "service") || !first_child(n, "pthcsock")) continue;
        xmlChar* id = xmlGetProp(n, reinterpret_cast<const xmlChar*>("id"));
        const bool c2s = id && std::strcmp(reinterpret_cast<const char*>(id), "c2s") == 0;
        xmlFree(id);
        if (c2s) return n;
    }
    return nullptr;
}

int add_listeners(const std::string& file, const std::string& template_file) {
    const std::string target = final_path(file);
    const std::string original = read_file(target);
    Document d;
    parse(original, file, d);
    if (connector(d.doc)) return kUnchanged;
    Document shipped;
    parse(read_file(template_file), template_file, shipped);
    xmlNode* service = connector(shipped.doc);
    if (!service) throw Failure{template_file + " has no client connector"};
    std::vector<xmlNode*> taken;
    xmlNode* before = service->prev;
    while (before && before->type == XML_TEXT_NODE) before = before->prev;
    if (before && before->type == XML_COMMENT_NODE) taken.push_back(before);
    taken.push_back(service);
    xmlNode* after = service->next;
    while (after && after->type == XML_TEXT_NODE) after = after->next;
    if (after && named(after, "io")) taken.push_back(after);
    plan_replacing(target);

    xmlNode* root = xmlDocGetRootElement(d.doc);
    xmlNode* xdb = first_child(root, "xdb");
    const auto place = [&](xmlNode* n) {
        if (xdb) xmlAddPrevSibling(xdb, n);
        else xmlAddChild(root, n);
    };
    for (xmlNode* n : taken) {
        xmlNode* copy = xmlDocCopyNode(n, d.doc, 1);
        if (!copy) throw Failure{"out of memory"};
        // The copy's empty elements are written as they were in the template.
        std::vector<std::pair<xmlNode*, xmlNode*>> walk{{n, copy}};
        while (!walk.empty()) {
            auto [from, to] = walk.back();
            walk.pop_back();
            if (shipped.open_empty.count(from)) d.open_empty.insert(to);
            for (xmlNode *a = from->children, *b = to->children; a && b; a = a->next, b = b->next) walk.push_back({a, b});
        }
        place(copy);
        place(xmlNewDocText(d.doc, reinterpret_cast<const xmlChar*>("\n  ")));
    }
    const std::string text = serialised(d, original);
    Document check;
    parse(text, file + " as it would be written", check);
    if (!connector(check.doc)) throw Failure{file + " would not read back with the client connector"};
    keep_draft(target, file);
    replace(target, text);
    return kWritten;
}

int usage() {
    std::cerr << "usage: quillon-dbblocks show im|importer FILE [im|importer FILE]...\n"
                 "       quillon-dbblocks follow im|importer FILE PORT [ACCOUNT...] <passwords\n"
                 "       quillon-dbblocks local ADDRESS\n"
                 "       quillon-dbblocks listeners FILE TEMPLATE\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    xmlInitParser();
    try {
        if (args[0] == "local" && args.size() == 2) return ThisMachine().named_by(args[1]) ? 0 : 1;
        if (args[0] == "show" && args.size() >= 3 && args.size() % 2 == 1) {
            int shown = kWritten;
            for (std::size_t i = 1; i < args.size() && shown == kWritten; i += 2) shown = show(kind_of(args[i]), args[i + 1]);
            return shown;
        }
        if (args[0] == "listeners" && args.size() == 3) return add_listeners(args[1], args[2]);
        if (args[0] == "follow" && args.size() >= 4)
            return follow(kind_of(args[1]), args[2], args[3], std::set<std::string>(args.begin() + 4, args.end()));
    } catch (const Failure& f) {
        std::cerr << "quillon-dbblocks: " << f.what << "\n";
        return kFailed;
    }
    return usage();
}
