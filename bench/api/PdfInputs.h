#pragma once

// Inputs of the PDF benchmarks: a one-page document of a given size, and the NSS database
// pdfsig signs with (the signer's key under the nickname "bench").
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/api/SignerMaterial.h"

// A one-page PDF of about size bytes: the page's content stream carries the bulk.
inline std::string PdfOfSize(std::size_t size) {
  std::string filler(size, ' ');
  for (std::size_t i = 79; i < size; i += 80) filler[i] = '\n';
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(filler.size()) + " >>\nstream\n" + filler + "\nendstream"};
  std::string pdf = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 5\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  return pdf + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// Made once in folder nss; false when certutil or pk12util fails.
inline bool MakeNssDatabase(const SignerMaterial& material, const std::string& nss) {
  const std::string setup =
      "mkdir -p " + nss + " && certutil -N -d sql:" + nss +
      " --empty-password >/dev/null 2>&1; OPENSSL_CONF=/dev/null openssl pkcs12 -export -name "
      "bench -in " +
      material.certificate + " -inkey " + material.key + " -passout pass:bench -out " + nss +
      "/signer.p12 && pk12util -d sql:" + nss + " -i " + nss + "/signer.p12 -W bench -K '' >/dev/null 2>&1";
  return std::system(setup.c_str()) == 0;
}
