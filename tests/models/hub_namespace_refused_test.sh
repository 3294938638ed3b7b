#!/usr/bin/env bash
# `hub-test-server run` where the machine grants no namespace of the test's
# own: it ends with 77 (skipped) and one line naming what was refused and what
# would grant it, and runs nothing. A hub that cannot start for another
# reason is still a failure (1), never a skip.
#   hub_namespace_refused_test.sh HUB_TEST_SERVER
set -euo pipefail
server=$1
base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/talvoro-hub-refused.XXXXXX")
cleanup() {
  case "$work" in
    "$base"/talvoro-hub-refused.*) rm -rf -- "$work" ;;
  esac
}
trap cleanup EXIT

failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# Root without CAP_SYS_ADMIN in its bounding set, as in a container that
# drops it: the namespace is refused.
for what in run check; do
  args=(check)
  [ "$what" = run ] && args=(run "$work/state" touch "$work/ran")
  set +e
  setpriv --bounding-set -sys_admin -- "$server" "${args[@]}" 2>"$work/said"
  status=$?
  set -e
  said=$(cat "$work/said")
  [ "$status" -eq 77 ] || fail "$what without CAP_SYS_ADMIN ended with $status, not 77: $said"
  [ "$(wc -l <"$work/said")" -eq 1 ] || fail "$what said more than one line: $said"
  case "$said" in
    "hub-test-server: skipped: "*"Operation not permitted"*"CAP_SYS_ADMIN"*) ;;
    *) fail "$what does not name the refusal and what grants it: $said" ;;
  esac
done
[ ! -e "$work/ran" ] || fail "the command ran without its hub"
[ ! -e "$work/state" ] || fail "the state folder was made although nothing could run"

# Where namespaces are granted, a hub that cannot start is an error: here
# its state folder cannot be made, for a file stands in the way.
if "$server" check 2>/dev/null; then
  : >"$work/file"
  set +e
  "$server" run "$work/file/state" touch "$work/ran" 2>"$work/said"
  status=$?
  set -e
  [ "$status" -eq 1 ] || fail "a hub that cannot start ended with $status, not 1: $(cat "$work/said")"
  [ ! -e "$work/ran" ] || fail "the command ran without its hub"
else
  echo "this machine grants no namespace; the failure case was not tried"
fi

[ "$failed" -eq 0 ] && echo "ok"
exit "$failed"
