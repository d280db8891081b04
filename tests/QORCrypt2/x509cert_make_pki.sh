#!/usr/bin/env bash
# Certificates, keys, PKCS#12 files and CRLs for the certificate, key and CRL tests,
# made with the openssl command into the folder $1 (skipped when complete).
set -euo pipefail
out=${1:?output folder}
mkdir -p "$out"
cd "$out"
# The stamp changes with this script, so an older set is made again.
stamp=$(sha1sum "${BASH_SOURCE[0]}" | cut -c1-40)
[ -f .complete ] && [ "$(cat .complete)" = "$stamp" ] && exit 0
rm -rf ca
q() { "$@" >/dev/null 2>&1; }

q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key
q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa2.key
q openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out p384.key
q openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out p256.key
q openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -out pss.key
q openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out dsa.param
q openssl genpkey -paramfile dsa.param -out dsa.key

cat > ext.cnf <<'CNF'
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash

[ee]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = serverAuth,clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = @san
authorityInfoAccess = OCSP;URI:http://ocsp1.example.test/,caIssuers;URI:http://ca.example.test/ca.der,OCSP;URI:http://ocsp2.example.test/
certificatePolicies = 1.2.203.7064.1.1.369,2.23.140.1.2.2
nsComment = Test comment
1.3.6.1.5.5.7.1.3 = DER:3029300806060400Ed460101300806060400Ed4601043013060604008e4601063009060704008e46010601

[san]
email.1 = signer@example.test
DNS.1 = signer.example.test
DNS.2 = www.example.test
URI.1 = http://example.test/signer
IP.1 = 192.0.2.1
IP.2 = 2001:db8::1
otherName.1 = 1.3.6.1.4.1.311.20.2.3;UTF8:user1@example.test
dirName.1 = dir_sect
RID.1 = 1.2.3.4

[dir_sect]
C = CZ
O = Example

[ec]
keyUsage = keyAgreement,decipherOnly,digitalSignature,nonRepudiation
extendedKeyUsage = clientAuth,serverAuth,emailProtection
1.3.6.1.4.1.80417.4.3 = ASN1:VISIBLESTRING:TWIN-1
1.3.6.1.4.1.80417.4.7 = ASN1:SEQUENCE:interconnection

[interconnection]
id = UTF8:LINK-7
count = INT:2
master = BOOL:TRUE
product = UTF8:Product X

[pss]
keyUsage = digitalSignature
subjectAltName = email:pss@example.test

[twin_qualified]
1.3.6.1.5.5.7.1.3 = DER:300A3008060604008e460101
1.3.6.1.4.1.80417.4.3 = ASN1:VISIBLESTRING:TWIN-2

[qualified]
1.3.6.1.5.5.7.1.3 = DER:300A3008060604008e460101

[twin]
1.3.6.1.4.1.80417.4.3 = ASN1:VISIBLESTRING:TWIN-2

[plain]
basicConstraints = CA:FALSE
CNF
# The qcStatements above: QcCompliance, QcSSCD and QcType esign; the short one
# QcCompliance only.
sed -i 's/0400Ed46/04008e46/g' ext.cnf

q openssl req -x509 -new -key rsa.key -sha256 -days 3650 -set_serial 1 \
  -subj "/C=CZ/O=Morvane Test/CN=Values Root CA" -config /dev/null -extensions ca -extfile ext.cnf -out root.pem ||
  openssl req -x509 -new -key rsa.key -sha256 -days 3650 -set_serial 1 \
    -subj "/C=CZ/O=Morvane Test/CN=Values Root CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" -out root.pem 2>/dev/null

sign() {  # sign <name> <key> <subject> <section> <serial> [extra x509 options]
  local name=$1 key=$2 subj=$3 section=$4 serial=$5
  shift 5
  q openssl req -new -key "$key" -subj "$subj" -utf8 -out "$name.csr"
  q openssl x509 -req -in "$name.csr" -CA root.pem -CAkey rsa.key -set_serial "$serial" -days 730 \
    -extfile ext.cnf -extensions "$section" -out "$name.pem" "$@"
  openssl x509 -in "$name.pem" -outform DER -out "$name.der"
}

sign ee_rsa rsa2.key "/C=CZ/O=Example/OU=Unit One/OU=Unit Two/CN=Example Signer $(printf '\xc4\x8d\xc5\x99')/serialNumber=QOR - 777/emailAddress=signer@example.test/title=Tester" \
  ee 0x0123456789ABCDEF -sha256
sign ee_p384 p384.key "/C=CZ/O=Example/CN=EC Signer/serialNumber=P123" ec 4660 -sha384
sign ee_pss pss.key "/C=CZ/CN=PSS Signer" pss 77 -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32
sign ee_dsa dsa.key "/CN=DSA Signer" plain 5 -sha256
sign twin_qualified p256.key "/CN=Twin Qualified" twin_qualified 11 -sha256
sign qualified p256.key "/CN=Qualified" qualified 12 -sha256
sign twin p256.key "/CN=Twin" twin 13 -sha256
sign plain p256.key "/CN=Plain" plain 14 -sha256

q openssl req -x509 -new -key p384.key -sha384 -days 30 -set_serial 3 -subj "/C=CZ/CN=EC Root" \
  -addext "keyUsage=keyCertSign,cRLSign,decipherOnly,keyAgreement" -out ec_self.pem
openssl x509 -in ec_self.pem -outform DER -out ec_self.der

# A version 1 certificate: no extensions at all.
q openssl req -new -key p256.key -subj "/CN=Version One" -out v1.csr
q openssl x509 -req -in v1.csr -signkey p256.key -days 30 -set_serial 99 -out v1.pem
openssl x509 -in root.pem -outform DER -out root.der
openssl x509 -in v1.pem -outform DER -out v1.der

# Issuers of the maker for the commercial comparison.
q openssl req -x509 -new -key p256.key -days 30 -subj "/O=Q.OR/CN=Q.OR Standard CA" -out qor_standard.pem
q openssl req -x509 -new -key p256.key -days 30 -subj "/O=Q.OR/CN=Q.OR Public CA" -out qor_public.pem
q openssl req -x509 -new -key p256.key -days 30 -subj "/O=Q.OR/CN=Q.OR Internal CA" -out qor_internal.pem

# Keys: PEM (plain, PKCS#8 encrypted, traditional encrypted) and PKCS#12.
q openssl pkey -in rsa2.key -out rsa2_plain.pem
q openssl pkcs8 -topk8 -in rsa2.key -passout pass:secret -out rsa2_pkcs8.pem
q openssl rsa -in rsa2.key -aes256 -passout pass:secret -traditional -out rsa2_trad.pem
q openssl pkey -in p384.key -out p384_plain.pem
q openssl pkcs12 -export -in ee_rsa.pem -inkey rsa2.key -passout pass:secret -out ee_rsa.p12
q openssl pkcs12 -export -legacy -in ee_rsa.pem -inkey rsa2.key -passout pass:secret -out ee_rsa_legacy.p12
q openssl pkcs12 -export -in ee_p384.pem -inkey p384.key -passout pass:secret -out ee_p384.p12
q openssl pkcs12 -export -nokeys -in ee_rsa.pem -passout pass:secret -out certs_only.p12

# CRLs made by `openssl ca`: two revoked serials, one with a reason.
mkdir -p ca
: > ca/index.txt
echo 1234 > ca/crlnumber
cat > ca.cnf <<CNF
[ca]
default_ca = values
[values]
dir = $out/ca
database = \$dir/index.txt
crlnumber = \$dir/crlnumber
certificate = $out/root.pem
private_key = $out/rsa.key
default_md = sha256
default_crl_days = 7
crl_extensions = crl_ext
[crl_ext]
authorityKeyIdentifier = keyid:always
CNF
q openssl ca -config ca.cnf -revoke ee_rsa.pem -crl_reason keyCompromise
q openssl ca -config ca.cnf -revoke ee_p384.pem
q openssl ca -config ca.cnf -gencrl -out crl.pem
openssl crl -in crl.pem -outform DER -out crl.der
# A CRL without nextUpdate and without a CRL number (made by hand with OpenSSL's API
# is not possible from the command line): the tests build that one themselves.
echo "$stamp" > .complete
