#!/usr/bin/env python3
"""make kiosk-test: the display run exactly as on an operator PC.

A small Debian 12 system with the package installed boots in QEMU: systemd
starts grindhmi.service on tty1, SDL shows the picture through KMS on the
guest's virtio-gpu, the controller line is the guest's COM2 (/dev/ttyS1, the
8250 driver) and grindsim plays the controller on the host end of it. COM1
stays free for the button panel. The test looks at what the guest's screen
shows, types on the guest's keyboard, counts the reply bytes that come back,
kills and stops the display, and prints one line a step and a verdict.

Everything it makes is under build/kiosk/ (BUILD/kiosk/): the cached root
file system of the recipe below, the disk of this run, the logs, and the
screen dumps as PNG."""

import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "kiosk"))
import picture  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KIOSK = os.path.join(REPO, "scripts", "kiosk")
SCENARIO = os.path.join(KIOSK, "kiosk.scn")

# The image: Debian 12 with systemd, udev and the Debian kernel, and what the
# display needs from the archive beside the package's own dependencies
# (Mesa for SDL's KMS driver). The disk of each run is this plus the package.
SUITE = "bookworm"
PACKAGES = [
    "systemd-sysv", "udev", "kmod", "procps", "linux-image-amd64", "initramfs-tools",
    "libsdl2-2.0-0", "libpng16-16", "libgl1-mesa-dri", "libegl1", "libgles2", "libgbm1",
]
# Nothing of the guest needs documentation, translations, sound, networking
# or the drivers of real graphics cards; leaving them out halves the image.
PATH_EXCLUDES = [
    "/usr/share/doc/*", "/usr/share/man/*", "/usr/share/info/*", "/usr/share/locale/*",
    "/lib/modules/*/kernel/sound/*", "/lib/modules/*/kernel/net/*",
    "/lib/modules/*/kernel/drivers/net/*", "/lib/modules/*/kernel/drivers/media/*",
    "/lib/modules/*/kernel/drivers/infiniband/*", "/lib/modules/*/kernel/drivers/staging/*",
    "/lib/modules/*/kernel/drivers/iio/*", "/lib/modules/*/kernel/drivers/gpu/drm/amd/*",
    "/lib/modules/*/kernel/drivers/gpu/drm/i915/*", "/lib/modules/*/kernel/drivers/gpu/drm/nouveau/*",
    "/lib/modules/*/kernel/drivers/gpu/drm/radeon/*",
]
IMAGE_FILES = os.path.join(KIOSK, "image")  # copied in before the packages
RECIPE_VERSION = 1

# The guest: a PC with two 16550 UARTs, virtio disk, virtio-gpu and a PS/2 keyboard.
MODE = tuple(int(v) for v in os.environ.get("KIOSK_MODE", "1024x768").split("x"))  # the guest's screen: a 15-inch 4:3 panel
MEMORY_MB = 1024
REPLY_HZ = 1193182 / 1024 / 64  # one reply byte every 64 ticks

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


def host_sources():
    """The host's configured Debian 12 sources (deb822 or one-line), as a
    sources.list text for the image."""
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
                if re.search(r"^Suites:.*\b" + SUITE + r"\b", stanza, re.M) and not re.search(
                    r"^Enabled:\s*no", stanza, re.M | re.I
                ):
                    lines = [ln for ln in stanza.splitlines() if ln.strip() and not ln.lstrip().startswith("#")]
                    texts.append(
                        "\n".join(
                            "Types: deb" if ln.startswith("Types:") else ln
                            for ln in lines
                        )
                    )
        else:
            for ln in text.splitlines():
                if re.match(r"^\s*deb\s", ln) and re.search(r"\s" + SUITE + r"(-\S+)?\s", ln):
                    texts.append(ln.strip())
    if not texts:
        raise Failure(f"no {SUITE} entries in the host's apt sources (/etc/apt/sources.list*)")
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


def recipe(deb):
    packages = sorted(set(PACKAGES + deb_depends(deb)))
    deb822, one_line = host_sources()
    h = hashlib.sha256()
    h.update(json.dumps([RECIPE_VERSION, SUITE, packages, PATH_EXCLUDES, deb822, one_line]).encode())
    for path in image_files():
        h.update(os.path.relpath(path, IMAGE_FILES).encode() + b"\0")
        with open(path, "rb") as f:
            h.update(f.read() + b"\0")
    return packages, deb822, one_line, h.hexdigest()[:16]


def build_base(log, out, deb):
    """The cached root file system, BUILD/kiosk/base-RECIPE.tar, with its kernel
    and initrd beside it; made again only when the recipe changes."""
    packages, deb822, one_line, digest = recipe(deb)
    tar = os.path.join(out, f"base-{digest}.tar")
    kernel, initrd = tar[:-4] + ".vmlinuz", tar[:-4] + ".initrd"
    if all(os.path.isfile(p) for p in (tar, kernel, initrd)):
        log.line(f"image: cached {os.path.relpath(tar, REPO)} (recipe {digest})")
        return tar, kernel, initrd
    t = time.monotonic()
    log.line(f"image: building Debian {SUITE} with {len(packages)} packages (recipe {digest}) ...")
    for old in os.listdir(out):
        if old.startswith("base-"):
            os.unlink(os.path.join(out, old))
    work = tempfile.mkdtemp(prefix="base-", dir=out)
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
        cmd += [f"--essential-hook=sync-in {IMAGE_FILES} /"]
        # The kernel and its initrd go beside the tarball; QEMU boots them directly.
        cmd += [
            f'--customize-hook=cp "$1"/boot/vmlinuz-* {work}/vmlinuz && cp "$1"/boot/initrd.img-* {work}/initrd'
        ]
        cmd += [SUITE, os.path.join(work, "base.tar")] + mirrors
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


def install(log, out, tar, deb):
    """The disk of this run: the base, the package, its settings, and the
    test's command channel."""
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
    shutil.copy(deb, os.path.join(root, "tmp"))
    # As an operator installs it; every dependency is in the image already.
    r = chroot(root, "sh", "-c", f"cd /tmp && apt-get install -y ./{os.path.basename(deb)}")
    with open(os.path.join(out, "install.log"), "w") as f:
        f.write(r.stdout + r.stderr)
    if r.returncode != 0:
        tail = (r.stdout + r.stderr).strip().splitlines()[-3:]
        raise Failure("apt-get install of the package failed: " + " / ".join(tail))
    os.unlink(os.path.join(root, "tmp", os.path.basename(deb)))
    configure_package(root)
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
    log.line(f"install: {os.path.basename(deb)}, grindhmi.service enabled, disk {used + 256} MiB, in {time.monotonic() - t:.0f} s")
    return disk


def configure_package(root):
    """/etc/default/grindhmi names the controller line: COM2."""
    path = os.path.join(root, "etc/default/grindhmi")
    if not os.path.exists(path):
        raise Failure("the package installs no /etc/default/grindhmi")
    with open(path) as f:
        text = f.read()
    text, n = re.subn(r"^PORT=.*$", "PORT=/dev/ttyS1", text, flags=re.M)
    if n != 1:
        raise Failure("/etc/default/grindhmi has no PORT= line")
    with open(path, "w") as f:
        f.write(text)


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
    def __init__(self, args, log):
        self.args, self.log = args, log
        self.out = os.path.join(args.build, "kiosk")
        self.tmp = tempfile.mkdtemp(prefix="kiosk-test-")  # sockets: short paths
        self.qemu = self.sim = self.g = None
        self.sim_log = os.path.join(self.out, "grindsim.log")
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
        shutil.rmtree(self.tmp, ignore_errors=True)


# --------------------------------------------------------------------------
# The test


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


def test(args, log):
    out = os.path.join(args.build, "kiosk")
    os.makedirs(out, exist_ok=True)
    deb = args.deb
    if deb is None:
        debs = sorted(p for p in os.listdir(args.build) if re.match(r"grindhmi_.*\.deb$", p))
        if not debs:
            raise Failure(f"no grindhmi_*.deb in {args.build}: run make package first")
        deb = os.path.join(args.build, debs[-1])
    tar, kernel, initrd = build_base(log, out, deb)
    disk = install(log, out, tar, deb)

    k = Kiosk(args, log)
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
        m = picture.match_screen(pic, expect2[0])
        check(log, not (m and m.exact), "stop: the display's picture has left the screen; build/kiosk/screen-stopped.png")
        k.journal()
    except Failure:
        k.diagnose()
        raise
    finally:
        k.stop()
        log.line("qemu: stopped")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(REPO, "build"), help="the build directory (default build/)")
    ap.add_argument("--deb", help="the package to install (default: BUILD/grindhmi_*.deb)")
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
