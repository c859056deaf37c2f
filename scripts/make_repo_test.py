#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""scripts/make-repo.sh on small packages made here: each release gets the
packages its versions name, every InRelease verifies with the exported
key, the throwaway key stays the same from run to run, and a refused run
leaves the repository already there as it was. Exits 77 (skipped) where
reprepro or gpg is missing."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "make-repo.sh")


def make_deb(tmp, version, name="grindhmi"):
    root = os.path.join(tmp, f"pkg-{version}")
    os.makedirs(os.path.join(root, "DEBIAN"))
    with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
        f.write(f"Package: {name}\nVersion: {version}\nArchitecture: amd64\nSection: misc\nPriority: optional\n"
                "Maintainer: test <test@localhost>\nDescription: a package for the test\n")
    deb = os.path.join(tmp, f"{name}_{version}_amd64.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Zgzip", "--build", root, deb], check=True,
                   capture_output=True)
    return deb


def make_repo(*args):
    return subprocess.run(["bash", SCRIPT, *args], capture_output=True, text=True)


def fingerprint(keyring):
    out = subprocess.run(["gpg", "--batch", "--with-colons", "--show-keys", keyring], check=True,
                         capture_output=True, text=True).stdout
    return [ln.split(":")[9] for ln in out.splitlines() if ln.startswith("fpr:")][0]


class MakeRepo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="grindhmi-repo-test-")
        cls.keys = os.path.join(cls.tmp, "key")
        cls.out = os.path.join(cls.tmp, "repo")
        cls.deb12 = make_deb(cls.tmp, "0.2.0~deb12u1")
        cls.deb13 = make_deb(cls.tmp, "0.2.0~deb13u1")
        cls.plain = make_deb(cls.tmp, "0.1")
        r = make_repo(f"--out={cls.out}", f"--test-key={cls.keys}", cls.deb12, cls.deb13)
        if r.returncode != 0:
            raise AssertionError(r.stdout + r.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def packages(self, out, release):
        with open(os.path.join(out, "dists", release, "main", "binary-amd64", "Packages")) as f:
            return [ln.split(": ", 1)[1] for ln in f.read().splitlines() if ln.startswith("Version: ")]

    def test_each_release_holds_its_package_signed(self):
        self.assertEqual(self.packages(self.out, "bookworm"), ["0.2.0~deb12u1"])
        self.assertEqual(self.packages(self.out, "trixie"), ["0.2.0~deb13u1"])
        keyring = os.path.join(self.out, "grindhmi-archive-keyring.gpg")
        for release in ("bookworm", "trixie"):
            inrelease = os.path.join(self.out, "dists", release, "InRelease")
            r = subprocess.run(["gpgv", "--keyring", keyring, inrelease], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(inrelease) as f:
                self.assertIn(f"Codename: {release}\n", f.read())
        # A changed Release no longer verifies: the signature covers it.
        bad = os.path.join(self.tmp, "InRelease.changed")
        with open(os.path.join(self.out, "dists", "bookworm", "InRelease")) as f:
            text = f.read()
        with open(bad, "w") as f:
            f.write(text.replace("Codename: bookworm", "Codename: bookwork"))
        self.assertNotEqual(subprocess.run(["gpgv", "--keyring", keyring, bad], capture_output=True).returncode, 0)

    def test_the_throwaway_key_is_kept_and_a_named_release_is_taken(self):
        out = os.path.join(self.tmp, "again")
        r = make_repo(f"--out={out}", f"--test-key={self.keys}", f"bookworm={self.plain}")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(fingerprint(os.path.join(out, "grindhmi-archive-keyring.gpg")),
                         fingerprint(os.path.join(self.out, "grindhmi-archive-keyring.gpg")))
        self.assertEqual(self.packages(out, "bookworm"), ["0.1"])
        self.assertFalse(os.path.exists(os.path.join(out, "dists", "trixie")))
        # The same key given by path signs the same way.
        r = make_repo(f"--out={out}", f"--key={os.path.join(self.keys, 'test-key.asc')}", self.deb13)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.packages(out, "trixie"), ["0.2.0~deb13u1"])
        self.assertFalse(os.path.exists(os.path.join(out, "dists", "bookworm")))

    def test_refused_runs_leave_the_repository_as_it_was(self):
        with open(os.path.join(self.out, "dists", "bookworm", "InRelease"), "rb") as f:
            before = f.read()
        not_a_key = os.path.join(self.tmp, "not-a-key.asc")
        with open(not_a_key, "w") as f:
            f.write("-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nnonsense\n")
        cases = [
            ("release against the version", [f"--test-key={self.keys}", f"trixie={self.deb12}"], "is for bookworm"),
            ("no release at all", [f"--test-key={self.keys}", self.plain], "names no release"),
            ("a release not served", [f"--test-key={self.keys}", f"sid={self.plain}"], "not a release"),
            ("no such package", [f"--test-key={self.keys}", os.path.join(self.tmp, "missing.deb")], "no such file"),
            ("not a key", [f"--key={not_a_key}", self.deb12], "not an OpenPGP secret key"),
            ("two keys", [f"--key={not_a_key}", f"--test-key={self.keys}", self.deb12], "exactly one"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                r = make_repo(f"--out={self.out}", *args)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(message, r.stderr)
                with open(os.path.join(self.out, "dists", "bookworm", "InRelease"), "rb") as f:
                    self.assertEqual(f.read(), before)
                self.assertEqual(sorted(os.listdir(self.tmp)).count("repo.new"), 0)


if __name__ == "__main__":
    missing = [t for t in ("reprepro", "gpg", "gpgv", "dpkg-deb") if not shutil.which(t)]
    if missing:
        print("make_repo_test: skipped, missing " + " ".join(missing))
        sys.exit(77)
    unittest.main()
