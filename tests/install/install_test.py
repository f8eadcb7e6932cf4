#!/usr/bin/env python3
"""What `cmake --install` puts in place for the desktops and the shells, checked as each reader
would read it.

The file managers' entries are read by their own rules: the desktop entries (the launcher,
Thunar's Send To, Dolphin's service menu) by MIME type, looked up in the shared MIME-info
database as the desktops do (a name's glob matches in any case); Thunar's custom actions by
case-sensitive file patterns and kinds of file; Nemo's action by the endings of names in lower
case and "dir" for folders; Nautilus's script by nothing (it is offered for any selection).
Each must offer Tessel for a folder and for photos named in upper case, and start tessel-open
once for a whole selection.

The completions are run in the shells themselves: bash's function with COMP_WORDS, fish's
`complete -C`, zsh's through a pseudo-terminal; every option of `tsl --batch --help` and
`tessel-open --help` must be known to each.

Usage: install_test.py CMAKE BUILD_DIR
"""
import configparser
import fnmatch
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

CMAKE, BUILD = sys.argv[1], sys.argv[2]
del sys.argv[1:3]

# Names that each entry must offer Tessel for, with the kind of file they are.
FOLDER = "Trip 2015"
PHOTOS = ["IMG_0001.JPG", "img_0002.jpg", "DSC_0003.NEF", "clip.MOV", "Scan.Tif", "a b.heic"]
NOT_PHOTOS = ["notes.txt", "song.mp3"]


class Installed(unittest.TestCase):
    prefix = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tsl-install-")
        cls.prefix = os.path.join(cls.tmp, "prefix")
        run = subprocess.run([CMAKE, "--install", BUILD, "--prefix", cls.prefix],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if run.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + run.stdout)
        cls.share = os.path.join(cls.prefix, "share")
        cls.bin = os.path.join(BUILD, "bin")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def path(self, *parts):
        path = os.path.join(self.share, *parts)
        self.assertTrue(os.path.isfile(path), "not installed: " + path)
        return path


# ---- The shared MIME-info database, as the desktops look names up -------------------------

def mime_type(name):
    """The type of a file name by /usr/share/mime/globs2: the heaviest, then longest, glob;
    globs match in any case unless flagged case-sensitive."""
    best = None
    with open("/usr/share/mime/globs2", encoding="utf-8") as globs:
        for line in globs:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split(":")
            weight, type_, glob = int(fields[0]), fields[1], fields[2]
            flags = fields[3].split(",") if len(fields) > 3 else []
            matches = (fnmatch.fnmatchcase(name, glob) if "cs" in flags
                       else fnmatch.fnmatchcase(name.lower(), glob.lower()))
            if matches and (best is None or (weight, len(glob)) > best[0]):
                best = ((weight, len(glob)), type_)
    return best[1] if best else "application/octet-stream"


def desktop_entry(path, group="Desktop Entry"):
    parser = configparser.RawConfigParser(strict=False, interpolation=None)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser[group]


class FileManagers(Installed):
    def assert_starts_once(self, exec_line, where):
        # One command for the whole selection: %F, never a per-file %f or %u.
        self.assertEqual(exec_line.split().count("%F"), 1, where + ": " + exec_line)
        self.assertNotRegex(exec_line, r"%[fu]", where)

    def assert_offers_by_mime(self, path, exec_line):
        entry = desktop_entry(path)
        types = set(filter(None, entry["MimeType"].split(";")))
        self.assertIn("inode/directory", types, path)
        for name in PHOTOS:
            self.assertIn(mime_type(name), types, "%s does not offer %s" % (path, name))
        for name in NOT_PHOTOS:
            self.assertNotIn(mime_type(name), types, "%s offers %s" % (path, name))
        self.assert_starts_once(exec_line, path)

    def test_launcher(self):
        path = self.path("applications", "tessel.desktop")
        self.assert_offers_by_mime(path, desktop_entry(path)["Exec"])

    def test_thunar_send_to(self):
        path = self.path("Thunar", "sendto", "tessel-sendto.desktop")
        exec_line = desktop_entry(path)["Exec"]
        self.assert_offers_by_mime(path, exec_line)
        # Some Thunars start a Send To entry once per file: the starts are gathered.
        self.assertIn("--gather", exec_line.split())

    def test_dolphin_service_menu(self):
        path = self.path("kio", "servicemenus", "tessel-servicemenu.desktop")
        entry = desktop_entry(path)
        actions = list(filter(None, entry["Actions"].split(";")))
        self.assertEqual(len(actions), 1, path)
        action = desktop_entry(path, "Desktop Action " + actions[0])
        self.assert_offers_by_mime(path, action["Exec"])

    def test_thunar_custom_actions(self):
        # Offered when every selected item is of a kind the action takes and its name matches
        # one of the action's patterns, case-sensitively (GLib's simple patterns: * and ?).
        tree = ElementTree.parse(self.path("tessel", "thunar-uca.xml"))
        actions = tree.getroot().findall("action")
        self.assertTrue(actions)

        def kind(name, folder):
            if folder:
                return "directories"
            major = mime_type(name).split("/")[0]
            return {"image": "image-files", "video": "video-files", "audio": "audio-files",
                    "text": "text-files"}.get(major, "other-files")

        def offered(name, folder=False):
            for action in actions:
                patterns = action.findtext("patterns").split(";")
                if (action.find(kind(name, folder)) is not None and
                        any(fnmatch.fnmatchcase(name, p) for p in patterns if "[" not in p)):
                    return action
            return None

        self.assertIsNotNone(offered(FOLDER, folder=True), "no action for a folder")
        self.assertIsNotNone(offered("photos.jpg", folder=True), "no action for photos.jpg/")
        for name in PHOTOS:
            self.assertIsNotNone(offered(name), "no action for " + name)
        for name in NOT_PHOTOS:
            self.assertIsNone(offered(name), "an action for " + name)
        for action in actions:
            self.assert_starts_once(action.findtext("command"), "thunar-uca.xml")
        ids = [action.findtext("unique-id") for action in actions]
        self.assertEqual(len(ids), len(set(ids)), ids)

    def test_nemo_action(self):
        path = self.path("nemo", "actions", "tessel.nemo_action")
        entry = desktop_entry(path, "Nemo Action")
        extensions = list(filter(None, entry["Extensions"].split(";")))

        def offered(name, folder=False):
            return any((e == "dir" and folder) or
                       (e not in ("dir", "none", "nodirs", "any") and
                        name.lower().endswith(e.lower())) for e in extensions)

        self.assertTrue(offered(FOLDER, folder=True))
        for name in PHOTOS:
            self.assertTrue(offered(name), name)
        for name in NOT_PHOTOS:
            self.assertFalse(offered(name), name)
        self.assert_starts_once(entry["Exec"], path)
        # Nemo splits Exec like a shell: quoted, a name with blanks stays one argument.
        self.assertEqual(entry.get("Quote"), "double")

    def test_nautilus_script(self):
        path = self.path("tessel", "nautilus-scripts", "Tessel...")
        self.assertTrue(os.access(path, os.X_OK))
        with open(path, encoding="utf-8") as script:
            commands = [line for line in script if line.strip() and not line.startswith("#")]
        self.assertEqual(commands, ['exec tessel-open -- "$@"\n'])


# ---- The shells' completions ------------------------------------------------------------

def help_options(program, *args):
    """The long options and the short ones that a program's help names."""
    out = subprocess.run([program, *args], stdout=subprocess.PIPE, check=True, text=True).stdout
    return sorted(set(re.findall(r"(?<![\w-])(--[a-z][a-z0-9-]*|-[a-z0-9])\b", out)))


class Completions(Installed):
    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=self.tmp)
        for name in ["IMG 0001.JPG", "notes.txt"]:
            open(os.path.join(self.folder, name), "w").close()
        os.mkdir(os.path.join(self.folder, FOLDER))

    def test_installed_where_the_shells_look(self):
        for parts in [("bash-completion", "completions", "tsl"),
                      ("bash-completion", "completions", "tessel-open"),
                      ("zsh", "vendor-completions", "_tsl"),
                      ("fish", "vendor_completions.d", "tsl.fish"),
                      ("fish", "vendor_completions.d", "tessel-open.fish")]:
            self.path(*parts)
        with open(self.path("zsh", "vendor-completions", "_tsl"), encoding="utf-8") as f:
            self.assertEqual(f.readline(), "#compdef tsl tessel-open\n")

    def test_every_option_of_the_help_is_known(self):
        files = {
            "tsl": [self.path("bash-completion", "completions", "tsl"),
                    self.path("zsh", "vendor-completions", "_tsl"),
                    self.path("fish", "vendor_completions.d", "tsl.fish")],
            "tessel-open": [self.path("bash-completion", "completions", "tessel-open"),
                            self.path("zsh", "vendor-completions", "_tsl"),
                            self.path("fish", "vendor_completions.d", "tessel-open.fish")],
        }
        helps = {"tsl": help_options(os.path.join(self.bin, "tsl"), "--batch", "--help"),
                 "tessel-open": help_options(os.path.join(self.bin, "tessel-open"), "--help")}
        for program, paths in files.items():
            self.assertIn("--help", helps[program])
            for path in paths:
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for option in helps[program]:
                    # fish names options without their dashes: -l report, -s j.
                    if path.endswith(".fish"):
                        known = re.search(r"-[ls] %s\b" % re.escape(option.lstrip("-")), text)
                    else:
                        known = re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(option), text)
                    self.assertTrue(known, "%s does not know %s" % (path, option))

    def bash(self, words, program="tsl"):
        """The candidates of bash's completion function for the words, the last one being
        completed, with `complete -p` saying which function completes the program."""
        script = ('source "$1"; shift; complete -p "$1"; '
                  'registered=$(complete -p "$1"); fn=${registered#*-F }; fn=${fn%% *}; '
                  'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); "$fn"; '
                  'printf "%s\\n" "${COMPREPLY[@]}"')
        completion = self.path("bash-completion", "completions", program)
        run = subprocess.run(["bash", "--norc", "-c", script, "bash", completion, *words],
                             cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=dict(os.environ, PATH=self.bin + ":" + os.environ["PATH"]))
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.split("\n")
        self.assertEqual(lines[0], "complete -F _%s %s" % (program.replace("-", "_"), program))
        return sorted(filter(None, lines[1:]))

    def test_bash(self):
        actions = ["adjust", "copy-file-date", "copy-to-created", "runs", "set", "undo"]
        self.assertEqual(self.bash(["tsl", "--batch", ""]), actions)
        self.assertEqual(self.bash(["tsl", "--batch", "--dry-run", "co"]),
                         ["copy-file-date", "copy-to-created"])
        self.assertEqual(self.bash(["tsl", "--batch", "adjust", "--report", ""]),
                         ["csv", "json", "jsonl", "lines"])
        self.assertEqual(self.bash(["tsl", "--batch", "adjust", "--report", "=", "j"]),
                         ["json", "jsonl"])
        self.assertEqual(self.bash(["tsl", "--batch", "copy-file-date", "--use", ""]),
                         ["created", "digitized", "gps", "modified", "name"])
        # Each action's own options, the common ones, never another action's.
        adjust = self.bash(["tsl", "--batch", "adjust", "--"])
        for option in ["--add", "--remove", "--dry-run", "--report", "--files-from"]:
            self.assertIn(option, adjust)
        self.assertNotIn("--date", adjust)
        self.assertIn("--date", self.bash(["tsl", "--batch", "set", "--d"]))
        # Files and folders, a name with a blank as one candidate; after "--" too.
        self.assertEqual(self.bash(["tsl", "--batch", "set", "--date", "2015-01-02", "I"]),
                         ["IMG 0001.JPG"])
        self.assertEqual(self.bash(["tsl", "--batch", "set", "--", "--"]), [])
        self.assertEqual(self.bash(["tsl", "T"]), [FOLDER])
        self.assertEqual(self.bash(["tsl", "--"]), ["--", "--batch", "--help", "--version"])
        self.assertEqual(self.bash(["tessel-open", "--"], "tessel-open"),
                         ["--", "--drop", "--gather", "--help", "--version"])
        self.assertEqual(self.bash(["tessel-open", "--drop", "I"], "tessel-open"),
                         ["IMG 0001.JPG"])

    def fish(self, line):
        if not shutil.which("fish"):
            self.skipTest("fish is not installed")
        script = 'for f in $argv[1..2]; source $f; end; complete -C $argv[3]'
        run = subprocess.run(
            ["fish", "--no-config", "-c", script,
             self.path("fish", "vendor_completions.d", "tsl.fish"),
             self.path("fish", "vendor_completions.d", "tessel-open.fish"), line],
            cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        return sorted(candidate.split("\t")[0] for candidate in run.stdout.split("\n") if candidate)

    def test_fish(self):
        self.assertEqual(self.fish("tsl --batch "),
                         ["adjust", "copy-file-date", "copy-to-created", "runs", "set", "undo"])
        self.assertEqual(self.fish("tsl --batch set --report "), ["csv", "json", "jsonl", "lines"])
        self.assertEqual(self.fish("tsl --batch copy-file-date --use="),
                         ["--use=created", "--use=digitized", "--use=gps", "--use=modified",
                          "--use=name"])
        adjust = self.fish("tsl --batch adjust --")
        self.assertIn("--add", adjust)
        self.assertNotIn("--date", adjust)
        self.assertEqual(self.fish("tsl --batch set --date 2015-01-02 I"), ["IMG 0001.JPG"])
        self.assertIn("--drop", self.fish("tessel-open --"))

    def zsh(self, line):
        """The candidates zsh's completion system offers for the line, through compinit in an
        interactive zsh on a pseudo-terminal (completion runs only inside the line editor)."""
        if not shutil.which("zsh"):
            self.skipTest("zsh is not installed")
        functions = os.path.join(self.share, "zsh", "vendor-completions")
        script = r'''
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z 'compadd() { builtin compadd "$@"; local -a w; builtin compadd -O w "$@"; print -rl -- ${(q)w/#/CAND:} >>| '"${(q)3}"' }'
zpty -w z 'zle-complete-and-quit() { zle complete-word; print -r -- END >>| '"${(q)3}"'; exit }; zle -N zle-complete-and-quit; bindkey "^T" zle-complete-and-quit'
zpty -n -w z "$2"$'\x14'
while [[ ! -s $3 ]] || ! grep -qx END $3; do sleep 0.05; done
zpty -d z
'''
        out = os.path.join(self.folder, "zsh.out")
        run = subprocess.run(["zsh", "-f", "-c", script, "zsh", functions, line, out],
                             cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, timeout=600)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(out, encoding="utf-8") as f:
            found = [l[len("CAND:"):] for l in f.read().split("\n") if l.startswith("CAND:")]
        os.remove(out)
        return sorted(set(found))

    def test_zsh(self):
        self.assertEqual(self.zsh("tsl --batch "),
                         ["adjust", "copy-file-date", "copy-to-created", "runs", "set", "undo"])
        self.assertEqual(self.zsh("tsl --batch set --report "), ["csv", "json", "jsonl", "lines"])
        adjust = self.zsh("tsl --batch adjust --")
        self.assertIn("--add", adjust)
        self.assertNotIn("--date", adjust)
        self.assertIn("--drop", self.zsh("tessel-open --"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
