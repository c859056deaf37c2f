#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""make check-release SUITE=trixie|bookworm: `make check` on another Debian release.

The tree is built and checked in a root file system of that release, made by
mmdebstrap from the host's own Debian mirror, with exactly the packages that
`scripts/setup.sh` installs for `make check` (taken from it, so the two never
differ) and nothing else. The root file system is cached as a tarball under
BUILD/release/SUITE/ by recipe (the release, the packages, the mirror entries)
and made again only when the recipe changes; each run unpacks a fresh copy,
copies the working tree's files into /src (those git tracks and those it would
track, not build/), and runs `make check` there with CI=true, as root, in
namespaces of its own: its own mounts, process numbers and network (only the
loopback device), so that the tests' servers and brokers neither meet the
host's nor outlive the run. The log is BUILD/release/SUITE/check.log; the
unpacked tree stays in BUILD/release/SUITE/root/ until the next run.

With --package-of=COMMIT --out=DIR it builds, in place of make check, the
Debian package of COMMIT's own tree (git archive) in a fresh copy of the same
root file system, and moves it into DIR: the kiosk test's previous version
for a release other than this machine's.

With --repeat N it builds the tree (`make build`, CI=true) and runs
scripts/repeat-suite.sh N there in place of make check: the suite N times
in a row, stopping at the first failure, whose log stays in
BUILD/release/SUITE/root/src/build/repeat-suite/; the log of the whole is
BUILD/release/SUITE/repeat.log. JOBS bounds that build and the tests run
at once."""

import argparse
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RECIPE_VERSION = 1
SUITES = ("bookworm", "trixie")
# Besides setup.sh's packages: git for a tree that asks it things, and
# ca-certificates so that nothing inside fails for want of them.
EXTRA_PACKAGES = ["git", "ca-certificates"]


def say(text):
    print(f"check-release: {text}", flush=True)


def host_codename():
    with open("/etc/os-release") as f:
        m = re.search(r"^VERSION_CODENAME=\"?(\w+)", f.read(), re.M)
    if not m:
        sys.exit("check-release: /etc/os-release names no release (VERSION_CODENAME)")
    return m.group(1)


def suite_sources(suite):
    """The host's Debian entries (those of its own release, with -updates and
    -security), made to name SUITE: a deb822 text for mmdebstrap. Other
    archives the host has (a vendor's, say) are left out."""
    host = host_codename()
    word = re.compile(r"(?<![\w-])" + host + r"(?=(-updates|-security|-backports)?(?![\w-]))")
    stanzas = []
    paths = ["/etc/apt/sources.list"] + sorted(
        os.path.join("/etc/apt/sources.list.d", n)
        for n in os.listdir("/etc/apt/sources.list.d")
        if n.endswith(".list") or n.endswith(".sources"))
    for path in paths:
        if not os.path.isfile(path):
            continue
        with open(path) as f:
            text = f.read()
        if path.endswith(".sources"):
            for stanza in re.split(r"\n\s*\n", text):
                fields = {}
                for ln in stanza.splitlines():
                    m = re.match(r"^([\w-]+):\s*(.*)$", ln)
                    if m and not ln.startswith("#"):
                        fields[m.group(1).lower()] = m.group(2).strip()
                if fields.get("enabled", "yes").lower() == "no" or "deb" not in fields.get("types", "").split():
                    continue
                suites = [s for s in fields.get("suites", "").split() if word.fullmatch(s) or
                          re.fullmatch(host + r"-(updates|security)", s)]
                if not suites:
                    continue
                stanzas.append({"URIs": fields["uris"], "Suites": " ".join(s.replace(host, suite, 1) for s in suites),
                                "Components": fields.get("components", "main"),
                                "Signed-By": fields.get("signed-by", "/usr/share/keyrings/debian-archive-keyring.gpg")})
        else:
            for ln in text.splitlines():
                m = re.match(r"^\s*deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s+(.*)$", ln)
                if not m or not re.fullmatch(host + r"(-updates|-security)?", m.group(3)):
                    continue
                stanzas.append({"URIs": m.group(2), "Suites": m.group(3).replace(host, suite, 1),
                                "Components": m.group(4).split("#")[0].strip(),
                                "Signed-By": "/usr/share/keyrings/debian-archive-keyring.gpg"})
    if not stanzas:
        sys.exit(f"check-release: the host's apt sources have no {host} entries to take the mirror from")
    return "\n".join("".join(f"{k}: {v}\n" for k, v in (("Types", "deb"),) + tuple(s.items())) for s in stanzas)


def check_packages():
    out = subprocess.run(["bash", os.path.join(REPO, "scripts", "setup.sh"), "--list"], check=True,
                         capture_output=True, text=True).stdout.split()
    return sorted(set(out + EXTRA_PACKAGES))


def build_image(suite, out):
    """BUILD/release/SUITE/base-RECIPE.tar, made again only when the recipe changes."""
    packages, sources = check_packages(), suite_sources(suite)
    digest = hashlib.sha256(json.dumps([RECIPE_VERSION, suite, packages, sources]).encode()).hexdigest()[:16]
    tar = os.path.join(out, f"base-{digest}.tar")
    if os.path.isfile(tar):
        say(f"image: cached {os.path.relpath(tar, REPO)} (recipe {digest})")
        return tar
    for old in os.listdir(out):
        if old.startswith("base-"):
            os.unlink(os.path.join(out, old))
    t = time.monotonic()
    say(f"image: building Debian {suite} with {len(packages)} packages (recipe {digest}) ...")
    with tempfile.TemporaryDirectory(prefix="mm-", dir=out) as work:
        src = os.path.join(work, f"{suite}.sources")
        with open(src, "w") as f:
            f.write(sources)
        part = os.path.join(work, "base.tar")
        cmd = ["mmdebstrap", "--variant=apt", "--mode=root", "--format=tar",
               "--include=" + ",".join(packages), suite, part, src]
        with open(os.path.join(out, "mmdebstrap.log"), "w") as logf:
            r = subprocess.run(cmd, stdout=logf, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        if r.returncode != 0:
            sys.exit(f"check-release: mmdebstrap failed (status {r.returncode}); see "
                     f"{os.path.relpath(logf.name, REPO)}")
        os.replace(part, tar)
    say(f"image: built in {time.monotonic() - t:.0f} s")
    return tar


def tree_files():
    """The working tree's files that git tracks or would track."""
    out = subprocess.run(["git", "-C", REPO, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                         check=True, capture_output=True).stdout
    names = sorted(set(n for n in out.decode().split("\0") if n))
    return [n for n in names if os.path.lexists(os.path.join(REPO, n))]


def unpack(tar, root):
    """A fresh copy of the cached root file system in ROOT."""
    if os.path.lexists(root):
        shutil.rmtree(root)
    os.mkdir(root)
    subprocess.run(["tar", "-x", "-p", "--numeric-owner", "-f", tar, "-C", root], check=True)


def in_root(root, command, log_path, env=()):
    """Runs the shell COMMAND in the chroot ROOT, as root, in namespaces of
    its own: the loopback device up, the kernel's file systems mounted (a
    pseudo-terminal instance of its own), a clean environment with ENV's
    NAME=VALUE words. Its output goes to LOG_PATH and to standard output;
    returns its status."""
    inner = "; ".join([
        "set -e",
        "ip link set lo up",
        f"mount -t sysfs -o ro,nosuid,nodev,noexec sysfs {root}/sys",
        f"mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts {root}/dev/pts",
        f"mount --bind {root}/dev/pts/ptmx {root}/dev/ptmx",
        f"mount -t tmpfs -o nosuid,nodev,mode=1777 tmpfs {root}/dev/shm",
        f"mount -t tmpfs -o nosuid,nodev,mode=1777 tmpfs {root}/tmp",
        f"exec chroot {root} /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "
        f"HOME=/root LANG=C.UTF-8 {' '.join(shlex.quote(e) for e in env)} sh -c {shlex.quote(command + ' </dev/null')}",
    ])
    cmd = ["unshare", "--mount", "--uts", "--ipc", "--net", "--pid", "--fork", "--kill-child",
           f"--mount-proc={root}/proc", "sh", "-c", inner]
    with open(log_path, "wb") as log:
        p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        for line in p.stdout:
            log.write(line)
            log.flush()
            sys.stdout.buffer.write(line)
            sys.stdout.flush()
        return p.wait()


def package_of(suite, out, tar, commit, dest, jobs):
    """The package of COMMIT (its own tree, from git archive, with its own
    packaging/build-package.sh) built in a fresh copy of SUITE's root file
    system, BUILD/release/SUITE/package-root/, removed afterwards; the .deb
    and its .ddeb are moved into DEST."""
    root = os.path.join(out, "package-root")
    unpack(tar, root)
    try:
        src = os.path.join(root, "src")
        os.mkdir(src)
        archive = subprocess.Popen(["git", "-C", REPO, "archive", commit], stdout=subprocess.PIPE)
        untar = subprocess.run(["tar", "-x", "-C", src, "-f", "-"], stdin=archive.stdout)
        archive.stdout.close()
        if archive.wait() != 0 or untar.returncode != 0:
            say(f"git archive {commit} failed")
            return 1
        log_path = os.path.join(out, "package.log")
        say(f"package of {commit[:12]} in Debian {suite} (log {os.path.relpath(log_path, REPO)}) ...")
        level = jobs or str(os.cpu_count() or 2)
        rc = in_root(root, "cd /src && exec bash packaging/build-package.sh /src/build/package /out", log_path,
                     env=[f"CMAKE_BUILD_PARALLEL_LEVEL={level}", "CI=true"])
        if rc != 0:
            say(f"Debian {suite}: building the package of {commit[:12]} FAILED (status {rc}); log {log_path}")
            return 1
        os.makedirs(dest, exist_ok=True)
        for name in os.listdir(os.path.join(root, "out")):
            shutil.move(os.path.join(root, "out", name), os.path.join(dest, name))
        say(f"Debian {suite}: " + ", ".join(sorted(os.listdir(dest))) + f" in {os.path.relpath(dest, REPO)}")
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("suite", choices=SUITES)
    ap.add_argument("--build", default="build", help="the build directory whose release/ holds the cache")
    ap.add_argument("--jobs", help="JOBS for make check inside (default: the number of processors)")
    ap.add_argument("--package-of", metavar="COMMIT",
                    help="instead of make check: build the package of COMMIT's tree in the release's root file "
                         "system (the kiosk test's previous version) and move it into --out")
    ap.add_argument("--out", metavar="DIR", help="where --package-of puts the package")
    ap.add_argument("--repeat", type=int, metavar="N",
                    help="instead of make check: build, then run the suite N times in a row (scripts/repeat-suite.sh)")
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("check-release: needs root (mmdebstrap --mode=root, chroot, mounts)")
    for tool in ("mmdebstrap", "unshare", "chroot", "ip", "git"):
        if not shutil.which(tool):
            sys.exit(f"check-release: {tool} is missing (`scripts/setup.sh release` installs it)")
    if args.package_of and not args.out:
        sys.exit("check-release: --package-of=COMMIT needs --out=DIR")
    if args.repeat is not None and args.repeat < 1:
        sys.exit("check-release: --repeat needs a count of 1 or more")

    out = os.path.join(os.path.abspath(os.path.join(REPO, args.build)), "release", args.suite)
    os.makedirs(out, exist_ok=True)
    t0 = time.monotonic()
    tar = build_image(args.suite, out)
    if args.package_of:
        rc = package_of(args.suite, out, tar, args.package_of, os.path.abspath(args.out), args.jobs)
        say(f"took {time.monotonic() - t0:.0f} s")
        return rc

    root = os.path.join(out, "root")
    unpack(tar, root)
    files = tree_files()
    src = os.path.join(root, "src")
    os.mkdir(src)
    subprocess.run(["sh", "-c", 'tar -C "$1" -c -f - --null -T - | tar -C "$2" -x -f -', "copy", REPO, src],
                   input="\0".join(files).encode(), check=True)
    say(f"tree: {len(files)} files in {os.path.relpath(src, REPO)}")

    # make check in the chroot as CI runs it, or the suite again and again.
    jobs = f" JOBS={shlex.quote(args.jobs)}" if args.jobs else ""
    env = ["CI=true"] + ([f"CMAKE_BUILD_PARALLEL_LEVEL={args.jobs}"] if args.jobs else [])
    if args.repeat is None:
        what, log_path, command = "make check", os.path.join(out, "check.log"), f"cd /src && exec make check{jobs}"
    else:
        what, log_path = f"{args.repeat} runs of the suite", os.path.join(out, "repeat.log")
        command = f"cd /src && make build{jobs} && exec env{jobs} scripts/repeat-suite.sh {args.repeat} build"
    say(f"{what} in Debian {args.suite} (log {os.path.relpath(log_path, REPO)}) ...")
    rc = in_root(root, command, log_path, env=env)
    took = time.monotonic() - t0
    if rc == 0:
        say(f"Debian {args.suite}: {what} passed in {took:.0f} s")
    else:
        say(f"Debian {args.suite}: {what} FAILED (status {rc}) after {took:.0f} s; log {log_path}")
    return 0 if rc == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
