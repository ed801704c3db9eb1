#!/bin/bash
# Update verification cost: run `bench/update-verify.sh [SIZE_MIB] [RUNS]` from anywhere, after
# scripts/install-deps.sh (it needs cmake, ninja, a C++ compiler, the updater's libraries,
# minisign, openssl, tar and python3; it serves on a free loopback port of its own). It builds bench/update_verify.cpp with the updater's own sources in build-bench/
# (Release, no sanitizers), packs a release archive the way scripts/make-release.sh does around
# SIZE_MIB (default 100) of random bytes, and signs it with a throwaway minisign key made in a
# temporary folder, whose public half the bench hands to the release updater as the program's
# build configuration would. It prints (a) the verification throughput: BLAKE2b-512 streamed over
# the archive in 16 KiB pieces plus the Ed25519 check, median of RUNS (default 5) runs from the
# page cache; and (b) the peak resident memory (getrusage) of the process running a whole update
# through the real release updater: manifest check and download over HTTPS on loopback (python3's
# http.server behind a throwaway certificate passed as the updater's extra CA), verification, and
# unpacking into a temporary install root. Everything it makes outside build-bench/ is removed at
# the end.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-100}
runs=${2:-5}
build=build-bench
version=9.9.9

cmake -S bench -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" >/dev/null
bench=$build/update_verify_bench

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The program at the top level with resources beside it; random bytes, so gzip cannot shrink it.
mkdir -p "$work/stage/resources" "$work/site" "$work/root" "$work/downloads"
printf '#!/bin/sh\necho %s\n' "$version" >"$work/stage/ambrisa"
chmod 755 "$work/stage/ambrisa"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/stage/resources/payload.bin"
name=ambrisa-$version-linux-x86_64.tar.gz
archive=$work/site/$name
tar --create --gzip --file "$archive" --directory "$work/stage" --sort=name \
  --owner=0 --group=0 --numeric-owner --mtime=@0 .

minisign -G -W -f -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$archive" -x "$archive.minisig" \
  -t "ambrisa $version linux-x86_64" >/dev/null
base64 -w0 "$work/key.pub" >"$work/key.b64"
base64 -w0 "$archive.minisig" >"$work/signature.b64"
echo "archive: $(stat -c %s "$archive") bytes"

"$bench" verify "$archive" "$work/signature.b64" "$work/key.b64" "$runs"

tools/dev-service/make-cert.sh "$work/cert"
python3 -c '
import functools, http.server, os, ssl, sys
site, cert, port_file = sys.argv[1:]
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args): pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=site))
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(cert + "/cert.pem", cert + "/key.pem")
server.socket = tls.wrap_socket(server.socket, server_side=True)
with open(port_file + ".new", "w") as f: f.write(str(server.server_address[1]))
os.rename(port_file + ".new", port_file)
server.serve_forever()
' "$work/site" "$work/cert" "$work/port" &
server=$!
for _ in $(seq 1 100); do [ -f "$work/port" ] && break; sleep 0.1; done
[ -f "$work/port" ] || { echo "update-verify: the HTTPS server did not start" >&2; exit 1; }
origin=https://127.0.0.1:$(cat "$work/port")
cat >"$work/site/latest.json" <<JSON
{"version": "$version", "platforms": {"linux-x86_64-archive": {
  "url": "$origin/$name", "signature": "$(cat "$work/signature.b64")"}}}
JSON

"$bench" update "$origin/latest.json" "$work/key.b64" "$work/cert/cert.pem" "$work/root" \
  "$work/downloads"
cmp -s "$work/stage/resources/payload.bin" "$work/root/current/resources/payload.bin" ||
  { echo "update-verify: the installed release differs from the archive's" >&2; exit 1; }
