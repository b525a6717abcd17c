"""quillon-judge over option files and folders of the test's own: which files
it trusts, the values it reports as the server takes them, the my.ini it
plans, the passwords it lets through, the data folder and the server's own
folders it lets the server's account be handed, the console's settings it
reads, and the access-control entries that let the account pass a folder."""
import fcntl
import grp
import os
import pwd
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

JUDGE = os.environ.get("QUILLON_JUDGE") or os.path.join(os.path.dirname(__file__), "..", "quillon-judge.py")


# The judge as an install tree runs it: its command (bin/quillon-judge, run by
# the interpreter it names) and its module compiled beside it
# (lib/quillon/), laid out once in a folder of this run's.
def installed_judge():
    tree = tempfile.mkdtemp(prefix="quillon-judge-tree-")
    os.chmod(tree, 0o755)
    os.makedirs(os.path.join(tree, "bin"))
    os.makedirs(os.path.join(tree, "lib", "quillon"))
    command = os.path.join(tree, "bin", "quillon-judge")
    shutil.copy(os.path.join(os.path.dirname(JUDGE), "quillon-judge"), command)
    module = os.path.join(tree, "lib", "quillon", "quillon_judge.py")
    shutil.copy(JUDGE, module)
    with open(command) as f:
        interpreter = f.readline()[2:].split()[0]
    subprocess.run([interpreter, "-IS", "-m", "py_compile", module], check=True)
    subprocess.run(["chmod", "-R", "u=rwX,go=rX", tree], check=True)
    return tree, command


JUDGE_TREE, JUDGE_COMMAND = installed_judge()
NOBODY = 65534
# The server's account in these tests.
ACCOUNT = "nobody"


def judge(*args, sudo_uid=None, input=None, programs=None):
    env = {k: v for k, v in os.environ.items() if k != "SUDO_UID"}
    if sudo_uid is not None:
        env["SUDO_UID"] = str(sudo_uid)
    if programs is not None:
        env["PATH"] = programs + os.pathsep + env.get("PATH", "")
    r = subprocess.run([JUDGE_COMMAND, *args], capture_output=True, text=True, errors="surrogateescape",
                       env=env, input=input)
    return r.returncode, r.stdout, r.stderr


# An id that no account and no group has: the administrator who set up a tree
# in these tests, and the group that is theirs alone.
def free_id():
    taken = {e.pw_uid for e in pwd.getpwall()} | {e.pw_gid for e in pwd.getpwall()} | {g.gr_gid for g in grp.getgrall()}
    return next(i for i in range(42000, 60000) if i not in taken)


ADMIN = free_id()


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quillon-judge-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, rel):
        return os.path.join(self.dir, rel)

    def write(self, rel, text, mode=0o644):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(text.encode("utf-8", "surrogateescape") if isinstance(text, str) else text)
        os.chmod(p, mode)
        return p

    def bound(self, folder, at):
        """`folder` bound at `at` for the rest of the test, or False."""
        if subprocess.run(["mount", "--bind", folder, at], capture_output=True).returncode != 0:
            return False
        self.addCleanup(subprocess.run, ["umount", "-l", at], capture_output=True)
        return True

    def refused(self, args, said, **kw):
        code, out, err = judge(*args, **kw)
        self.assertEqual(code, 1, out + err)
        self.assertIn(said, err)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertEqual(out, "")
        return err


@unittest.skipUnless(os.geteuid() == 0, "files of another account are made as root")
class Trusted(Folder):
    def test_files_and_folders_of_other_accounts_are_refused(self):
        # (case, how the tree is made: rel -> (text or None for a folder, owner, mode), what is said)
        ini = "[mysqld]\ndatadir=/d\n"
        cases = [
            ("my.ini of another account", {"my.ini": (ini, NOBODY, 0o644)}, "belongs to the account nobody"),
            ("my.ini others may write", {"my.ini": (ini, 0, 0o646)}, "may be written by every account: chmod o-w"),
            ("my.ini a group of other accounts may write", {"my.ini": (ini, (0, NOBODY), 0o664)},
             "may be written by the group nogroup ("),
            ("an included folder of another account",
             {"my.ini": (ini + f"!includedir {self.dir}/conf.d\n", 0, 0o644), "conf.d": (None, NOBODY, 0o755),
              "conf.d/a.cnf": ("[mariadbd]\nbasedir=/x\n", 0, 0o644)}, "belongs to the account nobody"),
            ("an included folder others may write",
             {"my.ini": (ini + f"!includedir {self.dir}/conf.d\n", 0, 0o644), "conf.d": (None, 0, 0o777)},
             "may be written by every account: chmod o-w"),
            ("a file in an included folder of another account",
             {"my.ini": (ini + f"!includedir {self.dir}/conf.d\n", 0, 0o644), "conf.d": (None, 0, 0o755),
              "conf.d/a.cnf": ("[mariadbd]\nbasedir=/x\n", NOBODY, 0o644)}, "belongs to the account nobody"),
            ("an included file of another account, included again by a file",
             {"my.ini": (ini + f"  !include {self.dir}/one.cnf\n", 0, 0o644),
              "one.cnf": (f"!include {self.dir}/other/two.cnf\n", 0, 0o600),
              "other": (None, 0, 0o700), "other/two.cnf": ("[mysqld]\n", NOBODY, 0o600)},
             "belongs to the account nobody"),
            ("an included file below a folder of another account",
             {"my.ini": (ini + f"!include {self.dir}/other/one.cnf\n", 0, 0o644), "other": (None, NOBODY, 0o755),
              "other/one.cnf": ("[mysqld]\n", 0, 0o644)}, "a folder above"),
            ("root.cnf of another account", {"my.ini": (ini, 0, 0o644), "root.cnf": ("[client]\n", NOBODY, 0o600)},
             "belongs to the account nobody"),
            ("my.ini through a link to a file of another account",
             {"target.ini": (ini, NOBODY, 0o644)}, "belongs to the account nobody"),
            ("an included file that does not exist yet, in a folder of another account",
             {"my.ini": (ini + f"!include {self.dir}/other/later.cnf\n", 0, 0o644), "other": (None, NOBODY, 0o755)},
             "does not exist"),
            ("an included link in a folder of another account, to a file of root",
             {"my.ini": (ini + f"!include {self.dir}/other/link.cnf\n", 0, 0o644), "other": (None, NOBODY, 0o755),
              "real.cnf": ("[mysqld]\n", 0, 0o644), "other/link.cnf": (("link", "real.cnf"), NOBODY, 0o777)},
             "belongs to the account nobody"),
        ]
        for name, tree, said in cases:
            with self.subTest(name):
                self.build(tree)
                if "target.ini" in tree:
                    os.symlink(self.path("target.ini"), self.path("my.ini"))
                self.refused(["trusted", self.path("my.ini"), self.path("root.cnf")], said)

    def build(self, tree):
        """The test's folder made anew, root's and 0700, holding `tree`: rel ->
        (text, None for a folder or ("link", target) for a symbolic link,
        the target in the test's folder unless it is relative ("rel"),
        owner (an id for account and group, or both), mode)."""
        shutil.rmtree(self.dir)
        os.mkdir(self.dir, 0o700)
        for rel, (text, owner, mode) in tree.items():
            uid, gid = owner if isinstance(owner, tuple) else (owner, owner)
            if isinstance(text, tuple):
                os.symlink(text[1] if text[0] == "rel" else self.path(text[1]), self.path(rel))
                os.lchown(self.path(rel), uid, gid)
                continue
            if text is None:
                os.makedirs(self.path(rel), exist_ok=True)
                os.chmod(self.path(rel), mode)
            else:
                self.write(rel, text, mode)
            os.chown(self.path(rel), uid, gid)
            os.chmod(self.path(rel), mode)

    def test_includes_are_found_as_the_servers_reader_finds_them(self):
        other = f"{self.dir}/other.cnf"
        # (how my.ini includes other.cnf of another account, whether the reader takes it)
        cases = [
            (f"! include {other}\n", True),
            (f" \t!\t includedir\t{self.dir}/conf.d \t\n", True),
            (f"\udca0!include\udca0{other}\udca0\n", True),  # the byte 0xA0, a blank in latin1
            (f"!include {other}x", True),  # the last line, with no newline, loses its last byte
            ("#" + "x" * 4093 + f"!include {other}\n", True),  # a line longer than the reader's buffer
            (f"!INCLUDE {other}\n", False),
            (f"!include {other} # a comment\n", False),
            (f"!include\x1c{other}\n", False),
            (f"!include\u2003{other}\n", False),
            (f"[mysqld]\x1c!include {other}\n", False),
            (f"!includedir{self.dir}/conf.d\n", False),
        ]
        for text, read in cases:
            with self.subTest(text=text[-60:]):
                self.build({"other.cnf": ("[mysqld]\nport=7\n", NOBODY, 0o644), "conf.d": (None, 0, 0o755),
                            "conf.d/other.cnf": (("link", "other.cnf"), 0, 0o777)})
                ini = self.write("my.ini", "[mysqld]\ndatadir=/d\n" + text)
                printed = subprocess.run(["my_print_defaults", f"--defaults-file={ini}", "mysqld"],
                                         capture_output=True, text=True, errors="surrogateescape").stdout
                self.assertEqual("--port=7" in printed, read, printed)
                if read:
                    self.refused(["trusted", ini], "belongs to the account nobody")
                else:
                    self.assertEqual(judge("trusted", ini), (0, "", ""))

    def test_every_step_of_a_path_is_judged_as_the_kernel_takes_it(self):
        ini = "[mysqld]\ndatadir=/d\n"
        real = {"real.cnf": ("[mysqld]\n", 0, 0o644)}
        # (case, the tree beside a root file real.cnf, what my.ini includes, what is said or None)
        cases = [
            ("a link of another account in root's sticky folder",
             {"sticky": (None, 0, 0o1777), "sticky/link.cnf": (("link", "real.cnf"), NOBODY, 0o777)},
             "!include {}/sticky/link.cnf", "belongs to the account nobody"),
            ("root's link to a link of another account in its folder",
             {"other": (None, NOBODY, 0o755), "other/middle.cnf": (("link", "real.cnf"), NOBODY, 0o777),
              "link.cnf": (("link", "other/middle.cnf"), 0, 0o777)},
             "!include {}/link.cnf", "belongs to the account nobody"),
            ("root's dangling relative link into a folder of another account",
             {"other": (None, NOBODY, 0o755), "link.cnf": (("rel", "other/later.cnf"), 0, 0o777)},
             "!include {}/link.cnf", "does not exist, and"),
            ("an included folder through a link of another account",
             {"conf.d": (None, 0, 0o755), "conf.d/a.cnf": ("[mysqld]\n", 0, 0o644),
              "conf": (("link", "conf.d"), NOBODY, 0o777)},
             "!includedir {}/conf", "belongs to the account nobody"),
            ("a file of another account on the way, in root's sticky folder",
             {"sticky": (None, 0, 0o1777), "sticky/file": ("", NOBODY, 0o644)},
             "!include {}/sticky/file/a.cnf", "belongs to the account nobody"),
            ("links in a loop", {"a.cnf": (("rel", "b.cnf"), 0, 0o777), "b.cnf": (("rel", "a.cnf"), 0, 0o777)},
             "!include {}/a.cnf", "symbolic links"),
            ("a relative file", {}, "!include real.cnf", "{}/my.ini includes real.cnf, a relative path"),
            ("a relative folder", {"conf.d": (None, 0, 0o755)}, "!includedir conf.d",
             "{}/my.ini includes conf.d, a relative path"),
            ("a file from the home folder", {}, "!include ~/real.cnf",
             "{}/my.ini includes ~/real.cnf, a relative path"),
            ("a home folder inside the path", {}, "!include /etc/~/../real.cnf",
             "{}/my.ini includes /etc/~/../real.cnf, a path with a ~"),
            ("an account's home folder inside the path", {}, "!include /etc/~nobody/real.cnf",
             "{}/my.ini includes /etc/~nobody/real.cnf, a path with a ~"),
            ("root's links, relative and absolute, to root's files and folders",
             {"conf.d": (None, 0, 0o755), "conf.d/a.cnf": (("rel", "../real.cnf"), 0, 0o777),
              "conf": (("link", "conf.d"), 0, 0o777), "sticky": (None, 0, 0o1777),
              "sticky/link.cnf": (("rel", "../conf/./a.cnf"), 0, 0o777)},
             "!includedir {0}/conf\n!include {0}/sticky/link.cnf", None),
        ]
        for name, tree, include, said in cases:
            with self.subTest(name):
                self.build(dict(real, **tree, **{"my.ini": (ini + include.format(self.dir) + "\n", 0, 0o644)}))
                if said:
                    self.refused(["trusted", self.path("my.ini")], said.format(self.dir))
                else:
                    self.assertEqual(judge("trusted", self.path("my.ini")), (0, "", ""))

    def test_root_files_in_a_sticky_folder_are_trusted(self):
        included = self.write("conf.d/a.cnf", "[mysqld]\nport=1\n")
        ini = self.write("my.ini", f"[mysqld]\n!includedir {os.path.dirname(included)}\n")
        self.write("root.cnf", "[client]\n", 0o600)
        os.chmod(self.dir, 0o1777)
        self.assertEqual(judge("trusted", ini, self.path("root.cnf"))[0], 0)
        # A file that does not exist yet could be made there by any account.
        self.refused(["trusted", ini, self.path("root.cnf"), self.path("missing.cnf")], "does not exist")

    def test_the_administrator_who_set_up_the_tree_is_trusted_and_a_third_account_is_not(self):
        # The install root q and what root reads there, below the folder home.
        ini, cnf = "[mysqld]\ndatadir=/d\n", "[client]\n"

        def tree(home, root=ADMIN, **more):
            return dict({"home": (None, *home), "home/q": (None, root, 0o755), "home/q/bin": (None, root, 0o755),
                         "home/q/bin/my.ini": (ini, root, 0o644), "home/q/root.cnf": (cnf, 0, 0o600)}, **more)

        q, home = self.path("home/q"), self.path("home")
        elsewhere = "choose an install root in folders that only root"
        # (case, the tree, SUDO_UID or None, what is said or None when trusted)
        cases = [
            ("a clone in the home of the account that owns the install root", tree((ADMIN, 0o755)), None, None),
            ("run through sudo by the owner of the home folder: the install root is root's",
             tree((ADMIN, 0o755), root=0), ADMIN, None),
            ("run by root itself in that home folder: its owner set up nothing",
             tree((ADMIN, 0o755), root=0), None,
             f"{home}, a folder above {q}/bin/my.ini (an option file), belongs to the account {ADMIN}, who could "
             f"change what root reads there: {elsewhere} can change (QUILLON_ROOT=/opt/quillon ./run.sh), or run it "
             f"through sudo as {ADMIN}"),
            ("an install root of root in a folder of root, as under /opt", tree((0, 0o755), root=0), None, None),
            ("a folder above of a third account",
             tree((NOBODY, 0o755)), ADMIN,
             f"{home}, a folder above {q}/bin/my.ini (an option file), belongs to the account nobody, who could "
             f"change what root reads there: {elsewhere} or {ADMIN} can change (QUILLON_ROOT=/opt/quillon ./run.sh)"),
            ("a folder above that the administrator's own group may write",
             tree(((ADMIN, ADMIN), 0o775)), None, None),
            ("a folder above that a group with third accounts may write",
             tree(((ADMIN, NOBODY), 0o775)), None,
             f"{home}, a folder above {q}/bin/my.ini (an option file), may be written by the group nogroup ("),
            ("a folder above that every account may write", tree((0, 0o777), root=0), ADMIN,
             f"may be written by every account: chmod o-w {home}, or {elsewhere} or {ADMIN} can change "
             "(QUILLON_ROOT=/opt/quillon ./run.sh)"),
            ("a sticky folder above that every account may write, as /tmp", tree((0, 0o1777)), None, None),
            ("my.ini of the administrator that a group with third accounts may write",
             tree((ADMIN, 0o755), **{"home/q/bin/my.ini": (ini, (ADMIN, NOBODY), 0o664)}), None,
             f"{q}/bin/my.ini, an option file, may be written by the group nogroup ("),
            ("root.cnf of a third account in the install root",
             tree((ADMIN, 0o755), **{"home/q/root.cnf": (cnf, NOBODY, 0o600)}), ADMIN,
             f"{q}/root.cnf, an option file, belongs to the account nobody, who could change what root reads there: "
             f"give it to root (chown -h root {q}/root.cnf)"),
            ("an include from a folder of a third account outside the install root",
             tree((ADMIN, 0o755), **{"home/q/bin/my.ini": (ini + f"!include {self.dir}/other/a.cnf\n", ADMIN, 0o644),
                                     "other": (None, NOBODY, 0o755), "other/a.cnf": ("[mysqld]\n", 0, 0o644)}),
             None, f"{self.dir}/other, a folder above {self.dir}/other/a.cnf (included by {q}/bin/my.ini), belongs "
             f"to the account nobody, who could change what root reads there: name a file in folders that only root "
             f"or {ADMIN} can change"),
        ]
        for name, made, sudo_uid, said in cases:
            with self.subTest(name):
                self.build(made)
                os.chmod(self.dir, 0o755)
                args = ["trusted", "--root", q, f"{q}/bin/my.ini", f"{q}/root.cnf", f"{q}/quillon.cnf"]
                if said:
                    # Never a home folder given to root.
                    self.assertNotIn(f"chown -h root {home})", self.refused(args, said, sudo_uid=sudo_uid))
                else:
                    self.assertEqual(judge(*args, sudo_uid=sudo_uid), (0, "", ""))

    def test_options_with_a_root_read_a_trusted_my_ini_alone(self):
        ini = self.write("tree/my.ini", "[mysqld]\nport=3311\n")
        self.assertEqual(judge("options", "--root", self.path("tree"), ini, "port"), (0, "3311\n", ""))
        os.chown(ini, NOBODY, NOBODY)
        self.refused(["options", "--root", self.path("tree"), ini, "port"], "belongs to the account nobody")

    @unittest.skipUnless(shutil.which("setfacl"), "access-control lists are set with setfacl")
    def test_an_access_control_list_that_lets_another_account_write_is_refused(self):
        ini = self.write("my.ini", "[mysqld]\ndatadir=/d\n")
        subprocess.run(["setfacl", "-m", f"u:{NOBODY}:r", ini], check=True)
        self.assertEqual(judge("trusted", ini), (0, "", ""))
        subprocess.run(["setfacl", "-m", f"u:{NOBODY}:rw", ini], check=True)
        self.refused(["trusted", ini], f"{ini}, an option file, may be written by the accounts its access-control "
                     f"list names: chmod g-w {ini}")

    @unittest.skipUnless(shutil.which("setfacl"), "access-control lists are set with setfacl")
    def test_a_group_writable_folder_whose_list_lets_no_other_account_write_is_trusted(self):
        # As a clone folder of mode 0770 stands once the install script let
        # the server's account pass it: the mask lets write, no entry does.
        folder = self.path("clone")
        os.mkdir(folder)
        os.chown(folder, 0, 0)
        os.chmod(folder, 0o770)
        ini = self.write("clone/my.ini", "[mysqld]\ndatadir=/d\n")
        subprocess.run(["setfacl", "-m", f"u:{NOBODY}:x", folder], check=True)
        self.assertEqual(judge("trusted", ini), (0, "", ""))
        subprocess.run(["setfacl", "-m", f"u:{NOBODY}:wx", folder], check=True)
        self.refused(["trusted", ini], f"{folder}, a folder above {ini} (an option file), may be written by the "
                     f"accounts its access-control list names: chmod g-w {folder}")


class Options(Folder):
    @unittest.skipUnless(shutil.which("cc"), "a library is built with cc")
    def test_no_plugin_library_is_loaded_for_the_servers_report(self):
        # A library whose loading leaves a mark: root would run its code.
        mark = self.path("loaded")
        source = self.write("lib.c", "#include <stdio.h>\n__attribute__((constructor)) static void f(void) "
                            f"{{ FILE *m = fopen(\"{mark}\", \"w\"); if (m) fclose(m); }}\n")
        os.makedirs(self.path("plugins"))
        subprocess.run(["cc", "-shared", "-fPIC", "-o", self.path("plugins/mark.so"), source], check=True)
        ini = self.write("my.ini", f"[mysqld]\ndatadir=/d\nport=3311\nplugin-dir={self.path('plugins')}\n"
                         "plugin-load-add=mark.so\n")
        self.assertEqual(judge("options", ini, "port")[:2], (0, "3311\n"))
        self.assertFalse(os.path.exists(mark), "the library was loaded")

    def test_values_are_the_servers(self):
        # (my.ini, option, the value the server takes: its groups' last, user's first)
        cases = [
            ("[mysqld]\nport=1\n[server]\nport=2\n", "port", "2"),
            ("[mariadbd]\nport=2\n[mysqld]\nport=1\n", "port", "1"),
            ("[mysqld]\nloose-bind_address=127.0.0.2\n", "bind-address", "127.0.0.2"),
            ("[mysqld]\nlog-error=/a.log\n[server]\nskip-log-error\n", "log-error", ""),
            ("[mysqld]\nuser=a\n[mariadbd]\nuser=b\n", "user", "a"),
            ("[mysqld]\nsocket=\"/a b/#c\"\n", "socket", "/a b/#c"),
            ("[mysqld]\ninnodb_data_home_dir=/i\n[client]\ninnodb-data-home-dir=/c\n", "innodb-data-home-dir", "/i"),
        ]
        for text, name, value in cases:
            with self.subTest(text=text):
                self.assertEqual(judge("options", self.write("my.ini", text), name)[:2], (0, value + "\n"))

    def test_a_plan_that_the_server_would_not_take_is_refused(self):
        shipped = "[mysqld]\ndatadir=/d\nuser=quillon-mysql\nssl-cert=/c.pem\n"
        # (put before and after the shipped text, what is said)
        cases = [
            ("", "[server]\ntmpdir=/elsewhere\n", "sets tmpdir outside [mysqld]"),
            ("", "[mariadbd]\nsecure_file_priv=/\n", "sets secure-file-priv outside [mysqld]"),
            ("[mariadb]\nuser=root\n", "", "sets user outside [mysqld]"),
            ("[mysqld]\nuser=root\n", "", "sets user more than once in [mysqld]"),
            ("", f"!include {self.path('local.cnf')}\n", "sets tmpdir outside [mysqld]"),
            ("", "[client-server]\nsocket=/elsewhere.sock\n", "sets socket outside [mysqld]"),
        ]
        self.write("local.cnf", "[mysqld]\ntmpdir=/elsewhere\n")
        for before, after, said in cases:
            with self.subTest(before=before, after=after):
                planned = self.write("my.ini.planned", before + shipped + after)
                self.refused(["plan", planned, "user=quillon-mysql", "local-infile=0", "socket=/s.sock", "tmpdir=/t",
                              "secure-file-priv=/f"], said)

    def test_groups_are_named_as_the_servers_reader_names_them(self):
        # (my.ini, what is said refusing the plan, or None where it reads back as given)
        cases = [
            ("[MYSQLD]\ndatadir=/d\nuser=root\n", None),
            ("[Mysqld]\ndatadir=/d\nuser=a\nuser=b\n", "sets user more than once in [mysqld]"),
            ("[ mysqld]\nlocal-infile=1\nuser=root\n[mysqld]\ndatadir=/d\n", None),
            ("[mysqld \t]\ndatadir=/d\nuser=root\n", None),
            ("[client]\n#" + "x" * 4093 + "[mysqld]\ndatadir=/d\nuser=root\n", None),
        ]
        wanted = {"user": "quillon-mysql", "local-infile": "0", "ssl-cert": "/c.pem"}
        for text, said in cases:
            with self.subTest(text=text[-60:]):
                planned = self.write("my.ini.planned", text)
                args = ["plan", planned, *(f"{k}={v}" for k, v in wanted.items())]
                if said:
                    self.refused(args, said)
                    continue
                self.assertEqual(judge(*args)[:2], (0, "changed\n"))
                for name, value in wanted.items():
                    self.assertEqual(judge("options", planned, name)[1], value + "\n", name)

    def test_a_plan_reads_back_as_given(self):
        planned = self.write("my.ini.planned", "# kept\n[client]\nport=5\n[mysqld]\nlocal-infile=1\n")
        wanted = {"ssl-cert": "/c.pem", "local-infile": "0", "socket": "/a b/#s", "tmpdir": "/t\\u", "port": "7"}
        self.assertEqual(judge("plan", planned, *(f"{k}={v}" for k, v in wanted.items()))[:2], (0, "changed\n"))
        for name, value in wanted.items():
            self.assertEqual(judge("options", planned, name)[1], value + "\n", name)
        self.assertTrue(open(planned).read().startswith("# kept\n[client]\nport=5\n[mysqld]\n"))
        self.assertEqual(judge("plan", planned, *(f"{k}={v}" for k, v in wanted.items()))[:2], (0, "same\n"))

    def test_a_plan_answers_the_questions_asked_with_it_and_none_when_it_refuses(self):
        own = pwd.getpwnam(ACCOUNT)
        self.write("data/a/b", "")
        subprocess.run(["chown", "-R", f"{own.pw_uid}:{own.pw_gid}", self.path("data")], check=True)
        planned = self.write("my.ini.planned", "[mysqld]\nport=5\nsocket=/old.sock\n")
        cnfs = [self.write("root.cnf", "[client]\npassword = 'a b'\n"), self.write("quillon.cnf", "")]
        asked = ["socket=/s.sock", "--owned", ACCOUNT, self.path("data"), "--passwords", *cnfs,
                 "--values", "port", "socket", "bind-address"]
        # The values are those of the plan as written.
        self.assertEqual(judge("plan", planned, *asked), (0, "changed\nowned\na b\n\n5\n/s.sock\n\n", ""))
        os.chown(self.path("data/a/b"), 0, own.pw_gid)
        self.assertEqual(judge("plan", planned, *asked), (0, "same\nnot owned\na b\n\n5\n/s.sock\n\n", ""))
        # (what is refused, what is said)
        cases = [
            (("my.ini.planned", "[mysqld]\nuser=a\nuser=b\n"), "sets user more than once"),
            (("quillon.cnf", "[client]\npassword=a\\tb\n"), "quillon.cnf"),
        ]
        for (name, text), said in cases:
            with self.subTest(said=said):
                self.write("my.ini.planned", "[mysqld]\n")
                self.write("quillon.cnf", "")
                self.write(name, text)
                self.assertEqual(judge("plan", planned, "user=nobody", *asked)[:2], (1, ""))
                self.assertIn(said, judge("plan", planned, "user=nobody", *asked)[2])

    def test_my_ini_that_other_programs_would_read_otherwise_is_refused(self):
        cases = [
            ("[mysqld]\ndatadir=/d\n[mysql_install_db]\nbasedir=/x\n", "sets options of mariadb-install-db"),
            ("[mysqld]\ndatadir=/d\n[mariadb-install-db]\nextra-file=/x\n", "sets options of mariadb-install-db"),
            ("[mysqld]\ndatadir=data\n", "is relative"),
            ("[mysqld]\nport=1\n", "names no datadir"),
            ("[mysqld]\ndatadir=/d\nsecure_file=/f\n", "abbreviates the option secure-file"),
            ("[mysqld]\ndatadir=/d\n[mariadbd]\nlocal_inf=1\n", "abbreviates the option local-inf"),
            ("[mysqld]\ndatadir=/d\n[mariadb-10.11]\ndatadir=data\n", "is relative"),
            ("[mysqld]\ndatadir=/d\n[mysql_install_db]\ndatadir=/e\n", "sets options of mariadb-install-db"),
        ]
        for text, said in cases:
            with self.subTest(text=text):
                self.refused(["my-ini", self.write("my.ini", text)], said)
        self.assertEqual(judge("my-ini", self.write("my.ini", "[mysqld]\ndatadir=/e\n[mariadbd]\ndatadir=/d/\n"))[:2], (0, "/d\n"))


class Mounts(Folder):
    def test_a_move_is_renames_alone_only_on_one_mount(self):
        os.makedirs(self.path("data/mysql"))
        os.makedirs(self.path("bound"))
        bound = subprocess.run(["mount", "--bind", self.path("bound"), self.path("bound")], capture_output=True)
        if bound.returncode == 0:
            self.addCleanup(subprocess.run, ["umount", "-l", self.path("bound")])
        # (folder, path, one mount)
        cases = [
            (self.path("data"), self.path("new/place/data"), True),
            (self.path("data"), self.path("data/mysql"), True),
            (self.path("data"), "/proc/self", False),
        ]
        if bound.returncode == 0:
            cases += [(self.path("data"), self.path("bound/data"), False),
                      (self.path("bound"), self.path("bound/a/b"), True)]
        for folder, path, one in cases:
            with self.subTest(folder=folder, path=path):
                self.assertEqual(judge("same-mount", folder, path)[0], 0 if one else 1)


class OlderServer(Folder):
    # A process running a copy of the shell named `name` with a data folder
    # option; asked for --help it prints what the server makes of that option.
    def process(self, name, option, ignore_term=False):
        program = self.path(f"bin/{name}")
        if not os.path.exists(program):
            os.makedirs(os.path.dirname(program), exist_ok=True)
            shutil.copy("/bin/dash", program)
        server = shutil.which("mariadbd") or "/usr/sbin/mariadbd"
        script = (f'case " $* " in *" --help "*) exec {server} --no-defaults "$0" --help --verbose ;; esac; '
                  + ("trap '' TERM; " if ignore_term else "") + "while :; do sleep 0.1; done")
        p = subprocess.Popen([program, "-c", script, option], cwd="/")
        self.addCleanup(lambda: (p.kill(), p.wait()))
        for _ in range(200):
            try:
                if os.readlink(f"/proc/{p.pid}/exe") == program:
                    break
            except OSError:
                pass
            subprocess.run(["sleep", "0.05"])
        return p

    def test_a_server_is_judged_by_its_program_and_the_data_folder_it_takes(self):
        data = self.path("data")
        os.makedirs(data)
        # (program name, its option, mode, exit code, whether it ended)
        cases = [
            ("mariadbd", f"--datadir={data}", "judge", 0, False),
            ("mariadbd", f"--loose-datadir={data}", "judge", 0, False),
            ("mariadbd", f"--data={data}/", "judge", 0, False),
            ("mariadbd", f"--datadir={self.dir}", "judge", 1, False),
            ("mysqld", f"--datadir={data}", "stop", 0, True),
            ("sleeper", f"--datadir={data}", "stop", 1, False),
            ("mariadbd", f"--datadir={self.dir}", "stop", 1, False),
        ]
        for name, option, mode, code, ended in cases:
            with self.subTest(name=name, option=option, mode=mode):
                p = self.process(name, option)
                self.assertEqual(judge("older-server", mode, str(p.pid), data, "50")[0], code)
                self.assertEqual(p.poll() is not None, ended)
                p.kill()
                p.wait()

    def test_a_server_that_ignores_sigterm_gets_sigkill(self):
        os.makedirs(self.path("data"))
        p = self.process("mariadbd", "--datadir=" + self.path("data"), ignore_term=True)
        self.assertEqual(judge("older-server", "stop", str(p.pid), self.path("data"), "5")[0], 0)
        self.assertEqual(p.wait(10), -9)

    def test_a_process_that_ended_is_no_server(self):
        p = subprocess.Popen(["true"])
        p.wait()
        self.assertEqual(judge("older-server", "stop", str(p.pid), self.dir, "5")[0], 1)


class ServesAs(Folder):
    def test_the_question_waits_for_the_servers_socket_and_none_is_asked_of_one_that_ended(self):
        sock = self.path("install.sock")
        self.write("root.cnf", "[client]\nuser=root\n")
        args = lambda pid: ["serves-as", self.path("my.ini"), str(pid), sock, self.path("root.cnf"), ACCOUNT,
                            self.path("data"), self.path("files")]
        # A server that ends before it makes its socket: it is not asked (its
        # process not yet reaped, as the script's child is while it waits).
        ended = subprocess.Popen(["sh", "-c", "sleep 0.3"])
        self.addCleanup(ended.wait)
        self.assertEqual(judge(*args(ended.pid)), (3, "", ""))
        # One that makes its socket after a while, then answers nothing a
        # server would: it is asked once the socket is there (it sees the
        # connection), and said not to answer.
        asked = self.path("asked")
        listener = ("import socket,time\ntime.sleep(0.5)\ns=socket.socket(socket.AF_UNIX)\ns.bind(%r)\ns.listen()\n"
                    "while True:\n s.accept()[0].close()\n open(%r, 'w').close()\n" % (sock, asked))
        late = subprocess.Popen([sys.executable, "-c", listener])
        self.addCleanup(late.wait)
        self.addCleanup(late.kill)
        code, out, err = judge(*args(late.pid))
        self.assertEqual((code, out), (1, ""))
        self.assertIn(f"does not answer on {sock}", err)
        self.assertTrue(os.path.exists(asked))


    # With --accounts-first, the statements of the judge's input reach the
    # client whole (more than a pipe holds) before the question, and the
    # file named is made once they ran; where they do not, nothing is made,
    # the client's error is said without the passwords' kept forms (or a
    # hexadecimal literal), and the exit code (4) asks for another way while
    # the server runs on.
    def test_accounts_set_first_are_marked_and_a_refusal_hides_the_passwords(self):
        sock, data, files = self.path("install.sock"), self.path("data"), self.path("files")
        os.makedirs(data)
        os.makedirs(files)
        self.write("root.cnf", "[client]\nuser=root\n")
        server = subprocess.Popen([sys.executable, "-c", "import socket,time\ns=socket.socket(socket.AF_UNIX)\n"
                                   "s.bind(%r)\ntime.sleep(60)\n" % sock])
        self.addCleanup(server.wait)
        self.addCleanup(server.kill)
        while not os.path.exists(sock):
            time.sleep(0.01)
        statements = "".join(f"SET @h{i} = QUOTE('*{i:040X}');\n" for i in range(6000))
        got, marker = self.path("statements"), self.path("accounts.set")
        programs = self.path("programs")
        os.makedirs(programs)
        # (A client that answers the question as a server serving as judged
        # would, and takes the statements into a file or refuses them.)
        client = self.write("programs/mariadb", "#!/bin/sh\n"
                            "for a; do [ \"$a\" = -e ] && { printf '%s\\t%s\\t0\\tYES\\n' " +
                            shlex.quote(data) + " " + shlex.quote(files) + "; exit 0; }; done\n"
                            "[ -e " + shlex.quote(self.path("refuse")) + " ] || { cat >" + shlex.quote(got) +
                            "; exit 0; }\n"
                            "echo \"ERROR 1698 (28000) at line 1: Access denied near '$(head -c 60)'\" >&2; exit 1\n",
                            0o755)
        args = ["serves-as", self.path("my.ini"), str(server.pid), sock, self.path("root.cnf"),
                pwd.getpwuid(os.getuid()).pw_name, data, files, "--accounts-first", marker]
        self.assertEqual(judge(*args, input=statements, programs=programs), (0, "", ""))
        self.assertTrue(os.path.exists(marker))
        with open(got) as f:
            self.assertEqual(f.read(), statements)

        os.remove(marker)
        self.write("refuse", "")
        code, out, err = judge(*args, input=statements, programs=programs)
        self.assertEqual((code, out), (4, ""))
        self.assertIn("Access denied near 'SET @h0 = QUOTE('*...')'", err)
        self.assertNotIn("*0000", err)
        self.assertFalse(os.path.exists(marker))
        self.assertIsNone(server.poll())


class Passwords(Folder):
    def test_a_password_is_let_through_only_when_it_reads_back_unchanged(self):
        # (root.cnf, the password the client reads, or what is said refusing it)
        cases = [
            ("[client]\npassword=abc\n", "abc", None),
            ("[client]\npassword = \"a'b\\\"c\\\\d e%f\"\n", "a'b\"c\\d e%f", None),
            ("[client]\npassword=\"#x <&> é\"\n", "#x <&> é", None),
            ("[client]\npassword=ab\\ncd\n", None, "holds a newline"),
            ("[client]\npassword=ab\\rcd\n", None, "a control character"),
            ("[client]\npassword=ab\\tcd\n", None, "a control character"),
            ("[client]\npassword=ab\x01cd\n", None, "a control character"),
            (b"[client]\npassword=ab\xff\xfecd\n", None, "bytes that are not UTF-8"),
            ("[client]\npassword=old\n[mysql]\npassword=new\\nline\n", None, "holds a newline"),
        ]
        for text, password, said in cases:
            with self.subTest(text=text):
                cnf = self.write("root.cnf", text, 0o600)
                if said:
                    self.refused(["password", cnf], said)
                else:
                    self.assertEqual(judge("password", cnf)[:2], (0, password + "\n"))

    def test_a_file_that_gives_no_password_prints_an_empty_line(self):
        # The client reads pass= as password=.
        for text in (None, "", "[client]\nuser=root\n", "[client]\npass=\n", "[client]\npassword=\n",
                     "[client]\npassword=old\n[mysql]\npassword=\n"):
            with self.subTest(text=text):
                cnf = self.path("missing.cnf") if text is None else self.write("root.cnf", text, 0o600)
                self.assertEqual(judge("password", cnf), (0, "\n", ""))

    def test_several_files_print_a_password_a_line_and_a_refusal_none(self):
        root = self.write("root.cnf", "[client]\npassword=first\n", 0o600)
        none = self.write("none.cnf", "[client]\nuser=quillon\n", 0o600)
        quillon = self.write("quillon.cnf", "[client]\npassword=second\n", 0o600)
        self.assertEqual(judge("password", root, none, quillon), (0, "first\n\nsecond\n", ""))
        bad = self.write("bad.cnf", "[client]\npassword=ab\\ncd\n", 0o600)
        code, out, err = judge("password", root, bad)
        self.assertEqual((code, out), (1, ""))
        self.assertIn("holds a newline", err)


@unittest.skipUnless(os.geteuid() == 0, "folders of the server's account and bind mounts are made as root")
class DataFolder(Folder):
    def mariadb(self, rel, owner=0):
        """A MariaDB data directory as mariadb-install-db leaves it, of `owner`."""
        self.write(f"{rel}/mysql/db.frm", "")
        self.write(f"{rel}/mysql/user.MAD", "")
        self.write(f"{rel}/ibdata1", "")
        self.write(f"{rel}/aria_log_control", "")
        self.write(f"{rel}/mysql.pid", "1\n")
        subprocess.run(["chown", "-R", f"{owner}:{owner}", self.path(rel)], check=True)
        return self.path(rel)

    def socket_at(self, rel, owner=0):
        s = socket.socket(socket.AF_UNIX)
        s.bind(self.path(rel))
        s.close()
        os.lchown(self.path(rel), owner, owner)

    def test_only_a_folder_that_is_plainly_a_mariadb_data_directory_is_handed_over(self):
        account = pwd.getpwnam(ACCOUNT)
        own = (account.pw_uid, account.pw_gid)
        mysql = pwd.getpwnam("mysql").pw_uid if shutil.which("mariadbd") else None
        # (case, how the test's folder is made, the datadir (in the tree
        # unless from /), the folder moved there (FROM) or None, what is
        # said refusing it or None)
        cases = [
            ("a data directory of root in the tree", lambda: self.mariadb("tree/data"), "data", None, None),
            ("a data directory of the account outside the tree", lambda: self.mariadb("data", own[0]),
             self.path("data"), None, None),
            ("an empty folder of root in the tree", lambda: os.makedirs(self.path("tree/data")), "data", None, None),
            ("a folder not made yet", lambda: None, "data", None, None),
            ("an empty folder of root outside the tree", lambda: os.makedirs(self.path("data")), self.path("data"),
             None, "is empty and lies outside the install tree"),
            ("a folder of another account", lambda: self.mariadb("tree/data", 1), "data", None,
             "belongs to the account daemon, not to nobody"),
            ("a folder of the system", lambda: None, "/srv", None, "is a folder of the system"),
            ("a folder directly below /var", lambda: None, "/var/quillon", None, "is a folder of the system"),
            ("a link to no folder", lambda: os.symlink(self.path("nowhere"), self.path("tree/data")), "data", None,
             "is a symbolic link to no folder"),
            ("a file", lambda: self.write("tree/data", ""), "data", None, "is no folder"),
            ("a folder of root with no MariaDB data", lambda: self.write("tree/data/notes.txt", ""), "data", None,
             "holds no MariaDB data directory"),
            ("a file of another program beside the databases",
             lambda: (self.mariadb("tree/data"), self.write("tree/data/notes.txt", "")), "data", None,
             "holds more than MariaDB's data (notes.txt)"),
            ("a socket a server left", lambda: (self.mariadb("tree/data", own[0]), self.socket_at("tree/data/mysql.sock")),
             "data", None, None),
            ("a socket in a database", lambda: (self.mariadb("tree/data"), self.socket_at("tree/data/mysql/x.sock")),
             "data", None, "(mysql/x.sock)"),
            ("a log of the account with a second name",
             lambda: (self.mariadb("tree/data", own[0]), self.write("tree/data/server.log", ""),
                      os.chown(self.path("tree/data/server.log"), *own),
                      os.link(self.path("tree/data/server.log"), self.path("elsewhere"))), "data", None, None),
            ("a log of root with a second name",
             lambda: (self.mariadb("tree/data", own[0]), self.write("tree/data/server.log", ""),
                      os.link(self.path("tree/data/server.log"), self.path("elsewhere"))), "data", None,
             "(server.log)"),
            ("a link to a folder of another account",
             lambda: (self.mariadb("elsewhere", 1), os.symlink(self.path("elsewhere"), self.path("tree/data"))), "data",
             None, "belongs to the account daemon"),
            ("a data directory beside other programs' folders, as in /var/lib",
             lambda: (self.mariadb("tree/data/mysql"), self.write("tree/data/dpkg/status", "")), "data", None,
             "holds no MariaDB data directory"),
            ("a file elsewhere linked in as a table file",
             lambda: (self.mariadb("tree/data"), self.write("secret", ""),
                      os.link(self.path("secret"), self.path("tree/data/mysql/secret.frm"))), "data", None,
             "(mysql/secret.frm)"),
            ("a file of root linked in as a table file of the account's data directory",
             lambda: (self.mariadb("tree/data", own[0]), self.write("secret", ""),
                      os.link(self.path("secret"), self.path("tree/data/mysql/secret.frm"))), "data", None,
             "(mysql/secret.frm)"),
            ("a folder in a database", lambda: (self.mariadb("tree/data"), os.makedirs(self.path("tree/data/mysql/x"))),
             "data", None, "(mysql/x)"),
            ("a link in the data folder", lambda: (self.mariadb("tree/data"),
                                                   os.symlink("/etc/shadow", self.path("tree/data/ibdata2"))),
             "data", None, "(ibdata2)"),
            ("the older layout's data into an empty folder", lambda: (self.mariadb("old"), os.makedirs(self.path("tree/data"))),
             "data", "old", None),
            ("the older layout's data with a file of another program",
             lambda: (self.mariadb("old"), self.write("old/notes.txt", "")), "data", "old",
             "holds more than MariaDB's data (notes.txt)"),
            ("the older layout's data of another account in its place", lambda: self.mariadb("old", 1), "data", "old",
             "belongs to the account daemon"),
        ]
        if os.path.isdir("/var/lib/mysql"):
            cases.append(("the system's data folder", lambda: None, "/var/lib/mysql", None,
                          "the system's own MariaDB's"))
        if mysql is not None:
            cases.append(("a folder of the account mysql", lambda: self.mariadb("tree/data", mysql), "data", None,
                          "the system's own MariaDB's (account mysql)"))
        for name, make, datadir, moved_from, said in cases:
            with self.subTest(name):
                shutil.rmtree(self.dir)
                os.makedirs(self.path("tree"))
                os.chmod(self.dir, 0o755)
                make()
                args = ["data-folder", os.path.join(self.path("tree"), datadir), ACCOUNT, self.path("tree"),
                        self.path("my.ini")] + ([self.path(moved_from)] if moved_from else [])
                if said:
                    self.refused(args, said)
                else:
                    self.assertEqual(judge(*args), (0, "", ""))

    def test_no_mount_point_is_handed_over(self):
        self.mariadb("tree/data")
        for rel in ("tree/data/bound", "tree/tmp/bound", "tree/files", "outside"):
            os.makedirs(self.path(rel), exist_ok=True)
        self.write("tree/server-key.pem", "")
        folders = [self.path(f"tree/{f}") for f in ("tmp", "run", "files")]
        own = ["own-folders", ACCOUNT, self.path("tree/server-key.pem")] + folders
        self.assertEqual(judge(*own), (0, "", ""))
        # (where a folder of root is bound, the command, what is said)
        data = ["data-folder", self.path("tree/data"), ACCOUNT, self.path("tree"), self.path("my.ini")]
        cases = [
            (self.path("tree/data/bound"), data, "tree/data/bound is a mount point inside"),
            (self.path("tree/tmp/bound"), own, "tree/tmp/bound is a mount point inside"),
            (self.path("tree/files"), own, "tree/files is a mount point:"),
        ]
        for at, args, said in cases:
            with self.subTest(at=at):
                if not self.bound(self.path("outside"), at):
                    self.skipTest("mount --bind is not allowed here")
                self.refused(args, said)
                subprocess.run(["umount", "-l", at], check=True)

    def test_the_servers_own_folders_are_no_link_and_hold_no_file_with_another_name(self):
        own = pwd.getpwnam(ACCOUNT)
        # (case, how the tree is made, what is said or None)
        cases = [
            ("plain folders", lambda: None, None),
            ("tmp/ as a link", lambda: os.symlink("/tmp", self.path("tree/tmp")), "tree/tmp is a symbolic link"),
            ("the key as a link", lambda: (os.remove(self.path("tree/key.pem")),
                                           os.symlink("/etc/shadow", self.path("tree/key.pem"))),
             "tree/key.pem is a symbolic link"),
            ("the key with another name", lambda: os.link(self.path("tree/key.pem"), self.path("copy")),
             "key.pem has another name too"),
            ("the key of the account with another name",
             lambda: (os.chown(self.path("tree/key.pem"), own.pw_uid, own.pw_gid),
                      os.link(self.path("tree/key.pem"), self.path("copy"))), None),
            ("a file of root in files/ with another name",
             lambda: (self.write("tree/files/a", ""), os.link(self.path("tree/files/a"), self.path("copy"))),
             "tree/files/a has another name too"),
        ]
        for name, make, said in cases:
            with self.subTest(name):
                shutil.rmtree(self.dir)
                os.makedirs(self.path("tree/run"))
                os.makedirs(self.path("tree/files"))
                self.write("tree/key.pem", "")
                make()
                args = ["own-folders", ACCOUNT, self.path("tree/key.pem")] + [
                    self.path(f"tree/{f}") for f in ("tmp", "run", "files")]
                if said:
                    self.refused(args, said)
                else:
                    self.assertEqual(judge(*args), (0, "", ""))

    def test_setup_asks_the_first_questions_in_one_run_and_stops_at_the_first_refusal(self):
        # (case, how the tree is changed, what is said or None)
        cases = [
            ("a tree as laid out", lambda: None, None),
            ("my.ini of another account, which names no datadir either",
             lambda: (self.write("tree/my.ini", "[mysqld]\n"), os.chown(self.path("tree/my.ini"), NOBODY, NOBODY)),
             "belongs to the account nobody"),
            ("my.ini names no datadir", lambda: self.write("tree/my.ini", "[mysqld]\n"), "names no datadir"),
            ("a data folder of another account holding a file",
             lambda: (self.write("tree/data/a", ""), subprocess.run(["chown", "-R", f"{NOBODY}:{NOBODY}",
                                                                       self.path("tree/data")], check=True)),
             "belongs to nobody and holds no MariaDB data directory"),
            ("the key as a link", lambda: (os.remove(self.path("tree/key.pem")),
                                           os.symlink("/etc/shadow", self.path("tree/key.pem"))),
             "tree/key.pem is a symbolic link"),
            ("older data to move in, as the server leaves it", lambda: self.mariadb("old"), None),
            ("older data to move in that holds more than MariaDB's data",
             lambda: (self.mariadb("old"), self.write("old/notes.txt", "")), "notes.txt"),
        ]
        for name, change, said in cases:
            with self.subTest(name):
                shutil.rmtree(self.dir)
                os.makedirs(self.path("tree/data"))
                for f in ("tmp", "run", "files"):
                    os.makedirs(self.path(f"tree/{f}"))
                self.write("tree/key.pem", "")
                self.write("tree/my.ini", f"[mysqld]\ndatadir={self.path('tree/data')}/\n")
                change()
                args = ["setup", self.path("tree"), self.path("tree/my.ini"), self.path("tree/root.cnf"),
                        self.path("tree/quillon.cnf"), ACCOUNT, self.path("tree/key.pem")] + [
                    self.path(f"tree/{f}") for f in ("tmp", "run", "files")] + (
                    [self.path("old")] if os.path.isdir(self.path("old")) else [])
                # The plan asked in the same run, on a copy of my.ini made
                # once it is trusted: after a refusal, none; else its answers
                # around the data folder, which is its --owned one (root's
                # here) and its --server-on's.
                planned = self.write("tree/my.ini.planned", "left by an earlier run\n")
                plan = ["--plan", planned, "socket=/s.sock", "--owned", ACCOUNT, "--server-on", "--values", "socket"]
                if said:
                    self.refused(args, said)
                    self.refused(args + plan, said)
                    self.assertEqual(open(planned).read(), "left by an earlier run\n")
                else:
                    self.assertEqual(judge(*args), (0, self.path("tree/data") + "\n", ""))
                    self.assertEqual(judge(*args + plan), (0, f"changed\n{self.path('tree/data')}\nnot owned\n\n/s.sock\n", ""))
                    self.assertEqual(open(planned).read(), f"[mysqld]\nsocket=/s.sock\ndatadir={self.path('tree/data')}/\n")
        # A plan in the way (a link) is refused, and nothing is written through it.
        os.remove(self.path("old/notes.txt"))
        os.remove(planned)
        os.symlink(self.write("elsewhere", "kept\n", 0o600), planned)
        self.refused(args + plan, "my.ini.planned is in the way")
        self.assertEqual(open(self.path("elsewhere")).read(), "kept\n")
        # So is my.ini itself under that name, which the plan would change in place.
        os.remove(planned)
        os.link(self.path("tree/my.ini"), planned)
        ini = open(planned).read()
        self.refused(args + plan, "my.ini.planned is in the way")
        self.assertEqual(open(self.path("tree/my.ini")).read(), ini)

    def test_folders_are_owned_only_when_all_in_them_is_the_accounts(self):
        own = pwd.getpwnam(ACCOUNT)
        self.write("data/a/b", "")
        self.write("key", "")
        subprocess.run(["chown", "-R", f"{own.pw_uid}:{own.pw_gid}", self.path("data"), self.path("key")], check=True)
        args = ["owned", ACCOUNT, self.path("data"), self.path("key")]
        self.assertEqual(judge(*args)[0], 0)
        # (what changes, owned)
        for change in (lambda: os.chown(self.path("data/a/b"), 0, own.pw_gid),
                       lambda: os.chown(self.path("data/a/b"), own.pw_uid, 0),
                       lambda: os.remove(self.path("key"))):
            change()
            self.assertEqual(judge(*args)[0], 1)
        self.assertEqual(judge("owned", "no-such-account-here", self.path("data"))[0], 1)


# The console's database settings and what the console reads from them, one
# case a line (shared with console_reader_test.cpp, which reads them with
# the console's own reader): (IP, DBUserName, the file's bytes).
def console_cases():
    escapes = {"\\r": "\r", "\\n": "\n", "\\t": "\t", "\\\\": "\\"}
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "dbconfig_cases.txt"), encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("#") or not line:
                continue
            ip, user, text = line.split("\t", 2)
            yield ip, user, re.sub(r"\\[rnt\\]", lambda m: escapes[m.group(0)], text)


@unittest.skipUnless(os.environ.get("QUILLON_DBBLOCKS"), "quillon-dbblocks of the build says what is this machine")
class Console(Folder):
    def test_an_account_the_console_uses_on_this_machine_is_not_renewed(self):
        for ip, user, text in console_cases():
            local = subprocess.run([os.environ["QUILLON_DBBLOCKS"], "local", ip]).returncode == 0
            # (the accounts set anew, refused)
            for renewed, refused in ((["root", "quillon"], local and user in ("root", "quillon")),
                                     ([user or "quillon"], local and bool(user)),
                                     (["someone-else"], False)):
                with self.subTest(text=text, renewed=renewed):
                    args = ["console", self.write("DBConfig.db", text), self.dir, *renewed]
                    if refused:
                        self.refused(args, f"the console (DBConfig.db) uses the account {user} of this server")
                    else:
                        self.assertEqual(judge(*args), (0, "", ""))
        self.assertEqual(judge("console", self.path("missing.db"), self.dir, "quillon"), (0, "", ""))

    def test_a_plan_names_the_server_on_the_data_folder_and_an_account_the_console_uses(self):
        planned = self.write("my.ini.planned", "[mysqld]\ninnodb-data-home-dir=../inno\n")
        dbconfig = self.write("DBConfig.db", "[DBConfig]\nIP=127.0.0.1\nDBUserName=quillon\n")
        for name in ("data/ibdata1", "data/aria_log_control", "inno/ibdata1", "other/ibdata1"):
            self.write(name, "")
        # (the file a process locks, the accounts renewed, the two answers)
        cases = [
            (None, [], "\n\n"),
            ("data/ibdata1", ["root"], f"{os.getpid()}\n\n"),
            ("data/aria_log_control", ["quillon"], f"{os.getpid()}\nrefused\n"),
            ("inno/ibdata1", ["root", "quillon"], f"{os.getpid()}\nrefused\n"),
            ("other/ibdata1", ["quillon"], "\nrefused\n"),
        ]
        for locked, renewed, answers in cases:
            with self.subTest(locked=locked, renewed=renewed):
                with open(self.path(locked or "data/ibdata1"), "r+") as f:
                    if locked:
                        fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    self.assertEqual(judge("plan", planned, "--server-on", self.path("data"),
                                           "--console", dbconfig, self.dir, *renewed, "--values", "port"),
                                     (0, "same\n" + answers + "\n", ""))
        self.refused(["plan", planned, "--server-on"], "--server-on takes the data folder")


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setfacl"), "access-control lists are set as root")
class PassingEntries(Folder):
    # Each entry of the folder's list with what it lets its holder do (the
    # mask applied to the group class), but the account's own.
    def effective(self, folder, uid):
        out = subprocess.run(["getfacl", "-c", "-n", "-E", folder], capture_output=True, text=True, check=True).stdout
        entries = dict(line.rsplit(":", 1) for line in out.splitlines() if line and not line.startswith("default:"))
        mask = entries.pop("mask:", "rwx")
        entries.pop(f"user:{uid}", None)
        return {e: "".join("-" if m == "-" and (e.startswith("group:") or e != "user:") else r
                           for m, r in zip(mask, rights)) if e not in ("user:", "other:") else rights
                for e, rights in entries.items()}

    def test_the_account_may_pass_and_nobody_elses_rights_change(self):
        uid = pwd.getpwnam(ACCOUNT).pw_uid
        os.chmod(self.dir, 0o755)
        # The folder's list before (setfacl --set).
        cases = [
            "u::rwx,g::r-x,o::---",
            "u::rwx,g::rwx,o::---",
            "u::rwx,g::r-x,g:daemon:rwx,u:daemon:r-x,m::r--,o::---",
            "u::rwx,g::---,u:daemon:rw-,m::rw-,o::---",
            f"u::rwx,g::---,u:{uid}:rw-,m::rw-,o::---",
            "u::rwx,g::r-x,u:daemon:rwx,m::---,o::---",
        ]
        for acl in cases:
            with self.subTest(acl=acl):
                folder = self.path("f")
                shutil.rmtree(folder, ignore_errors=True)
                os.mkdir(folder, 0o700)
                subprocess.run(["setfacl", "--set", acl, folder], check=True)
                before = self.effective(folder, uid)
                code, entries, err = judge("passing-entries", folder, ACCOUNT)
                self.assertEqual(code, 0, err)
                subprocess.run(["setfacl", "-n", "-m", entries.strip(), folder], check=True)
                self.assertEqual(self.effective(folder, uid), before, entries)
                passes = subprocess.run(["setpriv", f"--reuid={ACCOUNT}", "--regid=nogroup", "--clear-groups",
                                         "test", "-x", folder])
                self.assertEqual(passes.returncode, 0, entries)


if __name__ == "__main__":
    try:
        unittest.main()
    finally:
        shutil.rmtree(JUDGE_TREE, ignore_errors=True)
