#!/usr/bin/env bash
# The set-up's wait for another package manager (scripts/apt_wait.sh), with
# stand-in commands that print what apt and dpkg print: no root, no network.
#
#   bash tests/suite/apt_wait_test.sh
# The checks' conditions are quoted on purpose, to be evaluated after each run.
# shellcheck disable=SC2016
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/apt_wait.sh
source "$here/../../scripts/apt_wait.sh"
# The cases set their own limit; the default is what one of them checks.
unset APT_LOCK_WAIT

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# check NAME 'CONDITION': the condition is evaluated after the run, on its
# output in $work and its exit status in $rc.
check() {
  local name=$1
  if eval "$2"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
    echo "  rc=$rc runs=$(runs)"
    sed 's/^/  out: /' "$work/out"
    sed 's/^/  err: /' "$work/err"
  fi
}
has() { grep -qF -- "$2" "$work/$1"; }
lacks() { ! grep -qF -- "$1" "$work/out" "$work/err"; }
runs() { cat "$work/runs" 2>/dev/null || echo 0; }

# stand_in LOCKED_RUNS FINAL_RC MESSAGE: a command that prints MESSAGE to
# standard error and exits 100 for its first LOCKED_RUNS runs, then prints
# MESSAGE again and exits FINAL_RC (a negative count: every run is locked).
# It counts its runs and says which locale it ran in.
stand_in() {
  cat >"$work/cmd" <<EOF
#!/usr/bin/env bash
n=\$(( \$(cat "$work/runs" 2>/dev/null || echo 0) + 1 ))
echo \$n >"$work/runs"
echo "stand-in ran in locale \${LC_ALL:-unset}"
printf '%b\n' '$3' >&2
if [ $1 -lt 0 ] || [ \$n -le $1 ]; then exit 100; fi
exit $2
EOF
  chmod +x "$work/cmd"
  rm -f "$work/runs"
}
# run [VAR=VALUE]: apt_wait_run on the stand-in, with APT_LOCK_WAIT as given.
# The cases that should not wait long give a limit of a few seconds, so that
# a wait that should not happen fails the case instead of hanging the test.
run() {
  rc=0
  (
    if [ $# -gt 0 ]; then export "${1?}"; fi
    apt_wait_run setup "$work/cmd"
  ) >"$work/out" 2>"$work/err" || rc=$?
}

# Another process holds the lock: each form apt and dpkg print is waited for,
# naming the holder, and the command is run again until it succeeds.
held=(
  'E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)\nE: Unable to lock directory /var/lib/apt/lists/'
  'E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)\nE: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?'
  'E: Could not get lock /var/lib/dpkg/lock - open (11: Resource temporarily unavailable)\nE: Unable to lock the administration directory (/var/lib/dpkg/), is another process using it?'
  'dpkg: error: dpkg frontend lock was locked by another process with pid 4242\nNote: removing the lock file is always wrong'
  'dpkg: error: dpkg database lock is locked by another process'
)
for msg in "${held[@]}"; do
  stand_in 1 0 "$msg"
  run APT_LOCK_WAIT=5
  first=$(printf '%b' "$msg" | head -n1 | sed -e 's/^E: //' -e 's/^dpkg: error: //')
  check "held lock waited for: $first" \
    '[ $rc -eq 0 ] && [ "$(runs)" -eq 2 ] && has out "setup: waiting for another package manager (" && has out "of at most 5 s): $first"'
done

# Held twice, then free: two runs refused, the third succeeds; said once.
# The default limit.
stand_in 2 0 'E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)'
run
check "held twice then free" \
  '[ $rc -eq 0 ] && [ "$(runs)" -eq 3 ] && [ "$(grep -c "waiting for another package manager" "$work/out")" -eq 1 ] &&
        has out "of at most 600 s" &&
        has out "held by process 4242 (apt-get)" && has out "stand-in ran in locale C"'

# Refused for lack of rights or on a read-only system, or failing for another
# reason: final at once, with the command's own message and exit status.
final=(
  'E: Could not open lock file /var/lib/apt/lists/lock - open (13: Permission denied)\nE: Unable to lock directory /var/lib/apt/lists/'
  'E: Could not open lock file /var/lib/apt/lists/lock - open (30: Read-only file system)\nE: Unable to lock directory /var/lib/apt/lists/'
  'E: Could not open lock file /var/lib/dpkg/lock-frontend - open (13: Permission denied)\nE: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), are you root?'
  'dpkg: error: requested operation requires superuser privilege'
  'E: Unable to locate package no-such-package'
  'E: Failed to fetch http://deb.invalid/pool/x.deb  Temporary failure resolving deb.invalid'
)
for msg in "${final[@]}"; do
  stand_in -1 100 "$msg"
  run APT_LOCK_WAIT=3
  first=$(printf '%b' "$msg" | head -n1)
  check "final at once: $first" \
    '[ $rc -eq 100 ] && [ "$(runs)" -eq 1 ] && has err "$first" && lacks "waiting for another package manager"'
done

# Success: the command's output passes through, nothing is said.
stand_in 0 0 'W: a warning'
run
check "success passes through" \
  '[ $rc -eq 0 ] && [ "$(runs)" -eq 1 ] && has out "stand-in ran in locale" && has err "W: a warning" && lacks "waiting"'

# The limit reached while the lock stays held: a clear failure, the last
# message of the command shown, and no run after the limit.
stand_in -1 0 'E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)'
run APT_LOCK_WAIT=1
check "limit reached" \
  '[ $rc -eq 1 ] && [ "$(runs)" -ge 2 ] && [ "$(runs)" -le 3 ] &&
        has err "setup: another package manager still holds a lock after 1 s: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" &&
        has err "E: Could not get lock"'

# A limit of 0: no wait at all.
stand_in -1 0 'E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)'
run APT_LOCK_WAIT=0
check "limit 0" '[ $rc -eq 1 ] && [ "$(runs)" -eq 1 ] && has err "still holds a lock after 0 s" && lacks "waiting"'

# A limit that is not a whole number of seconds: refused before the command
# runs, naming the variable.
for bad in ten -5 1.5 " 3" 9999999999 0x10; do
  stand_in 0 0 ''
  run "APT_LOCK_WAIT=$bad"
  check "APT_LOCK_WAIT='$bad' refused" \
    '[ $rc -ne 0 ] && [ "$(runs)" -eq 0 ] && has err "setup: APT_LOCK_WAIT must be a whole number of seconds" && has err "not '"'$bad'"'"'
done
# Leading zeros are decimal, not octal.
stand_in 1 0 'E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)'
run APT_LOCK_WAIT=010
check "APT_LOCK_WAIT=010 is ten seconds" '[ $rc -eq 0 ] && has out "of at most 10 s"'

echo "apt_wait: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
