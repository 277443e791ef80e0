# Sourced by the scripts whose programs run as other users (the tests' throwaway users, the demo user):
# those users must be able to enter every folder down to what they run.

# velmor_require_reachable <folder> <script name>: stops with the reason when an unprivileged user cannot
# enter one of the folders down to it (a clone below root's home, mode 0700, is the usual case).
velmor_require_reachable() {
  [ "$(id -u)" -eq 0 ] || return 0
  local folder probe=""
  folder=$(realpath -m "$1")
  local IFS=/
  for part in $folder; do
    [ -n "$part" ] || continue
    probe="$probe/$part"
    [ -e "$probe" ] || return 0
    if ! setpriv --reuid=65534 --regid=65534 --clear-groups -- test -x "$probe" 2>/dev/null; then
      echo "$2: other users cannot enter $probe, and the programs below it run as other users." >&2
      echo "$2: put the project where every user may enter each folder above it (not below /root), then run it again." >&2
      exit 1
    fi
  done
}
