# Shared by the shell's end-to-end scripts: failures counted rather than ending the script.
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
# check WHAT COMMAND...: COMMAND must succeed, else WHAT is a failure.
check() { local what=$1; shift; "$@" || fail "$what"; }
# until_true SECONDS COMMAND...: retries COMMAND every 0.1 s.
until_true() {
  local tries=$(( $1 * 10 )); shift
  for _ in $(seq "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
