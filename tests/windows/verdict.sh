# What the Windows scripts share: counting failed cases, and the verdict on
# a transfer between the two builds. Sourced, not run.

failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# judge_transfer NAME LABEL_A CODE_A LABEL_B CODE_B SENT RECEIVED LOG_A LOG_B:
# both sides must end with 0 and the received file equal the sent one.
judge_transfer() {
  local name=$1 label_a=$2 code_a=$3 label_b=$4 code_b=$5 sent=$6 received=$7 log_a=$8 log_b=$9
  if [ "$code_a" -ne 0 ] || [ "$code_b" -ne 0 ]; then
    fail "$name: $label_a exit $code_a, $label_b exit $code_b"
    tail -n 3 "$log_a" "$log_b" >&2
  elif ! cmp -s "$sent" "$received"; then
    fail "$name: the received file differs"
  else
    echo "ok: $name"
  fi
}
