"""quillon-judge over option files of the test's own: which files it trusts,
the values it reports as the server takes them, the my.ini it plans, and the
passwords it lets through."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

JUDGE = os.environ.get("QUILLON_JUDGE") or os.path.join(os.path.dirname(__file__), "..", "quillon-judge.py")
NOBODY = 65534


def judge(*args):
    r = subprocess.run([sys.executable, JUDGE, *args], capture_output=True, text=True, errors="surrogateescape")
    return r.returncode, r.stdout, r.stderr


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

    def refused(self, args, said):
        code, out, err = judge(*args)
        self.assertEqual(code, 1, out + err)
        self.assertIn(said, err)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertEqual(out, "")


@unittest.skipUnless(os.geteuid() == 0, "files of another account are made as root")
class Trusted(Folder):
    def test_files_and_folders_of_other_accounts_are_refused(self):
        # (case, how the tree is made: rel -> (text or None for a folder, owner, mode), what is said)
        ini = "[mysqld]\ndatadir=/d\n"
        cases = [
            ("my.ini of another account", {"my.ini": (ini, NOBODY, 0o644)}, "belongs to the account nobody"),
            ("my.ini others may write", {"my.ini": (ini, 0, 0o664)}, "may be written by other accounts"),
            ("an included folder of another account",
             {"my.ini": (ini + f"!includedir {self.dir}/conf.d\n", 0, 0o644), "conf.d": (None, NOBODY, 0o755),
              "conf.d/a.cnf": ("[mariadbd]\nbasedir=/x\n", 0, 0o644)}, "belongs to the account nobody"),
            ("an included folder others may write",
             {"my.ini": (ini + f"!includedir {self.dir}/conf.d\n", 0, 0o644), "conf.d": (None, 0, 0o777)},
             "may be written by other accounts"),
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
                shutil.rmtree(self.dir)
                os.mkdir(self.dir, 0o700)
                for rel, (text, owner, mode) in tree.items():
                    if isinstance(text, tuple):  # a link
                        os.symlink(self.path(text[1]), self.path(rel))
                        os.lchown(self.path(rel), owner, owner)
                        continue
                    if text is None:
                        os.makedirs(self.path(rel), exist_ok=True)
                        os.chmod(self.path(rel), mode)
                    else:
                        self.write(rel, text, mode)
                    os.chown(self.path(rel), owner, owner)
                if "target.ini" in tree:
                    os.symlink(self.path("target.ini"), self.path("my.ini"))
                self.refused(["trusted", self.path("my.ini"), self.path("root.cnf")], said)

    def test_root_files_in_a_sticky_folder_are_trusted(self):
        included = self.write("conf.d/a.cnf", "[mysqld]\nport=1\n")
        ini = self.write("my.ini", f"[mysqld]\n!includedir {os.path.dirname(included)}\n")
        self.write("root.cnf", "[client]\n", 0o600)
        os.chmod(self.dir, 0o1777)
        self.assertEqual(judge("trusted", ini, self.path("root.cnf"))[0], 0)
        # A file that does not exist yet could be made there by any account.
        self.refused(["trusted", ini, self.path("root.cnf"), self.path("missing.cnf")], "does not exist")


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

    def test_tls_is_judged_as_the_server_takes_it(self):
        # (my.ini's TLS setting, whether the server serves TLS)
        cases = [("", True), ("ssl", True), ("ssl=on", True), ("ssl=TRUE", True), ("enable-ssl", True),
                 ("loose-ssl=1", True), ("ssl=yes", False), ("ssl=no", False), ("ssl=", False), ("ssl=2", False),
                 ("disable-ssl", False), ("skip-ssl", False), ("ssl=0", False)]
        for i, (setting, tls) in enumerate(cases):
            group = ("mysqld", "mariadbd", "server")[i % 3]
            with self.subTest(setting=setting, group=group):
                    planned = self.write("my.ini.planned", f"[mysqld]\ndatadir=/d\n[{group}]\n{setting}\n")
                    args = ["plan", planned, "ssl-cert=/c.pem", "local-infile=0"]
                    if tls:
                        self.assertEqual(judge(*args)[:2], (0, "changed\n"))
                    else:
                        self.refused(args, "switches TLS off")

    def test_values_are_the_servers(self):
        # (my.ini, option, the value the server takes)
        cases = [
            ("[mysqld]\nlocal_inf=1\n", "local-infile", "1"),
            ("[mysqld]\nlocal-infile=0\n[mariadbd]\nloose-local_infile=ON\n", "local-infile", "1"),
            ("[mysqld]\nskip-local-infile\n", "local-infile", "0"),
            ("[mysqld]\nport=1\n[server]\nport=2\n", "port", "2"),
            ("[mysqld]\ndata=/a/b/\n", "datadir", "/a/b"),
            ("[mysqld]\nuser=a\n[mariadbd]\nuser=b\n", "user", "a"),
            ("[mysqld]\nsocket=\"/a b/#c\"\n", "socket", "/a b/#c"),
        ]
        for text, name, value in cases:
            with self.subTest(text=text):
                self.assertEqual(judge("options", self.write("my.ini", text), name)[:2], (0, value + "\n"))

    def test_a_plan_that_the_server_would_not_take_is_refused(self):
        shipped = "[mysqld]\ndatadir=/d\nuser=quillon-mysql\nssl-cert=/c.pem\n"
        # (put before and after the shipped text, what is said)
        cases = [
            ("", "[server]\nlocal-infile=1\n", "sets local-infile outside [mysqld]"),
            ("", "[mariadbd]\nlocal_infile=1\n", "sets local-infile outside [mysqld]"),
            ("[mariadb]\nuser=root\n", "", "sets user outside [mysqld]"),
            ("[mysqld]\nuser=root\n", "", "sets user more than once in [mysqld]"),
        ]
        for before, after, said in cases:
            with self.subTest(before=before, after=after):
                planned = self.write("my.ini.planned", before + shipped + after)
                self.refused(["plan", planned, "user=quillon-mysql", "local-infile=0"], said)

    def test_a_plan_reads_back_as_given(self):
        planned = self.write("my.ini.planned", "# kept\n[client]\nport=5\n[mysqld]\nlocal-infile=1\n")
        wanted = {"ssl-cert": "/c.pem", "local-infile": "0", "socket": "/a b/#s", "tmpdir": "/t\\u", "port": "7"}
        self.assertEqual(judge("plan", planned, *(f"{k}={v}" for k, v in wanted.items()))[:2], (0, "changed\n"))
        for name, value in wanted.items():
            self.assertEqual(judge("options", planned, name)[1], value + "\n", name)
        self.assertTrue(open(planned).read().startswith("# kept\n[client]\nport=5\n[mysqld]\n"))
        self.assertEqual(judge("plan", planned, *(f"{k}={v}" for k, v in wanted.items()))[:2], (0, "same\n"))

    def test_my_ini_that_other_programs_would_read_otherwise_is_refused(self):
        cases = [
            ("[mysqld]\ndatadir=/d\n[mysql_install_db]\nbasedir=/x\n", "sets options of mariadb-install-db"),
            ("[mysqld]\ndatadir=/d\n[mariadb-install-db]\nextra-file=/x\n", "sets options of mariadb-install-db"),
            ("[mysqld]\ndatadir=data\n", "is relative"),
            ("[mysqld]\nport=1\n", "names no datadir"),
            ("[mysqld]\ndatadir=/d\nsecure_file=/f\n", "abbreviates the option secure-file"),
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
                    self.assertEqual(judge("password", cnf)[:2], (0, password))

    def test_a_missing_file_has_no_password(self):
        self.assertEqual(judge("password", self.path("missing.cnf"))[:2], (0, ""))


if __name__ == "__main__":
    unittest.main()
