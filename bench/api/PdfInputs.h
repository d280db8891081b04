#pragma once

// Inputs of the PDF benchmarks: a one-page document of a given size, and the NSS database
// pdfsig signs with (the signer's key under the nickname "bench").
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/api/SignerMaterial.h"
#include "tests/support/ClassicPdf.h"

// A one-page PDF of about size bytes: the page's content stream carries the bulk.
inline std::string PdfOfSize(std::size_t size) {
  std::string filler(size, ' ');
  for (std::size_t i = 79; i < size; i += 80) filler[i] = '\n';
  return mrvtest::ClassicPdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
       "<< /Length " + std::to_string(filler.size()) + " >>\nstream\n" + filler + "\nendstream"});
}

// Made once in folder nss; false when certutil or pk12util fails. A second call keeps the
// database: "certutil -N" on an existing one asks for its password on a terminal, and
// without one it asks again for ever.
inline bool MakeNssDatabase(const SignerMaterial& material, const std::string& nss) {
  if (access((nss + "/cert9.db").c_str(), R_OK) == 0) return true;
  const std::string setup =
      "mkdir -p " + nss + " && certutil -N -d sql:" + nss +
      " --empty-password >/dev/null 2>&1; OPENSSL_CONF=/dev/null openssl pkcs12 -export -name "
      "bench -in " +
      material.certificate + " -inkey " + material.key + " -passout pass:bench -out " + nss +
      "/signer.p12 && pk12util -d sql:" + nss + " -i " + nss + "/signer.p12 -W bench -K '' >/dev/null 2>&1";
  return std::system(setup.c_str()) == 0;
}
