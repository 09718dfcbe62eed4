#!/usr/bin/env bash
# Installs the Debian package on this machine as an office's IT person
# does, runs it far from the tree, then builds the package that the next
# commit would make and installs it over the first: apt upgrades it, and
# the new version is the one that runs. Purges it at the end.
#
# As root only, on a machine where no other ampgen package is installed;
# otherwise it says why it does not run. Each step is bounded in time.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

skip() { echo "upgrade test: not run: $*"; exit 0; }
fail() { echo "upgrade test: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "it installs a package, which takes root"
if dpkg-query -W -f='${Status}' ampgen 2>/dev/null | grep -q installed; then
  skip "an ampgen package is installed already, which this test would replace"
fi
git -C "$source" rev-parse HEAD >/dev/null 2>&1 || skip "the tree is no git checkout, so it has no next commit"

work=$(mktemp -d "${TMPDIR:-/tmp}/ampgen-upgrade-test.XXXXXX")
installed=no
cleanup() {
  [ "$installed" = no ] || apt-get -o DPkg::Lock::Timeout=600 purge -y -q ampgen >/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
bounded() { timeout 1800 "$@"; }
install() {
  bounded apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "$1" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get install $1 failed"; }
  installed=yes
}
expect_version() {
  [ "$(dpkg-query -W -f='${Version}' ampgen)" = "$1" ] || fail "dpkg says $(dpkg-query -W -f='${Version}' ampgen), not $1"
  [ "$(/usr/bin/ampgen --version | head -1)" = "ampgen $1" ] || fail "ampgen --version says $(/usr/bin/ampgen --version)"
  [ "$(/usr/bin/payhost --version | head -1)" = "payhost (ampgen) $1" ] || fail "payhost --version says $(/usr/bin/payhost --version)"
  zcat /usr/share/doc/ampgen/changelog.gz | head -1 | grep -qF "ampgen ($1)" || fail "the changelog does not begin with $1"
  zcat /usr/share/man/man1/ampgen.1.gz | head -1 | grep -qF "\"ampgen $1\"" || fail "the man page is not of $1"
}

# The first package: this commit's, built under a clerk's umask 002,
# which must not make its directories group-writable.
(umask 002 && bounded scripts/package) >"$work/package.log" 2>&1 ||
  { cat "$work/package.log"; fail "scripts/package failed"; }
first=$(ls build-package/ampgen_*.deb)
writable=$(dpkg-deb -c "$first" | awk '$1 ~ /^.....w|^........w/ { print $1, $6 }')
[ -z "$writable" ] || fail "the package holds entries others may write: $writable"
cp "$first" "$work/"
first=$work/$(basename "$first")
first_version=$(dpkg-deb -f "$first" Version)
install "$first"
expect_version "$first_version"
(
  cd "$work"
  ampgen sample --data nomina --employees 6
  ampgen consolidate --data nomina --previous --delete nomina/amv*.dat
  ampgen consolidate --data nomina --keep nomina/amn*.dat
  ampgen report nomina/AMP.dat | grep -q rows
) >"$work/run.log" 2>&1 || { cat "$work/run.log"; fail "the installed $first_version did not run"; }

# The version of the next commit, from a throw-away clone that has one.
git clone -q --shared "$source" "$work/next"
git -C "$work/next" -c user.name=upgrade -c user.email=upgrade@example.com commit -q --allow-empty -m next
cat >"$work/next-version.cmake" <<CMAKE
include($source/packaging/version.cmake)
ampgen_version_of($work/next 1.0 version date commit)
message("\${version}")
CMAKE
next_version=$(cmake -P "$work/next-version.cmake" 2>&1)
dpkg --compare-versions "$next_version" gt "$first_version" || fail "the next commit's $next_version is not newer"
AMPGEN_VERSION=$next_version bounded scripts/package >"$work/package.log" 2>&1 ||
  { cat "$work/package.log"; fail "scripts/package of $next_version failed"; }
second=$(realpath build-package/ampgen_*.deb)
install "$second"
grep -q "already the newest" "$work/apt.log" && fail "apt did not upgrade: $(cat "$work/apt.log")"
expect_version "$next_version"
(cd "$work" && ampgen report nomina/AMP.dat | grep -q rows) || fail "the upgraded $next_version cannot read the data"
bounded apt-get -o DPkg::Lock::Timeout=600 purge -y -q ampgen >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get purge failed"; }
installed=no
[ ! -e /usr/bin/ampgen ] && [ ! -e /usr/share/doc/ampgen ] || fail "the purge left files behind"
# The package of this commit is built again, so that build-package/ holds it.
bounded scripts/package >"$work/package.log" 2>&1 || { cat "$work/package.log"; fail "scripts/package failed"; }
echo "upgrade test: installed $first_version, upgraded it to $next_version, purged it"
