# shellcheck shell=bash
# Sourced by make-release.sh and make-deb.sh: reads a configured build folder ($build_dir) and
# says why it must not make a release for users.
# shellcheck disable=SC2154 # build_dir is the sourcing script's
#
# Such a folder trusts no generated certificate or update key. The scripts read its cache as CMake
# does, since a value CMake takes for "on" that a script took for "off" (a switch written "1" or
# "yes") would let a test build through; and they pack only a folder whose last configuration
# finished as a release build, since a configuration that stopped still leaves its settings (such
# as AMBRISA_RELEASE=ON) in the cache, beside the program an earlier configuration built.

# Written by CMakeLists.txt when a release configuration has finished, removed when any starts.
release_stamp='release-configuration.stamp'

# The value CMake loads for the entry $1 of the folder's cache, empty when there is none. As CMake
# reads the file: blanks before an entry and comment lines are skipped, the name may be quoted and
# the type left out, blanks after the value are dropped, a value in single quotes loses them, and
# of two entries of the same name the later one counts.
cache_value() {
  awk -v want="$1" '
    { sub(/^[ \t\r]+/, "") }
    /^#/ || /^\/\// { next }
    {
      if (substr($0, 1, 1) == "\"") {
        close_quote = index(substr($0, 2), "\"")
        if (close_quote == 0) next
        name = substr($0, 2, close_quote - 1)
        rest = substr($0, close_quote + 2)
      } else {
        match($0, /^[^=:]*/)
        name = substr($0, 1, RLENGTH)
        rest = substr($0, RLENGTH + 1)
      }
      if (name != want) next
      if (substr(rest, 1, 1) == ":") {
        equals = index(rest, "=")
        if (equals == 0) next
        rest = substr(rest, equals)
      }
      if (substr(rest, 1, 1) != "=") next
      value = substr(rest, 2)
      sub(/[ \t\r]+$/, "", value)
      if (length(value) >= 2 && substr(value, 1, 1) == "\047" && substr(value, length(value)) == "\047")
        value = substr(value, 2, length(value) - 2)
      found = value
    }
    END { printf "%s", found }
  ' "$build_dir/CMakeCache.txt"
}

# Whether if(<variable>) holds for a variable with the value $1: every value but CMake's false
# constants (which it compares without regard to case, except NOTFOUND).
cmake_on() {
  case "${1^^}" in
    '' | 0 | N | NO | OFF | FALSE | IGNORE) return 1 ;;
  esac
  case "$1" in
    NOTFOUND | *-NOTFOUND) return 1 ;;
  esac
  return 0
}

# Prints why the folder cannot make a release for users, nothing when it can. With "finished", it
# must also hold the stamp of a finished release configuration.
why_not_a_release() {
  local release switch value secrets
  release=$(cache_value AMBRISA_RELEASE)
  cmake_on "$release" || { echo "AMBRISA_RELEASE is off (\"$release\")"; return; }
  for switch in AMBRISA_TEST_BUILD AMBRISA_SANITIZE; do
    value=$(cache_value "$switch")
    if cmake_on "$value"; then echo "$switch is on (\"$value\")"; return; fi
  done
  [ -z "$(cache_value AMBRISA_DEV_CA)" ] || { echo "AMBRISA_DEV_CA is set"; return; }
  for secrets in dev-cert update-key; do
    if [ -e "$build_dir/$secrets" ] || [ -L "$build_dir/$secrets" ]; then
      echo "$secrets/ holds development secrets"
      return
    fi
  done
  if [ "${1-}" = finished ] && [ ! -f "$build_dir/$release_stamp" ]; then
    echo "its last configuration did not finish as a release build (configure it again)"
  fi
}
