#!/usr/bin/env bash
# Installs every Debian package the build, the simulated board and the tests need.
# Idempotent; runs as root with no standard input.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

here=$(cd "$(dirname "$0")" && pwd)
mapfile -t packages < <(grep -v '^\s*#' "$here/apt-packages.txt" | sed '/^\s*$/d')

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# No package may start its service on this machine: lighttpd, snmpd and the TFTP server run
# only inside the simulated switches. A policy-rc.d denies every start during the install; a
# policy the machine already has is put back afterwards.
policy=/usr/sbin/policy-rc.d
deny_service_starts() {
    local saved=
    if [ -e "$policy" ]; then
        saved=$(mktemp)
        cp -p "$policy" "$saved"
    fi
    trap "if [ -n '$saved' ]; then mv -f '$saved' '$policy'; else rm -f '$policy'; fi" EXIT
    printf '#!/bin/sh\n# scripts/install-deps.sh: no service starts during the install.\nexit 101\n' > "$policy"
    chmod 0755 "$policy"
}

if [ "${#missing[@]}" -gt 0 ]; then
    deny_service_starts
    apt-get update -q
    # tshark asks whether non-root users may capture; answer no without a prompt.
    echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
