#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks a built package: packaging/check-package.sh DEB OUT_DIR
#
# What it holds (programs, data, manual pages, documentation, scenarios, udev
# rule, unit, conffile), that its Depends name every package whose shared
# libraries the programs load, that the programs are stripped and their
# symbols are in the -dbgsym package, that the packaged program runs on its
# packaged data, that its manual pages render without a warning; then what
# Debian's and systemd's own checkers say: lintian (no error, no warning),
# systemd-analyze verify (silent), udevadm verify where it exists, and
# systemd-analyze security (overall exposure below 2.0). A checker that is
# not installed is skipped with a note. Everything is kept in OUT_DIR:
# lintian.txt, verify.txt, udev.txt, security.txt, the unpacked package in
# root/.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 DEB OUT_DIR" >&2; exit 2; }
deb=$(readlink -f "$1") out=$2
src=$(cd "$(dirname "$0")/.." && pwd)
programs=(grindhmi grindhmi-net grindboard grindrender grindsim grindhistory mktexts mklogo fontsheet)
unit=usr/lib/systemd/system/grindhmi.service

failed=0
fail() { echo "FAIL: $*"; failed=1; }
ok() { echo "ok:   $*"; }

rm -rf "$out" && mkdir -p "$out" && out=$(cd "$out" && pwd)
root=$out/root
dpkg-deb -x "$deb" "$root" || { echo "FAIL: cannot unpack $deb"; exit 1; }
dpkg-deb -e "$deb" "$out/DEBIAN"
field() { dpkg-deb -f "$deb" "$1"; }

# --- What it holds -----------------------------------------------------------
expect=(usr/share/grindhmi/TEXTS/INDEX.BIN usr/share/grindhmi/TEXTS/TEXT.BIN usr/share/grindhmi/LOGO/LOGO.BIN
        usr/share/doc/grindhmi/copyright usr/share/doc/grindhmi/changelog.gz usr/share/doc/grindhmi/README.md
        usr/lib/udev/rules.d/60-grindhmi.rules "$unit" etc/default/grindhmi
        usr/lib/systemd/system/grindboard.service etc/default/grindboard)
for p in "${programs[@]}"; do expect+=("usr/bin/$p"); done
# The manual pages come with man/; every program has one.
if [ -d "$src/man" ]; then
  for p in "${programs[@]}"; do expect+=("usr/share/man/man1/$p.1.gz"); done
fi
for scn in "$src"/sim/scenarios/*.scn; do expect+=("usr/share/doc/grindhmi/scenarios/${scn##*/}"); done
missing=0
for f in "${expect[@]}"; do
  [ -e "$root/$f" ] || { fail "the package lacks /$f"; missing=1; }
done
[ $missing -eq 0 ] && ok "the package holds all ${#expect[@]} expected files"
for bin in "$root"/usr/bin/*; do
  [ -e "$root/usr/share/man/man1/${bin##*/}.1.gz" ] || [ ! -d "$src/man" ] ||
    fail "/usr/bin/${bin##*/} has no manual page"
done
grep -qx /etc/default/grindhmi "$out/DEBIAN/conffiles" 2>/dev/null &&
  ok "/etc/default/grindhmi is a conffile" || fail "/etc/default/grindhmi is not a conffile"
version=$(field Version) arch=$(field Architecture)
# Built for the Debian release it was built on, and named so: ~deb12u1 and so on.
release=$(. /etc/os-release 2>/dev/null && [ "${ID:-}" = debian ] && echo "${VERSION_ID:-}")
if [ -n "$release" ]; then
  [[ $version =~ ~deb${release}u[0-9]+$ ]] && ok "version $version names Debian $release" ||
    fail "version $version does not name Debian $release (~deb${release}uN)"
fi
[ "$(basename "$deb")" = "grindhmi_${version}_${arch}.deb" ] &&
  ok "named grindhmi_${version}_${arch}.deb" || fail "named $(basename "$deb"), not grindhmi_${version}_${arch}.deb"

# --- Depends: every shared library a program loads ---------------------------
depends=$(field Depends)
declare -A needed_by=() path_of=()
for bin in "$root"/usr/bin/*; do
  while read -r lib; do needed_by[$lib]+=" ${bin##*/}"; done < <(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  while read -r lib arrow path _; do
    [ "$arrow" = "=>" ] && path_of[$lib]=$path
  done < <(ldd "$bin")
done
depends_ok=1
for lib in "${!needed_by[@]}"; do
  path=${path_of[$lib]:-} pkg=""
  for candidate in "$path" "$(readlink -f "$path")" "${path#/usr}" "/usr$path"; do
    [ -n "$path" ] && pkg=$(dpkg -S "$candidate" 2>/dev/null | head -n1 | cut -d: -f1) && [ -n "$pkg" ] && break
  done
  if [ -z "$pkg" ]; then
    fail "no installed package holds $lib (loaded by${needed_by[$lib]})"; depends_ok=0
  elif ! tr ',|' '\n\n' <<<"$depends" | awk '{print $1}' | grep -qxF "$pkg"; then
    fail "Depends lacks $pkg, whose $lib${needed_by[$lib]} load"; depends_ok=0
  fi
done
[ $depends_ok -eq 1 ] && ok "Depends ($depends) covers all ${#needed_by[@]} libraries the programs load"

# --- Stripped, symbols in -dbgsym --------------------------------------------
ddeb=$(dirname "$deb")/grindhmi-dbgsym_${version}_${arch}.ddeb
stripped_ok=1
for bin in "$root"/usr/bin/*; do
  if readelf -S "$bin" | grep -Eq '\.debug_|\.symtab|\.comment'; then
    fail "/usr/bin/${bin##*/} is not stripped"; stripped_ok=0
  fi
done
if [ -f "$ddeb" ]; then
  dbg=$(dpkg-deb -c "$ddeb")
  for bin in "$root"/usr/bin/*; do
    id=$(readelf -n "$bin" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
    grep -q "usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" <<<"$dbg" ||
      { fail "$(basename "$ddeb") lacks the symbols of /usr/bin/${bin##*/} ($id)"; stripped_ok=0; }
  done
else
  fail "no $(basename "$ddeb") beside the package"; stripped_ok=0
fi
[ $stripped_ok -eq 1 ] && ok "programs stripped, their symbols in $(basename "$ddeb")"

# --- The packaged program on its packaged data --------------------------------
grep -qx /usr/share/grindhmi <(strings "$root/usr/bin/grindhmi") &&
  ok "grindhmi looks for its data in /usr/share/grindhmi" || fail "grindhmi does not know /usr/share/grindhmi"
if (cd / && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 \
      "$root/usr/bin/grindhmi" --demo --headless --exit-after=1 --snapshot="$out/demo.png" </dev/null \
      >"$out/demo.txt" 2>&1) && [ -s "$out/demo.png" ]; then
  ok "the packaged grindhmi runs from / on the packaged data (demo.png)"
else
  fail "the packaged grindhmi did not run from /: $(tail -n 3 "$out/demo.txt")"
fi

# --- Manual pages --------------------------------------------------------------
if ! command -v groff >/dev/null; then
  echo "skip: groff is not installed; manual pages not rendered"
else
  pages=0 pages_ok=1
  for page in "$root"/usr/share/man/man*/*.gz; do
    [ -e "$page" ] || continue
    pages=$((pages + 1))
    warnings=$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 2>&1)
    [ -z "$warnings" ] || { fail "${page#"$root"} renders with warnings: $warnings"; pages_ok=0; }
  done
  if [ ! -d "$src/man" ]; then
    echo "skip: no man/ in the source yet, so no manual pages"
  elif [ $pages -eq 0 ]; then
    fail "the package holds no manual pages"
  elif [ $pages_ok -eq 1 ]; then
    ok "$pages manual pages render without warnings under groff -man -ww"
  fi
fi

# --- lintian -------------------------------------------------------------------
if ! command -v lintian >/dev/null; then
  echo "skip: lintian is not installed"
else
  lintian --info --display-info --pedantic "$deb" >"$out/lintian.txt" 2>&1
  # Before man/ exists the programs have no manual pages, and lintian says so.
  tolerated='^$'
  [ -d "$src/man" ] || tolerated='^W: grindhmi: no-manual-page '
  if grep -E '^[EW]: ' "$out/lintian.txt" | grep -Evq "$tolerated"; then
    fail "lintian reports errors or warnings:"; grep -E '^[EW]: ' "$out/lintian.txt" | grep -Ev "$tolerated"
  else
    ok "lintian: no error, no warning ($(grep -Ec '^[IP]: ' "$out/lintian.txt") notes in lintian.txt)"
  fi
fi

# --- systemd -------------------------------------------------------------------
if ! command -v systemd-analyze >/dev/null; then
  echo "skip: systemd-analyze is not installed"
else
  # The unit checked in the unpacked package, beside the system's own units.
  # (Debian 12 without a merged /usr keeps them under /lib.)
  for d in /usr/lib/systemd/system /lib/systemd/system; do
    cp -an "$d/." "$root/usr/lib/systemd/system/" 2>/dev/null
  done
  # Its Documentation=man:grindhmi(1) is looked up among the package's pages.
  man=no
  [ -d "$root/usr/share/man" ] && command -v man >/dev/null && man=yes
  MANPATH=$root/usr/share/man systemd-analyze verify --man=$man --root="$root" grindhmi.service \
    >"$out/verify.txt" 2>&1
  rc=$?
  if [ $rc -eq 0 ] && [ ! -s "$out/verify.txt" ]; then
    ok "systemd-analyze verify (--man=$man): silent"
  else
    fail "systemd-analyze verify (status $rc):"; cat "$out/verify.txt"
  fi
  # Documentation=man:grindhmi(1) has to name a page the package holds.
  for doc in $(sed -n 's/^Documentation=//p' "$root/$unit"); do
    case $doc in
      man:*) page=${doc#man:} name=${page%%(*} sect=${page#*(} sect=${sect%)}
             [ ! -d "$src/man" ] || [ -e "$root/usr/share/man/man$sect/$name.$sect.gz" ] ||
               fail "the unit's Documentation=$doc is not in the package" ;;
      file://*) [ -e "$root/${doc#file:///}" ] || fail "the unit's Documentation=$doc is not in the package" ;;
    esac
  done
  # The udev rule, where udevadm can check one (systemd 254 and later).
  if udevadm verify --help >/dev/null 2>&1; then
    if udevadm verify --resolve-names=never "$root/usr/lib/udev/rules.d/60-grindhmi.rules" >"$out/udev.txt" 2>&1; then
      ok "udevadm verify: 60-grindhmi.rules is sound"
    else
      fail "udevadm verify 60-grindhmi.rules:"; cat "$out/udev.txt"
    fi
  else
    echo "skip: this udevadm has no verify; the udev rule is not checked"
  fi
  systemd-analyze security --offline=yes --root="$root" grindhmi.service >"$out/security.txt" 2>&1
  level=$(sed -n 's/.*Overall exposure level for grindhmi.service: \([0-9.]*\).*/\1/p' "$out/security.txt")
  if [ -n "$level" ] && awk -v l="$level" 'BEGIN { exit !(l < 2.0) }'; then
    ok "systemd-analyze security: overall exposure $level (below 2.0)"
  else
    fail "systemd-analyze security: overall exposure ${level:-unknown}, not below 2.0"; tail -n 3 "$out/security.txt"
  fi
  # The board's unit: as silent, and as confined as a network service can be.
  MANPATH=$root/usr/share/man systemd-analyze verify --man=$man --root="$root" grindboard.service \
    >"$out/verify-board.txt" 2>&1 && [ ! -s "$out/verify-board.txt" ] &&
    ok "systemd-analyze verify grindboard.service: silent" ||
    { fail "systemd-analyze verify grindboard.service:"; cat "$out/verify-board.txt"; }
  systemd-analyze security --offline=yes --root="$root" grindboard.service >"$out/security-board.txt" 2>&1
  level=$(sed -n 's/.*Overall exposure level for grindboard.service: \([0-9.]*\).*/\1/p' "$out/security-board.txt")
  if [ -n "$level" ] && awk -v l="$level" 'BEGIN { exit !(l < 3.0) }'; then
    ok "systemd-analyze security grindboard.service: overall exposure $level (below 3.0)"
  else
    fail "systemd-analyze security grindboard.service: ${level:-unknown}, not below 3.0"; tail -n 3 "$out/security-board.txt"
  fi
fi

[ $failed -eq 0 ] && echo "check-package: all checks passed ($out)" || echo "check-package: FAILED ($out)"
exit $failed
