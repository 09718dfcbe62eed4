#!/usr/bin/env bash
# Installs the built tree into a temporary prefix, copies the prefix
# elsewhere and removes the original, so that nothing can come from the
# build tree or the prefix it was installed into, then runs the installed
# programs as a user would.
#
# usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/ampgen-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install failed"; }
cp -a "$work/prefix" "$work/moved"
rm -rf "$work/prefix"
root=$work/moved
bin=$root/bin

for f in ampgen payhost; do [ -x "$bin/$f" ] || fail "bin/$f is not installed"; done
module=$(find "$root" -name libampgen.so -print -quit)
[ -n "$module" ] || fail "libampgen.so is not installed"
[ -n "$(find "$root" -name libpayhost.so -print -quit)" ] || fail "libpayhost.so is not installed"
for f in share/man/man1/ampgen.1.gz share/man/man1/payhost.1.gz share/bash-completion/completions/ampgen \
         share/doc/ampgen/README.md share/doc/ampgen/copyright \
         share/locale/es/LC_MESSAGES/ampgen.mo share/locale/en/LC_MESSAGES/ampgen.mo; do
  [ -f "$root/$f" ] || fail "$f is not installed"
done

# No RUNPATH that names a directory: only $ORIGIN-relative ones.
for f in "$bin/ampgen" "$bin/payhost" "$module"; do
  runpath=$(readelf -d "$f" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
  case $runpath in *'$ORIGIN'* | '') ;; *) fail "$f has the RUNPATH $runpath" ;; esac
  case $runpath in *"$build"*) fail "$f has a RUNPATH into the build tree: $runpath" ;; esac
  if ldd "$f" | grep -q "$build"; then fail "$f loads a library of the build tree: $(ldd "$f" | grep "$build")"; fi
  if ldd "$f" | grep -q "not found"; then fail "$f misses a library: $(ldd "$f" | grep 'not found')"; fi
done

run() { echo "\$ $*"; "$@"; }
cd "$work"
run "$bin/ampgen" --version | grep -q '^ampgen [0-9]' || fail "ampgen --version said nothing useful"
run "$bin/ampgen" sample --data nomina --employees 6 >/dev/null
run "$bin/ampgen" consolidate --data nomina --previous --delete nomina/amv*.dat
run "$bin/ampgen" consolidate --data nomina --keep nomina/amn*.dat
report=$(run "$bin/ampgen" report nomina/AMP.dat)
grep -q 'rows' <<<"$report" || fail "the report said: $report"
out=$(AMPGEN_AUTOCLOSE=1 QT_QPA_PLATFORM=offscreen run "$bin/payhost" --data nomina)
grep -q 'GLOBALRESPONSE  2' <<<"$out" || fail "payhost said: $out"
grep -q "$root" <<<"$(AMPGEN_AUTOCLOSE=1 "$bin/payhost" --help)" || fail "payhost does not default to the installed module"

# It finds its catalogs in the tree it was copied with: Spanish under a
# Spanish locale, the record store's reasons in English under English.
mkdir "$work/locales"
localedef -i es_CO -f UTF-8 "$work/locales/es_CO.UTF-8" >/dev/null 2>&1 || [ -d "$work/locales/es_CO.UTF-8" ] ||
  fail "localedef cannot make es_CO.UTF-8 (the locales package)"
spanish=$(LOCPATH="$work/locales" LC_ALL= LANG=es_CO.UTF-8 LANGUAGE= "$bin/ampgen" export nomina/nope.dat 2>&1 || true)
[ "$spanish" = "ampgen export: nomina/nope.dat: no existe" ] || fail "under es_CO.UTF-8 ampgen said: $spanish"
english=$(LC_ALL=C "$bin/ampgen" consolidate --data nomina --keep nomina/nope.dat 2>&1 || true)
grep -q "^ampgen consolidate: Could not open nomina/nope.dat: does not exist$" <<<"$english" ||
  fail "under C ampgen said: $english"
echo "install test: the installed tree ran from $root"
