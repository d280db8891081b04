#!/usr/bin/env bash
# Seeds of the XML signature targets, signed by xmlsec1 with the test PKI's keys:
# XML-DSig enveloped (RSA) and enveloping (EC) signatures, XAdES-BES enveloped and detached
# (an outside document named by its URI, as the library signs), and XAdES with unsigned
# properties (a signature time stamp of the test authority, certificate and revocation
# values).
# Usage: xml_seeds.sh <fixture folder> <out folder>
set -euo pipefail
fixtures=$1
out=$2
. "$(dirname "$0")/seed_scratch.sh"
rm -rf "$out"
mkdir -p "$out"
ds=http://www.w3.org/2000/09/xmldsig#
xades=http://uri.etsi.org/01903/v1.3.2#
exc=http://www.w3.org/2001/10/xml-exc-c14n#
sha256=http://www.w3.org/2001/04/xmlenc#sha256
base64() { openssl base64 -A -in "$1"; }

# sign <template> <out> <key name> [xmlsec1 options]
sign() {
  local template=$1 result=$2 key=$3
  shift 3
  xmlsec1 --sign --privkey-pem "$fixtures/$key.key,$fixtures/$key.pem" --id-attr:Id "$xades:SignedProperties" \
    --id-attr:Id Object --id-attr:Id Data "$@" --output "$result" "$template"
}

# The head of a signature: its SignedInfo with one content reference (given) and, for
# XAdES, the reference of the signed properties.
signed_info() {
  local method=$1 reference=$2 properties=${3:-}
  cat <<EOF
<ds:SignedInfo><ds:CanonicalizationMethod Algorithm="$exc"/>
<ds:SignatureMethod Algorithm="$method"/>
$reference
EOF
  [ -n "$properties" ] && cat <<EOF
<ds:Reference Id="Reference-Properties" Type="http://uri.etsi.org/01903#SignedProperties" URI="#SignedProperties-1">
<ds:Transforms><ds:Transform Algorithm="$exc"/></ds:Transforms>
<ds:DigestMethod Algorithm="$sha256"/><ds:DigestValue/></ds:Reference>
EOF
  echo '</ds:SignedInfo><ds:SignatureValue/>'
  echo '<ds:KeyInfo><ds:X509Data><ds:X509Certificate/></ds:X509Data></ds:KeyInfo>'
}

rsa=http://www.w3.org/2001/04/xmldsig-more#rsa-sha256
ecdsa=http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256
enveloped="<ds:Reference Id=\"Reference-1\" URI=\"\"><ds:Transforms>
<ds:Transform Algorithm=\"$ds""enveloped-signature\"/><ds:Transform Algorithm=\"$exc\"/></ds:Transforms>
<ds:DigestMethod Algorithm=\"$sha256\"/><ds:DigestValue/></ds:Reference>"
detached="<ds:Reference Id=\"Reference-smlouva.pdf\" URI=\"smlouva.pdf\">
<ds:DigestMethod Algorithm=\"$sha256\"/><ds:DigestValue/></ds:Reference>"
enveloping="<ds:Reference URI=\"#object\"><ds:Transforms><ds:Transform Algorithm=\"$exc\"/></ds:Transforms>
<ds:DigestMethod Algorithm=\"$sha256\"/><ds:DigestValue/></ds:Reference>"

# The signed properties: signing time, signing certificate (v2 with its digest), the format
# of the signed data.
openssl x509 -in "$fixtures/ee-rsa.pem" -outform DER -out "$work/ee-rsa.der"
certificate_digest=$(openssl dgst -sha256 -binary "$work/ee-rsa.der" | openssl base64 -A)
properties() {
  cat <<EOF
<ds:Object><xades:QualifyingProperties xmlns:xades="$xades" Target="#Signature-1">
<xades:SignedProperties Id="SignedProperties-1"><xades:SignedSignatureProperties>
<xades:SigningTime>2026-01-01T12:00:00Z</xades:SigningTime>
<xades:SigningCertificateV2><xades:Cert><xades:CertDigest><ds:DigestMethod Algorithm="$sha256"/>
<ds:DigestValue>$certificate_digest</ds:DigestValue></xades:CertDigest></xades:Cert></xades:SigningCertificateV2>
<xades:SignatureProductionPlaceV2><xades:City>Praha</xades:City><xades:CountryName>CZ</xades:CountryName>
</xades:SignatureProductionPlaceV2>
<xades:SignerRoleV2><xades:ClaimedRoles><xades:ClaimedRole>jednatel</xades:ClaimedRole></xades:ClaimedRoles>
</xades:SignerRoleV2></xades:SignedSignatureProperties>
<xades:SignedDataObjectProperties><xades:DataObjectFormat ObjectReference="#$1">
<xades:MimeType>$2</xades:MimeType></xades:DataObjectFormat></xades:SignedDataObjectProperties>
</xades:SignedProperties></xades:QualifyingProperties></ds:Object>
EOF
}

document() {
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<Smlouva xmlns="urn:example:seed"><Strana>Jan Novák</Strana><Castka mena="CZK">1000</Castka>'
  echo "<ds:Signature xmlns:ds=\"$ds\" Id=\"Signature-1\">"
  cat
  echo '</ds:Signature></Smlouva>'
}

signed_info "$rsa" "$enveloped" | document >"$work/dsig-enveloped.xml"
sign "$work/dsig-enveloped.xml" "$out/dsig-enveloped.xml" ee-rsa

{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo "<ds:Signature xmlns:ds=\"$ds\" Id=\"Signature-1\">"
  signed_info "$ecdsa" "$enveloping"
  echo '<ds:Object Id="object"><Data xmlns="urn:example:seed">Obsah k podpisu</Data></ds:Object></ds:Signature>'
} >"$work/dsig-enveloping.xml"
sign "$work/dsig-enveloping.xml" "$out/dsig-enveloping-ec.xml" ee-ec

{
  signed_info "$rsa" "$enveloped" properties
  properties Reference-1 text/xml
} | document >"$work/xades-enveloped.xml"
sign "$work/xades-enveloped.xml" "$out/xades-bes-enveloped.xml" ee-rsa

printf '%%PDF-1.4 seed content\n' >"$work/smlouva.pdf"
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo "<ds:Signature xmlns:ds=\"$ds\" Id=\"Signature-1\">"
  signed_info "$rsa" "$detached" properties
  properties Reference-smlouva.pdf application/pdf
  echo '</ds:Signature>'
} >"$work/xades-detached.xml"
sign "$work/xades-detached.xml" "$out/xades-bes-detached.xml" ee-rsa --url-map:smlouva.pdf "$work/smlouva.pdf"

# Unsigned properties after the signature: a time stamp of the authority over the signature
# value's bytes (a reader parses it; its imprint is not the canonical form's), the chain and
# revocation values.
sed "s|^serial.*|serial = $work/serial|" "$fixtures/tsa.cnf" >"$work/tsa.cnf"
echo 01 >"$work/serial"
sed -n 's|.*<ds:SignatureValue>\([^<]*\)</ds:SignatureValue>.*|\1|p' "$out/xades-bes-detached.xml" |
  tr -d '\n' | openssl base64 -d -A >"$work/value.bin"
openssl ts -query -data "$work/value.bin" -sha256 -cert -out "$work/query.tsq"
openssl ts -reply -config "$work/tsa.cnf" -queryfile "$work/query.tsq" -token_out -out "$work/token.der" 2>/dev/null
unsigned="<xades:UnsignedProperties><xades:UnsignedSignatureProperties>\
<xades:SignatureTimeStamp Id=\"TimeStamp-1\"><ds:CanonicalizationMethod Algorithm=\"$exc\"/>\
<xades:EncapsulatedTimeStamp>$(base64 "$work/token.der")</xades:EncapsulatedTimeStamp></xades:SignatureTimeStamp>\
<xades:CertificateValues><xades:EncapsulatedX509Certificate>$(base64 "$fixtures/int.der")\
</xades:EncapsulatedX509Certificate><xades:EncapsulatedX509Certificate>$(base64 "$fixtures/root.der")\
</xades:EncapsulatedX509Certificate></xades:CertificateValues>\
<xades:RevocationValues><xades:CRLValues><xades:EncapsulatedCRLValue>$(base64 "$fixtures/int-crl.der")\
</xades:EncapsulatedCRLValue></xades:CRLValues><xades:OCSPValues><xades:EncapsulatedOCSPValue>\
$(base64 "$fixtures/ocsp-ee-rvk.der")</xades:EncapsulatedOCSPValue></xades:OCSPValues></xades:RevocationValues>\
</xades:UnsignedSignatureProperties></xades:UnsignedProperties>"
sed "s|</xades:SignedProperties>|&$unsigned|" "$out/xades-bes-detached.xml" >"$out/xades-t-detached.xml"
echo "seeds written to $out"
