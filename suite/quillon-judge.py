#!/usr/bin/python3
"""Judges, for the suite's scripts that run as root, the files they are given
and the values they rely on, each as the program that uses it reads it:

  quillon-judge trusted [--root TREE] FILE...
      Every FILE that exists (an option file), every file and folder it
      includes (!include, !includedir, as MariaDB's reader follows them) and
      every folder above them belong to a trusted account and no other
      account may write them (a group's write counts where the group has an
      account that is not trusted, or the entry an access-control list that
      lets write).  Trusted are root, the account that runs this, the owner
      of the install root TREE and the account sudo names (SUDO_UID).  A
      folder above that others may write counts only with its sticky bit
      (/tmp), where no one else may rename or remove what is not theirs.
      Each path is judged as the kernel resolves it: every folder passed,
      every symbolic link (trusted) and its target, hop by hop; a name that
      does not exist lies in a folder no other account may write.  A
      relative !include or !includedir is refused: the server takes it from
      its own working folder.  A refusal names the entry, who could change
      it and the command that mends it, or, for a folder above TREE, how to
      choose another install root.
  quillon-judge my-ini INI
      my.ini as the server and mariadb-install-db read it: refused when it
      sets mariadb-install-db's own groups, abbreviates an option the scripts
      read or write, or names no datadir from /.  Prints the data folder the
      server takes.
  quillon-judge options [--root TREE] INI|- NAME...
      The value the server takes for each option NAME from its groups, one a
      line, the last one my_print_defaults prints (skip-NAME and
      disable-NAME leave it unset), an unset option an empty line; user, the
      first the server is given.  "-" reads the system's own option files.
      With --root, INI is judged first as trusted --root TREE INI judges it.
      Only for where the server's files lie and its port: what it serves
      with is read from the running server (serves-as).
  quillon-judge plan PLANNED NAME=VALUE... [--owned ACCOUNT PATH...] [--passwords CNF...]
                     [--server-on DATA] [--console DBCONFIG FOLDER ACCOUNT...] [--values NAME...]
      Sets each [mysqld] option in PLANNED (a copy of my.ini) that the server
      does not take with that value yet, so that it reads back as given, and
      refuses when it would still read another value (another group, an
      included file, user set twice); a switch (local-infile) is judged on
      the running server.  Prints "changed" or "same"; with --owned, then
      "owned" or "not owned", as owned ACCOUNT PATH... answers; with
      --passwords, then the password of each CNF, as password CNF...
      prints them (and refuses as it refuses); with --server-on, then the
      process id of a server that runs on the data folder DATA or an empty
      line, as server-on DATA answers with the InnoDB files where PLANNED puts
      them; with --console, then "refused" where console DBCONFIG FOLDER
      ACCOUNT... refuses, else an empty line; with --values, then the value
      of each NAME in PLANNED as it is now, as options PLANNED NAME... prints
      them.  (The install script's questions after its setup, in one run.)
  quillon-judge server-on DATA [FILE...]
      The process id of a server that runs on the data folder DATA, printed:
      the one that holds the lock a server keeps on DATA/ibdata1,
      DATA/aria_log_control or a FILE.  Exit code 1 when none does.
  quillon-judge serves-as INI PID SOCKET CNF ACCOUNT DATA FILES [--accounts-first SET]
      The server process PID started with INI, once it made its socket SOCKET
      (waited for while it runs, up to two minutes: exit code 3, and nothing
      said, where it ends or makes none, or ends within a second of a
      question it did not answer), asked on that socket as
      the client option file CNF says: refused unless it runs as ACCOUNT on
      the data folder DATA, with secure_file_priv FILES, local_infile OFF
      and TLS (have_ssl YES).  With --accounts-first, the statements of the
      standard input run first on that socket, logged in as the account
      that runs the judge (by its process's user, the unix_socket login a
      data folder initialised by the install script gives it), and the file
      SET is made once they have: exit code 4 where they do not all run (the
      client's error said, every hexadecimal literal and password hash
      hidden) and the server runs on, 3 where it ends.
  quillon-judge password CNF...
      The password each CNF gives MariaDB's client, printed a line each, in
      their order; refused (nothing printed) when one holds a character that
      the client's option files and the XML settings files do not carry
      unchanged (a newline, any control character, bytes that are not
      UTF-8): proved by writing it as the scripts write it and reading it
      back with my_print_defaults and an XML parser (ASCII letters and digits
      alone need no proof).  A CNF that gives no password (missing, empty,
      none or an empty one set) prints an empty line.

  quillon-judge older-server judge|stop PID DATA GRACE
      Whether process PID is a MariaDB server of the data folder DATA, by the
      program it runs (/proc/PID/exe) and the data folder it takes (that
      program run with the process's own arguments and --help --verbose, as
      the account the process runs as), never by its working folder; the
      process is held by a handle (a pidfd) opened before it is judged, so an
      id another process took since is never signalled.  stop: SIGTERM,
      SIGKILL after GRACE tenths of a second.  Exit code 0 (it is that
      server; stop: it ended), 1 (it is not, or it ended), 2 (it runs but
      cannot be read), 3 (it does not end).
  quillon-judge same-mount FOLDER PATH
      Exit code 0 when FOLDER and PATH (or the nearest folder above it that
      exists) lie on one mount of one file system, where a move is renames
      alone (/proc/self/mountinfo: a bind mount is another mount).
  quillon-judge data-folder DATADIR ACCOUNT TREE INI [FROM]
      Whether the server's account ACCOUNT may be handed the data folder
      DATADIR of INI (every link on its way resolved), with everything in it:
      no folder the system needs (/, a folder directly below it, or directly
      below /usr, /var, /etc, /home and the like), none of the system's own
      MariaDB (its datadir, or a folder of the account mysql); a folder of
      root or ACCOUNT alone (of root only when this runs as root); an empty
      one of root only inside the install tree TREE; one that is not empty
      only when it is plainly a MariaDB data directory (mysql/db.frm, ibdata1
      or aria_log_control) holding nothing but what the server writes there
      (databases of table files, its own files and sockets); no file with
      another name (a hard link) that ACCOUNT does not own, no mount point
      inside.  With FROM, the folder whose entries are moved there (into
      DATADIR when it is a folder, as DATADIR otherwise) is judged so.
  quillon-judge own-folders ACCOUNT KEY FOLDER...
      The server's own folders (tmp/, run/, files/) and its key, handed to
      ACCOUNT: none a symbolic link, no folder a mount point or holding one,
      no file with another name (a hard link) that ACCOUNT does not own.
  quillon-judge setup TREE INI ROOT-CNF QUILLON-CNF ACCOUNT KEY TMP RUN FILES [FROM] [--plan PLANNED ...]
      The install script's first questions in one run, in this order, each
      asked as its own command asks it: trusted --root TREE INI ROOT-CNF
      QUILLON-CNF; my-ini INI; data-folder DATADIR ACCOUNT TREE INI [FROM]
      (DATADIR: what my-ini found); own-folders ACCOUNT KEY TMP RUN FILES.
      The first refusal ends it; else the data folder is printed, as my-ini
      prints it.  With --plan, then plan PLANNED ... in the same run (PLANNED
      made a copy of INI by cp -p, once trusted), its
      first answer ("changed" or "same") printed before the data folder and
      the others after it; the data folder (every link resolved) is the
      first path of its --owned and the folder of its --server-on, which
      takes none, and one with a newline in its name is refused.
  quillon-judge owned ACCOUNT PATH...
      Exit code 0 when every PATH exists and it, and everything in a folder
      of them, belongs to ACCOUNT and its group; 1 otherwise.
  quillon-judge console DBCONFIG FOLDER ACCOUNT...
      Refused when the console's database settings DBCONFIG (read as the
      console reads them: the first IP and DBUserName of the first section
      DBConfig, names in any case, values trimmed and unquoted, GBK) use one
      of the ACCOUNTs on this machine (quillon-dbblocks local): its password
      would be renewed behind the console's back; FOLDER holds its ACCOUNT.cnf.
  quillon-judge passing-entries FOLDER ACCOUNT
      The access-control entries (for setfacl -n -m) that let ACCOUNT pass
      FOLDER: its own entry with search permission (other permissions it had
      kept) and so the mask; where the folder has a mask, the other entries
      of its group class are narrowed to what that mask let them do, so the
      wider mask changes nobody else's rights.

A refusal is one line on standard error and exit code 1; nothing is changed
but PLANNED.
"""
import grp
import os
import pwd
import select
import stat
import sys

# fnmatch, re, signal, subprocess, tempfile and xml.etree are imported where
# they are used: each answer is a process of its own, and most need none of
# them (the programs it runs are started by run() below).

PROGRAM = "quillon-judge"
# The options the scripts read or write in my.ini, which no abbreviation may
# name; WHOLE are options of their own that begin as some of them do.
KEYS = ("datadir", "port", "bind-address", "log-error", "user", "tmpdir", "socket", "secure-file-priv",
        "local-infile", "ssl-ca", "ssl-cert", "ssl-key", "innodb-page-size", "innodb-data-file-path",
        "innodb-data-home-dir", "innodb-log-group-home-dir", "innodb-undo-directory", "innodb-undo-tablespaces",
        "lower-case-table-names", "aria-block-size")
WHOLE = ("ssl", "innodb", "aria")
SWITCHES = ("local-infile",)
CLIENT_GROUPS = ("client", "client-server", "client-mariadb", "mysql", "mariadb-client")


class Refused(Exception):
    pass


# A server that did not answer the question asked of it.
class NotAnswered(Refused):
    pass


def account_name(uid):
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return str(uid)


# The symbolic links the kernel follows on one path before it gives up.
HOPS = 40


# Who may change what root reads, as sshd's StrictModes and sudo judge it:
# root, the account that runs this and the administrator who set up the
# tree, that is the owner of the install root and the account sudo names
# (SUDO_UID).  Root running a program with options that account chose is no
# escalation: it owns what root runs from the tree, or may run anything as
# root already.  Any other account that can change a file or a folder on the
# way to one (its owner, a member of a group that may write it, anyone where
# others may) could.
class Trust:
    def __init__(self, tree=None):
        self.tree = os.path.realpath(tree) if tree else None
        self.sudo = os.environ.get("SUDO_UID", "")
        self.owners = {0, os.geteuid()}
        if self.sudo.isdigit():
            self.owners.add(int(self.sudo))
        if self.tree:
            self.owners.add(os.stat(self.tree).st_uid)

    def named(self):
        return " or ".join(["root"] + sorted(account_name(u) for u in self.owners if u != 0))

    # Whether `path` is a folder above the install root, which the tree's
    # administrator may not be able to change.
    def above_tree(self, path):
        return bool(self.tree) and self.tree != path and self.tree.startswith(path.rstrip("/") + "/")

    def inside_tree(self, path):
        return bool(self.tree) and (path + "/").startswith(self.tree + "/")

    def elsewhere(self):
        return (f"choose an install root in folders that only {self.named()} can change "
                "(QUILLON_ROOT=/opt/quillon ./run.sh)")


# The accounts of a group: those it is the first group of, and its members.
def group_members(gid):
    uids = {e.pw_uid for e in pwd.getpwall() if e.pw_gid == gid}
    try:
        names = grp.getgrgid(gid).gr_mem
    except KeyError:
        names = []
    for name in names:
        try:
            uids.add(pwd.getpwnam(name).pw_uid)
        except KeyError:
            pass
    return uids


def group_name(gid):
    try:
        return grp.getgrgid(gid).gr_name
    except KeyError:
        return str(gid)


# The accounts an access-control list lets write `path` through its named
# entries and its owning group's, each as the mask leaves it; None when the
# list cannot be read.
def acl_writers(path):
    import subprocess
    try:
        listed = subprocess.run(["getfacl", "-c", "-n", "-p", "--", path], capture_output=True, text=True,
                                check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    entries = [line.split("#")[0].strip().split(":") for line in listed.splitlines()]
    entries = [e for e in entries if len(e) == 3]
    mask = next((e[2] for e in entries if e[0] == "mask"), "rwx")
    uids = set()
    for kind, qualifier, perms in entries:
        if "w" not in perms or "w" not in mask:
            continue
        if kind == "user" and qualifier:
            uids.add(int(qualifier))
        elif kind == "group":
            uids |= group_members(int(qualifier) if qualifier else os.lstat(path).st_gid)
    return uids


# Who other than `st`'s owner may write it and is not trusted, with the
# chmod that takes their right away; None when no one.  Where the entry has
# an access-control list, its group bits are the mask over every entry it
# names: written by others when an entry the mask lets write names one.
def other_writers(path, st, trust):
    if stat.S_ISLNK(st.st_mode):
        return None
    who, bits = [], ""
    if st.st_mode & stat.S_IWGRP:
        try:
            os.getxattr(path, "system.posix_acl_access", follow_symlinks=False)
            writers = acl_writers(path)
            if writers is None or writers - trust.owners - {st.st_uid}:
                who.append("the accounts its access-control list names")
        except OSError:
            others = sorted(account_name(u) for u in group_members(st.st_gid) - trust.owners)
            if others:
                who.append(f"the group {group_name(st.st_gid)} ({', '.join(others)})")
        bits += "g" if who else ""
    if st.st_mode & stat.S_IWOTH:
        who, bits = ["every account"], bits + "o"
    return (" and ".join(who), bits) if who else None


# An entry on the way to what root reads: trusted when a trusted account owns
# it and no other may write it (a link's mode means nothing); a folder passed
# may be a sticky one of a trusted account (/tmp), where no one else renames
# what is not theirs.  `subject` opens the refusal; it ends with what mends it.
def judge_entry(path, subject, st, trust, sticky=False):
    if st.st_uid not in trust.owners:
        owner = account_name(st.st_uid)
        said = f"{subject} belongs to the account {owner}, who could change what root reads there: "
        if trust.above_tree(path):
            sudo = f", or run it through sudo as {owner}" if not trust.sudo and os.geteuid() == 0 else ""
            raise Refused(said + trust.elsewhere() + sudo)
        if trust.inside_tree(path):
            raise Refused(said + f"give it to root (chown -h root {path})")
        if stat.S_ISDIR(st.st_mode):
            raise Refused(said + f"name a file in folders that only {trust.named()} can change")
        raise Refused(said + f"give it to root (chown -h root {path}) or name another file")
    if sticky and st.st_mode & stat.S_ISVTX:
        return
    writers = other_writers(path, st, trust)
    if writers:
        said = f"{subject} may be written by {writers[0]}: chmod {writers[1]}-w {path}"
        raise Refused(said + (", or " + trust.elsewhere() if trust.above_tree(path) else ""))


# The path as the kernel resolves it, each step judged: every folder passed
# (trusted, or sticky), every link (trusted: its target is its owner's to
# change; the folder it is in is judged as passed), its target from the
# link's folder, hop by hop; the final entry trusted.  A name that does not
# exist (yet) must lie in a folder that no other account may write: whatever
# appears there later is read.  The path it leads to, or None when nothing is
# there.
def resolved(path, kind, trust):
    folder, rest, hops = "/", [p for p in path.split("/") if p], 0
    while rest:
        name = rest.pop(0)
        if name == ".":
            continue
        if name == "..":
            folder = os.path.dirname(folder)
            continue
        entry = os.path.join(folder, name)
        above = os.stat(folder)
        try:
            st = os.lstat(entry)
        except FileNotFoundError:
            missing = f"{path} ({kind}) does not exist, and {folder}, where it would be made,"
            if above.st_mode & stat.S_ISVTX and above.st_uid in trust.owners and other_writers(folder, above, trust):
                raise Refused(f"{missing} is a sticky folder that every account may write: make it there now or "
                              "name a file elsewhere")
            judge_entry(folder, missing, above, trust)
            return None
        judge_entry(folder, f"{folder}, a folder above {path} ({kind}),", above, trust, sticky=True)
        if stat.S_ISLNK(st.st_mode):
            judge_entry(entry, f"{entry}, a symbolic link on the way to {path} ({kind}),", st, trust)
            hops += 1
            if hops > HOPS:
                raise Refused(f"{path} ({kind}) passes more than {HOPS} symbolic links")
            target = os.readlink(entry)
            if target.startswith("/"):
                folder = "/"
            rest = [p for p in target.split("/") if p] + rest
            continue
        if rest and not stat.S_ISDIR(st.st_mode):
            # Nothing is read through it while it stays: its owner's to change.
            judge_entry(entry, f"{entry}, on the way to {path} ({kind}),", st, trust)
            return None
        folder = entry
    subject = f"{folder}, {kind}," if folder == os.path.normpath(path) else f"{folder}, that {path} ({kind}) leads to,"
    judge_entry(folder, subject, os.stat(folder), trust)
    return folder


# MariaDB's option reader: a line as fgets reads it into its buffer (up to
# 4094 bytes, a longer line going on as the next), up to a NUL; blanks are
# those of latin1, 0xA0 among them.
LINE = 4094
BLANKS = b" \t\n\v\f\r\xa0"


# The files an option file includes, as MariaDB's reader takes them: after
# blanks, "!", blanks, then "includedir" or "include" (that case) and a blank;
# the rest of the line, blanks at its ends cut, is the name (a "#" in it
# too); a line with no newline loses its last byte.  A directive with no name
# fails the whole read, and so is none.
def included(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return
    start = 0
    while start < len(data):
        end = data.find(b"\n", start, start + LINE)
        end = start + LINE if end < 0 else end + 1
        line = data[start:end].split(b"\0", 1)[0]
        start = end
        line = line.lstrip(BLANKS)
        if not line.startswith(b"!"):
            continue
        line = line[1:].lstrip(BLANKS)
        for directive in (b"includedir", b"include"):
            if line.startswith(directive) and len(line) > len(directive) and line[len(directive)] in BLANKS:
                name = line[len(directive):].lstrip(BLANKS)
                cut = len(name) - 1
                while cut > 0 and name[cut - 1] in BLANKS:
                    cut -= 1
                if cut > 0:
                    yield directive.decode(), os.fsdecode(name[:cut])
                break


def judge_option_file(path, trust, seen, kind="an option file"):
    real = resolved(os.path.abspath(path), kind, trust)
    if real is None or real in seen:
        return
    seen.add(real)
    for directive, name in included(real):
        if not name.startswith("/"):
            # The server takes it from its own working folder.
            raise Refused(f"{os.path.abspath(path)} includes {name}, a relative path, which the server takes from "
                          "its own working folder: name it from /")
        if any(part.startswith("~") for part in name.split("/")):
            # The reader takes a ~ inside the path for a home folder.
            raise Refused(f"{os.path.abspath(path)} includes {name}, a path with a ~, which the server takes as a "
                          "home folder: name it without ~")
        if directive == "include":
            judge_option_file(name, trust, seen, f"included by {path}")
            continue
        folder = resolved(name, f"a folder included by {path}", trust)
        if folder is None or not os.path.isdir(folder):
            continue
        for entry in sorted(os.listdir(folder)):
            if entry.endswith(".cnf"):
                judge_option_file(os.path.join(name, entry), trust, seen, f"in the folder {name} that {path} includes")


def trusted(args):
    tree = None
    if args[:1] == ["--root"]:
        tree, args = args[1], args[2:]
    trust, seen = Trust(tree), set()
    for path in args:
        judge_option_file(path, trust, seen)


class Ran:
    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr


# The program `args` (found on PATH) run to its end, its input empty and no
# other descriptor of the judge's open in it: its exit code (-N when signal
# N ended it) and what it wrote to its output and its error, as bytes;
# with the environment `env`, the judge's own when None.  OSError when it
# cannot be started.
def run(args, env=None, input=None):
    out_r, out_w = os.pipe()
    err_r, err_w = os.pipe()
    in_r = in_w = None
    if input is not None:
        in_r, in_w = os.pipe()
    inherited = [int(fd) for fd in os.listdir("/proc/self/fd") if int(fd) > 2 and int(fd) not in (in_r, in_w)]
    stdin = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0)] if in_r is None else [
        (os.POSIX_SPAWN_DUP2, in_r, 0), (os.POSIX_SPAWN_CLOSE, in_r), (os.POSIX_SPAWN_CLOSE, in_w)]
    try:
        pid = os.posix_spawnp(args[0], args, os.environ if env is None else env, file_actions=stdin + [
            (os.POSIX_SPAWN_DUP2, out_w, 1),
            (os.POSIX_SPAWN_DUP2, err_w, 2)] + [(os.POSIX_SPAWN_CLOSE, fd) for fd in inherited])
    except OSError:
        for fd in (out_r, err_r, in_w):
            if fd is not None:
                os.close(fd)
        raise
    finally:
        os.close(out_w)
        os.close(err_w)
        if in_r is not None:
            os.close(in_r)
    chunks = {out_r: [], err_r: []}
    poll = select.poll()
    for fd in chunks:
        poll.register(fd, select.POLLIN)
    left = len(chunks)
    # The input goes as the program takes it, beside its output (a program
    # that ends early takes no more: what is left is dropped).
    pending = memoryview(input or b"")
    if in_w is not None:
        if pending:
            os.set_blocking(in_w, False)
            poll.register(in_w, select.POLLOUT)
            left += 1
        else:
            os.close(in_w)
    while left:
        for fd, _ in poll.poll():
            if fd == in_w:
                try:
                    pending = pending[os.write(fd, pending):]
                except BrokenPipeError:
                    pending = pending[:0]
                except BlockingIOError:
                    continue
                if not pending:
                    poll.unregister(fd)
                    os.close(fd)
                    left -= 1
                continue
            chunk = os.read(fd, 65536)
            if chunk:
                chunks[fd].append(chunk)
            else:
                poll.unregister(fd)
                os.close(fd)
                left -= 1
    status = os.waitpid(pid, 0)[1]
    return Ran(os.waitstatus_to_exitcode(status), b"".join(chunks[out_r]), b"".join(chunks[err_r]))


# The options of the server's groups, as my_print_defaults prints them: a
# list of (name, value), names spelt with "-" and without loose-.
def printed_options(ini, groups=("--mysqld",)):
    args = ["my_print_defaults"] + ([f"--defaults-file={ini}"] if ini else []) + list(groups)
    r = run(args)
    if r.returncode != 0:
        raise Refused(f"my_print_defaults cannot read {ini}")
    options = []
    for line in r.stdout.decode("utf-8", "surrogateescape").split("\n"):
        if not line.startswith("--"):
            if line and options:
                # A value that holds a newline goes on in the next line.
                options[-1] = (options[-1][0], options[-1][1] + "\n" + line)
            continue
        name, _, value = line[2:].partition("=")
        name = name.replace("_", "-")
        name = name.removeprefix("loose-")
        options.append((name, value))
    return options


# A name of the server's groups spelt to disable the option (skip-, disable-)
# leaves a string option unset.
def unprefixed(name, value):
    for prefix in ("skip-", "disable-"):
        if name.startswith(prefix):
            return name[len(prefix):], ""
    return name.removeprefix("enable-"), value


# The value the server takes for each option of `names` from its groups, as
# my_print_defaults prints them: the last one given (the first for user, as
# the server keeps the first account it is given), "" when unset.  Only the
# options the scripts read before the server runs (where its files lie, its
# port): what it serves with is read from the running server itself.  With
# spelt=True, a value only where it is set by the name itself.
def option_values(ini, names, spelt=False, printed=None):
    # (printed: the options of `ini` as printed_options read them already.)
    printed = [(n, v) if spelt else unprefixed(n, v) for n, v in (printed_options(ini) if printed is None else printed)]
    out = []
    for name in names:
        values = [v for n, v in printed if n == name]
        out.append(((values[:1] if name == "user" else values[-1:]) or [""])[0])
    return out


def my_ini(ini):
    read = printed_options(ini)
    printed = [unprefixed(n, v) for n, v in read]
    own = run(["my_print_defaults", f"--defaults-file={ini}", "mysql_install_db", "mariadb-install-db"])
    if own.stdout.strip():
        raise Refused(f"{ini} sets options of mariadb-install-db ([mysql_install_db] or [mariadb-install-db]): "
                      "remove them")
    for n, _ in printed:
        if len(n) > 1 and n not in WHOLE:
            for key in KEYS:
                if n != key and key.startswith(n):
                    raise Refused(f"{ini} abbreviates the option {n} ({key}): write its whole name")
    datadir = option_values(ini, ["datadir"], printed=read)[0]
    if not datadir:
        raise Refused(f"{ini} names no datadir")
    if not datadir.startswith("/"):
        raise Refused(f"the datadir {datadir} of {ini} is relative, which the server takes from its "
                      "working folder: name it from /")
    return datadir.rstrip("/") or "/"


# The text of a value in an option file that reads back as `value`:
# backslashes and quotes escaped, quoted when it holds "#" or blanks at its ends.
def written(value):
    import re
    text = value.replace("\\", "\\\\").replace('"', '\\"')
    if re.search(r"#|^[ \t'\"]|[ \t]$", value):
        text = f'"{text}"'
    return text


# For each line of an option file (read with newline="" and
# surrogateescape), the group it starts in and the group after it, as
# MariaDB's reader takes them: a header is "[" after blanks, up to the first
# "]", blanks at the end of the name cut but not at its start ("[ mysqld]" is
# another group), in any case ("[MYSQLD]" is [mysqld]); the line is read in
# pieces of the reader's buffer, each of which may be a header.  Names are
# given in lower case, as bytes.
def groups_of(lines):
    group, out = None, []
    for line in lines:
        start, data = group, line.encode("utf-8", "surrogateescape")
        for at in range(0, len(data), LINE):
            piece = data[at:at + LINE].split(b"\0", 1)[0].lstrip(BLANKS)
            close = piece.find(b"]")
            if piece.startswith(b"[") and close > 0:
                group = piece[1:close].rstrip(BLANKS).lower()
        out.append((start, group))
    return out


def set_option(lines, name, value):
    import re
    key = re.compile(r"^[ \t]*" + "[-_]".join(re.escape(part) for part in re.split(r"[-_]", name)) + r"[ \t]*(=|$)")
    text = f"{name}={written(value)}\n"
    header, last = None, None
    for i, (start, end) in enumerate(groups_of(lines)):
        if header is None and end == b"mysqld":
            header = i
        if start == b"mysqld" and key.match(lines[i]):
            last = i
    if last is not None:
        lines[last] = text
    elif header is not None:
        if not lines[header].endswith("\n"):
            lines[header] += "\n"
        lines.insert(header + 1, text)
    else:
        if lines and not lines[-1].endswith("\n"):
            lines[-1] += "\n"
        lines += ["[mysqld]\n", text]


def plan(planned, wanted):
    names = [n for n, _ in wanted]
    with open(planned, encoding="utf-8", errors="surrogateescape", newline="") as f:
        lines = f.readlines()
    read = printed_options(planned)
    now = dict(zip(names, option_values(planned, names, printed=read)))
    changed = False
    for name, value in wanted:
        if now[name] != value:
            set_option(lines, name, value)
            changed = True
    if changed:
        with open(planned, "w", encoding="utf-8", errors="surrogateescape", newline="") as f:
            f.writelines(lines)
    # A switch (local-infile), and an option switched off (skip-NAME,
    # disable-NAME), have spellings of their own: the running server says
    # what it takes.
    if changed:
        read = printed_options(planned)
    taken = dict(zip(names, option_values(planned, names, spelt=True, printed=read)))
    ini = planned.removesuffix(".planned")
    for name, value in wanted:
        if taken[name] == value or name in SWITCHES:
            continue
        if name == "user" and users_in_mysqld(lines) > 1:
            raise Refused(f"{ini} sets user more than once in [mysqld], where the server takes the first: set it once")
        raise Refused(f"{ini} sets {name} outside [mysqld] too ([server], [mariadb], [mariadbd] or an included "
                      "file), where the server takes it instead of [mysqld]: set it in [mysqld] alone")
    # (With the options of PLANNED as they are now.)
    return ("changed" if changed else "same"), read


def users_in_mysqld(lines):
    import re
    return sum(1 for line, (start, _) in zip(lines, groups_of(lines))
               if start == b"mysqld" and re.match(r"^[ \t]*(loose[-_])?user[ \t]*(=|$)", line))


# Whether a password reads back unchanged as the scripts write it: in a
# client option file (read with my_print_defaults) and as the text of an XML
# element (read with a parser).
def carried(password):
    if any(ord(c) < 32 or ord(c) == 127 or 0xDC80 <= ord(c) <= 0xDCFF for c in password):
        return False
    # ASCII letters and digits alone (what this installation makes) read
    # back unchanged in an option file and in XML: no file needs asking.
    if password.isascii() and password.isalnum():
        return True
    import tempfile
    import xml.etree.ElementTree as ET

    with tempfile.NamedTemporaryFile("w", suffix=".cnf", encoding="utf-8") as f:
        f.write(f"[client]\npassword={written(password)}\n")
        f.flush()
        read = run(["my_print_defaults", f"--defaults-file={f.name}", "client"])
    if read.returncode != 0 or read.stdout.decode("utf-8", "surrogateescape") != f"--password={password}\n":
        return False
    element = ET.Element("pass")
    element.text = password
    try:
        return ET.fromstring(ET.tostring(element, encoding="unicode")).text == password
    except ET.ParseError:
        return False


def password(cnf):
    if not os.path.exists(cnf):
        return ""
    values = [v for n, v in printed_options(cnf, CLIENT_GROUPS) if n == "password"]
    value = values[-1] if values else ""
    if not value:
        return ""
    if not carried(value):
        why = ("a newline" if "\n" in value else
               "bytes that are not UTF-8" if any(0xDC80 <= ord(c) <= 0xDCFF for c in value) else
               "a control character" if any(ord(c) < 32 or ord(c) == 127 for c in value) else
               "a character the option file or the XML settings do not carry unchanged")
        raise Refused(f"the password of {cnf} holds {why}: give the account a password of printable characters")
    return value


def older_server(argv):
    mode, pid, olddata, grace = argv[0], int(argv[1]), argv[2], int(argv[3])
    try:
        handle = os.pidfd_open(pid)
    except ProcessLookupError:
        sys.exit(1)
    except OSError:
        sys.exit(2)

    def ended(seconds):
        return bool(select.select([handle], [], [], seconds)[0])

    def data_folder(pid, args):
        # As the server itself takes it: its program run with its own arguments
        # (option files, every spelling and abbreviation) prints the datadir it
        # would use; None when that cannot be read.  It runs as the account the
        # process runs as, so that what its arguments make it load or read is
        # never done with more rights than that process has.
        import subprocess
        try:
            owner = os.stat(f"/proc/{pid}")
            account = {}
            if os.geteuid() == 0 and owner.st_uid != 0:
                account = {"user": owner.st_uid, "group": owner.st_gid, "extra_groups": []}
            elif os.geteuid() != 0 and owner.st_uid != os.geteuid():
                return None
            read = subprocess.run([args[0] if args else "mariadbd"] + args[1:] + ["--help", "--verbose"],
                                  executable=f"/proc/{pid}/exe", cwd=f"/proc/{pid}/cwd", stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, errors="surrogateescape", timeout=60, **account)
        except (OSError, subprocess.SubprocessError):
            return None
        if read.returncode != 0:
            return None
        folders = [line.split(None, 1) for line in read.stdout.splitlines() if line.startswith("datadir ")]
        return folders[-1][1].strip() if len(folders) == 1 and len(folders[-1]) == 2 else None


    try:
        exe = os.readlink(f"/proc/{pid}/exe")
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            args = [a.decode(errors="surrogateescape") for a in f.read().split(b"\0")[:-1]]
    except OSError:
        sys.exit(1 if ended(0) else 2)
    if ended(0):
        sys.exit(1)
    if os.path.basename(exe.removesuffix(" (deleted)")) not in ("mariadbd", "mysqld"):
        sys.exit(1)
    folder = data_folder(pid, args)
    if folder is None or (folder and not folder.startswith("/")):
        sys.exit(1 if ended(0) else 2)
    if not folder or os.path.realpath(folder) != olddata:
        sys.exit(1)
    if mode != "stop":
        sys.exit(0)
    import signal
    for sig, seconds in ((signal.SIGTERM, grace / 10), (signal.SIGKILL, 10)):
        try:
            signal.pidfd_send_signal(handle, sig)
        except ProcessLookupError:
            sys.exit(0)
        if ended(seconds):
            sys.exit(0)
    sys.exit(3)


# The process that runs a server on the data folder DATA, or None: the one
# that holds the lock a server keeps on its files there or on FILES (InnoDB's
# ibdata1, Aria's aria_log_control), as /proc/locks names it.
def server_on(data, files):
    held = {}
    for path in [os.path.join(data, "aria_log_control"), os.path.join(data, "ibdata1")] + files:
        try:
            st = os.stat(path)
        except OSError:
            continue
        held[(os.major(st.st_dev), os.minor(st.st_dev), st.st_ino)] = path
    with open("/proc/locks") as f:
        for fields in (line.split() for line in f if "->" not in line):
            where = next((x for x in fields if x.count(":") == 2), None)
            if where and fields[1] == "POSIX":
                major, minor, inode = where.split(":")
                if (int(major, 16), int(minor, 16), int(inode)) in held:
                    return fields[fields.index(where) - 1]
    return None


# What the server (process PID, its socket SOCKET, reached as the client
# option file CNF says) serves with, judged: it runs as ACCOUNT (never root),
# on the data folder DATA, confines INTO OUTFILE and LOAD DATA to FILES,
# reads no file of the client's machine and serves TLS.
# Whether the process PID runs (a zombie ended).
def running(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            state = f.read().rsplit(b")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in (b"Z", b"X")


# Whether the server PID made its socket SOCKET (it takes connections once
# it is there), waited for while it runs, up to SECONDS.
def socket_made(pid, socket, seconds=120):
    import time
    deadline = time.monotonic() + seconds
    while True:
        try:
            if stat.S_ISSOCK(os.stat(socket).st_mode):
                return True
        except OSError:
            pass
        if not running(pid) or time.monotonic() > deadline:
            return False
        time.sleep(0.01)


# Whether the process PID ends (or has ended) within SECONDS.
def ends_within(pid, seconds):
    import time
    deadline = time.monotonic() + seconds
    while running(pid):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


# The statements `statements` (bytes) run on the server's socket SOCKET by
# MariaDB's client, logged in as the account of this process's user (its
# unix_socket login); NotSet with the client's error where one fails.
class NotSet(Exception):
    pass


def set_accounts(socket, statements):
    import re
    r = run(["mariadb", "--no-defaults", "--protocol=socket", "-h", "localhost", "-S", socket,
             "-u", account_name(os.getuid()), "-N", "-B"], input=statements)
    if r.returncode != 0:
        # (Neither a hexadecimal literal nor a password's kept form shows.)
        said = re.sub(r"0x[0-9a-fA-F]*|\*[0-9A-Fa-f]{40}", lambda m: ("0x" if m[0][0] == "0" else "*") + "...",
                      r.stderr.decode(errors="replace").strip())
        raise NotSet(f"the accounts could not be set on the server started on {socket}: {said}")


def serves_as(ini, pid, socket, cnf, account, data, files):
    # (No file of certificate authorities: reading the system's took most of
    # the question's time, for a check the client makes only where root.cnf
    # asks for it; the system's folder of them, looked up by name, then serves.)
    r = run(["mariadb", f"--defaults-file={cnf}", "--protocol=socket", "-h", "localhost", "-S", socket, "-N", "-B",
             "-e", "SELECT @@datadir, @@secure_file_priv, @@local_infile, @@have_ssl"],
            env=dict(os.environ, SSL_CERT_FILE=os.devnull))
    values = r.stdout.decode("utf-8", "surrogateescape").rstrip("\n").split("\t")
    if r.returncode != 0 or len(values) != 4:
        raise NotAnswered(f"the server started with {ini} does not answer on {socket}: "
                      f"{r.stderr.decode(errors='replace').strip()}")
    served, confined, local_infile, tls = values
    runs_as = account_name(os.stat(f"/proc/{pid}").st_uid)
    if runs_as != account:
        raise Refused(f"{ini} runs the server as the account {runs_as}, not {account}: set user={account} in "
                      "[mysqld] alone")
    if os.path.realpath(served) != os.path.realpath(data):
        raise Refused(f"{ini} runs the server on the data folder {served}, not {data}: set datadir once, in [mysqld]")
    if confined == "NULL" or os.path.realpath(confined) != os.path.realpath(files):
        raise Refused(f"{ini} runs the server with secure_file_priv {confined}, not {files}: remove what sets it "
                      "otherwise (skip-secure-file-priv, disable-secure-file-priv, another group, an included file)")
    if local_infile != "0":
        raise Refused(f"{ini} runs the server with local_infile ON: remove what sets it (another group, an included "
                      "file), local-infile=0 stays in [mysqld]")
    if tls != "YES":
        raise Refused(f"{ini} runs the server without TLS (have_ssl {tls}): remove skip-ssl, disable-ssl or ssl= "
                      "a value other than on, true or 1; the server serves TLS with the certificate of this "
                      "installation")


# The mount points of this process's view (/proc/self/mountinfo): (mount
# id, folder), folders unescaped.
def mounts():
    def unescaped(p):
        import re
        return re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), p)

    with open("/proc/self/mountinfo") as f:
        return [(fields[0], unescaped(fields[4])) for fields in (line.split() for line in f)]


def same_mount(argv):
    points = mounts()

    def mount_of(path):
        path = os.path.realpath(path)
        while not os.path.exists(path):
            path = os.path.dirname(path)
        best, length = None, -1
        for ident, at in points:
            if (path == at or path.startswith(at.rstrip("/") + "/")) and len(at) >= length:
                best, length = ident, len(at)
        return best, os.stat(path).st_dev

    sys.exit(0 if mount_of(argv[0]) == mount_of(argv[1]) else 1)


# The first mount point below `folder` (or `folder` itself, with itself=True), or None.
def mount_inside(folder, itself=False):
    for _, at in mounts():
        if at == folder if itself else at.startswith(folder.rstrip("/") + "/"):
            return at
    return None


# The uid and gid of an account, or None when it does not exist (yet).
def account_ids(account):
    try:
        entry = pwd.getpwnam(account)
    except KeyError:
        return None
    return entry.pw_uid, entry.pw_gid


# The paths in `folder` (itself not), below each folder before its entries,
# in name order; links are not followed.
def walk(folder):
    for entry in sorted(os.listdir(folder)):
        path = os.path.join(folder, entry)
        yield path
        if stat.S_ISDIR(os.lstat(path).st_mode):
            yield from walk(path)


# A file with another name elsewhere (a hard link) that the account (`ids`)
# does not own yet: handing it over would hand that other name too.
def linked(st, ids):
    return stat.S_ISREG(st.st_mode) and st.st_nlink > 1 and (ids is None or (st.st_uid, st.st_gid) != ids)


def first_linked(folder, ids):
    return next((p for p in walk(folder) if linked(os.lstat(p), ids)), None)


# Folders the system needs, which no data folder is: /, every folder directly
# below it, and those directly below the system's own (/var/lib, /usr/local, a
# user's home).
SYSTEM_FOLDERS = ("usr", "var", "etc", "home", "boot", "dev", "proc", "run", "sys", "snap")


def system_folder(path):
    parts = [p for p in path.split("/") if p]
    return len(parts) < 2 or (len(parts) == 2 and parts[0] in SYSTEM_FOLDERS)


# What a MariaDB server writes in its data folder: databases (folders of table
# files) and, beside them, its own files; sockets are no data.
SERVER_FILES = ("ibdata*", "ib_logfile*", "ib_buffer_pool", "ibtmp*", "undo[0-9]*", "aria_log*", "tc.log",
                "mysql_upgrade_info", "debian-*.flag", "*.info", "*.pid", "*.err", "*.log", "*.index",
                "*.[0-9][0-9][0-9][0-9][0-9][0-9]", "#sql*")
TABLE_FILES = ("*.frm", "*.ibd", "*.MY[DI]", "*.MA[DI]", "*.MRG", "*.opt", "*.TR[GN]", "*.CS[VM]", "*.par", "*.isl",
               "*.AR[ZM]", "*.cfg", "#sql*")


def named_one_of(path, patterns):
    import fnmatch

    return any(fnmatch.fnmatchcase(os.path.basename(path), p) for p in patterns)


# The first entry of `folder` that a MariaDB server does not write there, as
# a path inside it, or None.  A file the account does not own with another
# name elsewhere counts too.
def foreign_entry(folder, ids):
    for path in walk(folder):
        st = os.lstat(path)
        depth = os.path.relpath(path, folder).count("/")
        if depth == 0:
            ours = stat.S_ISDIR(st.st_mode) or stat.S_ISSOCK(st.st_mode) or (
                stat.S_ISREG(st.st_mode) and named_one_of(path, SERVER_FILES))
        else:
            ours = depth == 1 and stat.S_ISREG(st.st_mode) and named_one_of(path, TABLE_FILES)
        if not ours or linked(st, ids):
            return os.path.relpath(path, folder)
    return None


# Whether `folder` (owned by `owner`) is the system's own MariaDB's: its data
# folder (datadir of the system's option files, /var/lib/mysql when they name
# none) or in it, or a folder of the account mysql that server runs as.
def system_mariadb(folder, owner):
    if owner == "mysql":
        return True
    try:
        system = option_values(None, ["datadir"])[0]
    except Refused:
        system = ""
    system = os.path.realpath(system or "/var/lib/mysql")
    return (folder + "/").startswith(system + "/")


def data_folder(datadir, account, tree, ini, moved_from=None):
    data = os.path.realpath(datadir)
    named = datadir if data == datadir else f"{datadir} (that is {data})"
    if os.path.islink(datadir) and not os.path.isdir(data):
        raise Refused(f"the data folder {datadir} is a symbolic link to no folder")
    if system_folder(data):
        raise Refused(f"the data folder {named} is a folder of the system: name a folder of its own in {ini}")
    if os.path.lexists(data) and not os.path.isdir(data):
        raise Refused(f"the data folder {named} is no folder")
    # The folder whose entries the server will find there.
    content = os.path.realpath(moved_from) if moved_from else data
    if not os.path.isdir(content):
        return
    owner = account_name(os.stat(data if os.path.isdir(data) else content).st_uid)
    if system_mariadb(data, owner):
        raise Refused(f"the data folder {named} is the system's own MariaDB's (account {owner}): "
                      f"name a folder of its own in {ini}")
    if owner not in (account, "root"):
        raise Refused(f"the data folder {named} belongs to the account {owner}, not to {account}: "
                      f"name a folder of its own in {ini}")
    if owner == "root" and os.geteuid() != 0:
        raise Refused(f"the data folder {named} belongs to root: run this script as root")
    ids = account_ids(account)
    if not os.listdir(content):
        if owner == "root" and not data.startswith(tree.rstrip("/") + "/"):
            raise Refused(f"the data folder {named} belongs to root, is empty and lies outside the install tree "
                          f"{tree}: name a folder of its own in {ini}")
        return
    if not os.path.isfile(os.path.join(content, "mysql/db.frm")) or not (
            os.path.isfile(os.path.join(content, "ibdata1")) or os.path.isfile(os.path.join(content, "aria_log_control"))):
        raise Refused(f"the data folder {named} belongs to {owner} and holds no MariaDB data directory: move it away")
    foreign = foreign_entry(content, ids)
    if foreign:
        raise Refused(f"the data folder {named} belongs to {owner} and holds more than MariaDB's data ({foreign}): "
                      f"name a folder of its own in {ini}")
    # What is mounted there (a bind mount of another folder, on the same file
    # system or not) is not the account's.
    mounted = mount_inside(content)
    if mounted:
        raise Refused(f"{mounted} is a mount point inside {content}: unmount it or move it away before {content} "
                      "is handed to the server")


def own_folders(account, key, folders):
    for path in folders + [key]:
        if os.path.islink(path):
            raise Refused(f"{path} is a symbolic link: remove it, this script makes what the server needs there")
    ids = account_ids(account)
    if os.path.isfile(key) and linked(os.stat(key), ids):
        raise Refused(f"{key} has another name too (a hard link): remove that name before the key is handed to the "
                      "server")
    for folder in filter(os.path.isdir, folders):
        if mount_inside(folder, itself=True):
            raise Refused(f"{folder} is a mount point: unmount it, this script makes what the server needs there")
        mounted = mount_inside(folder)
        if mounted:
            raise Refused(f"{mounted} is a mount point inside {folder}: unmount it or move it away before {folder} "
                          "is handed to the server")
        path = first_linked(folder, ids)
        if path:
            raise Refused(f"{path} has another name too (a hard link): remove that name before {folder} is handed "
                          "to the server")


def owned(account, paths):
    ids = account_ids(account)
    if ids is None:
        return False
    for path in paths:
        if not os.path.lexists(path):
            return False
        inside = walk(path) if stat.S_ISDIR(os.lstat(path).st_mode) else []
        for p in [path, *inside]:
            st = os.lstat(p)
            if (st.st_uid, st.st_gid) != ids:
                return False
    return True


# A value of an INI file as the console reads it (GetPrivateProfileString):
# the first key of that name in the first section of that name that holds
# one, names compared without regard to case, blanks around them trimmed, a
# value in matching quotes unquoted, lines starting with ";" comments; the
# file is GBK, as the console's files are.  None when missing.
def console_value(path, section, key):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("gbk", "replace")
    except OSError:
        return None
    inside = False
    for line in text.split("\n"):
        line = line.lstrip(" \t").rstrip(" \t\r")
        if line.startswith("["):
            close = line.find("]")
            inside = line[1:close if close >= 0 else None].strip(" \t").lower() == section.lower()
        elif inside and not line.startswith(";") and line.find("=") > 0:
            name, _, value = line.partition("=")
            if name.strip(" \t").lower() == key.lower():
                value = value.strip(" \t")
                if len(value) >= 2 and value[0] in "\"'" and value[-1] == value[0]:
                    value = value[1:-1]
                return value
    return None


def dbblocks():
    # Beside the command that runs the judge (bin/quillon-judge, or this file).
    return os.environ.get("QUILLON_DBBLOCKS") or os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])),
                                                              "quillon-dbblocks")


def console(dbconfig, folder, accounts):
    user = console_value(dbconfig, "DBConfig", "DBUserName")
    if not user or user not in accounts:
        return
    ip = console_value(dbconfig, "DBConfig", "IP") or ""
    if run([dbblocks(), "local", ip]).returncode != 0:
        return
    raise Refused(f"{user}.cnf is missing, but the console ({os.path.basename(dbconfig)}) uses the account {user} of "
                  f"this server with its password: write that password into {folder}/{user}.cnf "
                  f"([client], user={user}, password=...) and run this again")


def passing_entries(folder, account):
    ids = account_ids(account)
    if ids is None:
        raise Refused(f"there is no account {account}")
    r = run(["getfacl", "-c", "-n", "-E", "--", folder])
    if r.returncode != 0:
        raise Refused(f"cannot read the access-control list of {folder}")
    mask, own, group_class = None, "", {}
    for line in r.stdout.decode().splitlines():
        kind, _, rest = line.partition(":")
        name, _, rights = rest.partition(":")
        if kind == "mask":
            mask = rights
        elif kind == "user" and name == str(ids[0]):
            own = rights
        elif kind == "user" and name or kind == "group":
            group_class[f"{kind}:{name}"] = rights
    entries = [f"u:{ids[0]}:{own[:2] if own else '--'}x"]
    if mask is None:
        union = "".join(group_class.values())
        mask = ("r" if "r" in union else "-") + ("w" if "w" in union else "-")
    else:
        for entry, rights in group_class.items():
            narrowed = "".join("-" if m == "-" else r for m, r in zip(mask, rights))
            if narrowed != rights:
                entries.append(f"{entry}:{narrowed}")
    return ",".join(entries + [f"m::{mask[:2]}x"])


# PLANNED made a copy of INI by cp -p (its mode, owner where it may, times
# and access-control list), once INI's folder, where PLANNED lies too, is
# judged trusted: no other account can put a link there meanwhile.  A link,
# no plain file, or INI itself under another name is refused.
def copy_planned(ini, planned):
    try:
        st = os.lstat(planned)
    except FileNotFoundError:
        st = None
    if st is not None and (not stat.S_ISREG(st.st_mode) or os.path.samestat(st, os.stat(ini))):
        raise Refused(f"{planned} is in the way (a link, no plain file or {os.path.basename(ini)} itself), "
                      "where the plan is written: remove it")
    r = run(["cp", "-p", "--", ini, planned])
    if r.returncode != 0:
        raise Refused(f"{planned} cannot be written: {r.stderr.decode(errors='replace').strip()}")


# The plan's answers (plan PLANNED NAME=VALUE... and the questions asked
# with it), every one known before any is printed: a refusal prints none.
# With DATA (setup's plan), the data folder is the first path of --owned and
# the folder of --server-on, which takes no argument then.
def plan_answers(args, data=None):
    parts = {"": []}
    part = ""
    for arg in args[1:]:
        if arg in ("--owned", "--passwords", "--server-on", "--console", "--values"):
            part = arg
            parts[part] = []
        else:
            parts[part].append(arg)
    if data is not None:
        if parts.get("--owned"):
            parts["--owned"][1:1] = [data]
        if "--server-on" in parts:
            if parts["--server-on"]:
                raise Refused(f"{PROGRAM}: --server-on takes no data folder after setup")
            parts["--server-on"] = [data]
    settings, read = plan(args[0], [tuple(a.split("=", 1)) for a in parts[""]])
    answers = [settings]
    if "--owned" in parts:
        if not parts["--owned"]:
            raise Refused(f"{PROGRAM}: --owned needs an account")
        try:
            ok = owned(parts["--owned"][0], parts["--owned"][1:])
        except OSError:
            ok = False
        answers.append("owned" if ok else "not owned")
    # (No password holds a newline: the values, which may, come last.)
    answers += [password(cnf) for cnf in parts.get("--passwords", [])]
    if "--server-on" in parts:
        if len(parts["--server-on"]) != 1:
            raise Refused(f"{PROGRAM}: --server-on takes the data folder")
        # Its InnoDB files where the plan puts them (a path relative to the
        # data folder), as the server meets them.
        folder = parts["--server-on"][0]
        home = option_values(args[0], ["innodb-data-home-dir"], printed=read)[0]
        home = os.path.realpath(os.path.join(folder, home)) if home else folder
        answers.append(server_on(folder, [os.path.join(home, "ibdata1")]) or "")
    if "--console" in parts:
        if len(parts["--console"]) < 2:
            raise Refused(f"{PROGRAM}: --console takes the console's settings and this folder")
        try:
            console(parts["--console"][0], parts["--console"][1], parts["--console"][2:])
            answers.append("")
        except Refused:
            answers.append("refused")
    if "--values" in parts:
        answers += option_values(args[0], parts["--values"], printed=read)
    return answers


def main(argv):
    if len(argv) < 2:
        print(f"usage: {PROGRAM} trusted|my-ini|setup|options|plan|server-on|serves-as|password|data-folder|own-folders|owned|console|passing-entries ...", file=sys.stderr)
        return 2
    command, args = argv[1], argv[2:]
    try:
        if command == "older-server":
            older_server(args)
        elif command == "same-mount":
            same_mount(args)
        elif command == "data-folder":
            data_folder(*args)
        elif command == "own-folders":
            own_folders(args[0], args[1], args[2:])
        elif command == "owned":
            return 0 if owned(args[0], args[1:]) else 1
        elif command == "console":
            console(args[0], args[1], args[2:])
        elif command == "passing-entries":
            print(passing_entries(*args))
        elif command == "trusted":
            trusted(args)
        elif command == "my-ini":
            print(my_ini(args[0]))
        elif command == "setup":
            # The plan after it, in the same run (--plan PLANNED ...).
            planning = args[args.index("--plan") + 1:] if "--plan" in args else None
            if planning is not None:
                args = args[:args.index("--plan")]
            tree, ini, root_cnf, quillon_cnf, account, key = args[:6]
            trusted(["--root", tree, ini, root_cnf, quillon_cnf])
            datadir = my_ini(ini)
            data_folder(datadir, account, tree, ini, *args[9:10])
            own_folders(account, key, args[6:9])
            if planning is None:
                print(datadir)
                return 0
            if "\n" in datadir:
                raise Refused(f"{ini} names a data folder with a newline in its name ({datadir!r}): name another")
            copy_planned(ini, planning[0])
            answers = plan_answers(planning, data=os.path.realpath(datadir))
            for answer in answers[:1] + [datadir] + answers[1:]:
                sys.stdout.buffer.write(answer.encode("utf-8", "surrogateescape") + b"\n")
        elif command == "options":
            if args[:1] == ["--root"]:
                trusted(args[:3])
                args = args[2:]
            for value in option_values(None if args[0] == "-" else args[0], args[1:]):
                sys.stdout.buffer.write(value.encode("utf-8", "surrogateescape") + b"\n")
        elif command == "server-on":
            pid = server_on(args[0], args[1:])
            if pid is None:
                return 1
            print(pid)
        elif command == "serves-as":
            first = len(args) == 9 and args[7] == "--accounts-first"
            if first:
                args, marker = args[:7], args[8]
            if len(args) != 7:
                raise Refused(f"usage: {PROGRAM} serves-as INI PID SOCKET CNF ACCOUNT DATA FILES "
                              "[--accounts-first SET]")
            # (Read whole before the wait: the writer is never held.)
            statements = sys.stdin.buffer.read() if first else None
            if not socket_made(args[1], args[2]):
                return 3
            if first:
                try:
                    set_accounts(args[2], statements)
                except NotSet as e:
                    if ends_within(args[1], 1):
                        return 3
                    print(e, file=sys.stderr)
                    return 4
                os.close(os.open(marker, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600))
            try:
                serves_as(*args)
            except NotAnswered:
                # One that ends after it made its socket (a step of its start
                # failed) did not start: its end is waited for a second.
                if ends_within(args[1], 1):
                    return 3
                raise
        elif command == "plan":
            for answer in plan_answers(args):
                sys.stdout.buffer.write(answer.encode("utf-8", "surrogateescape") + b"\n")
        elif command == "password":
            # Every file's first: a refusal shows none of them.
            passwords = [password(cnf) for cnf in args]
            for value in passwords:
                sys.stdout.buffer.write(value.encode("utf-8", "surrogateescape") + b"\n")
        else:
            print(f"{PROGRAM}: no command {command}", file=sys.stderr)
            return 2
    except Refused as e:
        print(e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
