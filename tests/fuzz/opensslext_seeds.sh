#!/usr/bin/env bash
# Seeds of the OpenSSL-extension targets, made with openssl from the test PKI:
# <out>/ts-response (replies of openssl ts -reply: granted with and without the TSA
# certificate, nonce and ordering, and refused ones) and <out>/x509ext (the value of every
# extension the extension library decodes, several forms of each, and one certificate that
# carries them all).
# Usage: opensslext_seeds.sh <fixture folder> <out folder>
set -euo pipefail
fixtures=$1
out=$2
. "$(dirname "$0")/seed_scratch.sh"
rm -rf "$out/ts-response" "$out/x509ext"
mkdir -p "$out/ts-response" "$out/x509ext"
printf 'seed content\n' >"$work/content.txt"

# Replies: the authority's serial file lives in the work folder.
sed "s|^serial.*|serial = $work/serial|" "$fixtures/tsa.cnf" >"$work/tsa.cnf"
echo 01 >"$work/serial"
reply() {
  local name=$1
  shift
  openssl ts -query -data "$work/content.txt" "$@" -out "$work/$name.tsq"
  openssl ts -reply -config "$work/tsa.cnf" -queryfile "$work/$name.tsq" -out "$out/ts-response/$name.der" 2>/dev/null
}
reply granted-with-certificate -sha256 -cert
reply granted-without-certificate -sha512
reply granted-without-nonce -sha1 -cert -no_nonce
reply granted-other-policy -sha384 -cert -tspolicy 1.3.6.1.4.1.80417.99.2
# Refused: a policy the authority does not serve, a digest it does not accept.
reply refused-policy -sha256 -tspolicy 1.2.3.4
reply refused-digest -md5
# A reply with fractions of a second and without ordering or accuracy.
sed -e '/^accuracy/d' -e 's/^ordering.*/ordering = no/' "$work/tsa.cnf" >"$work/tsa-plain.cnf"
echo "clock_precision_digits = 6" >>"$work/tsa-plain.cnf"
openssl ts -query -data "$work/content.txt" -sha256 -cert -out "$work/plain.tsq"
openssl ts -reply -config "$work/tsa-plain.cnf" -queryfile "$work/plain.tsq" \
  -out "$out/ts-response/granted-fractions.der" 2>/dev/null

# Extension values, written as the DER of openssl's ASN.1 generator. Each section below is
# one value: <file name> then the generator's lines.
value() {
  local name=$1
  shift
  printf '%s\n' "$@" >"$work/$name.cnf"
  openssl asn1parse -genconf "$work/$name.cnf" -noout -out "$out/x509ext/$name.der"
}
# The maker's certificate interconnection: id, count, master flag, optional product name.
value interconnection asn1=SEQUENCE:seq '[seq]' id=UTF8:twin-0001 count=INT:2 master=BOOL:TRUE \
  product=UTF8:Morvane
value interconnection-short asn1=SEQUENCE:seq '[seq]' id=UTF8:x count=INT:-1 master=BOOL:FALSE
# The maker's statements: a sequence of display texts of every kind.
value statements asn1=SEQUENCE:seq '[seq]' 'a=FORMAT:UTF8,UTF8:Kvalifikovaný certifikát' b=IA5:ia5 c=VISIBLESTRING:visible \
  d=BMPSTRING:bmp
# Mobile signature: a set of sequences holding an application name.
value mobile asn1=SET:set '[set]' a=SEQUENCE:app1 b=SEQUENCE:app2 '[app1]' 'name=UTF8:Morvane Mobile' \
  '[app2]' name=BMPSTRING:App
value twin-id asn1=VISIBLESTRING:TWIN-0001-ABCDEF
# Common PKI CertHash: algorithm and hash.
value certhash asn1=SEQUENCE:seq '[seq]' alg=SEQUENCE:alg \
  hash=FORMAT:HEX,OCTETSTRING:00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff \
  '[alg]' oid=OID:sha256 null=NULL
value expired-certs-on-crl asn1=GENERALIZEDTIME:20250101120000Z
# qcStatements: compliance, limit value, retention period, SSCD, PDS locations, type,
# semantics (v1 and v2 with name registration authorities) and the PSD2 statement.
value qc-statements asn1=SEQUENCE:qcs '[qcs]' \
  compliance=SEQUENCE:compliance limit=SEQUENCE:limit retention=SEQUENCE:retention sscd=SEQUENCE:sscd \
  pds=SEQUENCE:pds type=SEQUENCE:type semantics=SEQUENCE:semantics semantics2=SEQUENCE:semantics2 \
  psd2=SEQUENCE:psd2 \
  '[compliance]' id=OID:0.4.0.1862.1.1 \
  '[limit]' id=OID:0.4.0.1862.1.2 value=SEQUENCE:limitvalue \
  '[limitvalue]' currency=PRINTABLESTRING:EUR amount=INT:1000 exponent=INT:2 \
  '[retention]' id=OID:0.4.0.1862.1.3 years=INT:10 \
  '[sscd]' id=OID:0.4.0.1862.1.4 \
  '[pds]' id=OID:0.4.0.1862.1.5 locations=SEQUENCE:locations \
  '[locations]' en=SEQUENCE:pdsen cs=SEQUENCE:pdscs \
  '[pdsen]' url=IA5:https://pds.example.test/en language=PRINTABLESTRING:en \
  '[pdscs]' url=IA5:https://pds.example.test/cs language=PRINTABLESTRING:cs \
  '[type]' id=OID:0.4.0.1862.1.6 types=SEQUENCE:types \
  '[types]' esign=OID:0.4.0.1862.1.6.1 \
  '[semantics]' id=OID:1.3.6.1.5.5.7.11.1 info=SEQUENCE:seminfo \
  '[seminfo]' id=OID:0.4.0.194121.1.1 \
  '[semantics2]' id=OID:1.3.6.1.5.5.7.11.2 info=SEQUENCE:seminfo2 \
  '[seminfo2]' id=OID:0.4.0.194121.1.2 authorities=SEQUENCE:authorities \
  '[authorities]' dns=IMPLICIT:2,IA5:ca.example.test uri=IMPLICIT:6,IA5:https://ca.example.test \
  '[psd2]' id=OID:0.4.0.19495.2 info=SEQUENCE:psd2info \
  '[psd2info]' roles=SEQUENCE:roles 'name=UTF8:Czech National Bank' id=UTF8:CZ-CNB \
  '[roles]' as=SEQUENCE:roleas pi=SEQUENCE:rolepi \
  '[roleas]' oid=OID:0.4.0.19495.1.1 name=UTF8:PSP_AS \
  '[rolepi]' oid=OID:0.4.0.19495.1.2 name=UTF8:PSP_PI
# The PDS statement with a location that is not a sequence: only the tolerant reading
# takes it.
value qc-statements-bad-pds asn1=SEQUENCE:qcs '[qcs]' compliance=SEQUENCE:compliance pds=SEQUENCE:pds \
  '[compliance]' id=OID:0.4.0.1862.1.1 \
  '[pds]' id=OID:0.4.0.1862.1.5 location=IA5:https://pds.example.test \
  type=SEQUENCE:type '[type]' id=OID:0.4.0.1862.1.6 types=SEQUENCE:types \
  '[types]' eseal=OID:0.4.0.1862.1.6.2
# subjectAltName with every kind of general name.
value subject-alt-name asn1=SEQUENCE:names '[names]' \
  other=IMPLICIT:0C,SEQUENCE:othername email=IMPLICIT:1,IA5:jana@example.test \
  dns=IMPLICIT:2,IA5:www.example.test dir=EXPLICIT:4C,SEQUENCE:dirname \
  uri=IMPLICIT:6,IA5:https://example.test/ ip=IMPLICIT:7,FORMAT:HEX,OCTETSTRING:7f000001 \
  ip6=IMPLICIT:7,FORMAT:HEX,OCTETSTRING:00000000000000000000000000000001 rid=IMPLICIT:8,OID:1.2.3.4 \
  '[othername]' oid=OID:1.3.6.1.4.1.311.20.2.3 value=EXPLICIT:0C,UTF8:jana.novakova@example.test \
  '[dirname]' cn=SET:cn '[cn]' cn=SEQUENCE:cnattr '[cnattr]' oid=OID:commonName 'value=FORMAT:UTF8,UTF8:Jana Nováková'

hex() { od -An -tx1 -v "$1" | tr -d ' \n'; }

# One certificate carrying every value above as an extension (the certificate reading of
# the target decodes each one through the library's methods).
cat >"$work/cert.cnf" <<EOF
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = Morvane extension seeds
[ ext ]
subjectAltName = DER:$(hex "$out/x509ext/subject-alt-name.der")
qcStatements = DER:$(hex "$out/x509ext/qc-statements.der")
1.3.6.1.4.1.80417.4.7 = DER:$(hex "$out/x509ext/interconnection.der")
1.3.6.1.4.1.80417.5 = DER:$(hex "$out/x509ext/statements.der")
1.3.6.1.4.1.80417.4.5 = DER:$(hex "$out/x509ext/mobile.der")
1.3.6.1.4.1.80417.4.3 = DER:$(hex "$out/x509ext/twin-id.der")
1.3.36.8.3.13 = DER:$(hex "$out/x509ext/certhash.der")
2.5.29.60 = DER:$(hex "$out/x509ext/expired-certs-on-crl.der")
EOF
openssl req -x509 -new -key "$fixtures/ee-rsa.key" -config "$work/cert.cnf" -extensions ext -days 1 \
  -outform DER -out "$out/x509ext/certificate.der"
cp "$fixtures/ee-qc.der" "$out/x509ext/ee-qc-certificate.der"
