#pragma once

// XML signatures as text, for tests that compare signatures made on different roads.
#include <libxml/tree.h>

#include <algorithm>
#include <string>

namespace mrvtest {

// The text with what differs between two signings of the same content masked: the
// signature value and the signing time (with or without a prefix), and the digest of the
// signed properties, which hold that time.
inline std::string MaskPerSigningValues(std::string text) {
  const auto maskContent = [&text](std::size_t open) {
    const std::size_t close = text.find("</", open);
    if (open != std::string::npos && close != std::string::npos)
      text.replace(open + 1, close - open - 1, "#");
  };
  for (const std::string name : {"SignatureValue", "SigningTime"}) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
      const std::size_t start = text.rfind('<', at);
      const bool opening = start != std::string::npos && text[start + 1] != '/' &&
                           text.find_first_of(" >", start) >= at &&
                           (at + name.size() < text.size() &&
                            (text[at + name.size()] == '>' || text[at + name.size()] == ' '));
      if (opening) maskContent(text.find('>', at));
    }
  }
  for (std::size_t at = text.find("#SignedProperties\""); at != std::string::npos;
       at = text.find("#SignedProperties\"", at + 1)) {
    const std::size_t digest = text.find("DigestValue", at);
    if (digest != std::string::npos) maskContent(text.find('>', digest));
  }
  return text;
}

// The document serialised in UTF-8, as the signing exports hand it over.
inline std::string SerialisedUtf8(xmlDocPtr document) {
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(document, &text, &size, "UTF-8");
  std::string out(text == nullptr ? "" : reinterpret_cast<const char*>(text),
                  static_cast<std::size_t>(std::max(size, 0)));
  xmlFree(text);
  return out;
}

}  // namespace mrvtest
