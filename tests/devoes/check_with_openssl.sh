#!/usr/bin/env bash
# Checks the development provider's seal and signature with the openssl command-line tool alone:
# both parse as DER, the maker's certificate verifies the seal's signature over SES_SealInfo, the
# signer's certificate verifies the signature over TBS_Sign (SM2 with SM3, identity
# 1234567812345678), and dataHash is the digest that was signed.
#   check_with_openssl.sh BIN_DIR
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$bin/qv-devoes-init" -id demo -name "Check Seal" store >/dev/null
echo '<logging level="error"><rotating-file path="oes.log"/></logging>' >log.xml
cat >oes.toml <<TOML
[log]
log_config_file = "log.xml"
[oes]
providers = [["dev", "Development", "$bin/libqv-devoes.so", "$work/store"]]
TOML
printf 'the content to protect' >data
openssl dgst -sm3 -binary data >digest
"$bin/qv-oes" -m 0 -c oes.toml -cmd getseal -p "{\"provider\":\"dev\",\"result_file\":\"$work/seal.esl\",\"seal_id\":\"demo\"}"
"$bin/qv-oes" -m 0 -c oes.toml -cmd sign -p "{\"provider\":\"dev\",\"result_file\":\"$work/signature.der\",\"puch_seal_id\":\"demo\",\"puch_doc_property\":\"/Doc_0/Signs/Sign_0/Signature.xml\",\"puch_digest_value\":\"$(base64 -w0 digest)\"}"

# element FILE DEPTH TYPE [N]: "offset header length" of the N-th element (from 1) of that depth
# and type in the asn1parse listing.
element() {
  local found
  found=$(openssl asn1parse -inform DER -in "$1" |
    sed -E 's/^ *([0-9]+):d=([0-9]+) +hl= *([0-9]+) +l= *([0-9]+) +(prim|cons): *(.*)$/\1 \2 \3 \4 \6/' |
    awk -v d="$2" -v t="$3" -v n="${4:-1}" '$2 == d && index($0, t) { if (++seen == n) { print $1, $3, $4; exit } }')
  [[ -n "$found" ]] || { echo "no element $3 at depth $2 in $1" >&2; exit 1; }
  echo "$found"
}
# cut FILE OFFSET COUNT OUT
cut_bytes() { dd if="$1" of="$4" bs=1 skip="$2" count="$3" status=none; }

# verify_structure FILE SIGNED_DEPTH: the first SEQUENCE at that depth is what was signed, the
# OCTET STRING beside it the certificate, the BIT STRING the signature.
verify_structure() {
  local file=$1 name=$2
  local offset header length
  read -r offset header length <<<"$(element "$file" 1 SEQUENCE)"
  cut_bytes "$file" "$offset" $((header + length)) "$name.signed"
  read -r offset header length <<<"$(element "$file" 1 "OCTET STRING")"
  cut_bytes "$file" $((offset + header)) "$length" "$name.cert.der"
  read -r offset header length <<<"$(element "$file" 1 "BIT STRING")"
  cut_bytes "$file" $((offset + header + 1)) $((length - 1)) "$name.sig"
  openssl x509 -inform DER -in "$name.cert.der" -pubkey -noout >"$name.pub"
  openssl pkeyutl -verify -pubin -inkey "$name.pub" -rawin -digest sm3 \
    -pkeyopt distid:1234567812345678 -in "$name.signed" -sigfile "$name.sig" >/dev/null
  echo "$name: signature verified"
}

openssl asn1parse -inform DER -in seal.esl >/dev/null
openssl asn1parse -inform DER -in signature.der >/dev/null
verify_structure seal.esl seal
verify_structure signature.der signature
# dataHash: the BIT STRING at depth 2 of the signature, after TBS_Sign's seal.
read -r offset header length <<<"$(element signature.der 2 "BIT STRING")"
cut_bytes signature.der $((offset + header + 1)) $((length - 1)) datahash
cmp datahash digest
echo "dataHash equals the digest"
