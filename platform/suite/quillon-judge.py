#!/usr/bin/python3
"""Judges, for the suite's scripts that run as root, the files they are given
and the values they rely on, each as the program that uses it reads it:

  quillon-judge trusted FILE...
      Every FILE that exists (an option file), every file and folder it
      includes (!include, !includedir, as MariaDB's reader follows them) and
      every folder above them belong to root (or to the account that runs
      this) and no other account may write them; a folder above that others
      may write counts only with its sticky bit (/tmp), where no one else may
      rename or remove what is root's.
  quillon-judge my-ini INI
      my.ini as the server and mariadb-install-db read it: refused when it
      sets mariadb-install-db's own groups, abbreviates an option the scripts
      read or write, or names no datadir from /.  Prints the data folder the
      server takes.
  quillon-judge options INI|- NAME...
      The value the server takes for each option NAME, one a line, as
      mariadbd itself reports it (--help --verbose: every spelling of a
      boolean, an abbreviation, a prefix, a later group); a boolean prints 1
      or 0, an unset option an empty line.  "-" reads the system's own option
      files.  user, which the server does not report, is the first the
      server is given.
  quillon-judge plan PLANNED NAME=VALUE...
      Sets each [mysqld] option in PLANNED (a copy of my.ini) that the server
      does not take with that value yet, so that it reads back as given, and
      refuses when the server would still take another value (another group,
      an included file, user set twice) or would serve no TLS.
  quillon-judge password CNF
      The password CNF gives MariaDB's client, printed; refused when it holds
      a character that the client's option files and the XML settings files
      do not carry unchanged (a newline, any control character, bytes that
      are not UTF-8): proved by writing it as the scripts write it and reading
      it back with my_print_defaults and an XML parser.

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

A refusal is one line on standard error and exit code 1; nothing is changed
but PLANNED.
"""
import os
import re
import select
import signal
import stat
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

PROGRAM = "quillon-judge"
# The options the scripts read or write in my.ini.
KEYS = ("datadir", "port", "user", "tmpdir", "socket", "secure-file-priv", "local-infile", "ssl-ca", "ssl-cert",
        "ssl-key")
CLIENT_GROUPS = ("client", "client-server", "client-mariadb", "mysql", "mariadb-client")


class Refused(Exception):
    pass


def trusted_owners():
    return {0, os.geteuid()}


def others_may_write(st):
    return bool(st.st_mode & (stat.S_IWGRP | stat.S_IWOTH))


def judge_folders_above(path, owners):
    folder = os.path.dirname(os.path.abspath(path))
    while True:
        st = os.stat(folder)
        if st.st_uid not in owners:
            raise Refused(f"{folder}, a folder above {path}, belongs to the account {account_name(st.st_uid)}: "
                          "only root's folders are trusted")
        if others_may_write(st) and not (st.st_mode & stat.S_ISVTX and st.st_uid == 0):
            raise Refused(f"{folder}, a folder above {path}, may be written by other accounts: "
                          "only folders that root alone may change are trusted")
        if folder == "/":
            return
        folder = os.path.dirname(folder)


def account_name(uid):
    try:
        import pwd
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return str(uid)


def judge_entry(path, kind, owners):
    st = os.lstat(path)
    if stat.S_ISLNK(st.st_mode):
        st = os.stat(path)
        judge_entry(os.path.realpath(path), kind, owners)
    if st.st_uid not in owners:
        raise Refused(f"{path} ({kind}) belongs to the account {account_name(st.st_uid)}: "
                      "only root's files are trusted, give it to root or remove it")
    if others_may_write(st):
        raise Refused(f"{path} ({kind}) may be written by other accounts: make it writable by root alone (chmod go-w)")


# The files an option file includes, as MariaDB's reader follows them: a line
# "!include FILE" or "!includedir FOLDER" (its files ending in .cnf).
def included(path):
    try:
        with open(path, "rb") as f:
            lines = f.read().decode("utf-8", "surrogateescape").splitlines()
    except OSError:
        return
    for line in lines:
        line = line.lstrip()
        m = re.match(r"!(include|includedir)\s+(.*?)\s*$", line)
        if not m:
            continue
        yield m.group(1), m.group(2)


# An included file that does not exist (yet): MariaDB's reader skips it, but
# it reads whatever appears there later, so the folder it would appear in
# must be one that no other account may write to (a sticky folder is not
# enough: anyone may make a new file there).
def judge_missing(path, owners, kind):
    folder = os.path.dirname(os.path.abspath(path))
    while not os.path.lexists(folder):
        folder = os.path.dirname(folder)
    st = os.stat(folder)
    if st.st_uid not in owners or others_may_write(st):
        raise Refused(f"{path} ({kind}) does not exist, and {folder} may be written by the account "
                      f"{account_name(st.st_uid)} or by others: only what root alone can change is trusted")
    judge_folders_above(folder, owners)


def judge_option_file(path, owners, seen, kind="an option file"):
    real = os.path.realpath(path)
    if real in seen:
        return
    if not os.path.exists(path):
        judge_missing(path, owners, kind)
        return
    seen.add(real)
    # The folders of the name as written (a link there may be changed by the
    # folder's owner) and of the file it leads to.
    judge_folders_above(os.path.abspath(path), owners)
    judge_folders_above(real, owners)
    judge_entry(path, kind, owners)
    for directive, name in included(path):
        if directive == "include":
            judge_option_file(name, owners, seen, f"included by {path}")
        elif os.path.isdir(name):
            judge_folders_above(os.path.realpath(name), owners)
            judge_entry(name, f"a folder included by {path}", owners)
            for entry in sorted(os.listdir(name)):
                if entry.endswith(".cnf"):
                    judge_option_file(os.path.join(name, entry), owners, seen, f"in the folder {name} that {path} includes")


def trusted(paths):
    seen = set()
    for path in paths:
        judge_option_file(path, trusted_owners(), seen)


def run(args, **kw):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, **kw)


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


def server_report(ini):
    # The server refuses a secure-file-priv folder that does not exist yet (the
    # scripts make it later): that one option is read from the option file.
    # No plugin library is loaded for the report (root would run its code):
    # --plugin-load= last resets every plugin-load and plugin-load-add.
    args = ["mariadbd"] + ([f"--defaults-file={ini}"] if ini else []) + ["--secure-file-priv=/", "--plugin-load=",
                                                                         "--help", "--verbose"]
    r = run(args)
    if r.returncode != 0:
        why = r.stderr.decode(errors="replace").strip().splitlines()
        raise Refused(f"mariadbd cannot read {ini or 'the system option files'}: {why[-1] if why else r.returncode}")
    values, table = {}, False
    for line in r.stdout.decode("utf-8", "surrogateescape").splitlines():
        if line.startswith("-------"):
            table = True
            continue
        if not table or not line.strip():
            continue
        name, _, value = line.partition(" ")
        value = value.strip()
        values[name] = {"TRUE": "1", "FALSE": "0", "(No default value)": ""}.get(value, value)
    if not values:
        raise Refused(f"mariadbd reports no options for {ini}")
    return values


def first_user(ini):
    for name, value in printed_options(ini):
        if name == "user":
            return value
    return ""


def option_values(ini, names):
    report = server_report(ini)
    out = []
    for name in names:
        if name == "user":
            out.append(first_user(ini))
        elif name == "secure-file-priv":
            out.append(([v for n, v in printed_options(ini) if n == name] or [""])[-1])
        elif name == "datadir":
            out.append(report.get("datadir", "").rstrip("/") or ("/" if report.get("datadir") else ""))
        else:
            out.append(report.get(name, ""))
    return out


def my_ini(ini):
    printed_options(ini)
    own = run(["my_print_defaults", f"--defaults-file={ini}", "mysql_install_db", "mariadb-install-db"])
    if own.stdout.strip():
        raise Refused(f"{ini} sets options of mariadb-install-db ([mysql_install_db] or [mariadb-install-db]): "
                      "remove them")
    for name, _ in printed_options(ini):
        n = re.sub(r"^(skip|disable|enable)-", "", name)
        if len(n) > 1 and n != "ssl":
            for key in KEYS:
                if n != key and key.startswith(n):
                    raise Refused(f"{ini} abbreviates the option {n} ({key}): write its whole name")
    written = [v for n, v in printed_options(ini) if n == "datadir"]
    if written and not written[-1].startswith("/"):
        raise Refused(f"the datadir {written[-1]} of {ini} is relative, which the server takes from its "
                      "working folder: name it from /")
    if not any(len(n) > 1 and "datadir".startswith(n) for n, _ in printed_options(ini)):
        raise Refused(f"{ini} names no datadir")
    return option_values(ini, ["datadir"])[0]


# The text of a value in an option file that reads back as `value`:
# backslashes and quotes escaped, quoted when it holds "#" or blanks at its ends.
def written(value):
    text = value.replace("\\", "\\\\").replace('"', '\\"')
    if re.search(r"#|^[ \t'\"]|[ \t]$", value):
        text = f'"{text}"'
    return text


def section_of(line):
    m = re.match(r"\s*\[\s*([^\]]*?)\s*\]", line)
    return m.group(1) if m else None


def set_option(lines, name, value):
    key = re.compile(r"^[ \t]*" + "[-_]".join(re.escape(part) for part in re.split(r"[-_]", name)) + r"[ \t]*(=|$)")
    text = f"{name}={written(value)}\n"
    section, header, last = None, None, None
    for i, line in enumerate(lines):
        s = section_of(line)
        if s is not None:
            section = s
        if section == "mysqld":
            if header is None:
                header = i
            if key.match(line):
                last = i
    if last is not None:
        lines[last] = text
    elif header is not None:
        lines.insert(header + 1, text)
    else:
        if lines and not lines[-1].endswith("\n"):
            lines[-1] += "\n"
        lines += ["[mysqld]\n", text]


def plan(planned, wanted):
    names = [n for n, _ in wanted]
    with open(planned, encoding="utf-8", errors="surrogateescape", newline="") as f:
        lines = f.readlines()
    now = dict(zip(names, option_values(planned, names)))
    changed = False
    for name, value in wanted:
        if now[name] != value:
            set_option(lines, name, value)
            changed = True
    if changed:
        with open(planned, "w", encoding="utf-8", errors="surrogateescape", newline="") as f:
            f.writelines(lines)
    taken = dict(zip(names + ["ssl"], option_values(planned, names + ["ssl"])))
    ini = planned.removesuffix(".planned")
    for name, value in wanted:
        if taken[name] == value:
            continue
        if name == "user" and users_in_mysqld(lines) > 1:
            raise Refused(f"{ini} sets user more than once in [mysqld], where the server takes the first: set it once")
        raise Refused(f"{ini} sets {name} outside [mysqld] too ([server], [mariadb], [mariadbd] or an included "
                      "file), where the server takes it instead of [mysqld]: set it in [mysqld] alone")
    if taken["ssl"] != "1":
        raise Refused(f"{ini} switches TLS off (skip-ssl, disable-ssl, or ssl= a value other than on, true or 1): "
                      "remove that, the server serves TLS with the certificate of this installation")
    print("changed" if changed else "same")


def users_in_mysqld(lines):
    section, count = None, 0
    for line in lines:
        section = section_of(line) or section
        if section == "mysqld" and re.match(r"^[ \t]*(loose[-_])?user[ \t]*(=|$)", line):
            count += 1
    return count


# Whether a password reads back unchanged as the scripts write it: in a
# client option file (read with my_print_defaults) and as the text of an XML
# element (read with a parser).
def carried(password):
    if any(ord(c) < 32 or ord(c) == 127 or 0xDC80 <= ord(c) <= 0xDCFF for c in password):
        return False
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
    for sig, seconds in ((signal.SIGTERM, grace / 10), (signal.SIGKILL, 10)):
        try:
            signal.pidfd_send_signal(handle, sig)
        except ProcessLookupError:
            sys.exit(0)
        if ended(seconds):
            sys.exit(0)
    sys.exit(3)


def same_mount(argv):
    def unescaped(p):
        return re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), p)


    mounts = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            mounts.append((fields[0], unescaped(fields[4])))

    def mount_of(path):
        path = os.path.realpath(path)
        while not os.path.exists(path):
            path = os.path.dirname(path)
        best, length = None, -1
        for ident, at in mounts:
            if (path == at or path.startswith(at.rstrip("/") + "/")) and len(at) >= length:
                best, length = ident, len(at)
        return best, os.stat(path).st_dev


    sys.exit(0 if mount_of(argv[0]) == mount_of(argv[1]) else 1)


def main(argv):
    if len(argv) < 2:
        print(f"usage: {PROGRAM} trusted|my-ini|options|plan|password ...", file=sys.stderr)
        return 2
    command, args = argv[1], argv[2:]
    try:
        if command == "older-server":
            older_server(args)
        elif command == "same-mount":
            same_mount(args)
        elif command == "trusted":
            trusted(args)
        elif command == "my-ini":
            print(my_ini(args[0]))
        elif command == "options":
            for value in option_values(None if args[0] == "-" else args[0], args[1:]):
                sys.stdout.buffer.write(value.encode("utf-8", "surrogateescape") + b"\n")
        elif command == "plan":
            plan(args[0], [tuple(a.split("=", 1)) for a in args[1:]])
        elif command == "password":
            sys.stdout.buffer.write(password(args[0]).encode("utf-8", "surrogateescape"))
        else:
            print(f"{PROGRAM}: no command {command}", file=sys.stderr)
            return 2
    except Refused as e:
        print(e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
