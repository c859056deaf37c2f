#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""make kiosk-test: the display run exactly as on an operator PC.

A small Debian system (12 bookworm or 13 trixie, --suite) boots in QEMU with
the package installed from a signed apt repository that the test serves over
HTTP on the host's loopback (scripts/make-repo.sh): systemd
starts grindhmi.service on tty1, SDL shows the picture through KMS on the
guest's virtio-gpu, the controller line is the guest's COM2 (/dev/ttyS1, the
8250 driver) and grindsim plays the controller on the host end of it. COM1
stays free for the button panel. The test looks at what the guest's screen
shows, types on the guest's keyboard, counts the reply bytes that come back,
kills the display, upgrades the package from the previous version to this
one with apt while the display runs, puts it on the plant network (every
secret file through LoadCredential=, the remote view asked from the host,
grindboard.service with and without the guest's broker, a taken port and an
unreadable key, a flood against the network side's CPU quota), resets the
PC hard while it records its history and reads the history back, stops the
display, and prints one line a step, each step's time, and a verdict.

Everything it makes is under build/kiosk/ (BUILD/kiosk/): the cached root
file system of the recipe below, the disk of this run, the logs, and the
screen dumps as PNG."""

import argparse
import base64
import functools
import glob
import hashlib
import http.server
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "kiosk"))
import picture  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KIOSK = os.path.join(REPO, "scripts", "kiosk")
SCENARIO = os.path.join(KIOSK, "kiosk.scn")

# The image: Debian with systemd, udev and the Debian kernel, the packages'
# own dependencies, and what the display needs from the archive beside them
# (Mesa for SDL's KMS driver); iproute2 brings up the network that reaches the
# repository; mosquitto is the local broker of the MQTT and machine-board
# steps (disabled until they start it). The disk of each run is this plus
# the package.
SUITES = {"bookworm": 12, "trixie": 13}
PACKAGES = [
    "systemd-sysv", "udev", "kmod", "procps", "iproute2", "linux-image-amd64", "initramfs-tools",
    "libgl1-mesa-dri", "libegl1", "libgles2", "libgbm1", "mosquitto",
]
# Nothing of the guest needs documentation, translations, sound, network
# drivers but virtio's, or the drivers of real graphics cards; leaving them
# out halves the image. Debian 13's kernel has its modules under /usr/lib.
_MODULE_EXCLUDES = [
    "sound/*", "net/*", "drivers/net/*", "drivers/media/*", "drivers/infiniband/*", "drivers/staging/*",
    "drivers/iio/*", "drivers/gpu/drm/amd/*", "drivers/gpu/drm/i915/*", "drivers/gpu/drm/nouveau/*",
    "drivers/gpu/drm/radeon/*",
]
_MODULE_INCLUDES = ["drivers/net/virtio_net.ko*", "drivers/net/net_failover.ko*", "net/core/failover.ko*"]
PATH_EXCLUDES = ["/usr/share/doc/*", "/usr/share/man/*", "/usr/share/info/*", "/usr/share/locale/*"] + [
    f"{top}/modules/*/kernel/{m}" for top in ("/lib", "/usr/lib") for m in _MODULE_EXCLUDES
]
PATH_INCLUDES = [f"{top}/modules/*/kernel/{m}" for top in ("/lib", "/usr/lib") for m in _MODULE_INCLUDES]
IMAGE_FILES = os.path.join(KIOSK, "image")  # copied in before the packages
RECIPE_VERSION = 2

# The repository as the guest sees it: a name in its /etc/hosts, the address
# that QEMU's user network forwards to the test's web server on the host
# (the same port on both sides, so the one sources entry serves the disk's
# making on the host too).
REPO_NAME = "repo.kiosk.test"
REPO_GUEST_ADDR = "10.0.2.100"
GUEST_ADDR = "10.0.2.15/24"
KEYRING = "/etc/apt/keyrings/grindhmi-archive-keyring.gpg"
# A local change to the conffile and a `systemctl edit` drop-in, both of
# which an upgrade must keep.
LOCAL_MARK = "# operator-pc: set here, kept by upgrades"
LOCAL_OPTIONS = "--gap-ticks=1"
DROPIN_ENV = "GRINDHMI_SITE=operator-pc"

# The guest: a PC with two 16550 UARTs, virtio disk, virtio-gpu and a PS/2 keyboard.
MODE = tuple(int(v) for v in os.environ.get("KIOSK_MODE", "1024x768").split("x"))  # the guest's screen: a 15-inch 4:3 panel
MEMORY_MB = 1024
REPLY_HZ = 1193182 / 1024 / 64  # one reply byte every 64 ticks

NO_DRM = "no /dev/dri/card"

PICTURE_WAIT = 120  # s from power-on until the demo machine's screen shows
STEP_WAIT = 30  # s for everything else that is waited for


class Failure(Exception):
    pass


class Log:
    def __init__(self):
        self.t0 = time.monotonic()
        self.failed = []

    def line(self, text):
        print(f"kiosk-test: [{time.monotonic() - self.t0:6.1f} s] {text}", flush=True)

    def fail(self, text):
        self.failed.append(text)
        self.line(f"FAIL {text}")


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


# --------------------------------------------------------------------------
# The image


def os_codename():
    try:
        with open("/etc/os-release") as f:
            m = re.search(r"^VERSION_CODENAME=\"?([a-z]+)", f.read(), re.M)
            return m.group(1) if m else None
    except OSError:
        return None


def host_sources(suite):
    """The host's configured Debian sources of SUITE (deb822 or one-line), as
    a sources.list text for the image. Where the host has none of SUITE, its
    own release's entries with the suite's name instead: the same mirror."""
    own = os_codename()
    try:
        return read_sources(suite, suite)
    except Failure:
        if not own or own == suite:
            raise
    return read_sources(own, suite)


def read_sources(have, suite):
    """The entries of release HAVE, named SUITE (HAVE-updates becomes
    SUITE-updates, and so on)."""

    def rename(text):
        return re.sub(r"(?<![\w-])" + re.escape(have) + r"(?=[-\s]|$)", suite, text, flags=re.M)

    texts = []
    paths = ["/etc/apt/sources.list"] + sorted(
        os.path.join("/etc/apt/sources.list.d", n)
        for n in os.listdir("/etc/apt/sources.list.d")
        if n.endswith(".list") or n.endswith(".sources")
    )
    for path in paths:
        if not os.path.isfile(path):
            continue
        with open(path) as f:
            text = f.read()
        if path.endswith(".sources"):
            for stanza in re.split(r"\n\s*\n", text):
                if re.search(r"^Suites:.*\b" + have + r"\b", stanza, re.M) and not re.search(
                    r"^Enabled:\s*no", stanza, re.M | re.I
                ):
                    lines = [ln for ln in stanza.splitlines() if ln.strip() and not ln.lstrip().startswith("#")]
                    texts.append(
                        "\n".join(
                            "Types: deb" if ln.startswith("Types:") else rename(ln) if ln.startswith("Suites:") else ln
                            for ln in lines
                        )
                    )
        else:
            for ln in text.splitlines():
                if re.match(r"^\s*deb\s", ln) and re.search(r"\s" + have + r"(-\S+)?\s", ln):
                    texts.append(rename(ln.strip()))
    if not texts:
        raise Failure(f"no {have} entries in the host's apt sources (/etc/apt/sources.list*)")
    deb822 = [t for t in texts if not t.startswith("deb ")]
    one_line = [t for t in texts if t.startswith("deb ")]
    return deb822, one_line


def deb_depends(deb):
    """The package names of a .deb's Depends and Recommends (the first of
    alternatives): apt-get installs both."""
    out = subprocess.run(["dpkg-deb", "-f", deb, "Depends", "Recommends"], check=True, capture_output=True,
                         text=True).stdout
    names = []
    for part in re.sub(r"^\w+:", "", out, flags=re.M).replace("\n", ",").split(","):
        name = part.split("|")[0].strip().split(" ")[0].split(":")[0]
        if name:
            names.append(name)
    return names


def image_files():
    files = []
    for top, _, names in os.walk(IMAGE_FILES):
        for n in names:
            files.append(os.path.join(top, n))
    return sorted(files)


def recipe(suite, debs):
    packages = sorted(set(PACKAGES + [n for deb in debs for n in deb_depends(deb)]))
    deb822, one_line = host_sources(suite)
    h = hashlib.sha256()
    h.update(json.dumps([RECIPE_VERSION, suite, packages, PATH_EXCLUDES, PATH_INCLUDES, deb822, one_line]).encode())
    for path in image_files():
        h.update(os.path.relpath(path, IMAGE_FILES).encode() + b"\0")
        with open(path, "rb") as f:
            h.update(f.read() + b"\0")
    return packages, deb822, one_line, h.hexdigest()[:16]


def build_base(log, out, suite, debs):
    """The cached root file system, BUILD/kiosk/base-SUITE-RECIPE.tar, with its kernel
    and initrd beside it; made again only when the recipe changes. It holds
    every dependency of the packages DEBS, so the guest needs no Debian
    mirror."""
    packages, deb822, one_line, digest = recipe(suite, debs)
    tar = os.path.join(out, f"base-{suite}-{digest}.tar")
    kernel, initrd = tar[:-4] + ".vmlinuz", tar[:-4] + ".initrd"
    if all(os.path.isfile(p) for p in (tar, kernel, initrd)):
        log.line(f"image: cached {os.path.relpath(tar, REPO)} (recipe {digest})")
        return tar, kernel, initrd
    t = time.monotonic()
    log.line(f"image: building Debian {suite} with {len(packages)} packages (recipe {digest}) ...")
    for old in os.listdir(out):
        if old.startswith(f"base-{suite}-") and os.path.isfile(os.path.join(out, old)):
            os.unlink(os.path.join(out, old))
    work = tempfile.mkdtemp(prefix="making-", dir=out)
    try:
        mirrors = []
        if deb822:
            src = os.path.join(work, "debian.sources")
            with open(src, "w") as f:
                f.write("\n\n".join(deb822) + "\n")
            mirrors.append(src)
        mirrors += one_line
        cmd = ["mmdebstrap", "--variant=apt", "--mode=root", "--format=tar", "--include=" + ",".join(packages)]
        cmd += ["--dpkgopt=path-exclude=" + p for p in PATH_EXCLUDES]
        cmd += ["--dpkgopt=path-include=" + p for p in PATH_INCLUDES]
        cmd += [f"--essential-hook=sync-in {IMAGE_FILES} /"]
        # The kernel and its initrd go beside the tarball; QEMU boots them directly.
        cmd += [
            f'--customize-hook=cp "$1"/boot/vmlinuz-* {work}/vmlinuz && cp "$1"/boot/initrd.img-* {work}/initrd'
        ]
        cmd += [suite, os.path.join(work, "base.tar")] + mirrors
        with open(os.path.join(out, "mmdebstrap.log"), "w") as logf:
            r = subprocess.run(cmd, stdout=logf, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            raise Failure(f"mmdebstrap failed (status {r.returncode}); see {os.path.relpath(logf.name, REPO)}")
        os.replace(os.path.join(work, "vmlinuz"), kernel)
        os.replace(os.path.join(work, "initrd"), initrd)
        os.replace(os.path.join(work, "base.tar"), tar)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    size = os.path.getsize(tar) >> 20
    log.line(f"image: built {os.path.relpath(tar, REPO)}, {size} MiB, in {time.monotonic() - t:.0f} s")
    return tar, kernel, initrd


def chroot(root, *cmd):
    """Runs a command inside ROOT with /proc, /sys and /dev, in a mount
    namespace of its own so that nothing stays mounted whatever happens."""
    script = (
        'set -e; r="$1"; shift; mount -t proc proc "$r/proc"; mount -t sysfs sys "$r/sys"; '
        'mount --rbind /dev "$r/dev"; exec chroot "$r" "$@"'
    )
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive", LC_ALL="C.UTF-8")
    return subprocess.run(
        ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", root, *cmd],
        env=env,
        capture_output=True,
        text=True,
    )


def install(log, out, tar, repo, suite):
    """The disk of this run: the base, the repository's sources entry and
    key, the package installed from it with apt over HTTP, its settings with
    a local change, and the test's command channel. Returns the disk and the
    version installed."""
    t = time.monotonic()
    root = os.path.join(out, "root")
    if os.path.exists(root):
        shutil.rmtree(root)
    os.makedirs(root)
    run(["tar", "-C", root, "-xf", tar])
    # Nothing is started while packages are installed in the image.
    policy = os.path.join(root, "usr/sbin/policy-rc.d")
    with open(policy, "w") as f:
        f.write("#!/bin/sh\nexit 101\n")
    os.chmod(policy, 0o755)
    # The one source of the operator PC: the repository, as the README says to
    # add it. Every dependency is in the image already and the guest reaches
    # no Debian mirror.
    apt = os.path.join(root, "etc/apt")
    if os.path.exists(os.path.join(apt, "sources.list")):
        os.unlink(os.path.join(apt, "sources.list"))
    for n in os.listdir(os.path.join(apt, "sources.list.d")):
        os.unlink(os.path.join(apt, "sources.list.d", n))
    with open(os.path.join(apt, "sources.list.d", "grindhmi.sources"), "w") as f:
        f.write(sources_entry(suite, f"http://{REPO_NAME}:{repo.port}/"))
    os.makedirs(os.path.join(root, KEYRING[1:].rsplit("/", 1)[0]), exist_ok=True)
    shutil.copy(os.path.join(repo.dir, "grindhmi-archive-keyring.gpg"), os.path.join(root, KEYRING[1:]))
    os.chmod(os.path.join(root, KEYRING[1:]), 0o644)
    set_hosts(root, "127.0.0.1")  # while the disk is made on the host
    r = chroot(root, "sh", "-c", "apt-get update && apt-get install -y grindhmi && dpkg-query -W -f='@@${Version}' grindhmi")
    with open(os.path.join(out, "install.log"), "w") as f:
        f.write(r.stdout + r.stderr)
    if r.returncode != 0:
        tail = (r.stdout + r.stderr).strip().splitlines()[-3:]
        raise Failure("apt-get install grindhmi from the repository failed: " + " / ".join(tail))
    version = r.stdout.rsplit("@@", 1)[1].strip()
    set_hosts(root, REPO_GUEST_ADDR)
    configure_package(root)
    secrets = make_secrets(root, out)
    os.unlink(policy)
    for name, mode in (("kiosk-cmd", 0o755),):
        shutil.copy(os.path.join(KIOSK, name), os.path.join(root, "usr/local/sbin", name))
        os.chmod(os.path.join(root, "usr/local/sbin", name), mode)
    shutil.copy(os.path.join(KIOSK, "kiosk-cmd.service"), os.path.join(root, "etc/systemd/system"))
    r = chroot(root, "systemctl", "enable", "grindhmi.service", "kiosk-cmd.service")
    if r.returncode != 0:
        raise Failure("systemctl enable grindhmi.service failed: " + r.stderr.strip())
    with open(os.path.join(root, "etc/hostname"), "w") as f:
        f.write("operator-pc\n")
    disk = os.path.join(out, "disk.img")
    used = int(subprocess.run(["du", "-sm", root], check=True, capture_output=True, text=True).stdout.split()[0])
    if os.path.exists(disk):
        os.unlink(disk)
    run(["mkfs.ext4", "-q", "-F", "-L", "operator-pc", "-d", root, disk, f"{used + 256}M"])
    shutil.rmtree(root)
    log.line(f"install: grindhmi {version} with apt-get from the repository over HTTP, grindhmi.service enabled, "
             f"disk {used + 256} MiB, in {time.monotonic() - t:.0f} s")
    return disk, version, secrets


def sources_entry(suite, uri):
    """The repository's entry in /etc/apt/sources.list.d/grindhmi.sources."""
    return f"Types: deb\nURIs: {uri}\nSuites: {suite}\nComponents: main\nSigned-By: {KEYRING}\n"


def set_hosts(root, repo_addr):
    with open(os.path.join(root, "etc/hosts"), "w") as f:
        f.write(f"127.0.0.1\tlocalhost\n127.0.1.1\toperator-pc\n{repo_addr}\t{REPO_NAME}\n")


def configure_package(root):
    """/etc/default/grindhmi names the controller line, COM2, and gets a
    local change (a line of its own and an option) for the upgrade to keep."""
    path = os.path.join(root, "etc/default/grindhmi")
    if not os.path.exists(path):
        raise Failure("the package installs no /etc/default/grindhmi")
    with open(path) as f:
        text = f.read()
    text, n = re.subn(r"^PORT=.*$", "PORT=/dev/ttyS1", text, flags=re.M)
    if n != 1:
        raise Failure("/etc/default/grindhmi has no PORT= line")
    text, n = re.subn(r"^OPTIONS=.*$", f"{LOCAL_MARK}\nOPTIONS={LOCAL_OPTIONS}", text, flags=re.M)
    if n != 1:
        raise Failure("/etc/default/grindhmi has no OPTIONS= line")
    with open(path, "w") as f:
        f.write(text)


class Repo:
    """The signed apt repository BUILD/kiosk/repo (scripts/make-repo.sh with a
    throwaway key kept in BUILD/kiosk/test-key), served over HTTP on
    127.0.0.1 at a free port. Every request is noted, and logged to
    BUILD/kiosk/http.log."""

    def __init__(self, out):
        self.dir = os.path.join(out, "repo")
        self.keydir = os.path.join(out, "test-key")
        self.requests = []
        self.logf = open(os.path.join(out, "http.log"), "w")
        repo = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_request(self, code="-", size="-"):
                repo.requests.append((self.command, self.path, str(getattr(code, "value", code))))
                repo.logf.write(f"{time.strftime('%H:%M:%S')} {self.command} {self.path} {code} {size}\n")
                repo.logf.flush()

            def log_message(self, *_):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=self.dir))
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def publish(self, suite, deb):
        """The repository made anew with DEB as SUITE's package."""
        r = subprocess.run(["bash", os.path.join(REPO, "scripts", "make-repo.sh"), f"--out={self.dir}",
                            f"--test-key={self.keydir}", f"{suite}={deb}"], capture_output=True, text=True)
        if r.returncode != 0:
            raise Failure("make-repo.sh failed: " + (r.stdout + r.stderr).strip().replace("\n", " / "))

    def fetched(self, name):
        """Whether NAME (a file's last path part) was fetched in full."""
        return any(c == "GET" and urllib.parse.unquote(p.rsplit("/", 1)[-1]) == name and code == "200"
                   for c, p, code in self.requests)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.logf.close()


def deb_version(deb):
    return subprocess.run(["dpkg-deb", "-f", deb, "Version"], check=True, capture_output=True, text=True).stdout.strip()


def version_at(commit):
    """The project's version at COMMIT, from its CMakeLists.txt."""
    r = subprocess.run(["git", "-C", REPO, "show", f"{commit}:CMakeLists.txt"], capture_output=True, text=True)
    m = re.search(r"^project\(grindhmi VERSION ([0-9.]+)", r.stdout, re.M)
    return m.group(1) if m else None


def previous_commit():
    """The newest commit of this checkout's first-parent history whose
    version is not this one's: the last state of the previous version."""
    r = subprocess.run(["git", "-C", REPO, "rev-list", "--first-parent", "HEAD"], capture_output=True, text=True)
    if r.returncode != 0:
        return None, None
    now = version_at("HEAD")
    for commit in r.stdout.split():
        v = version_at(commit)
        if v and v != now:
            return commit, v
    return None, None


def previous_package(log, out, args):
    """The package of the previous version for the guest's suite, or None
    and why not. It is built from that commit's own tree (git archive) with
    its own packaging/build-package.sh, once for each suite and commit, and
    kept in BUILD/kiosk/previous-SUITE-COMMIT/: for this machine's release
    here, for the other one in that release's root file system, the one
    `make check-release` uses (scripts/check-release.py --package-of)."""
    if args.previous_deb:
        return os.path.abspath(args.previous_deb), None
    if args.previous:
        r = subprocess.run(["git", "-C", REPO, "rev-parse", "--verify", args.previous + "^{commit}"],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise Failure(f"--previous={args.previous}: no such commit")
        commit, version = r.stdout.strip(), version_at(r.stdout.strip())
    else:
        commit, version = previous_commit()
        if commit is None:
            return None, "no commit of another version in this checkout's history"
    cache = os.path.join(out, f"previous-{args.suite}-{commit[:12]}")
    debs = sorted(glob.glob(os.path.join(cache, "grindhmi_*.deb")))
    if debs:
        log.line(f"previous: cached {os.path.relpath(debs[-1], REPO)} (version {version}, commit {commit[:12]})")
        return debs[-1], None
    t = time.monotonic()
    own = os_codename()
    where = "here" if args.suite == own else f"in the Debian {args.suite} root file system"
    log.line(f"previous: building the package of version {version} from commit {commit[:12]} {where} ...")
    work = tempfile.mkdtemp(prefix="making-previous-", dir=out)
    jobs = str(min(8, os.cpu_count() or 2))
    try:
        if args.suite == own:
            src = os.path.join(work, "src")
            os.makedirs(src)
            archive = subprocess.Popen(["git", "-C", REPO, "archive", commit], stdout=subprocess.PIPE)
            run(["tar", "-x", "-C", src], stdin=archive.stdout)
            archive.stdout.close()
            if archive.wait() != 0:
                raise Failure(f"git archive {commit[:12]} failed")
            cmd = ["bash", os.path.join(src, "packaging", "build-package.sh"), os.path.join(work, "build"),
                   os.path.join(work, "out")]
        else:
            src = REPO
            cmd = [sys.executable, os.path.join(REPO, "scripts", "check-release.py"), f"--build={args.build}",
                   f"--jobs={jobs}", f"--package-of={commit}", f"--out={os.path.join(work, 'out')}", args.suite]
        env = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL=jobs)
        with open(os.path.join(out, "previous-build.log"), "w") as logf:
            r = subprocess.run(cmd, cwd=src, env=env, stdout=logf, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        if r.returncode != 0:
            raise Failure(f"building the previous version's package failed (status {r.returncode}); "
                          "see build/kiosk/previous-build.log")
        for old in glob.glob(os.path.join(out, f"previous-{args.suite}-*")):
            if os.path.isdir(old):
                shutil.rmtree(old)
        os.replace(os.path.join(work, "out"), cache)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    deb = sorted(glob.glob(os.path.join(cache, "grindhmi_*.deb")))[-1]
    log.line(f"previous: built {os.path.relpath(deb, REPO)} {where} in {time.monotonic() - t:.0f} s")
    return deb, None


# --------------------------------------------------------------------------
# Running the guest


def kvm_usable(kernel, tmp):
    """Whether KVM runs this kernel: /dev/kvm can exist and still not run a
    guest (some nested set-ups). The kernel alone, with no disk, must reach
    its first console line within a few seconds."""
    if not os.access("/dev/kvm", os.R_OK | os.W_OK):
        return False, "no usable /dev/kvm"
    out = os.path.join(tmp, "kvm-probe.log")
    p = subprocess.Popen(
        ["qemu-system-x86_64", "-accel", "kvm", "-M", "pc", "-m", "256", "-nodefaults", "-no-user-config",
         "-display", "none", "-no-reboot", "-kernel", kernel, "-append", "console=ttyS0 panic=-1",
         "-serial", "file:" + out],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    try:
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if os.path.exists(out):
                with open(out, "rb") as f:
                    if b"Linux version" in f.read():
                        return True, "KVM"
            if p.poll() is not None:
                break
            time.sleep(0.2)
        return False, "/dev/kvm is there but does not run the guest's kernel"
    finally:
        if p.poll() is None:
            p.kill()
        p.wait()


class Qmp:
    """QEMU's machine protocol on a unix socket; events are kept."""

    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise Failure("QEMU's monitor did not come up")
                time.sleep(0.1)
        self.sock.settimeout(STEP_WAIT)
        self.f = self.sock.makefile("rw")
        self.events = []
        json.loads(self.f.readline())
        self.cmd("qmp_capabilities")

    def cmd(self, name, **args):
        msg = {"execute": name}
        if args:
            msg["arguments"] = args
        self.f.write(json.dumps(msg) + "\n")
        self.f.flush()
        while True:
            line = self.f.readline()
            if not line:
                raise Failure("QEMU's monitor closed")
            r = json.loads(line)
            if "event" in r:
                self.events.append(r)
            elif "error" in r:
                raise Failure(f"QEMU: {name}: {r['error'].get('desc')}")
            elif "return" in r:
                return r["return"]


class Guest:
    """The command channel: a line to the guest's kiosk-cmd, answered by the
    command's output and its exit status."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.buf = b""

    def sh(self, line, timeout=STEP_WAIT):
        self.sock.sendall(line.encode() + b"\n")
        return self.answer(line, timeout)

    def answer(self, line, timeout):
        deadline = time.monotonic() + timeout
        while True:
            m = re.search(rb"@@rc=(\d+)\n", self.buf)
            if m:
                out = self.buf[: m.start()].decode(errors="replace")
                self.buf = self.buf[m.end() :]
                return int(m.group(1)), out
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"the guest did not answer '{line}' within {timeout} s")
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not data:
                raise Failure("the guest's command channel closed")
            self.buf += data


class ReplyTap:
    """The reply bytes as they arrive on the host: QEMU logs every byte the
    guest's COM2 sends, and this notes when each one appeared."""

    def __init__(self, path):
        self.path, self.bytes, self.times = path, bytearray(), []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop.is_set():
            try:
                with open(self.path, "rb") as f:
                    f.seek(len(self.bytes))
                    new = f.read()
            except FileNotFoundError:
                new = b""
            if new:
                now = time.monotonic()
                self.bytes += new
                self.times += [now] * len(new)
            time.sleep(0.005)

    def count(self):
        return len(self.bytes)

    def since(self, n):
        return bytes(self.bytes[n:]), self.times[n:]


def runs(data):
    """The values of a byte string with repeats folded: 00 00 20 20 21 -> 00 20 21."""
    out = []
    for b in data:
        if not out or out[-1] != b:
            out.append(b)
    return out


class Kiosk:
    def __init__(self, args, log, repo_port):
        self.args, self.log, self.repo_port = args, log, repo_port
        self.out = os.path.join(args.build, "kiosk")
        self.tmp = tempfile.mkdtemp(prefix="kiosk-test-")  # sockets: short paths
        self.qemu = self.sim = self.g = None
        self.sim_log = os.path.join(self.out, "grindsim.log")
        with socket.socket() as s:  # the remote view's port on the host's loopback
            s.bind(("127.0.0.1", 0))
            self.view_port = s.getsockname()[1]
        self.replies = os.path.join(self.out, "replies.bin")

    # ---- the pieces

    def expected(self, step):
        """The display's picture of a scenario step, as grindrender draws it
        (both blink phases; the screen shows one of them)."""
        frames = []
        for bflag in (0, 1):
            png = os.path.join(self.out, f"expected-step{step}-bflag{bflag}.png")
            run([os.path.join(self.args.build, "bin", "grindrender"), f"--scenario={SCENARIO}", f"--step={step}",
                 f"--bflag={bflag}", png])
            frame = picture.halve(picture.read_png(png))
            if frame is None:
                raise Failure(f"{png}: grindrender's picture is not pixel-doubled")
            frames.append(frame)
        return frames

    def start(self, disk, kernel, initrd, accel):
        for name in ("replies.bin", "console.log", "qemu.log"):
            p = os.path.join(self.out, name)
            if os.path.exists(p):
                os.unlink(p)
        qmp, cmd = os.path.join(self.tmp, "qmp.sock"), os.path.join(self.tmp, "cmd.sock")
        for p in (qmp, cmd):
            if os.path.exists(p):
                os.unlink(p)
        argv = ["qemu-system-x86_64", "-accel", accel, "-M", "pc", "-smp", "2", "-m", str(MEMORY_MB),
                "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot"]
        if accel == "kvm":
            argv += ["-cpu", "host"]
        argv += [
            "-kernel", kernel, "-initrd", initrd,
            "-append", "root=/dev/vda rw console=tty0 console=hvc0 systemd.journald.forward_to_console=1",
            "-drive", f"file={disk},if=virtio,format=raw,cache=unsafe",
            "-vga", "none", "-device", f"virtio-gpu-pci,xres={MODE[0]},yres={MODE[1]}",
            # COM1 (ttyS0) free for the button panel, COM2 (ttyS1) the controller line.
            "-serial", "null",
            "-chardev", f"pty,id=com2,logfile={self.replies}", "-serial", "chardev:com2",
            "-device", "virtio-serial-pci",
            "-chardev", f"file,id=console,path={os.path.join(self.out, 'console.log')}",
            "-device", "virtconsole,chardev=console",
            "-chardev", f"socket,id=cmd,path={cmd},server=on,wait=off",
            "-device", "virtserialport,chardev=cmd,name=kiosk.cmd",
            "-qmp", f"unix:{qmp},server=on,wait=off",
            # The network: the repository's address only, forwarded to its web
            # server on the host's loopback; nothing else is reachable.
            # The guest's remote view is forwarded from a port on the host's
            # loopback, as a viewer on the plant network would reach it.
            "-netdev", f"user,id=net0,restrict=on,guestfwd=tcp:{REPO_GUEST_ADDR}:{self.repo_port}-cmd:"
                       f"{sys.executable} {os.path.join(KIOSK, 'forward.py')} 127.0.0.1 {self.repo_port},"
                       f"hostfwd=tcp:127.0.0.1:{self.view_port}-:{VIEW_PORT}",
            "-device", "virtio-net-pci,netdev=net0",
        ]
        argv += os.environ.get("KIOSK_QEMU_ARGS", "").split()  # for looking closer, e.g. -trace EVENT
        with open(os.path.join(self.out, "qemu.log"), "w") as f:
            self.qemu = subprocess.Popen(argv, stdout=f, stderr=subprocess.STDOUT, start_new_session=True)
        self.qmp = Qmp(qmp, time.monotonic() + STEP_WAIT)
        pty = next(c["filename"] for c in self.qmp.cmd("query-chardev") if c["label"] == "com2")
        pty = pty.split(":", 1)[1]
        self.tap = ReplyTap(self.replies)
        self.pty, self.cmd_sock = pty, cmd
        return pty

    def start_controller(self):
        """grindsim on the host end of COM2, once the display has the guest's
        end open and raw. Before that QEMU would hold grindsim's frames and
        hand them to the guest all at once when the port opens, far faster
        than the line's 115200 baud, and the tty would echo a burst of them
        before the display has switched its echo off; a real UART drops what
        arrives while the port is closed."""
        deadline = time.monotonic() + PICTURE_WAIT
        while True:
            self.alive()
            rc, out = self.g.sh("P=$(systemctl show -p MainPID --value grindhmi.service); "
                                "ls -l /proc/$P/fd 2>/dev/null | grep -q /dev/ttyS1 && stty -F /dev/ttyS1 -a")
            if rc == 0 and re.search(r"(^|\s)-echo(\s|$)", out):
                break
            if time.monotonic() > deadline:
                raise Failure("the display did not open its controller port /dev/ttyS1")
            time.sleep(0.5)
        with open(self.sim_log, "w") as f:
            self.sim = subprocess.Popen(
                [os.path.join(self.args.build, "bin", "grindsim"), f"--port={self.pty}", f"--scenario={SCENARIO}"],
                stdout=f, stderr=subprocess.STDOUT, start_new_session=True,
            )

    def guest(self):
        """Waits until the guest's kiosk-cmd answers. Lines sent before it
        runs wait in the socket and are all answered at once; a last line
        with a mark of its own tells where the answers end."""
        deadline = time.monotonic() + PICTURE_WAIT
        self.g = Guest(self.cmd_sock)
        while True:
            self.alive()
            try:
                self.g.sh("echo ready", timeout=2)
                break
            except Failure:
                if time.monotonic() > deadline:
                    raise Failure("the guest's command channel did not answer")
        mark = f"sync-{os.getpid()}-{time.monotonic_ns()}"
        self.g.sock.sendall(f"echo {mark}\n".encode())
        while mark not in self.g.answer("echo " + mark, STEP_WAIT)[1]:
            pass
        return self.g

    def alive(self):
        if self.qemu.poll() is not None:
            raise Failure(f"QEMU ended (status {self.qemu.returncode}); see build/kiosk/qemu.log")
        if self.sim is not None and self.sim.poll() is not None:
            raise Failure(f"grindsim ended (status {self.sim.returncode}); see build/kiosk/grindsim.log")

    def screendump(self, name):
        ppm = os.path.join(self.tmp, "screen.ppm")
        if os.path.exists(ppm):
            os.unlink(ppm)
        self.qmp.cmd("screendump", filename=ppm)
        pic = picture.read_ppm(ppm)
        picture.write_png(os.path.join(self.out, name), pic)
        return pic

    def wait_picture(self, frames, name, timeout):
        """Waits until the screen shows one of FRAMES pixel-exact; the last
        screen dump is kept as BUILD/kiosk/NAME."""
        deadline = time.monotonic() + timeout
        best = None
        while True:
            self.alive()
            pic = self.screendump(name)
            for frame in frames:
                m = picture.match_screen(pic, frame)
                if m and m.exact:
                    return pic, m
                if m and (best is None or m.wrong < best.wrong):
                    best = m
            if time.monotonic() > deadline:
                shown = f"best: {best.where()}, {best.wrong} pixels differ, the first at {best.first}" if best else "nothing shown"
                raise Failure(f"the screen did not show the expected picture within {timeout:.0f} s ({shown}); see build/kiosk/{name}")
            time.sleep(1)

    def sim_step(self, n, timeout):
        """Waits until grindsim has begun scenario step N: the reply bytes
        that the step before waited for have arrived."""
        deadline = time.monotonic() + timeout
        while True:
            self.alive()
            with open(self.sim_log) as f:
                text = f.read()
            if re.search(rf"^grindsim: step {n} ", text, re.M):
                return
            if "timed out" in text:
                raise Failure("grindsim: " + text.strip().splitlines()[-1])
            if time.monotonic() > deadline:
                raise Failure(f"grindsim did not reach step {n} within {timeout} s (its last line: "
                              f"{text.strip().splitlines()[-1] if text.strip() else 'none'})")
            time.sleep(0.2)

    def network(self):
        """The guest's network interface up, with the address of QEMU's user
        network."""
        rc, out = self.g.sh("ls /sys/class/net")
        names = [n for n in out.split() if n != "lo"]
        if not names:
            raise Failure("the guest has no network interface (virtio_net)")
        rc, out = self.g.sh(f"ip link set {names[0]} up && {{ ip -4 addr show dev {names[0]} | grep -q '{GUEST_ADDR}' "
                            f"|| ip addr add {GUEST_ADDR} dev {names[0]}; }}")
        if rc != 0:
            raise Failure(f"the guest's network: {out.strip()}")
        return names[0]

    def invocations(self):
        """The runs of grindhmi.service in this boot: each start has an
        invocation ID of its own, on systemd's lines about the unit and on
        the display's own."""
        rc, out = self.g.sh("journalctl -b -q --no-pager -o json -u grindhmi.service "
                            "--output-fields=INVOCATION_ID,_SYSTEMD_INVOCATION_ID")
        ids = set()
        for ln in out.splitlines():
            try:
                e = json.loads(ln)
            except ValueError:
                continue
            ids.update(e[k] for k in ("INVOCATION_ID", "_SYSTEMD_INVOCATION_ID") if isinstance(e.get(k), str))
        return ids

    def key(self, qcode, hold_ms=100):
        self.qmp.cmd("send-key", keys=[{"type": "qcode", "data": qcode}], **{"hold-time": hold_ms})

    def unit(self, *props):
        rc, out = self.g.sh("systemctl show grindhmi.service -p " + ",".join(props))
        return dict(ln.split("=", 1) for ln in out.splitlines() if "=" in ln)

    def journal(self, name="journal.txt"):
        rc, out = self.g.sh("journalctl -b --no-pager -o short-monotonic", timeout=STEP_WAIT)
        with open(os.path.join(self.out, name), "w") as f:
            f.write(out)
        rc, out = self.g.sh("journalctl -b --no-pager -o cat _SYSTEMD_UNIT=grindhmi.service")
        return [ln for ln in out.splitlines() if ln.strip()]

    def diagnose(self):
        """After a failure: the guest's journal and the display's last lines,
        where the guest still answers."""
        if getattr(self, "g", None) is None:
            return
        try:
            lines = self.journal()
            self.log.line("info the display's journal: " + (" | ".join(lines[-8:]) if lines else "nothing")
                          + "; the whole journal is build/kiosk/journal.txt")
        except Failure:
            pass

    def stop(self):
        """Ends grindsim and QEMU, whatever state they are in."""
        self.halt()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def halt(self):
        if getattr(self, "tap", None):
            self.tap.stop.set()
        for p, how in ((self.sim, signal.SIGTERM), (self.qemu, None)):
            if p is None or p.poll() is not None:
                continue
            try:
                if how is None and getattr(self, "qmp", None):
                    try:
                        self.qmp.cmd("quit")
                    except Exception:
                        pass
                else:
                    p.send_signal(how or signal.SIGTERM)
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.sim = None


# --------------------------------------------------------------------------
# The test


def timed(log, name, fn, *args):
    """FN(*ARGS), its time on a line of its own."""
    t = time.monotonic()
    try:
        return fn(*args)
    finally:
        log.line(f"time {name}: {time.monotonic() - t:.1f} s")


def check(log, ok, text):
    if ok:
        log.line(f"ok   {text}")
    else:
        log.fail(text)
    return ok


def reply_rate(data, times):
    """Reply bytes a second over a stretch of arrivals, and the median gap."""
    if len(times) < 20:
        return None, None
    gaps = sorted(b - a for a, b in zip(times, times[1:]))
    return (len(times) - 1) / (times[-1] - times[0]), gaps[len(gaps) // 2]


def this_package(args):
    """The package under test: --deb, else the one in BUILD for the suite
    (its version says the release, ~deb12u1 or ~deb13u1; one whose version
    says none was built for this machine's own release), or the one that
    `make check-release SUITE=...` built in the suite's root file system."""
    if args.deb:
        return os.path.abspath(args.deb)
    debs = sorted(glob.glob(os.path.join(args.build, "grindhmi_*.deb"))) + sorted(
        glob.glob(os.path.join(args.build, "release", args.suite, "root", "src", "build", "grindhmi_*.deb")))
    fits = []
    for deb in debs:
        m = re.search(r"~deb(\d+)u", deb_version(deb))
        if (int(m.group(1)) == SUITES[args.suite]) if m else args.suite == os_codename():
            fits.append(deb)
    if not fits:
        raise Failure(f"no grindhmi_*.deb for {args.suite} in {args.build}: run make package "
                      f"(on Debian {SUITES[args.suite]}), or give one with --deb=FILE")
    return fits[-1]


def test(args, log):
    out = os.path.join(args.build, "kiosk")
    os.makedirs(out, exist_ok=True)
    deb = this_package(args)
    version = deb_version(deb)
    prev, why_not = previous_package(log, out, args)
    if prev:
        prev_version = deb_version(prev)
        if subprocess.run(["dpkg", "--compare-versions", version, "gt", prev_version]).returncode != 0:
            raise Failure(f"the package's version {version} is not above the previous version's {prev_version}")
    else:
        log.line(f"info upgrade: not tested on {args.suite}: {why_not}")
    tar, kernel, initrd = build_base(log, out, args.suite, [deb] + ([prev] if prev else []))
    repo = Repo(out)
    try:
        repo.publish(args.suite, prev or deb)
        log.line(f"repo: {os.path.relpath(repo.dir, REPO)}, signed with a throwaway key, grindhmi "
                 f"{prev_version if prev else version} for {args.suite}, served on 127.0.0.1:{repo.port}")
        disk, installed, secrets = install(log, out, tar, repo, args.suite)
        run_guest(args, log, repo, disk, kernel, initrd, deb, version, prev, secrets)
    finally:
        repo.close()


def run_guest(args, log, repo, disk, kernel, initrd, deb, version, prev, secrets):
    k = Kiosk(args, log, repo.port)
    try:
        usable, why = kvm_usable(kernel, k.tmp)
        accel = "kvm" if usable else "tcg"
        log.line(f"qemu: {'KVM' if usable else 'TCG, software emulation'} ({why}); "
                 f"virtio-gpu {MODE[0]}x{MODE[1]}, COM1 free, COM2 to grindsim")
        expect1, expect2 = k.expected(1), k.expected(2)
        t_boot = time.monotonic()
        pty = k.start(disk, kernel, initrd, accel)
        log.line(f"boot: QEMU started, the guest's COM2 is {pty} on the host")

        g = k.guest()
        log.line(f"boot: the guest's command channel is up, {time.monotonic() - t_boot:.1f} s after power-on")
        k.start_controller()
        log.line(f"boot: the display has /dev/ttyS1 open and raw, {time.monotonic() - t_boot:.1f} s after power-on; "
                 "grindsim plays kiosk.scn on COM2")
        pic, m = k.wait_picture(expect1, "screen-demo.png", max(PICTURE_WAIT - (time.monotonic() - t_boot), STEP_WAIT))
        log.line(f"ok   display: the demo machine's screen, pixel-exact at {m.where()} on the guest's "
                 f"{pic.w}x{pic.h}, {time.monotonic() - t_boot:.1f} s after power-on; build/kiosk/screen-demo.png")
        # One start a boot: the unit waited for its screen. The previous
        # version's unit is as it was; the check holds for this version (here
        # or after the upgrade's reboot).
        starts, restarts = len(k.invocations()), k.unit("NRestarts").get("NRestarts")
        rc, nodrm = g.sh(f"journalctl -b -q --no-pager -o cat -u grindhmi.service | grep -c '{NO_DRM}'")
        text = (f"boot: systemd started grindhmi.service {starts} time(s) this boot, {restarts} restarts, "
                f"{nodrm.strip()} '{NO_DRM}' exits in the journal")
        if prev:
            log.line(f"info {text} (the previous version, {deb_version(prev)})")
        else:
            check(log, starts == 1 and restarts == "0" and nodrm.strip() == "0", text)

        # The keys, typed on the guest's keyboard, come back in the reply byte.
        first_reply = k.tap.count()
        k.key("3")
        k.sim_step(2, STEP_WAIT)
        log.line("ok   switch: key 3 on the guest's keyboard, reply 0x20 reached grindsim (scenario step 2)")
        pic, m = k.wait_picture(expect2, "screen-program.png", STEP_WAIT)
        log.line(f"ok   display: the program selection screen, pixel-exact at {m.where()}; build/kiosk/screen-program.png")
        k.key("f1", 1500)
        k.sim_step(3, STEP_WAIT)
        k.sim_step(4, STEP_WAIT)
        log.line("ok   soft key: F1 held on the guest's keyboard, reply 0x21 and then 0x20 reached grindsim (steps 3, 4)")
        time.sleep(10)  # a stretch of steady reply bytes
        data, times = k.tap.since(first_reply)
        seq = runs(data)
        check(log, seq[:3] == [0x20, 0x21, 0x20] or seq[:4] == [0x00, 0x20, 0x21, 0x20],
              "reply bytes on the host: " + " ".join(f"{b:02X}" for b in seq[:8]) + " (switch 2, then F1, then released)")
        every = set(k.tap.bytes)
        check(log, every <= {0x00, 0x20, 0x21},
              "line: every byte the controller received is a reply byte of keyboard mode"
              + ("" if every <= {0x00, 0x20, 0x21} else
                 f" - it is not: {len(k.tap.bytes)} bytes, values " + " ".join(f"{b:02X}" for b in sorted(every)[:12])
                 + " (an echo of the tty before the line was raw?)"))
        rate, gap = reply_rate(*k.tap.since(k.tap.count() - int(9 * REPLY_HZ)))
        check(log, rate is not None and abs(rate - REPLY_HZ) < 0.01 * REPLY_HZ,
              f"reply rate on the host: {rate or 0:.2f} a second over 9 s (expected {REPLY_HZ:.2f}), median gap {1000 * (gap or 0):.1f} ms")

        # What the unit gave the display.
        props = k.unit("MainPID", "NRestarts", "User")
        pid = props.get("MainPID", "0")
        rc, threads = g.sh(f"ps -L -o tid=,cls=,rtprio=,comm= -p {pid}")
        fifo = [ln.split() for ln in threads.splitlines() if len(ln.split()) >= 3 and ln.split()[1] == "FF"]
        check(log, bool(fifo), "real-time: the tick thread runs SCHED_FIFO "
              + (f"priority {fifo[0][2]}" if fifo else "- it does not: " + "; ".join(" ".join(ln.split()) for ln in threads.splitlines())))
        rc, lck = g.sh(f"grep VmLck /proc/{pid}/status")
        check(log, rc == 0 and not re.search(r"\s0 kB", lck), f"locked memory: {' '.join(lck.split())}")
        rc, flags = g.sh("cat /sys/class/tty/ttyS1/flags /sys/class/tty/ttyS1/type /sys/class/tty/ttyS1/rx_trig_bytes 2>&1")
        vals = flags.split()
        low = len(vals) >= 1 and re.match(r"0x[0-9a-fA-F]+$", vals[0]) and int(vals[0], 16) & 0x2000
        trig = len(vals) > 2 and vals[2] == "4"
        check(log, bool(low) and trig, f"8250: ttyS1 flags {vals[0] if vals else '?'} "
              f"({'low latency' if low else 'no low latency'}), UART type {vals[1] if len(vals) > 1 else '?'}"
              f" (4 = 16550A), receive FIFO trigger {vals[2] if len(vals) > 2 else '?'} bytes")
        lines = k.journal()
        log.line(f"info journal of the display ({len(lines)} lines): " + (" | ".join(lines[-6:]) if lines else "nothing"))

        # A crash: the unit starts the display again.
        restarts = int(props.get("NRestarts", "0"))
        g.sh(f"kill -KILL {pid}")
        t = time.monotonic()
        while True:
            now = k.unit("MainPID", "NRestarts", "ActiveState")
            if now.get("ActiveState") == "active" and now.get("MainPID") not in ("0", pid) \
                    and int(now.get("NRestarts", "0")) > restarts:
                break
            if time.monotonic() - t > STEP_WAIT:
                raise Failure(f"the display did not come back within {STEP_WAIT} s after SIGKILL ({now})")
            time.sleep(0.5)
        n = k.tap.count()
        pic, m = k.wait_picture(expect2, "screen-restarted.png", STEP_WAIT)
        time.sleep(2)
        check(log, k.tap.count() - n >= 18,
              f"restart: SIGKILL, systemd started the display again in {time.monotonic() - t:.1f} s "
              f"(pid {now['MainPID']}), its picture is back, reply bytes flow again")
        pid = now["MainPID"]

        if prev:
            pid = timed(log, "upgrade", upgrade, k, g, log, repo, args.suite, deb, version, pid, expect2)

        # The plant network, the board, a flood and a hard reset.
        view = View(k.view_port, *secrets)
        timed(log, "remote view", remote_view_step, k, g, log, expect2, view)
        timed(log, "board", board_step, k, g, log)
        timed(log, "bad files", bad_files_step, k, g, log, expect2, view)
        # A moment whose history the hard reset must keep: the flood comes
        # between it and the reset.
        mark = (g.sh("date -u +%Y-%m-%dT%H:%M:%S.%3NZ")[1].strip(), time.monotonic())
        timed(log, "flood", flood_step, k, g, log, view)
        # The next boot is the upgraded package's first: it starts once too.
        g = timed(log, "hard reset", hard_reset_step, k, g, log, version, expect1, expect2, disk, kernel, initrd,
                  accel, mark)
        k.journal("journal-reset.txt")

        # A clean stop.
        t = time.monotonic()
        rc, outp = g.sh("systemctl stop grindhmi.service", timeout=STEP_WAIT + 90)
        took = time.monotonic() - t
        props = k.unit("Result", "ExecMainCode", "ExecMainStatus", "ActiveState")
        time.sleep(1)
        n = k.tap.count()
        time.sleep(1)
        silent = k.tap.count() == n
        clean = rc == 0 and props.get("Result") == "success" and props.get("ExecMainStatus") == "0" and took < 10
        check(log, clean and silent,
              f"stop: systemctl stop took {took:.1f} s, {props}, reply bytes {'stopped' if silent else 'still arrive'}")
        pic = k.screendump("screen-stopped.png")
        ms = [picture.match_screen(pic, f) for f in expect1 + expect2]
        check(log, not any(m and m.exact for m in ms),
              "stop: the display's picture has left the screen; build/kiosk/screen-stopped.png")
        k.journal()
    except Failure:
        k.diagnose()
        raise
    finally:
        k.stop()
        log.line("qemu: stopped")


# --------------------------------------------------------------------------
# The plant network, the machine board and a hard reset on the operator PC

CRED = "/run/credentials/grindhmi.service"
BOARD_CRED = "/run/credentials/grindboard.service"
SECRETS = "/etc/grindhmi"  # root's, mode 600, as an integrator keeps them
VIEW_PORT = 8443  # the remote view on the guest, forwarded from the host's loopback
HOST_ADDR = "10.0.2.2"  # the host as the guest sees it (QEMU's user network)
BOARD_LISTEN = "127.0.0.1:8090"  # the package's default
BROKER = "127.0.0.1"  # the guest's own mosquitto, off until the board step starts it


def make_secrets(root, out):
    """The secret files of the plant steps in ROOT's /etc/grindhmi (root's,
    mode 600): the view's password, a certificate for 127.0.0.1 and its key,
    and the display's and the board's passwords at the guest's mosquitto,
    which takes no anonymous clients. Returns the view's password and the
    certificate's path on the host."""
    d = os.path.join(root, SECRETS[1:])
    os.makedirs(d, exist_ok=True)
    os.chmod(d, 0o755)
    secrets = {n: base64.b32encode(os.urandom(15)).decode() for n in ("http-password", "mqtt-password",
                                                                      "board-mqtt-password")}
    for name, value in secrets.items():
        with open(os.path.join(d, name), "w") as f:
            f.write(value + "\n")
    r = subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-days", "2", "-subj", "/CN=operator-pc", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", os.path.join(d, "view.key"), "-out", os.path.join(d, "view.crt")],
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise Failure("openssl could not make the view's certificate: " + r.stderr.strip())
    for n in os.listdir(d):
        os.chmod(os.path.join(d, n), 0o600)
    shutil.copy(os.path.join(d, "view.crt"), os.path.join(out, "view.crt"))
    conf = os.path.join(root, "etc/mosquitto/conf.d/kiosk-test.conf")
    with open(conf, "w") as f:
        f.write("listener 1883 127.0.0.1\nallow_anonymous false\npassword_file /etc/mosquitto/kiosk-test.passwd\n")
    r = chroot(root, "sh", "-c",
               f"mosquitto_passwd -b -c /etc/mosquitto/kiosk-test.passwd display {secrets['mqtt-password']} && "
               f"mosquitto_passwd -b /etc/mosquitto/kiosk-test.passwd board {secrets['board-mqtt-password']} && "
               "chown mosquitto:mosquitto /etc/mosquitto/kiosk-test.passwd && chmod 600 /etc/mosquitto/kiosk-test.passwd "
               "&& systemctl disable mosquitto.service")
    if r.returncode != 0:
        raise Failure("the guest's mosquitto: " + (r.stdout + r.stderr).strip())
    return secrets["http-password"], os.path.join(out, "view.crt")


def good_options():
    """The display's options on the plant network: the view over HTTPS with a
    password, MQTT with a password and the screen, every secret file through
    LoadCredential."""
    return (f"{LOCAL_OPTIONS} --http=0.0.0.0:{VIEW_PORT} --http-user=service "
            f"--http-password-file={CRED}/http-password --http-cert={CRED}/http-cert --http-key={CRED}/http-key "
            f"--mqtt={BROKER} --mqtt-user=display --mqtt-password-file={CRED}/mqtt-password --mqtt-screen")


def set_options(g, options):
    rc, outp = g.sh(f"sed -i 's|^OPTIONS=.*$|OPTIONS=\"{options}\"|' /etc/default/grindhmi && "
                    "grep '^OPTIONS=' /etc/default/grindhmi")
    if rc != 0 or options not in outp:
        raise Failure(f"/etc/default/grindhmi: OPTIONS not set: {outp.strip()}")


def edit_unit(g, unit, text):
    """`systemctl edit UNIT` as an administrator uses it, on a terminal
    (script(1) gives it one), the editor putting TEXT where the drop-in's
    lines go: below the line that says so where systemctl writes one
    (systemd 257 keeps only what stands there, and names the file after a
    +LINE argument), else the whole file."""
    body = base64.b64encode(text.encode()).decode()
    name = unit.split(".")[0]
    editor = base64.b64encode((
        "#!/bin/sh\n"
        "for f; do :; done\n"  # the file is the last argument (systemd 257 puts +LINE before it)
        f"if grep -q '^### Anything between here' \"$f\"; then sed -i '/^### Anything between here/r /tmp/dropin-{name}' \"$f\"; "
        f"else cp /tmp/dropin-{name} \"$f\"; fi\n").encode()).decode()
    rc, outp = g.sh(f"echo {body} | base64 -d >/tmp/dropin-{name} && echo {editor} | base64 -d >/tmp/put-{name} && "
                    f"chmod +x /tmp/put-{name} && SYSTEMD_EDITOR=/tmp/put-{name} "
                    f"script -qec 'systemctl edit {unit}' /dev/null && cat /etc/systemd/system/{unit}.d/override.conf")
    if rc != 0 or text.strip() not in outp.replace("\r", ""):
        raise Failure(f"systemctl edit {unit} did not write its drop-in: {outp.strip()}")


def unit_lines(g, unit):
    """The lines of UNIT's present run in the journal (systemd's and its own)."""
    rc, inv = g.sh(f"systemctl show -p InvocationID --value {unit}")
    inv = inv.strip()
    if not inv:
        return []
    rc, outp = g.sh(f"journalctl -q --no-pager -o cat _SYSTEMD_INVOCATION_ID={inv} + INVOCATION_ID={inv}")
    return [ln for ln in outp.splitlines() if ln.strip()]


def wait_lines(g, unit, pattern, timeout, what):
    """Waits until a line of UNIT's present run matches PATTERN; all such lines."""
    deadline = time.monotonic() + timeout
    while True:
        found = [ln for ln in unit_lines(g, unit) if re.search(pattern, ln)]
        if found:
            return found
        if time.monotonic() > deadline:
            raise Failure(f"{unit} did not say {what} within {timeout} s")
        time.sleep(0.5)


def restart_display(k, g, expect, name):
    """systemctl restart grindhmi.service; its picture back. Returns the new PID."""
    old = k.unit("MainPID").get("MainPID")
    rc, outp = g.sh("systemctl restart grindhmi.service", timeout=STEP_WAIT + 10)
    if rc != 0:
        raise Failure(f"systemctl restart grindhmi.service: {outp.strip()}")
    deadline = time.monotonic() + STEP_WAIT
    while True:
        now = k.unit("MainPID", "ActiveState")
        if now.get("ActiveState") == "active" and now.get("MainPID") not in ("0", old):
            break
        if time.monotonic() > deadline:
            raise Failure(f"the display did not come back after systemctl restart ({now})")
        time.sleep(0.3)
    k.wait_picture(expect, name, STEP_WAIT)
    return now["MainPID"]


class View:
    """The remote view as a browser on the host sees it: HTTPS through QEMU's
    forward to the guest's port, the test's certificate trusted."""

    def __init__(self, port, password, cafile):
        import ssl
        self.base = f"https://127.0.0.1:{port}"
        self.ctx = ssl.create_default_context(cafile=cafile)
        self.auth = "Basic " + base64.b64encode(f"service:{password}".encode()).decode()

    def get(self, path, auth=True, timeout=5):
        """(status, body); status None when nothing answers."""
        import urllib.error
        import urllib.request
        req = urllib.request.Request(self.base + path, headers={"Authorization": self.auth} if auth else {})
        try:
            with urllib.request.urlopen(req, context=self.ctx, timeout=timeout) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()
        except (OSError, ValueError):
            return None, b""

    def wait(self, path, timeout):
        """Waits until PATH answers 200 with the password; the seconds it took."""
        t = time.monotonic()
        while True:
            status, body = self.get(path)
            if status == 200:
                return time.monotonic() - t, body
            if time.monotonic() - t > timeout:
                raise Failure(f"the remote view did not answer {path} within {timeout} s (last: {status})")
            time.sleep(0.5)


def remote_view_step(k, g, log, expect, view):
    """Every secret file through LoadCredential=, as docs/remote-view.md
    says: the view answers over HTTPS with its password."""
    t = time.monotonic()
    ifname = k.network()
    edit_unit(g, "grindhmi.service", "\n".join([
        "[Service]", f"Environment={DROPIN_ENV}", f"IPAddressAllow={HOST_ADDR}",
        f"LoadCredential=http-password:{SECRETS}/http-password",
        f"LoadCredential=http-cert:{SECRETS}/view.crt", f"LoadCredential=http-key:{SECRETS}/view.key",
        f"LoadCredential=mqtt-password:{SECRETS}/mqtt-password"]) + "\n")
    set_options(g, good_options())
    pid = restart_display(k, g, expect, "screen-view.png")
    took, body = view.wait("/health", STEP_WAIT)
    status, _ = view.get("/health", auth=False)
    state_status, state = view.get("/state.json")
    try:
        health = json.loads(body)
    except ValueError:
        health = {}
    check(log, status == 401 and state_status == 200 and health.get("link") == "up",
          f"remote view: every secret file through LoadCredential= ({CRED}/http-password, http-cert, http-key, "
          f"mqtt-password); https://{GUEST_ADDR.split('/')[0]}:{VIEW_PORT} on {ifname} answered "
          f"{took:.1f} s after the picture was back: /health {status} without the password, 200 with it "
          f"(link {health.get('link')}), /state.json {state_status}; {time.monotonic() - t:.1f} s")
    lines = [ln for ln in unit_lines(g, "grindhmi.service") if "cannot connect to" in ln]
    check(log, len(lines) == 1, f"mqtt: the broker is not running yet: one line, retried ({len(lines)}: "
          + " | ".join(lines[:2]) + ")")
    return pid


def board_step(k, g, log):
    """grindboard.service enabled with the local broker's address: without a
    broker it starts, says so once, retries and serves its page; with the
    broker it shows the operator PC's display."""
    t = time.monotonic()
    rc, outp = g.sh(f"sed -i -e 's|^BROKER=.*$|BROKER={BROKER}|' -e 's|^LISTEN=.*$|LISTEN={BOARD_LISTEN}|' "
                    f"-e 's|^OPTIONS=.*$|OPTIONS=\"--mqtt-user=board --mqtt-password-file={BOARD_CRED}/mqtt-password\"|' "
                    "/etc/default/grindboard")
    if rc != 0:
        raise Failure(f"/etc/default/grindboard: {outp.strip()}")
    edit_unit(g, "grindboard.service", f"[Service]\nLoadCredential=mqtt-password:{SECRETS}/board-mqtt-password\n")
    rc, outp = g.sh("systemctl enable --now grindboard.service 2>&1", timeout=STEP_WAIT)
    if rc != 0:
        raise Failure(f"systemctl enable --now grindboard.service: {outp.strip()}")
    wait_lines(g, "grindboard.service", r"grindboard: cannot connect to", STEP_WAIT, "that the broker is missing")
    host, port = BOARD_LISTEN.split(":")
    get = (f"exec 3<>/dev/tcp/{host}/{port} && printf 'GET %s HTTP/1.0\\r\\n\\r\\n' >&3 && "
           "timeout 5 cat <&3")
    deadline = time.monotonic() + STEP_WAIT
    while True:
        rc, page = g.sh("bash -c " + shlex.quote(get % "/"))
        if re.match(r"HTTP/1\.. 200", page) or time.monotonic() > deadline:
            break
        time.sleep(0.5)
    props = dict(ln.split("=", 1) for ln in g.sh("systemctl show grindboard.service -p ActiveState,NRestarts,"
                                                   "DynamicUser,MainPID,User")[1].splitlines() if "=" in ln)
    rc, user = g.sh(f"stat -c %u /proc/{props.get('MainPID', '0')}")
    lines = [ln for ln in unit_lines(g, "grindboard.service") if "cannot connect to" in ln]
    rc, sec = g.sh("systemd-analyze security grindboard.service 2>&1 | tail -1")
    m = re.search(r"exposure level for \S+: ([0-9.]+) (\w+)", sec)
    check(log, props.get("ActiveState") == "active" and props.get("NRestarts") == "0" and
          props.get("DynamicUser") == "yes" and re.match(r"HTTP/1\.. 200", page) is not None and len(lines) == 1,
          f"board: grindboard.service enabled with --mqtt={BROKER} and no broker there: {props.get('ActiveState')}, "
          f"{props.get('NRestarts')} restarts, DynamicUser={props.get('DynamicUser')} (user {props.get('User')}, uid {user.strip() or '?'}), "
          f"its page on {BOARD_LISTEN} {page.splitlines()[0] if page else 'not served'}; it says "
          + " | ".join(lines[-2:]))
    log.line("info board: systemd-analyze security grindboard.service: "
             + (f"{m.group(1)} {m.group(2)}" if m else sec.strip()))
    # The broker comes: the board shows the display, which signs in with
    # its own password (LoadCredential=) as the board does.
    g.sh("systemctl start mosquitto.service", timeout=STEP_WAIT)
    t2 = time.monotonic()
    machines = []
    while time.monotonic() - t2 < 45:  # the display's MQTT retry may be at 30 s by now
        rc, body = g.sh("bash -c " + shlex.quote(get % "/machines.json"))
        try:
            machines = json.loads(body.split("\r\n\r\n", 1)[1])
        except (IndexError, ValueError):
            machines = []
        if any(m_.get("online") is True for m_ in machines):
            break
        time.sleep(1)
    online = [m_.get("name") for m_ in machines if m_.get("online") is True]
    check(log, bool(online), f"board: mosquitto started (no anonymous clients); the board lists "
          f"{', '.join(online) or 'no machine'} online {time.monotonic() - t2:.1f} s later; step {time.monotonic() - t:.1f} s")


def bad_files_step(k, g, log, expect, view):
    """The view's port taken and its key root's own (given by path, not as a
    credential): the picture stays, one line for each, the view retried; it
    comes up once the key can be read and the port is free."""
    t = time.monotonic()
    g.sh("systemctl stop grindhmi.service", timeout=STEP_WAIT)  # its view holds the port now
    rc, outp = g.sh(f"systemd-run --unit=kiosk-port-taker --collect /usr/bin/systemd-socket-activate "
                    f"-l 0.0.0.0:{VIEW_PORT} /bin/sleep infinity && sleep 0.5 && "
                    f"ss -Hltn 'sport = :{VIEW_PORT}' | grep -q . && systemctl is-active kiosk-port-taker")
    if rc != 0:
        raise Failure(f"could not take port {VIEW_PORT}: {outp.strip()}")
    set_options(g, good_options().replace(f"--http-key={CRED}/http-key", f"--http-key={SECRETS}/view.key"))
    pid = restart_display(k, g, expect, "screen-taken.png")
    n = k.tap.count()
    denied = wait_lines(g, "grindhmi.service", r"view\.key.*(Permission denied|cannot)", STEP_WAIT,
                        "that it cannot read the key")
    time.sleep(2)
    pic, m = k.wait_picture(expect, "screen-taken.png", STEP_WAIT)
    status, _ = view.get("/health")
    check(log, k.tap.count() - n >= 18 and status is None,
          f"bad files: key {SECRETS}/view.key root's own, port {VIEW_PORT} taken: the picture pixel-exact, "
          f"reply bytes flow, the view off; it says: {denied[0]}")
    # The key made the service's own (its dynamic user): the view starts,
    # meets the taken port, says so once and retries.
    rc, uid = g.sh(f"stat -c %u /proc/{pid}")
    g.sh(f"chown {uid.strip()} {SECRETS}/view.key")
    taken = wait_lines(g, "grindhmi.service", r"cannot listen on .*:%d" % VIEW_PORT, STEP_WAIT,
                       "that the port is taken")
    time.sleep(3)  # a retry or two
    g.sh("systemctl stop kiosk-port-taker")
    freed = time.monotonic()
    took, _ = view.wait("/health", 35)
    lines = unit_lines(g, "grindhmi.service")
    n_denied = sum(1 for ln in lines if re.search(r"view\.key.*(Permission denied|cannot)", ln))
    n_taken = sum(1 for ln in lines if re.search(r"cannot listen on .*:%d" % VIEW_PORT, ln))
    props = k.unit("MainPID", "NRestarts")
    pic, m = k.wait_picture(expect, "screen-taken.png", STEP_WAIT)
    check(log, n_denied == 1 and n_taken == 1 and props.get("MainPID") == pid,
          f"bad files: one line each ({n_denied} for the key, {n_taken} for the port: {taken[0]}); the same "
          f"display throughout (pid {pid}); the view answered {time.monotonic() - freed:.1f} s after the port "
          f"was freed; the picture pixel-exact; step {time.monotonic() - t:.1f} s")
    # Back as documented for the boots that follow.
    g.sh(f"chown root {SECRETS}/view.key")
    set_options(g, good_options())


def flood_step(k, g, log, view):
    """wrk on the host floods the view; the network side's cgroup (a child
    cgroup of the unit's, its CPU quota half a core) tells what it spent and
    how often it was held back, and the reply bytes keep their rate."""
    if not shutil.which("wrk"):
        log.line("info flood: not run, no wrk on the host (scripts/setup.sh kiosk installs it)")
        return
    rc, child = g.sh("pgrep -x grindhmi-net")
    child = child.split()[0] if child.split() else ""
    rc, cg = g.sh(f"sed -n 's/^0:://p' /proc/{child}/cgroup")
    cg = "/sys/fs/cgroup" + cg.strip()

    def stat():
        rc, outp = g.sh(f"cat {cg}/cpu.stat")
        return {a: int(b) for a, b in (ln.split() for ln in outp.splitlines() if len(ln.split()) == 2)}

    rc, quota = g.sh(f"cat {cg}/cpu.max")
    before = stat()
    n0 = k.tap.count()
    t = time.monotonic()
    seconds = 10
    r = subprocess.run(["wrk", "-t2", "-c32", f"-d{seconds}s", "-H", f"Authorization: {view.auth}",
                        view.base + "/state.json"], capture_output=True, text=True, timeout=seconds + 30)
    took = time.monotonic() - t
    after = stat()
    rate, gap = reply_rate(*k.tap.since(n0))
    rps = re.search(r"Requests/sec:\s*([0-9.]+)", r.stdout)
    codes = re.search(r"Non-2xx or 3xx responses:\s*(\d+)", r.stdout)
    d = {key: after.get(key, 0) - before.get(key, 0) for key in after}
    cores = d.get("usage_usec", 0) / 1e6 / took
    check(log, bool(child) and cores <= 0.55 and rate is not None and abs(rate - REPLY_HZ) < 0.01 * REPLY_HZ,
          f"flood: wrk -c32 for {seconds} s from the host, {rps.group(1) if rps else '?'} requests a second "
          f"({codes.group(1) if codes else 0} not 2xx); the network side ({cg[len('/sys/fs/cgroup'):]}, cpu.max "
          f"{quota.strip()}) used {cores:.2f} of a core, throttled {d.get('nr_throttled', 0)} of "
          f"{d.get('nr_periods', 0)} periods for {d.get('throttled_usec', 0) / 1e6:.2f} s; reply bytes "
          f"{rate or 0:.2f} a second (expected {REPLY_HZ:.2f})")


def when(e):
    """An event's time (or an ISO 8601 text) as a datetime."""
    import datetime
    text = e.get("time", "") if isinstance(e, dict) else e
    try:
        return datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
    except ValueError:
        return datetime.datetime.min.replace(tzinfo=datetime.timezone.utc)


# What a power cut may take: the journal's commits are synced every second,
# so at most the last one or two (docs/history.md); checked with room for
# the emulated PC. The moment whose history must read back is older.
POWER_CUT_LOSS = 5  # s


def hard_reset_step(k, g, log, version, expect_boot, expect, disk, kernel, initrd, accel, mark):
    """A hard reset (QEMU's system_reset) while the display records: the
    next boot starts it once, its journal has the unclean stop and the new
    start, and the history before the reset reads back, the screen of a
    moment before it included."""
    mark, mark_t = mark
    time.sleep(max(0.0, POWER_CUT_LOSS + 1 - (time.monotonic() - mark_t)))
    rc, before = g.sh(f"grindhistory events --until={mark} --format=json")
    try:
        before = json.loads(before)
    except ValueError:
        before = []
    rc, reset_at = g.sh("date -u +%Y-%m-%dT%H:%M:%S.%3NZ")
    reset_at = reset_at.strip()
    t = time.monotonic()
    try:
        k.qmp.cmd("system_reset")  # with -no-reboot QEMU ends there: the power is cut
    except Failure:
        pass  # QEMU may end before it answers
    try:
        k.qemu.wait(STEP_WAIT)
    except subprocess.TimeoutExpired:
        raise Failure("QEMU did not end at the reset")
    k.halt()
    t_boot = time.monotonic()
    k.start(disk, kernel, initrd, accel)
    g = k.guest()
    k.start_controller()
    pic, m = k.wait_picture(expect_boot, "screen-reset.png", PICTURE_WAIT)
    starts, restarts = len(k.invocations()), k.unit("NRestarts").get("NRestarts")
    rc, nodrm = g.sh(f"journalctl -b -q --no-pager -o cat -u grindhmi.service | grep -c '{NO_DRM}'")
    rc, now_version = g.sh("dpkg-query -W -f='${Version}' grindhmi")
    check(log, starts == 1 and restarts == "0" and nodrm.strip() == "0" and now_version.strip() == version,
          f"hard reset: grindhmi {now_version.strip()}, the demo machine's screen pixel-exact "
          f"{time.monotonic() - t_boot:.1f} s after power-on; systemd started the service {starts} time(s) "
          f"this boot, {restarts} restarts, {nodrm.strip()} '{NO_DRM}' exits; build/kiosk/screen-reset.png")
    deadline = time.monotonic() + STEP_WAIT
    while True:
        rc, outp = g.sh("grindhistory events --since=-10m --kind=start,stop --format=json")
        try:
            runs_ = sorted(json.loads(outp), key=when)
        except (ValueError, TypeError, AttributeError):
            runs_ = []
        # The run the reset ended: its stop, unclean, at the last moment the
        # journal had on disk; the next run's start after the reset.
        starts_after = [e for e in runs_ if e.get("kind") == "start" and when(e) > when(reset_at)]
        stops = [e for e in runs_ if e.get("kind") == "stop" and when(e) <= when(reset_at)]
        if (stops and starts_after) or time.monotonic() > deadline:
            break
        time.sleep(1)
    with open(os.path.join(k.out, "history-runs.json"), "w") as f:
        f.write(outp)
    last = stops[-1] if stops else {}
    lost = (when(reset_at) - when(last)).total_seconds() if last else None
    rc2, again = g.sh(f"grindhistory events --until={mark} --format=json")
    try:
        again = json.loads(again)
    except ValueError:
        again = []
    # Everything read before the reset reads back; the only rows added up to
    # the mark are unclean stops, which the next start writes.
    kept = all(e in again for e in before)
    added = [e for e in again if e not in before]
    only_stops = all(e.get("kind") == "stop" and e.get("detail") == "unclean" for e in added)
    rc3, png = g.sh(f"grindhistory screen --at={mark} /tmp/before-reset.png && base64 -w0 /tmp/before-reset.png")
    shown = False
    if rc3 == 0:
        path = os.path.join(k.out, "screen-before-reset.png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(png.strip().splitlines()[-1]))
        pic = picture.read_png(path)
        half = picture.halve(pic) if pic is not None and pic.w == 640 else pic
        shown = half is not None and any(half.rgb == e.rgb for e in expect)
    check(log, last.get("detail") == "unclean" and lost is not None and lost <= POWER_CUT_LOSS and bool(starts_after)
          and len(before) > 0 and kept and only_stops and shown,
          f"hard reset: grindhistory events: the run the reset ended stopped {last.get('detail', '?')} at "
          f"{last.get('time', '?')}, {lost if lost is not None else float('nan'):.1f} s before the reset (at most "
          f"{POWER_CUT_LOSS} s), then the new start; the {len(before)} events up to {mark} read "
          f"back{'' if kept else ' - not all of them'}"
          + (f", {len(added)} unclean stop(s) added" if added and only_stops else "")
          + ("" if only_stops else f", other rows added: {added[:2]}")
          + f"; grindhistory screen --at={mark} is the screen the display showed then"
          + ("" if shown else " - it is not") + "; build/kiosk/screen-before-reset.png, history-runs.json; "
          f"{time.monotonic() - t:.1f} s from the reset")
    return g


def showing(k, frames):
    """Whether the screen shows one of FRAMES pixel-exact now."""
    pic = k.screendump("screen-upgrading.png")
    for frame in frames:
        m = picture.match_screen(pic, frame)
        if m and m.exact:
            return True
    return False


def upgrade(k, g, log, repo, suite, deb, version, pid, expect):
    """The previous version running, with a local change to its conffile and
    a `systemctl edit` drop-in: the repository gets this version, and
    `apt-get upgrade` on the guest brings it over HTTP while the display
    runs. Returns the display's new PID."""
    ifname = k.network()
    edit_unit(g, "grindhmi.service", f"[Service]\nEnvironment={DROPIN_ENV}\n")
    repo.publish(suite, deb)
    # The guest keeps no network time; its clock, set from the emulated
    # RTC at boot, may lag the host's by a second or so, and Debian 13's apt
    # then once warned about the repository's fresh signature ("Policy
    # will reject signature within a year"). A plant's PC keeps the time:
    # set it from the host's, as time synchronisation would.
    g.sh(f"date -u -s @{time.time():.3f} >/dev/null")
    rc, outp = g.sh("apt-get update >/tmp/update.log 2>&1; rc=$?; tail -4 /tmp/update.log; exit $rc", timeout=120)
    if rc != 0 or re.search(r"^(W|E|Err):", outp, re.M):
        raise Failure("apt-get update on the guest: " + " / ".join(outp.strip().splitlines()))
    before = k.invocations()
    n = k.tap.count()
    # apt-get upgrade runs on the guest by itself while the host watches the
    # screen. The gap is from the moment systemd stopped the old display
    # (the unit's InactiveEnterTimestampMonotonic, on the guest's clock) to
    # the first screen dump that shows the picture pixel-exact once the new
    # display's process is there; the guest's clock is read beside the
    # host's on every round to place the dumps on it.
    t = time.monotonic()
    g.sh("rm -f /tmp/upgrade.rc; (DEBIAN_FRONTEND=noninteractive apt-get -y -o Dpkg::Options::=--force-confdef "
         "-o Dpkg::Options::=--force-confold upgrade >/tmp/upgrade.log 2>&1; echo $? >/tmp/upgrade.rc) "
         ">/dev/null 2>&1 3>&- &")
    rc = took = back = None
    offset = None  # the guest's clock minus the host's, from the quickest round
    while rc is None or back is None:
        k.alive()
        q0 = time.monotonic()
        r, outp = g.sh("cat /tmp/upgrade.rc 2>/dev/null; echo; systemctl show -p MainPID --value grindhmi.service; "
                       "cut -d' ' -f1 /proc/uptime")
        q1 = time.monotonic()
        words = [v.strip() for v in outp.split("\n")]
        up = float(words[-2]) if len(words) >= 2 and re.match(r"^[0-9.]+$", words[-2]) else None
        if up is not None and (offset is None or q1 - q0 < offset[1]):
            offset = (up - (q0 + q1) / 2, q1 - q0)
        if rc is None and words and words[0]:
            rc, took = int(words[0]), time.monotonic() - t
        newpid = words[-3] if len(words) >= 3 else "0"
        if back is None and newpid not in ("", "0", pid) and showing(k, expect):
            back = time.monotonic()  # at most this late
        if time.monotonic() - t > 300:
            raise Failure(f"the upgrade did not end with the new display's picture within 300 s "
                          f"(apt-get {'status ' + str(rc) if rc is not None else 'still running'})")
        if back is None or rc is None:
            time.sleep(0.3)
    r, outp = g.sh("cat /tmp/upgrade.log")
    with open(os.path.join(k.out, "upgrade.log"), "w") as f:
        f.write(outp)
    rc2, now_version = g.sh("dpkg-query -W -f='${Version}' grindhmi")
    name = os.path.basename(deb)
    fetched = repo.fetched(name)
    check(log, rc == 0 and now_version.strip() == version and fetched,
          f"upgrade: apt-get upgrade on the guest ({ifname}, {REPO_NAME} = {REPO_GUEST_ADDR}) "
          + (f"fetched {name} over HTTP" if fetched else f"did not fetch {name} (build/kiosk/http.log)")
          + f" and installed {now_version.strip()} in {took:.1f} s"
          + ("" if rc == 0 else f" - status {rc}, see build/kiosk/upgrade.log"))
    props = k.unit("MainPID", "ActiveState", "Environment", "DropInPaths", "InactiveEnterTimestampMonotonic")
    pic, m = k.wait_picture(expect, "screen-upgraded.png", STEP_WAIT)
    stopped = int(props.get("InactiveEnterTimestampMonotonic") or 0) / 1e6 - offset[0]
    if not t <= stopped <= back:
        raise Failure(f"systemd's stop of the display ({props.get('InactiveEnterTimestampMonotonic')} us on the "
                      f"guest's clock) is not within the upgrade")
    gap = back - stopped
    time.sleep(2)
    starts = len(k.invocations() - before)
    check(log, starts == 1 and props.get("MainPID") not in ("0", pid) and gap <= STEP_WAIT and k.tap.count() - n >= 18,
          f"upgrade: the service restarted {starts} time(s) (pid {props.get('MainPID')}) "
          f"{stopped - t:.1f} s after apt-get upgrade began; the new display's picture was on the screen "
          f"{gap:.1f} s after the old one stopped (limit {STEP_WAIT} s, the guest's clock placed within "
          f"{offset[1]:.2f} s); reply bytes flow again; build/kiosk/screen-upgraded.png")
    newpid = props["MainPID"]
    rc, conf = g.sh("cat /etc/default/grindhmi; ls /etc/default/")
    rc, cmdline = g.sh(f"tr '\\0' ' ' < /proc/{newpid}/cmdline")
    others = [w for w in conf.split() if w.startswith("grindhmi.dpkg")]
    check(log, LOCAL_MARK in conf and re.search(rf"^OPTIONS={re.escape(LOCAL_OPTIONS)}$", conf, re.M)
          and LOCAL_OPTIONS in cmdline.split(),
          f"upgrade: /etc/default/grindhmi kept with its local change, the display runs with {LOCAL_OPTIONS}"
          + (f" (the package's new one beside it: {', '.join(others)})" if others else ""))
    rc, environ = g.sh(f"tr '\\0' '\\n' < /proc/{newpid}/environ")
    check(log, "override.conf" in props.get("DropInPaths", "") and DROPIN_ENV in environ.split(),
          f"upgrade: the systemctl edit drop-in kept and in effect ({DROPIN_ENV} in the display's environment)")
    return newpid


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(REPO, "build"), help="the build directory (default build/)")
    ap.add_argument("--suite", choices=sorted(SUITES), default=os.environ.get("SUITE") or (
        os_codename() if os_codename() in SUITES else "bookworm"),
        help="the guest's Debian release (default: $SUITE, else this machine's)")
    ap.add_argument("--deb", help="the package to test (default: the one in BUILD for the suite)")
    ap.add_argument("--previous", metavar="COMMIT",
                    help="the commit whose package is the previous version (default: the newest commit of "
                         "another version in the first-parent history)")
    ap.add_argument("--previous-deb", metavar="FILE", help="the previous version's package, built already")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    if os.geteuid() != 0:
        print("kiosk-test: must run as root (mmdebstrap, chroot and the image's owners)", file=sys.stderr)
        return 2
    log = Log()

    def on_signal(signum, _):
        raise Failure(f"interrupted by signal {signum}")

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    try:
        test(args, log)
    except Failure as e:
        log.fail(str(e))
    except Exception as e:  # noqa: BLE001 - any fault is a failed run, with its reason
        log.fail(f"{type(e).__name__}: {e}")
    verdict = "FAIL: " + "; ".join(log.failed) if log.failed else "PASS"
    log.line(f"verdict: {verdict} ({time.monotonic() - log.t0:.0f} s)")
    return 1 if log.failed else 0


if __name__ == "__main__":
    sys.exit(main())
