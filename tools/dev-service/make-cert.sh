#!/bin/sh
# Creates the self-signed certificate of the local stand-in service:
#   make-cert.sh OUTDIR  ->  OUTDIR/cert.pem, OUTDIR/key.pem
# The certificate is its own CA (CA:TRUE) so that development builds can trust it as an extra
# anchor; it names 127.0.0.1 and localhost. Nothing happens when both files already exist, so
# builds and test runs may call this as often as they like without changing the trusted cert.
set -eu

if [ "$#" -ne 1 ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
out=$1
if [ -f "$out/cert.pem" ] && [ -f "$out/key.pem" ]; then
    exit 0
fi
mkdir -p "$out"

work=$(mktemp -d "$out/.make-cert.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A config of our own, so the distribution's default extensions cannot clash with ours.
cat >"$work/openssl.cnf" <<'CNF'
[req]
distinguished_name = dn
x509_extensions = ext
prompt = no

[dn]
CN = Ambrisa local development service
O = Ambrisa development

[ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, digitalSignature, keyEncipherment, keyCertSign
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
subjectKeyIdentifier = hash
CNF

openssl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days 3650 \
    -config "$work/openssl.cnf" -keyout "$work/key.pem" -out "$work/cert.pem" 2>"$work/log" || {
    cat "$work/log" >&2
    exit 1
}
chmod 600 "$work/key.pem"
chmod 644 "$work/cert.pem"
# Key first: a reader that sees cert.pem can rely on key.pem being there too.
mv "$work/key.pem" "$out/key.pem"
mv "$work/cert.pem" "$out/cert.pem"
