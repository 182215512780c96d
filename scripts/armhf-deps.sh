#!/usr/bin/env bash
# Installs the armhf cross toolchain, qemu-user and the armhf builds of our dependencies.
# Multi-arch -dev packages go in as :armhf; the net-snmp and radcli ones (and the perl library the
# net-snmp agent links, whose armhf build may differ from the host's) cannot be installed beside
# their amd64 twins, so they are downloaded and unpacked into build/armhf-root, which
# cmake/armhf-toolchain.cmake searches. Idempotent; runs as root with no standard input.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
top=$(cd "$(dirname "$0")/.." && pwd)
root=${TV_ARMHF_ROOT:-$top/build/armhf-root}

native=(g++-arm-linux-gnueabihf qemu-user)
armhf=(libjansson-dev libsystemd-dev libgpiod-dev libgtest-dev libgmock-dev libpcap-dev
       libcrypt-dev libssl3 libssl-dev libpci3 libsensors5 libwrap0 libgnutls30 libnettle8)
unpacked=(libsnmp-dev libsnmp40 libradcli-dev libradcli4 libperl5.36)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

updated=0
update() { [ "$updated" = 1 ] || { apt-get update -q; updated=1; }; }

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    dpkg --add-architecture armhf
    updated=0
    update
fi
missing=()
for p in "${native[@]}"; do installed "$p" || missing+=("$p"); done
for p in "${armhf[@]}"; do installed "$p:armhf" || missing+=("$p:armhf"); done
if [ "${#missing[@]}" -gt 0 ]; then
    update
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

stamp=$root/.unpacked
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "${unpacked[*]}" ]; then
    update
    work=$(mktemp -d)
    chmod 0755 "$work" && chown _apt "$work" 2>/dev/null || true
    trap 'rm -rf "$work"' EXIT
    (cd "$work" && apt-get download -q "${unpacked[@]/%/:armhf}")
    rm -rf "$root"
    mkdir -p "$root"
    for deb in "$work"/*.deb; do dpkg -x "$deb" "$root"; done
    # The .pc files name /usr; point them at the unpacked tree.
    find "$root" -name '*.pc' -exec sed -i "s|^prefix=/usr|prefix=$root/usr|" {} +
    # Development links that point at absolute paths are made relative to the tree.
    find "$root" -type l | while read -r link; do
        target=$(readlink "$link")
        case $target in /*) ln -sfn "$root$target" "$link" ;; esac
    done
    echo "${unpacked[*]}" > "$stamp"
fi
