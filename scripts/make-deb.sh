#!/bin/bash
# Builds the Debian package from a release build and checks it:
#
#   scripts/make-deb.sh [--build-dir DIR] [--no-check] [-- CMAKE_SETTINGS...]
#
# The build folder (default build-deb) is configured on first use as a release build without
# sanitizers, with Debian's hardening flags (dpkg-buildflags) and the package's marker, from the
# settings given after "--", for example
#
#   scripts/make-deb.sh -- -DAMBRISA_SERVICE_ORIGIN=https://chat.example \
#     -DAMBRISA_UPDATE_PUBKEY="$(base64 -w0 ambrisa.pub)"
#
# A folder configured otherwise (a development or test build, which trusts generated secrets), one
# holding such secrets, and one whose last configuration did not finish as a release build are
# refused (scripts/release-folder.sh). Writes <build-dir>/<package>_<version>_<arch>.deb and its debug-symbols package, then
# runs lintian, desktop-file-validate and appstreamcli on them (skipped with --no-check) and
# prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-deb
check=1
settings=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --no-check) check=; shift ;;
    --) shift; settings=("$@"); break ;;
    *) echo "make-deb: unknown argument: $1" >&2; exit 2 ;;
  esac
done

for tool in dpkg-buildflags dpkg-shlibdeps cpack; do
  command -v "$tool" >/dev/null || { echo "make-deb: $tool is missing (scripts/install-deps.sh --deb)" >&2; exit 127; }
done

source scripts/release-folder.sh

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  # CMake reads CFLAGS, CXXFLAGS and LDFLAGS from the environment but not CPPFLAGS, which carries
  # the fortification: it goes in with the compiler flags.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cppflags=$(dpkg-buildflags --get CPPFLAGS)
  CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBRISA_RELEASE=ON \
      -DAMBRISA_PACKAGE_MANAGED=ON -DAMBRISA_TESTS=OFF "${settings[@]}"
elif [ ${#settings[@]} -gt 0 ]; then
  cmake "$build_dir" "${settings[@]}"
fi

# A package for users never comes from a folder that trusts what a development build generated.
refuse_unless_package() {
  local why
  why=$(why_not_a_release "$@")
  [ -n "$why" ] || cmake_on "$(cache_value AMBRISA_PACKAGE_MANAGED)" || why="AMBRISA_PACKAGE_MANAGED is off"
  [ -z "$why" ] || { echo "make-deb: $build_dir is not a package build: $why" >&2; exit 2; }
}
refuse_unless_package
cmake --build "$build_dir"
# The build may have configured the folder again.
refuse_unless_package finished
(cd "$build_dir" && cpack -G DEB >/dev/null)

version=$(cache_value CMAKE_PROJECT_VERSION)
arch=$(dpkg --print-architecture)
deb=$build_dir/ambrisa-desktop_${version}_${arch}.deb
[ -f "$deb" ] || { echo "make-deb: cpack wrote no $deb" >&2; exit 1; }
dbgsym=$build_dir/ambrisa-desktop-dbgsym_${version}_${arch}.ddeb
[ -f "$dbgsym" ] || { echo "make-deb: cpack wrote no $dbgsym" >&2; exit 1; }

# CPack's debug-symbols package lists absolute build paths in its md5sums and has no
# documentation folder; as Debian's own do, it gets its main package's through a link.
repack=$(mktemp -d)
dpkg-deb -R "$dbgsym" "$repack/root"
mkdir -p "$repack/root/usr/share/doc"
ln -s ambrisa-desktop "$repack/root/usr/share/doc/ambrisa-desktop-dbgsym"
(cd "$repack/root" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
dpkg-deb --root-owner-group -Zxz --build "$repack/root" "$dbgsym" >/dev/null
rm -rf "$repack"

if [ -n "$check" ]; then
  for tool in lintian desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null || { echo "make-deb: $tool is missing (scripts/install-deps.sh --deb)" >&2; exit 127; }
  done
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' EXIT
  dpkg-deb -x "$deb" "$tree"
  desktop-file-validate "$tree"/usr/share/applications/*.desktop
  appstreamcli validate --no-net --pedantic "$tree"/usr/share/metainfo/*.metainfo.xml
  appstreamcli validate-tree --no-net "$tree"
  # Run as root, lintian would drop its privileges to "nobody", who may not read the build folder.
  lintian --fail-on error,warning --allow-root \
    "$deb" "$dbgsym"
fi
echo "$deb"
