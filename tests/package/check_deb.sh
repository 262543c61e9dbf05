#!/usr/bin/env bash
# The Debian package end to end: builds it (scripts/package, which runs lintian), installs it
# with apt, runs the installed-program test against /usr, removes it, and checks that nothing
# of it remains. Needs root and dpkg; otherwise it says why it is skipped.
# usage: check_deb.sh <installed-program test binary>
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
test_binary="$1"

if ! command -v dpkg-deb >/dev/null || ! command -v apt-get >/dev/null; then
  echo "Debian package test skipped: dpkg-deb or apt-get is not available"; exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "Debian package test skipped: installing a package needs root"; exit 0
fi
if dpkg-query -W -f='${Status}' murmelix 2>/dev/null | grep -q 'install ok installed'; then
  echo "Debian package test skipped: murmelix is installed on this machine already"; exit 0
fi

deb="$(bash "$root/scripts/package" | tail -n 1)"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends "$deb" >/dev/null
trap 'apt-get remove -y murmelix >/dev/null 2>&1 || true' EXIT

MURMELIX_INSTALLED_PREFIX=/usr "$test_binary"

apt-get remove -y murmelix >/dev/null
trap - EXIT
left=()
for path in /usr/bin/murmelix /usr/lib/murmelix /usr/share/applications/com.murmelix.app.desktop \
            /usr/share/metainfo/com.murmelix.app.metainfo.xml /usr/share/man/man1/murmelix.1.gz \
            /usr/share/icons/hicolor/256x256/apps/com.murmelix.app.png /usr/share/doc/murmelix; do
  if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done
if [ ${#left[@]} -ne 0 ]; then
  echo "the removed package left behind: ${left[*]}" >&2; exit 1
fi
echo "Debian package installed, ran and was removed cleanly: $(basename "$deb")"
