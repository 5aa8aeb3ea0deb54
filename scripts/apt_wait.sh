# shellcheck shell=bash
# Sourced by scripts/setup.sh and scripts/test-arm64.sh. On a fresh machine
# unattended upgrades or cloud-init often run apt in the first minutes, and
# apt-get update fails at once while another process holds the package lists'
# lock (apt's own DPkg::Lock::Timeout covers only dpkg's locks), so every
# package-manager step waits here for the other one to finish.
#
#   apt_wait_run WHO COMMAND...
#     runs COMMAND once no process holds apt's or dpkg's locks, saying that it
#     waits and for which process (messages start with "WHO:"); gives up after
#     APT_LOCK_WAIT seconds (default 600).

APT_WAIT_LOCKS=(
  /var/lib/apt/lists/lock
  /var/lib/dpkg/lock-frontend
  /var/lib/dpkg/lock
  /var/cache/apt/archives/lock
)
# What apt and dpkg say when another process holds one of those locks.
APT_WAIT_LOCKED='Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock|locked by another process'

# apt_lock_holder: prints "LOCK, held by process PID (NAME)" for the first of
# the locks some process holds; fails when none is held. apt and dpkg take
# fcntl locks, which flock(1) does not see; /proc/locks lists them with the
# holder's pid and the file's inode (matched on the inode alone: on an
# overlay file system the device it shows is not the one stat reports).
apt_lock_holder() {
  local lock inode pid name
  for lock in "${APT_WAIT_LOCKS[@]}"; do
    inode=$(stat -c %i "$lock" 2>/dev/null) || continue
    # Fields: "N: POSIX ADVISORY WRITE PID MAJ:MIN:INODE START END"; a
    # process blocked on the lock has "->" after the number and holds nothing.
    pid=$(awk -v inode="$inode" '$2 != "->" { n = split($6, id, ":"); if (n == 3 && id[3] == inode) { print $5; exit } }' /proc/locks 2>/dev/null) || true
    if [ -n "$pid" ]; then
      name=$(cat "/proc/$pid/comm" 2>/dev/null) || name="not visible here"
      echo "$lock, held by process $pid ($name)"
      return 0
    fi
  done
  return 1
}

apt_wait_run() {
  local who=$1
  shift
  local limit=${APT_LOCK_WAIT:-600}
  local start=$SECONDS said="" said_at=0 holder err rc
  err=$(mktemp)
  while :; do
    holder=""
    if holder=$(apt_lock_holder); then
      :
    else
      rc=0
      "$@" 2>"$err" || rc=$?
      # Another package manager may take the lock between the look above and
      # the command's own try: then the command says so, and it waits too.
      if [ "$rc" -eq 0 ] || ! grep -Eq "$APT_WAIT_LOCKED" "$err"; then
        cat "$err" >&2
        rm -f "$err"
        return "$rc"
      fi
      holder=$(grep -Em1 "$APT_WAIT_LOCKED" "$err" | sed 's/^E: //')
    fi
    if [ $((SECONDS - start)) -ge "$limit" ]; then
      echo "$who: another package manager still holds a lock after $limit s: $holder." >&2
      echo "$who: let it finish (or stop it), then run this again." >&2
      rm -f "$err"
      return 1
    fi
    if [ "$holder" != "$said" ] || [ $((SECONDS - said_at)) -ge 60 ]; then
      echo "$who: waiting for another package manager ($((SECONDS - start)) of at most $limit s): $holder"
      said=$holder
      said_at=$SECONDS
    fi
    sleep 1
  done
}
