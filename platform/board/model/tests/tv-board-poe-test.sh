#!/bin/sh
# tv-board poe inside a sandbox of board type 1: the chip starts in reset; a device attached from
# outside is classified and powered by another process's register writes; faults, forced
# registers, temperature, revision and the log show across processes; bad input is refused.
set -eu
tb=$TV_BUILD_DIR/bin/tvBoardCtl
probe=$TV_BUILD_DIR/tests/board_probe
bus=/dev/i2c-0
fail() { echo "tv-board-poe-test: $*" >&2; exit 1; }
expect() { [ "$2" = "$3" ] || fail "$1: got '$2', want '$3'"; }

$tb poe status | grep -q '^chip reset revision=0x02 ' || fail "the chip starts in reset: $($tb poe status)"
expect "read in reset" "$($probe i2c $bus 0x3e r 0x41)" fail
$tb set RSTOUT_POE 1
expect "revision" "$($probe i2c $bus 0x3e r 0x41)" 0x02

$tb poe attach 2 4
$tb poe load 2 420 50000
expect "classify, then power" "$($probe i2c $bus 0x3e w 0x12 0xf0 r 0x05 r 0x05 w 0x19 0x0c r 0x10)" \
    "ok
0xc0
0x00
ok
0xcc"
$tb poe status | grep -qx 'port 2 node=0x3e channels=2,3 powered=1 class=4 ohm=25000 load=420mA/50000mV' ||
    fail "status: $($tb poe status)"
$tb poe detach 2
expect "detached" "$($probe i2c $bus 0x3e r 0x10)" 0x00

$tb poe fail 0x3f 1 0x41
expect "injected fault" "$($probe i2c $bus 0x3f r 0x41 r 0x41)" "fail
0x02"
$tb poe reg 1 0x10 0x30
expect "forced register" "$($tb poe reg 0x3f 0x10)" 0x30
$tb poe temp 110.4
expect "temperature" "$($probe i2c $bus 0x3e r 0x2c)" 0xc8

$tb poe revision 1
$tb set RSTOUT_POE 0
$tb set RSTOUT_POE 1
expect "revision after reset" "$($probe i2c $bus 0x3f r 0x41)" 0x01
expect "power-on values" "$($tb poe reg 1 0x10)" 0x00

log=$($tb poe log)
echo "$log" | grep -q ' 0x3e w 0x19 0x0c$' || fail "log lacks the power write: $log"
echo "$log" | grep -q ' 0x3f s 0x41 fail$' || fail "log lacks the failed select: $log"
expect "reset edges" "$(echo "$log" | grep -c ' reset ')" 3

for bad in "poe attach 5 4" "poe attach 1 16" "poe attach 1 4 --ohm x" "poe load 1 9999" "poe load 3 10" \
           "poe temp hot" "poe temp 200" "poe revision 256" "poe fail 2 1" "poe fail 0 1 0x100" \
           "poe reg 0 0x100" "poe reg 0 1 256" "poe detach 0" "poe nonsense" "poe"; do
    # shellcheck disable=SC2086
    if $tb $bad >/dev/null 2>&1; then fail "accepted: $bad"; fi
done
echo ok
