// XML trees in pools, parsed with expat and serialised without a declaration.
#include "host.h"
#include "jabberd.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

struct xmlnode_t {
    char* name;
    int type;
    char* data;  // text of a text node, value of an attribute
    int data_sz;
    pool p;
    xmlnode parent;
    xmlnode firstchild, lastchild;
    xmlnode prev, next;
    xmlnode firstattrib, lastattrib;
};

namespace {

xmlnode make(pool p, int type, const char* name) {
    auto* n = static_cast<xmlnode>(pmalloco(p, sizeof(xmlnode_t)));
    n->type = type;
    n->p = p;
    if (name) n->name = pstrdup(p, name);
    return n;
}

void append_child(xmlnode parent, xmlnode child) {
    child->parent = parent;
    child->prev = parent->lastchild;
    if (parent->lastchild) parent->lastchild->next = child;
    else parent->firstchild = child;
    parent->lastchild = child;
}

xmlnode find_attrib(xmlnode owner, const char* name) {
    for (xmlnode a = owner->firstattrib; a; a = a->next)
        if (std::strcmp(a->name, name) == 0) return a;
    return nullptr;
}

void unlink(xmlnode n) {
    xmlnode parent = n->parent;
    if (!parent) return;
    xmlnode& first = n->type == NTYPE_ATTRIB ? parent->firstattrib : parent->firstchild;
    xmlnode& last = n->type == NTYPE_ATTRIB ? parent->lastattrib : parent->lastchild;
    if (n->prev) n->prev->next = n->next;
    else first = n->next;
    if (n->next) n->next->prev = n->prev;
    else last = n->prev;
    n->parent = n->prev = n->next = nullptr;
}

// Deep copy of the children and attributes of `from` below `to` (in to's pool).
void copy_content(xmlnode to, xmlnode from) {
    for (xmlnode a = from->firstattrib; a; a = a->next) xmlnode_put_attrib(to, a->name, a->data);
    for (xmlnode c = from->firstchild; c; c = c->next) {
        if (c->type == NTYPE_TAG) copy_content(xmlnode_insert_tag(to, c->name), c);
        else if (c->type == NTYPE_CDATA) xmlnode_insert_cdata(to, c->data, c->data_sz);
    }
}

// One step of a path: "name", "name?attr", "name?attr=value"; empty name: any element.
bool step_matches(xmlnode n, const std::string& name, const std::string& attr, const std::string* value) {
    if (n->type != NTYPE_TAG) return false;
    if (!name.empty() && name != n->name) return false;
    if (attr.empty()) return true;
    xmlnode a = find_attrib(n, attr.c_str());
    if (!a) return false;
    return !value || *value == a->data;
}

xmlnode search(xmlnode parent, const char* path) {
    const char* slash = std::strchr(path, '/');
    std::string step = slash ? std::string(path, slash) : std::string(path);
    std::string name = step, attr, value;
    bool has_value = false;
    if (auto q = step.find('?'); q != std::string::npos) {
        name = step.substr(0, q);
        attr = step.substr(q + 1);
        if (auto eq = attr.find('='); eq != std::string::npos) {
            value = attr.substr(eq + 1);
            attr.resize(eq);
            has_value = true;
        }
    }
    for (xmlnode c = parent->firstchild; c; c = c->next) {
        if (!step_matches(c, name, attr, has_value ? &value : nullptr)) continue;
        if (!slash) return c;
        if (xmlnode found = search(c, slash + 1)) return found;  // first match that has the rest
    }
    return nullptr;
}

void escape_into(std::string& out, const char* s, size_t n, bool attribute, bool one_line) {
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += attribute ? "&apos;" : "'"; break;
        case '"': out += attribute ? "&quot;" : "\""; break;
        case '\n': out += (attribute || one_line) ? "&#10;" : "\n"; break;
        case '\r': out += "&#13;"; break;
        case '\t': out += attribute ? "&#9;" : "\t"; break;
        default: out += c;
        }
    }
}

void open_tag(std::string& out, xmlnode n, bool one_line) {
    out += '<';
    out += n->name;
    for (xmlnode a = n->firstattrib; a; a = a->next) {
        out += ' ';
        out += a->name;
        out += "='";
        escape_into(out, a->data, static_cast<size_t>(a->data_sz), true, one_line);
        out += '\'';
    }
}

// Without recursion, so deep trees cannot exhaust a small thread stack.
void serialise(std::string& out, xmlnode root, bool one_line) {
    if (!root) return;
    if (root->type == NTYPE_CDATA || root->type == NTYPE_ATTRIB) {
        escape_into(out, root->data, static_cast<size_t>(root->data_sz), false, one_line);
        return;
    }
    xmlnode n = root;
    for (;;) {
        if (n->type == NTYPE_TAG) {
            open_tag(out, n, one_line);
            if (n->firstchild) {
                out += '>';
                n = n->firstchild;
                continue;
            }
            out += "/>";
        } else {
            escape_into(out, n->data, static_cast<size_t>(n->data_sz), false, one_line);
        }
        // climb while there is no next sibling, closing the elements left
        while (n != root && !n->next) {
            n = n->parent;
            out += "</";
            out += n->name;
            out += '>';
        }
        if (n == root) return;
        n = n->next;
    }
}

// ---------------------------------------------------------------- parsing

constexpr int kMaxDepth = 1000;

struct Builder {
    xmlnode root = nullptr;
    xmlnode current = nullptr;
    int depth = 0;
    bool complete = false;     // the root element has ended
    long long end_offset = 0;  // byte just after the root's end tag
    bool too_deep = false;
    bool has_doctype = false;
    bool stream = false;       // stop at the end of the root (more documents follow)
    XML_Parser parser = nullptr;
    // Text of the current element since its last child: expat hands it over in
    // many small pieces (each line, each character reference), and joining every
    // piece into the tree at once would copy the whole text again each time.
    std::string text;
};

void flush_text(Builder* b) {
    if (b->text.empty()) return;
    if (b->current) xmlnode_insert_cdata(b->current, b->text.data(), static_cast<int>(b->text.size()));
    b->text.clear();
}

void XMLCALL on_start(void* ud, const XML_Char* name, const XML_Char** atts) {
    auto* b = static_cast<Builder*>(ud);
    if (++b->depth > kMaxDepth) {
        b->too_deep = true;
        XML_StopParser(b->parser, XML_FALSE);
        return;
    }
    flush_text(b);
    xmlnode n = b->current ? xmlnode_insert_tag(b->current, name) : xmlnode_new_tag(name);
    if (!b->root) b->root = n;
    for (int i = 0; atts[i]; i += 2) xmlnode_put_attrib(n, atts[i], atts[i + 1]);
    b->current = n;
}

void XMLCALL on_end(void* ud, const XML_Char*) {
    auto* b = static_cast<Builder*>(ud);
    --b->depth;
    flush_text(b);
    if (b->current == b->root) {
        b->complete = true;
        b->end_offset = XML_GetCurrentByteIndex(b->parser) + XML_GetCurrentByteCount(b->parser);
        if (b->stream) XML_StopParser(b->parser, XML_FALSE);
        return;
    }
    b->current = b->current->parent;
}

void XMLCALL on_text(void* ud, const XML_Char* s, int len) {
    auto* b = static_cast<Builder*>(ud);
    if (b->current) b->text.append(s, static_cast<size_t>(len));
}

// Packets from clients carry no document type: its entities could blow a small
// packet up to a huge tree.
void XMLCALL refuse_doctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* b = static_cast<Builder*>(ud);
    b->has_doctype = true;
    XML_StopParser(b->parser, XML_FALSE);
}

// One random hash salt per process: expat would otherwise read the system's
// random source for every parser, which dominates parsing many small stanzas.
unsigned long process_hash_salt() {
    static const unsigned long salt = [] {
        unsigned long s = 0;
        if (getrandom(&s, sizeof s, 0) != static_cast<ssize_t>(sizeof s))
            s = static_cast<unsigned long>(std::random_device{}());
        return s ? s : 0x9e3779b9UL;
    }();
    return salt;
}

// A name beside `file` that nobody can guess: the file's name, ".tmp" and
// twelve random letters.
std::string temporary_name(const std::string& file) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char r[12];
    if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
        std::random_device device;
        for (unsigned char& c : r) c = static_cast<unsigned char>(device());
    }
    std::string name = file + ".tmp";
    for (unsigned char c : r) name += letters[c % (sizeof letters - 1)];
    return name;
}

// Creates a new file beside `file` for writing, mode 0600, under a fresh name
// (never an existing file, never through a symbolic link); -1 on failure.
int create_temporary_beside(const std::string& file, std::string* tmp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        *tmp = temporary_name(file);
        int fd = ::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// Readies a new or reset parser to build a tree into b.  A packet stream
// (stream) stops at the end of each root and takes no document type.
XML_Parser setup_parser(XML_Parser p, Builder* b, bool stream) {
    XML_SetHashSalt(p, process_hash_salt());  // a reset forgets it
    b->parser = p;
    b->stream = stream;
    XML_SetUserData(p, b);
    XML_SetElementHandler(p, on_start, on_end);
    XML_SetCharacterDataHandler(p, on_text);
    if (stream) XML_SetStartDoctypeDeclHandler(p, refuse_doctype);
    return p;
}

XML_Parser new_parser(Builder* b, bool stream) {
    XML_Parser p = XML_ParserCreate(nullptr);
    return p ? setup_parser(p, b, stream) : nullptr;
}

std::string describe(XML_Parser p, const Builder& b) {
    if (b.too_deep) return "elements nested deeper than " + std::to_string(kMaxDepth) + " levels";
    if (b.has_doctype) return "a document type declaration is not accepted in a packet";
    std::string s = XML_ErrorString(XML_GetErrorCode(p));
    s += " at line " + std::to_string(XML_GetCurrentLineNumber(p)) + ", column " +
         std::to_string(XML_GetCurrentColumnNumber(p));
    return s;
}

// Parses one whole document from exactly these bytes.
xmlnode parse_all(const char* text, size_t len, std::string* error) {
    Builder b;
    XML_Parser p = new_parser(&b, false);
    if (!p) {
        if (error) *error = "out of memory";
        return nullptr;
    }
    bool ok = true;
    size_t done = 0;
    do {  // expat takes int lengths; feed large texts in pieces
        size_t piece = len - done > (1u << 30) ? (1u << 30) : len - done;
        bool last = done + piece == len;
        ok = XML_Parse(p, text + done, static_cast<int>(piece), last ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
        done += piece;
    } while (ok && done < len);
    if (ok && b.complete) {
        XML_ParserFree(p);
        return b.root;
    }
    if (error) *error = describe(p, b);
    XML_ParserFree(p);
    xmlnode_free(b.root);
    return nullptr;
}

}  // namespace

// ------------------------------------------------------------ stream reader

namespace jabberd::host {

struct DocumentReader::Impl {
    Builder b;
    XML_Parser p = nullptr;
    size_t fed = 0;          // bytes given to the current parser
    bool started = false;    // a byte other than white space was seen
    bool failed = false;

    XML_Parser spare = nullptr;  // a finished parser, reset for the next document

    ~Impl() {
        reset();
        if (spare) XML_ParserFree(spare);
    }
    void reset() {
        if (p) {
            if (spare) XML_ParserFree(spare);
            spare = p;
        }
        p = nullptr;
        if (b.root) xmlnode_free(b.root);
        b = Builder{};
        fed = 0;
        started = false;
    }
    XML_Parser next() {
        if (!spare || !XML_ParserReset(spare, nullptr)) return new_parser(&b, true);
        XML_Parser q = spare;
        spare = nullptr;
        return setup_parser(q, &b, true);
    }
};

DocumentReader::DocumentReader(size_t max_bytes) : impl_(new Impl), max_bytes_(max_bytes) {}
DocumentReader::~DocumentReader() { delete impl_; }

bool DocumentReader::feed(const char* data, size_t len, std::vector<xmlnode>& out, std::string* error) {
    Impl& s = *impl_;
    if (s.failed) {
        if (error) *error = "input after an error";
        return false;
    }
    while (len > 0) {
        if (!s.p) {
            // skip white space between documents
            while (len > 0 && (*data == ' ' || *data == '\n' || *data == '\r' || *data == '\t')) {
                ++data;
                --len;
            }
            if (len == 0) break;
            s.p = s.next();
            s.started = true;
        }
        size_t room = max_bytes_ - s.fed;
        size_t piece = len < room ? len : room;
        if (piece == 0) {
            s.failed = true;
            if (error) *error = "packet larger than " + std::to_string(max_bytes_) + " bytes";
            return false;
        }
        if (piece > (1u << 30)) piece = 1u << 30;
        size_t before = s.fed;
        XML_Status st = XML_Parse(s.p, data, static_cast<int>(piece), XML_FALSE);
        s.fed += piece;
        if (s.b.complete) {
            size_t used = static_cast<size_t>(s.b.end_offset) - before;
            out.push_back(s.b.root);
            s.b.root = nullptr;
            s.reset();
            data += used;
            len -= used;
            continue;
        }
        if (st != XML_STATUS_OK) {
            s.failed = true;
            if (error) *error = describe(s.p, s.b);
            return false;
        }
        data += piece;
        len -= piece;
    }
    return true;
}

bool DocumentReader::finish(std::string* error) {
    Impl& s = *impl_;
    if (s.failed) return false;
    if (s.p && s.started) {
        s.failed = true;
        // the end of input may show that the bytes were no XML at all
        if (XML_Parse(s.p, nullptr, 0, XML_TRUE) != XML_STATUS_OK) {
            XML_Error code = XML_GetErrorCode(s.p);
            if (code != XML_ERROR_NO_ELEMENTS && code != XML_ERROR_UNCLOSED_TOKEN &&
                code != XML_ERROR_PARTIAL_CHAR && code != XML_ERROR_UNCLOSED_CDATA_SECTION) {
                if (error) *error = describe(s.p, s.b);
                return false;
            }
        }
        if (error) *error = "truncated document: the input ended inside a packet";
        return false;
    }
    return true;
}

JAPI std::string one_line(xmlnode node) {
    std::string out;
    serialise(out, node, true);
    return out;
}

JAPI xmlnode parse_text(const std::string& text, std::string* error) {
    return parse_all(text.data(), text.size(), error);
}

JAPI xmlnode parse_file(const std::string& file, std::string* error) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) {
        if (error) *error = std::strerror(errno);
        return nullptr;
    }
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) {
        if (error) *error = "read error";
        return nullptr;
    }
    return parse_all(text.data(), text.size(), error);
}

}  // namespace jabberd::host

// ------------------------------------------------------------------ the C API

extern "C" {

JAPI xmlnode xmlnode_new_tag(const char* name) {
    if (!name) return nullptr;
    return make(pool_new(), NTYPE_TAG, name);
}

JAPI xmlnode xmlnode_new_tag_pool(pool p, const char* name) {
    if (!p || !name) return nullptr;
    return make(p, NTYPE_TAG, name);
}

JAPI xmlnode xmlnode_insert_tag(xmlnode parent, const char* name) {
    if (!parent || !name || parent->type != NTYPE_TAG) return nullptr;
    xmlnode n = make(parent->p, NTYPE_TAG, name);
    append_child(parent, n);
    return n;
}

JAPI xmlnode xmlnode_insert_cdata(xmlnode parent, const char* text, int size) {
    if (!parent || !text || parent->type != NTYPE_TAG) return nullptr;
    if (size < 0) size = static_cast<int>(std::strlen(text));
    xmlnode last = parent->lastchild;
    if (last && last->type == NTYPE_CDATA) {  // adjacent text joins into one text node
        auto* joined = static_cast<char*>(pmalloc(parent->p, static_cast<size_t>(last->data_sz) + size + 1));
        std::memcpy(joined, last->data, static_cast<size_t>(last->data_sz));
        std::memcpy(joined + last->data_sz, text, static_cast<size_t>(size));
        joined[last->data_sz + size] = '\0';
        last->data = joined;
        last->data_sz += size;
        return last;
    }
    xmlnode n = make(parent->p, NTYPE_CDATA, nullptr);
    n->data = static_cast<char*>(pmalloc(parent->p, static_cast<size_t>(size) + 1));
    std::memcpy(n->data, text, static_cast<size_t>(size));
    n->data[size] = '\0';
    n->data_sz = size;
    append_child(parent, n);
    return n;
}

JAPI xmlnode xmlnode_insert_tag_node(xmlnode parent, xmlnode node) {
    if (!parent || !node) return nullptr;
    if (node->type == NTYPE_CDATA) return xmlnode_insert_cdata(parent, node->data, node->data_sz);
    if (node->type == NTYPE_ATTRIB) {
        xmlnode_put_attrib(parent, node->name, node->data);
        return find_attrib(parent, node->name);
    }
    xmlnode copy = xmlnode_insert_tag(parent, node->name);
    if (copy) copy_content(copy, node);
    return copy;
}

JAPI void xmlnode_insert_node(xmlnode parent, xmlnode node) {
    if (!parent || !node || node == parent) return;
    for (xmlnode c = node->firstchild; c; c = c->next) xmlnode_insert_tag_node(parent, c);
}

JAPI void xmlnode_put_attrib(xmlnode owner, const char* name, const char* value) {
    if (!owner || !name || !value || owner->type != NTYPE_TAG) return;
    xmlnode a = find_attrib(owner, name);
    if (!a) {
        a = make(owner->p, NTYPE_ATTRIB, name);
        a->parent = owner;
        a->prev = owner->lastattrib;
        if (owner->lastattrib) owner->lastattrib->next = a;
        else owner->firstattrib = a;
        owner->lastattrib = a;
    }
    a->data = pstrdup(owner->p, value);
    a->data_sz = static_cast<int>(std::strlen(value));
}

JAPI char* xmlnode_get_attrib(xmlnode owner, const char* name) {
    if (!owner || !name || owner->type != NTYPE_TAG) return nullptr;
    xmlnode a = find_attrib(owner, name);
    return a ? a->data : nullptr;
}

JAPI void xmlnode_hide_attrib(xmlnode parent, const char* name) {
    if (!parent || !name || parent->type != NTYPE_TAG) return;
    if (xmlnode a = find_attrib(parent, name)) unlink(a);
}

JAPI xmlnode xmlnode_get_tag(xmlnode parent, const char* name) {
    if (!parent || !name || !*name || parent->type != NTYPE_TAG) return nullptr;
    return search(parent, name);
}

JAPI char* xmlnode_get_tag_data(xmlnode parent, const char* name) {
    return xmlnode_get_data(xmlnode_get_tag(parent, name));
}

JAPI char* xmlnode_get_data(xmlnode node) {
    if (!node) return nullptr;
    if (node->type != NTYPE_TAG) return node->data;
    for (xmlnode c = node->firstchild; c; c = c->next)
        if (c->type == NTYPE_CDATA) return c->data;
    return nullptr;
}

JAPI int xmlnode_get_datasz(xmlnode node) {
    if (!node) return 0;
    if (node->type != NTYPE_TAG) return node->data_sz;
    for (xmlnode c = node->firstchild; c; c = c->next)
        if (c->type == NTYPE_CDATA) return c->data_sz;
    return 0;
}

JAPI xmlnode xmlnode_get_firstchild(xmlnode parent) { return parent ? parent->firstchild : nullptr; }
JAPI xmlnode xmlnode_get_lastchild(xmlnode parent) { return parent ? parent->lastchild : nullptr; }
JAPI xmlnode xmlnode_get_nextsibling(xmlnode sibling) { return sibling ? sibling->next : nullptr; }
JAPI xmlnode xmlnode_get_prevsibling(xmlnode sibling) { return sibling ? sibling->prev : nullptr; }
JAPI xmlnode xmlnode_get_firstattrib(xmlnode parent) { return parent ? parent->firstattrib : nullptr; }
JAPI xmlnode xmlnode_get_parent(xmlnode node) { return node ? node->parent : nullptr; }
JAPI char* xmlnode_get_name(xmlnode node) { return node ? node->name : nullptr; }
JAPI int xmlnode_get_type(xmlnode node) { return node ? node->type : -1; }
JAPI int xmlnode_has_children(xmlnode node) { return node && node->firstchild ? 1 : 0; }

JAPI void xmlnode_hide(xmlnode child) {
    if (child) unlink(child);
}

JAPI xmlnode xmlnode_dup(xmlnode node) {
    if (!node || node->type != NTYPE_TAG) return nullptr;  // no pool made for nothing
    return xmlnode_dup_pool(pool_new(), node);
}

JAPI xmlnode xmlnode_dup_pool(pool p, xmlnode node) {
    if (!p || !node || node->type != NTYPE_TAG) return nullptr;
    xmlnode copy = make(p, NTYPE_TAG, node->name);
    copy_content(copy, node);
    return copy;
}

JAPI pool xmlnode_pool(xmlnode node) { return node ? node->p : nullptr; }

JAPI void xmlnode_free(xmlnode node) {
    if (node) pool_free(node->p);
}

JAPI xmlnode xmlnode_str(const char* text, int len) {
    if (!text) return nullptr;
    size_t n = len < 0 ? std::strlen(text) : static_cast<size_t>(len);
    if (n == 0) return nullptr;
    return parse_all(text, n, nullptr);
}

JAPI xmlnode xmlnode_file(const char* file) {
    if (!file) return nullptr;
    return jabberd::host::parse_file(file, nullptr);
}

JAPI char* xmlnode2str(xmlnode node) {
    if (!node) return nullptr;
    std::string out;
    serialise(out, node, false);
    auto* r = static_cast<char*>(pmalloc(node->p, out.size() + 1));
    std::memcpy(r, out.c_str(), out.size() + 1);
    return r;
}

JAPI int xmlnode2file(const char* file, xmlnode node) {
    if (!file || !node) return -1;
    std::string out;
    serialise(out, node, false);
    // The text goes to a private file beside the target, which is then renamed
    // over it: a reader sees the old file or the new one, and a failure leaves
    // the old one as it was.  The target keeps its mode; a new file is its
    // owner's alone.  A symbolic link at the target is replaced, not followed.
    struct stat st;
    mode_t mode = ::lstat(file, &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 0777) : 0600;
    std::string tmp;
    int fd = create_temporary_beside(file, &tmp);
    if (fd < 0) return -1;
    bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, out) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), file) != 0) {
        ::unlink(tmp.c_str());
        return -1;
    }
    return 1;
}

}  // extern "C"
