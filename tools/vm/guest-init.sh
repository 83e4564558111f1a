#!/bin/busybox sh
# The guest's /init for tools/vm-test.sh: loads the USB serial drivers, runs
# VORBEX on the kernel's own 8250 and ftdi_sio ports and prints one line per
# case on the console, then powers off.
#
#   CASE NAME PASS|FAIL DETAIL SECONDS   a case's verdict (DETAIL has no blanks)
#   RATIO ...                            VORBEX beside the bare stop-and-wait pair
#   LATENCY ...                          ftdi_sio's latency timer around a run
#   VMTEST UNPLUG DEVICE CHARDEV         asks the host to pull an adapter
#   VMTEST END                           the last line
#
# The wiring (see tools/vm/drive.py): ttyS1-ttyS2 (8250 to 8250), the FTDI
# adapters on xhci ports 1 and 2 (FTDI to FTDI) and ttyS3 to the adapter on
# port 3 (8250 to FTDI). ttyS0 is this console.
/bin/busybox --install -s /bin
export PATH=/bin:/vorbex
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
# The run's own VORBEX options come from the host on the kernel command line.
QUICK=0
grep -q 'vmtest.quick' /proc/cmdline && QUICK=1

now() { read -r up _ </proc/uptime; echo "$up"; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
later_than() { awk -v a="$1" -v limit="$2" -v b="$(now)" 'BEGIN { exit !(b - a > limit) }'; }
size_of() { if [ -f "$1" ]; then wc -c <"$1"; else echo 0; fi; }
# The first three fields of a bench-launch report: exit code, user and
# system seconds; "- - -" when the launcher wrote none.
usage_of() { if [ -s "$1" ]; then cut -d' ' -f1-3 "$1"; else echo "- - -"; fi; }
cpu_of() { set -- $(usage_of "$1"); awk -v u="$2" -v s="$3" 'BEGIN { printf "%.2f", u + s }'; }
code_of() { set -- $(usage_of "$1"); echo "$1"; }

for module in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
  insmod /modules/$module.ko || echo "CASE insmod-$module FAIL insmod 0"
done

# ttyUSB numbers follow the order the adapters came up in: find each by its
# xhci port.
adapter_on_port() {
  for link in /sys/bus/usb-serial/devices/ttyUSB*; do
    case "$(readlink "$link")" in */1-$1:1.0/*) basename "$link"; return ;; esac
  done
}
t0=$(now)
while [ -z "$(adapter_on_port 1)" ] || [ -z "$(adapter_on_port 2)" ] || [ -z "$(adapter_on_port 3)" ]; do
  if later_than "$t0" 15; then break; fi
  sleep 0.2
done
U1=$(adapter_on_port 1)
U2=$(adapter_on_port 2)
U3=$(adapter_on_port 3)
echo "INFO adapters port1=$U1 port2=$U2 port3=$U3 kernel=$(uname -r)"
# A real FT232's driver starts with a latency timer of 16 ms; the emulated
# adapter reports 0, so set what a real one has.
for u in $U1 $U2 $U3; do echo 16 >/sys/bus/usb-serial/devices/$u/latency_timer; done
# The latency timer of the adapter behind a device (with or without options).
latency() {
  port=${1%%,*}
  cat "/sys/bus/usb-serial/devices/${port##*/}/latency_timer" 2>/dev/null || echo gone
}

mkdir -p /t
# Starts one side through bench-launch, in its own folder.
#   start NAME ROLE DEVICE PROGRAM ARGS...   (ROLE: s or r)
start() {
  name=$1 role=$2 device=$3
  shift 3
  mkdir -p "/t/$name/$role"
  cd "/t/$name/$role" || return
  VORBEX_COM1=$device bench-launch "/t/$name/$role.usage" "$@" >"/t/$name/$role.out" 2>"/t/$name/$role.err" &
  cd /
}
# The program the launcher of PID runs.
child_of() { cat /proc/$1/task/$1/children 2>/dev/null | tr -d ' '; }
# Waits (up to 10 s) until the program of launcher PID has DEVICE open.
await_open() {
  w=$(now)
  until ls -l /proc/"$(child_of "$1")"/fd 2>/dev/null | grep -q "$2\$"; do
    later_than "$w" 10 && return 1
    sleep 0.05
  done
}
# Waits for the given PIDs, killing them after LIMIT seconds from T.
await() {
  t=$1 limit=$2
  shift 2
  while :; do
    alive=""
    for p in "$@"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ -z "$alive" ] && break
    if later_than "$t" "$limit"; then
      for p in "$@"; do
        kill -KILL "$(child_of "$p")" 2>/dev/null
      done
      echo "INFO killed after $limit s: $*"
      limit=100000
    fi
    sleep 0.1
  done
  for p in "$@"; do wait "$p"; done
}
speed() { for d in "$@"; do stty -F "${d%%,*}" "$BAUD" || echo "INFO stty $BAUD on $d failed"; done; }
# Seconds a transfer of BYTES at BAUD may take here: generous for the
# emulator's slow CPU and for the synchronisation. The emulated FT232
# carries some 6 KB a second whatever its speed.
limit_for() {
  awk -v n="$1" -v b="$BAUD" 'BEGIN { t = n * 10 / b; if (n / 4000 > t) t = n / 4000; printf "%d", 40 + 4 * t }'
}

# transfer NAME FROM TO BAUD BYTES: VORBEX sends a file of BYTES random
# bytes from device FROM to device TO (either may carry ",clocal").
transfer() {
  name=$1 from=$2 to=$3 BAUD=$4 bytes=$5
  speed "$from" "$to"
  mkdir -p "/t/$name/s" "/t/$name/r"
  head -c "$bytes" /dev/urandom >"/t/$name/s/f.bin"
  t=$(now)
  start "$name" r "$to" vorbex R1 f.bin
  rpid=$!
  start "$name" s "$from" vorbex S1 f.bin
  spid=$!
  if [ -n "$WATCH_LATENCY" ]; then
    before="$(latency "$from")/$(latency "$to")"
    await_progress "$name" 16384
    during="$(latency "$from")/$(latency "$to")"
  fi
  await "$t" "$(limit_for "$bytes")" $rpid $spid
  seconds=$(since "$t")
  if [ -n "$WATCH_LATENCY" ]; then
    echo "LATENCY $name $from/$to before=$before during=$during after=$(latency "$from")/$(latency "$to")"
  fi
  sc=$(code_of "/t/$name/s.usage") rc=$(code_of "/t/$name/r.usage")
  same=differs
  cmp -s "/t/$name/s/f.bin" "/t/$name/r/f.bin" && same=same
  verdict=FAIL
  [ "$sc" = 0 ] && [ "$rc" = 0 ] && [ "$same" = same ] && verdict=PASS
  echo "CASE $name $verdict exit=$sc/$rc,file=$same,cpu=$(cpu_of /t/$name/s.usage)/$(cpu_of /t/$name/r.usage) $seconds"
  [ $verdict = PASS ] || { head -c 600 "/t/$name/s.err" "/t/$name/r.err"; echo; }
}

# ratio NAME FROM TO BAUD BYTES: VORBEX and then the bare stop-and-wait
# pair on the same ports; each one's sender time, line efficiency and CPU.
ratio() {
  pair=$1
  transfer "$pair-vorbex" "$2" "$3" "$4" "$5"
  vorbex_s=$seconds name=$pair-limit
  stty -F "$from" raw -echo clocal
  stty -F "$to" raw -echo clocal
  # The sender first: the receiver's ready byte is lost on a port that is
  # not open yet.
  t=$(now)
  start "$name" s "$from" stopwait-limit send "$from" "$bytes"
  spid=$!
  await_open "$spid" "$from"
  start "$name" r "$to" stopwait-limit receive "$to" "$bytes"
  rpid=$!
  await "$t" "$(limit_for "$bytes")" $rpid $spid
  limit_s=$(since "$t")
  v=/t/$pair-vorbex l=/t/$pair-limit
  echo "RATIO $pair $BAUD $bytes $vorbex_s $limit_s $(cpu_of $v/s.usage) $(cpu_of $v/r.usage)" \
    "$(cpu_of $l/s.usage) $(cpu_of $l/r.usage) $(code_of $l/s.usage)/$(code_of $l/r.usage)"
}

# modem_reads NAME FROM TO BAUD BYTES: a transfer whose two sides count
# their modem-line reads (vorbex-adapter-double on the device's own lines).
modem_reads() {
  name=$1 from=$2 to=$3 BAUD=$4 bytes=$5
  speed "$from" "$to"
  mkdir -p "/t/$name/s" "/t/$name/r"
  head -c "$bytes" /dev/urandom >"/t/$name/s/f.bin"
  export VORBEX_ADAPTER_LINES=device
  t=$(now)
  start "$name" r "$to" vorbex-adapter-double R1 f.bin
  rpid=$!
  start "$name" s "$from" vorbex-adapter-double S1 f.bin
  spid=$!
  unset VORBEX_ADAPTER_LINES
  await "$t" "$(limit_for "$bytes")" $rpid $spid
  seconds=$(since "$t")
  blocks=$(((bytes + 2047) / 2048))
  per_block() {
    awk -v blocks=$blocks -v what="$2" '$0 ~ "adapter " what " reads:" { n = $NF }
      END { if (n == "") print "-"; else printf "%.2f", n / blocks }' "$1"
  }
  sc=$(code_of "/t/$name/s.usage") rc=$(code_of "/t/$name/r.usage")
  verdict=FAIL
  cmp -s "/t/$name/s/f.bin" "/t/$name/r/f.bin" && [ "$sc" = 0 ] && [ "$rc" = 0 ] && verdict=PASS
  echo "CASE $name $verdict exit=$sc/$rc,line-reads/block=$(per_block /t/$name/s.err line)/$(per_block /t/$name/r.err line),counter-reads/block=$(per_block /t/$name/s.err counter)/$(per_block /t/$name/r.err counter) $seconds"
}

# Waits (up to 60 s) until the receiver of NAME holds BYTES of its file.
await_progress() {
  w=$(now)
  while [ "$(size_of "/t/$1/r/f.bin")" -lt "$2" ]; do
    later_than "$w" 60 && return 1
    sleep 0.05
  done
}
# A side's user + system CPU ticks so far (of 100 a second).
ticks_of() { awk '{ print $14 + $15 }' /proc/$1/stat 2>/dev/null || echo 0; }

# busy NAME FROM TO: a second VORBEX on a port a transfer is using.
busy() {
  name=$1 from=$2 to=$3 BAUD=115200 bytes=65536
  speed "$from" "$to"
  mkdir -p "/t/$name/s" "/t/$name/r" "/t/$name/x"
  head -c "$bytes" /dev/urandom >"/t/$name/s/f.bin"
  echo second >"/t/$name/x/g.bin"
  t=$(now)
  start "$name" r "$to" vorbex R1 f.bin
  rpid=$!
  start "$name" s "$from" vorbex S1 f.bin
  spid=$!
  await_progress "$name" 4096
  x=$(now)
  (cd "/t/$name/x" && VORBEX_COM1=$from vorbex S1 g.bin >out 2>err)
  xc=$? xs=$(since "$x")
  await "$t" "$(limit_for "$bytes")" $rpid $spid
  sc=$(code_of "/t/$name/s.usage") rc=$(code_of "/t/$name/r.usage")
  said=$(tr ' ' '_' <"/t/$name/x/err" | head -n 1)
  verdict=FAIL
  cmp -s "/t/$name/s/f.bin" "/t/$name/r/f.bin" && [ "$sc" = 0 ] && [ "$rc" = 0 ] && [ "$xc" = 1 ] \
    && grep -q busy "/t/$name/x/err" && verdict=PASS
  echo "CASE $name $verdict second:exit=$xc,in=${xs}s,said=$said;first:exit=$sc/$rc $(since "$t")"
}

# The part of a cut-short case that both kinds share: the sender of NAME is
# stopped by HOW (a function) in the middle; both must end within seconds
# with the exit codes given, no file kept, no spinning.
#   interrupt NAME FROM TO BAUD HOW SENDER_CODE RECEIVER_CODE
interrupt() {
  name=$1 from=$2 to=$3 BAUD=$4 how=$5 want_s=$6 want_r=$7 bytes=262144
  speed "$from" "$to"
  mkdir -p "/t/$name/s" "/t/$name/r"
  head -c "$bytes" /dev/urandom >"/t/$name/s/f.bin"
  t=$(now)
  start "$name" r "$to" vorbex R1 f.bin
  rpid=$!
  start "$name" s "$from" vorbex S1 f.bin
  spid=$!
  await_progress "$name" 16384
  svorbex=$(child_of $spid) rvorbex=$(child_of $rpid)
  LAT_DURING="$(latency "$from")/$(latency "$to")"
  sticks=$(ticks_of "$svorbex") rticks=$(ticks_of "$rvorbex")
  x=$(now)
  $how
  await "$x" 30 $rpid $spid
  ends=$(since "$x")
  sc=$(code_of "/t/$name/s.usage") rc=$(code_of "/t/$name/r.usage")
  # CPU after the cut, in percent of the time both took to end.
  spent=$(awk -v a="$sticks" -v b="$rticks" -v s="$(cpu_of /t/$name/s.usage)" -v r="$(cpu_of /t/$name/r.usage)" \
    -v e="$ends" 'BEGIN { printf "%.0f/%.0f", (s - a / 100) * 100 / (e + 0.01), (r - b / 100) * 100 / (e + 0.01) }')
  kept=none
  [ -e "/t/$name/r/f.bin" ] && kept="$(size_of "/t/$name/r/f.bin")B"
  verdict=FAIL
  [ "$sc" = "$want_s" ] && [ "$rc" = "$want_r" ] && [ $kept = none ] \
    && awk -v e="$ends" 'BEGIN { exit !(e < 10) }' && verdict=PASS
  DETAIL="exit=$sc/$rc,ended-in=${ends}s,cpu-after-%=$spent,file-kept=$kept"
}
sigterm_sender() { kill -TERM "$svorbex"; }

sigterm() {
  name=$1 from=$2 to=$3
  before="$(latency "$from")/$(latency "$to")"
  interrupt "$name" "$from" "$to" 921600 sigterm_sender 143 1
  after="$(latency "$from")/$(latency "$to")"
  echo "LATENCY $name $from/$to before=$before during=$LAT_DURING after=$after"
  [ "$after" = "$before" ] || verdict=FAIL
  echo "CASE $name $verdict $DETAIL,latency=$before:$LAT_DURING:$after $ends"
}

pull_adapter() { echo "VMTEST UNPLUG usb2 u2"; }
unplug() {
  name=$1 from=$2 to=$3
  interrupt "$name" "$from" "$to" 921600 pull_adapter 1 1
  gone_s=$(grep -c "went away" "/t/$name/s.err") gone_r=$(grep -c "went away" "/t/$name/r.err")
  [ "$gone_s" -ge 1 ] && [ "$gone_r" -ge 1 ] || verdict=FAIL
  said=$(cat "/t/$name/s.err" "/t/$name/r.err" | grep COM | tr ' ' '_' | tr '\n' ';')
  echo "CASE $name $verdict $DETAIL,said=$said $ends"
}

S1=/dev/ttyS1 S2=/dev/ttyS2 S3=/dev/ttyS3
A1=/dev/$U1 A2=/dev/$U2 A3=/dev/$U3

# 8250 to 8250
transfer 8250-0B-9600 $S1 $S2 9600 0
transfer 8250-1B-9600 $S1 $S2 9600 1
transfer 8250-2049B-9600 $S1 $S2 9600 2049
transfer 8250-2048B-57600-clocal $S2,clocal $S1,clocal 57600 2048
transfer 8250-2049B-115200 $S1 $S2 115200 2049
transfer 8250-256KiB-115200 $S1 $S2 115200 262144
# FTDI to FTDI, with the latency timer looked at during the big run.
transfer ftdi-0B-3000000 $A1 $A2 3000000 0
transfer ftdi-1B-9600 $A2 $A1 9600 1
transfer ftdi-2048B-921600 $A1 $A2 921600 2048
transfer ftdi-2049B-3000000-clocal $A2,clocal $A1,clocal 3000000 2049
WATCH_LATENCY=1
transfer ftdi-256KiB-3000000 $A1 $A2 3000000 262144
WATCH_LATENCY=
# 8250 to FTDI and back
transfer 8250-ftdi-2049B-115200 $S3 $A3 115200 2049
transfer ftdi-8250-2048B-38400 $A3 $S3 38400 2048
[ $QUICK = 1 ] || transfer 8250-ftdi-256KiB-115200 $S3,clocal $A3,clocal 115200 262144
# The rest
busy 8250-busy $S1 $S2
modem_reads 8250-modem-reads $S1 $S2 115200 32768
modem_reads ftdi-modem-reads $A1 $A2 921600 32768
ratio 8250-115200 $S1 $S2 115200 65536
ratio ftdi-921600 $A1 $A2 921600 65536
sigterm ftdi-sigterm $A1 $A2
# Last: it takes both FTDI adapters of the pair away.
# The sender's port has no carrier wires (clocal): only the device's
# hang-up can tell it the adapter has gone.
unplug ftdi-unplug $A1,clocal $A2
echo "VMTEST END"
poweroff -f
