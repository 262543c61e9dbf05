#!/usr/bin/env bash
# The README's install commands on a fresh clone: the committed tree is cloned into a temporary
# directory, configured, built and installed into a temporary prefix exactly as the README says
# (with that prefix in place of /usr/local), and the installed-program test runs against it:
# the installed backend serves the built interface.
# usage: check_clone_install.sh <installed-program test binary>
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
test_binary="$(realpath "$1")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
git clone -q "$root" "$work/murmelix"
cd "$work/murmelix"
cmake -S . -B build/install -G Ninja -DCMAKE_BUILD_TYPE=Release -DMURMELIX_TESTS=OFF >/dev/null
cmake --build build/install -j "$(nproc)" >/dev/null
cmake --install build/install --prefix "$work/prefix" >/dev/null
if [ -e "$work/murmelix/resources/frontend/node_modules" ] || [ -e "$work/murmelix/resources/frontend/dist" ]; then
  echo "the build wrote into the source tree's interface directory" >&2; exit 1
fi
MURMELIX_INSTALLED_PREFIX="$work/prefix" "$test_binary"
echo "A fresh clone installs a complete program with the README's commands"
