# shellcheck shell=bash
# Sourced by scripts/setup.sh and scripts/test-arm64.sh. On a fresh machine
# unattended upgrades or cloud-init often run apt in the first minutes, and
# apt-get and dpkg fail at once while another process holds one of their
# locks (apt's own DPkg::Lock::Timeout covers only dpkg's locks, not the
# package lists'), so every package-manager step retries while, and only
# while, apt or dpkg says that another process holds the lock it needs.
#
#   apt_wait_run WHO COMMAND...
#     runs COMMAND; while it fails because another process holds apt's or
#     dpkg's lock, says that it waits and for whom (messages start with
#     "WHO:"; the holder as apt or dpkg names it) and runs it again each
#     second, for at most APT_LOCK_WAIT seconds (default 600). Any other
#     failure ends it at once with the command's own messages and exit status.

# What apt and dpkg say when, and only when, another process holds the lock.
# A lock file that cannot be opened (no rights, a read-only file system)
# gives "Could not open lock file", "Unable to lock directory" or "are you
# root?" instead, and those are final. The command runs in the C locale so
# that these texts are the ones it prints.
APT_WAIT_LOCKED='Could not get lock|is another process using it|locked by another process|lock.*Resource temporarily unavailable'

apt_wait_run() {
  local who=$1
  shift
  local limit=${APT_LOCK_WAIT:-600}
  if ! [[ $limit =~ ^[0-9]{1,9}$ ]]; then
    echo "$who: APT_LOCK_WAIT must be a whole number of seconds (at most 999999999), not '$limit'." >&2
    return 2
  fi
  limit=$((10#$limit))
  local start=$SECONDS said="" said_at=0 holder err rc
  err=$(mktemp) || return 1
  while :; do
    rc=0
    LC_ALL=C "$@" 2>"$err" || rc=$?
    if [ "$rc" -eq 0 ] || ! holder=$(grep -Em1 "$APT_WAIT_LOCKED" "$err"); then
      cat "$err" >&2
      rm -f "$err"
      return "$rc"
    fi
    holder=${holder#E: }
    holder=${holder#dpkg: error: }
    # SECONDS counts whole-second ticks, so more than `limit` ticks is at
    # least `limit` seconds; a limit of 0 gives up at once.
    if [ "$limit" -eq 0 ] || [ $((SECONDS - start)) -gt "$limit" ]; then
      cat "$err" >&2
      echo "$who: another package manager still holds a lock after $limit s: $holder" >&2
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
