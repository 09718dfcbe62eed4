#!/usr/bin/env bash
# The version from the history sorts as Debian compares versions: every
# commit after another, whether or not a tag lies between, gives a newer
# package; a tagged commit gives the tag's version.
#
# usage: version_test.sh VERSION_CMAKE
set -euo pipefail
version_cmake=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/ampgen-version-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "version test: $*" >&2; exit 1; }

version_of() {
  cat >"$work/print.cmake" <<CMAKE
include($version_cmake)
ampgen_version_of($1 1.0 version date commit)
message("\${version}")
CMAKE
  cmake -P "$work/print.cmake" 2>&1
}

repo=$work/repo
git init -q "$repo"
commit() {
  GIT_COMMITTER_DATE="$1" GIT_AUTHOR_DATE="$1" git -C "$repo" -c user.name=t -c user.email=t@example.com \
    commit -q --allow-empty -m "$2"
}

[ "$(version_of "$work")" = 1.0 ] || fail "out of a checkout the version is $(version_of "$work"), not 1.0"
previous=1.0
checked=0
# Two commits on one day, one on the next, a tag, and one after the tag.
step() {
  local version
  version=$(version_of "$repo")
  dpkg --compare-versions "$version" gt "$previous" || fail "$version does not sort after $previous"
  echo "  $1: $version"
  previous=$version
  checked=$((checked + 1))
}
commit "2027-01-03T08:00:00Z" first; step "first commit"
commit "2027-01-03T09:00:00Z" second; step "same day"
commit "2027-01-04T09:00:00Z" third; step "next day"
git -C "$repo" tag v1.1
[ "$(version_of "$repo")" = 1.1 ] || fail "the tagged commit gives $(version_of "$repo"), not 1.1"
step "tagged v1.1"
commit "2027-01-04T10:00:00Z" fourth; step "after the tag"
case $previous in 1.1+git20270104.1.*) ;; *) fail "after the tag the version is $previous" ;; esac
echo "version test: $checked versions, each newer than the one before"
