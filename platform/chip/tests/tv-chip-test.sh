#!/bin/sh
# tv-chip inside a sandbox of board type 12: the chip comes from the board on first look,
# init remakes it, registers read and write, faults show in the call log, bad input is refused.
set -eu
tv=$TV_BUILD_DIR/bin/tv-chip
fail() { echo "tv-chip-test: $*" >&2; exit 1; }

[ "$($tv reg 16 3)" = 0x0801 ] || fail "type 12 chip: port 0 at SMI 16"
$tv init --type 13 --group 0x100 >/dev/null
[ "$($tv reg 0 3)" = 0x2001 ] || fail "type 13 chip: port 0 at its own address"
$tv reg 0 4 0x7f
[ "$($tv reg 0 4)" = 0x007f ] || fail "register write"
$tv fail gstpSetPortState 2 23
$tv delay qdLoadDriver 1 5
$tv clear
$tv fail-reg 0 4 1
if $tv reg 0 4 >/dev/null; then fail "register fault"; fi
[ "$($tv reg 0 4)" = 0x007f ] || fail "register fault lasts one access"
$tv log --last 5 >/dev/null
for bad in "log --first 3" "reg 40 1" "reg 0 1 0x10000" "init --type x" "init --ports 12 --type 1" "fail" "fail-reg 32 0 1" "nonsense"; do
    # shellcheck disable=SC2086
    if $tv $bad >/dev/null 2>&1; then fail "accepted: $bad"; fi
done
echo ok
