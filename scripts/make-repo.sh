#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a signed apt repository of grindhmi packages (reprepro):
#
#   scripts/make-repo.sh --out=DIR (--key=FILE | --test-key=DIR) [RELEASE=]DEB...
#
# DIR gets dists/RELEASE/InRelease (and Release, Release.gpg), the Packages
# indexes of component main and pool/, plus the public key as
# grindhmi-archive-keyring.gpg (binary, for a sources entry's Signed-By) and
# grindhmi-archive-keyring.asc. DIR is made anew each time, in DIR.new first,
# so a repository that a web server already serves is never seen half built.
#
# Each DEB goes into the release its version names (0.2.0~deb12u1: bookworm,
# 0.2.0~deb13u1: trixie); a package whose version names none is given as
# RELEASE=DEB. The debug symbols (.ddeb) stay out: Debian 12's reprepro
# keeps no debug component.
#
# --key=FILE: the signing key, an OpenPGP secret key file (armored or
#   binary) without a passphrase, as `gpg --export-secret-keys --armor FPR`
#   writes it; only a temporary keyring sees it, deleted at the end.
# --test-key=DIR: a throwaway key, made in DIR/test-key.asc the first time and
#   used again after; for tests only, since anyone with the build tree has it.
set -euo pipefail

usage() { echo "usage: $0 --out=DIR (--key=FILE | --test-key=DIR) [RELEASE=]DEB..." >&2; exit 2; }
out= key= testdir=
debs=()
for a in "$@"; do
  case $a in
    --out=*) out=${a#--out=} ;;
    --key=*) key=${a#--key=} ;;
    --test-key=*) testdir=${a#--test-key=} ;;
    -*) usage ;;
    *) debs+=("$a") ;;
  esac
done
[ -n "$out" ] && [ ${#debs[@]} -gt 0 ] || usage
out=$(realpath -m "$out")
if [ -n "$key" ] && [ -n "$testdir" ] || [ -z "$key$testdir" ]; then
  echo "make-repo: give exactly one of --key=FILE and --test-key=DIR" >&2
  exit 2
fi
for tool in reprepro gpg dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "make-repo: $tool is missing (reprepro, gnupg, dpkg)" >&2; exit 1; }
done

# The release a package belongs to, from its version or from RELEASE=.
declare -A release_of=([12]=bookworm [13]=trixie)
declare -A files=() # release -> the package files, one a line
for a in "${debs[@]}"; do
  rel= f=$a
  if [[ $a =~ ^([a-z]+)=(.+)$ ]]; then rel=${BASH_REMATCH[1]} f=${BASH_REMATCH[2]}; fi
  [ -f "$f" ] || { echo "make-repo: $f: no such file" >&2; exit 1; }
  ver=$(dpkg-deb -f "$f" Version)
  if [[ $ver =~ ~deb([0-9]+)u ]]; then
    named=${release_of[${BASH_REMATCH[1]}]:-}
    [ -n "$named" ] || { echo "make-repo: $f: version $ver names no release this script knows" >&2; exit 1; }
    if [ -n "$rel" ] && [ "$rel" != "$named" ]; then
      echo "make-repo: $f: version $ver is for $named, not $rel" >&2
      exit 1
    fi
    rel=$named
  fi
  [ -n "$rel" ] || { echo "make-repo: $f: version $ver names no release; give it as RELEASE=$f (bookworm, trixie)" >&2; exit 1; }
  case $rel in bookworm|trixie) ;; *) echo "make-repo: $rel: not a release of this repository (bookworm, trixie)" >&2; exit 1 ;; esac
  files[$rel]+="$(cd "$(dirname "$f")" && pwd)/$(basename "$f")"$'\n'
done

# A keyring of its own, in a short path (gpg-agent's socket lives there).
GNUPGHOME=$(mktemp -d /tmp/grindhmi-repo-gpg.XXXXXX)
export GNUPGHOME
work=
cleanup() {
  gpgconf --kill all >/dev/null 2>&1 || true
  rm -rf "$GNUPGHOME" ${work:+"$work"}
}
trap cleanup EXIT

if [ -n "$testdir" ]; then
  key=$testdir/test-key.asc
  if [ ! -s "$key" ]; then
    mkdir -p "$testdir"
    gpg --batch --quiet --pinentry-mode loopback --passphrase '' \
        --quick-gen-key 'grindhmi test archive (throwaway, tests only) <grindhmi-test@localhost>' ed25519 sign never
    # A new file of its own (mktemp: mode 0600, no link followed), then renamed.
    part=$(mktemp "$testdir/.test-key.XXXXXX")
    gpg --batch --armor --export-secret-keys >"$part"
    mv "$part" "$key"
  fi
fi
[ -r "$key" ] || { echo "make-repo: $key: cannot read the signing key" >&2; exit 1; }
gpg --batch --quiet --import "$key" 2>/dev/null || { echo "make-repo: $key: not an OpenPGP secret key" >&2; exit 1; }
fprs=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" { print $10; exit }')
[ -n "$fprs" ] || { echo "make-repo: $key holds no secret key" >&2; exit 1; }

# reprepro's configuration and database stay outside what is served.
work=$(mktemp -d "${out%/}.work.XXXXXX")
new=${out%/}.new
rm -rf "$new"
mkdir -p "$work/conf" "$new"
for rel in bookworm trixie; do
  [ -n "${files[$rel]:-}" ] || continue
  archs=$(while IFS= read -r f; do if [ -n "$f" ]; then dpkg-deb -f "$f" Architecture; fi; done <<<"${files[$rel]}" | sort -u | tr '\n' ' ')
  cat >>"$work/conf/distributions" <<EOF
Origin: grindhmi
Label: grindhmi
Codename: $rel
Architectures: ${archs% }
Components: main
Description: grindhmi, the operator display, for Debian $rel
SignWith: $fprs

EOF
done
rr=(reprepro --silent --basedir "$work" --outdir "$new")
for rel in bookworm trixie; do
  [ -n "${files[$rel]:-}" ] || continue
  while IFS= read -r f; do
    [ -n "$f" ] || continue
    "${rr[@]}" includedeb "$rel" "$f"
    echo "make-repo: $rel: $(dpkg-deb -f "$f" Package) $(dpkg-deb -f "$f" Version) ($(dpkg-deb -f "$f" Architecture))"
  done <<<"${files[$rel]}"
done
"${rr[@]}" export
gpg --batch --export "$fprs" >"$new/grindhmi-archive-keyring.gpg"
gpg --batch --armor --export "$fprs" >"$new/grindhmi-archive-keyring.asc"
for rel in bookworm trixie; do
  [ -n "${files[$rel]:-}" ] || continue
  gpgv --keyring "$new/grindhmi-archive-keyring.gpg" "$new/dists/$rel/InRelease" 2>/dev/null ||
    { echo "make-repo: dists/$rel/InRelease does not verify with the exported key" >&2; exit 1; }
done
rm -rf "$out"
mv "$new" "$out"
echo "make-repo: $out signed with key $fprs"
