#!/bin/bash
# Builds the program and packs it as a signed release archive for the updater:
#
#   scripts/make-release.sh [--build-dir DIR] [--key SECRET_KEY] [--out DIR] [--base-url URL]
#                           [--version VERSION] [--no-build] [--development]
#
# Writes to the output folder (default: <build-dir>/release):
#   ambrisa-<version>-linux-x86_64.tar.gz          "ambrisa", "ambrisa-agent-entry" and "resources/"
#                                                  at its top level
#   ambrisa-<version>-linux-x86_64.tar.gz.minisig  its prehashed minisign signature, whose
#                                                  trusted comment is "ambrisa <version> linux-x86_64"
#   latest.json                                    a manifest offering it at <base-url>/<archive>
#
# Defaults: build folder "build", the version the build was configured with (project(VERSION)
# in CMakeLists.txt), and as base address the build's service origin followed by "/releases"
# (the stand-in service serves that folder with --releases). A release for users comes from a
# release build (AMBRISA_RELEASE=ON, no test switches) and is signed with the publisher's own
# key, whose public half that build was configured with (AMBRISA_UPDATE_PUBKEY); minisign asks
# for its password. Any other build folder is refused: it trusts a generated certificate and
# update key, whose secret halves lie beside it. So is one holding such secrets (dev-cert/,
# update-key/), and one whose last configuration did not finish as a release build: with
# --no-build its program would be packed as it is. --development accepts any folder, to try an
# update on this machine, and signs with the key its configuration generated
# (<build-dir>/update-key/minisign.key) unless --key names another.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
key=
out=
base_url=
version=
build=1
development=
while [ "$#" -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --base-url) base_url=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --no-build) build=; shift ;;
    --development) development=1; shift ;;
    *) echo "make-release: unknown argument: $1" >&2; exit 2 ;;
  esac
done

command -v minisign >/dev/null || { echo "make-release: minisign is missing (apt-get install minisign)" >&2; exit 127; }
[ -f "$build_dir/CMakeCache.txt" ] || { echo "make-release: $build_dir is not a configured build folder" >&2; exit 2; }
source scripts/release-folder.sh
refuse_unless_release() {
  local why
  why=$(why_not_a_release "$@")
  [ -z "$why" ] || { echo "make-release: $build_dir is not a release build: $why; --development makes a release for trying an update here" >&2; exit 2; }
}
if [ -z "$development" ]; then
  refuse_unless_release
  [ -n "$key" ] || { echo "make-release: a release for users needs --key (the publisher's secret key)" >&2; exit 2; }
fi
if [ -n "$build" ]; then cmake --build "$build_dir"; fi
# The build may have configured the folder again.
[ -n "$development" ] || refuse_unless_release finished
[ -x "$build_dir/ambrisa" ] || { echo "make-release: $build_dir/ambrisa is missing" >&2; exit 2; }
# Without it no agent can be kept inside its folder; development folders may leave it out.
entry=$build_dir/ambrisa-agent-entry
[ -x "$entry" ] || [ -n "$development" ] || { echo "make-release: $entry is missing" >&2; exit 2; }

key=${key:-$build_dir/update-key/minisign.key}
out=${out:-$build_dir/release}
[ -n "$version" ] || version=$(cache_value CMAKE_PROJECT_VERSION)
[ -n "$version" ] || version=$(sed -n 's/^project(ambrisa VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "make-release: no version in $build_dir/CMakeCache.txt or CMakeLists.txt" >&2; exit 2; }
if [ -z "$base_url" ]; then
  origin=$(cache_value AMBRISA_SERVICE_ORIGIN)
  base_url=$origin/releases
fi
[ -f "$key" ] || { echo "make-release: no secret key at $key" >&2; exit 2; }

name=ambrisa-$version-linux-x86_64.tar.gz
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$build_dir/ambrisa" "$stage/ambrisa"
if [ -x "$entry" ]; then cp "$entry" "$stage/ambrisa-agent-entry"; fi
[ -d "$build_dir/resources" ] && cp -r "$build_dir/resources" "$stage/resources"

mkdir -p "$out"
# Owner and times of the build machine mean nothing on the user's; sorted names keep the
# archive the same for the same files.
tar --create --gzip --file "$out/$name" --directory "$stage" --sort=name \
  --owner=0 --group=0 --numeric-owner --mtime=@0 .
rm -f "$out/$name.minisig"
# The program installs a release only under the version its signed (trusted) comment names, in
# exactly this form; the manifest is not signed, so this binds the archive to its version.
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" \
  -t "ambrisa $version linux-x86_64" >/dev/null

signature=$(base64 -w0 "$out/$name.minisig")
cat >"$out/latest.json" <<JSON
{
  "version": "$version",
  "pub_date": "$(date -u +%Y-%m-%dT%H:%M:%SZ)",
  "platforms": {
    "linux-x86_64-archive": {
      "url": "$base_url/$name",
      "signature": "$signature"
    }
  }
}
JSON
echo "$out/$name"
