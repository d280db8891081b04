#pragma once

// XML signatures as text, for tests that compare signatures made on different roads.
#include <libxml/tree.h>

#include <algorithm>
#include <string>

namespace mrvtest {

// The text with the content of every element named tag set to "#" (a signature value or a
// signing time, which differ from call to call).
inline std::string MaskElements(std::string text, const std::string& tag) {
  for (std::size_t at = text.find("<" + tag); at != std::string::npos; at = text.find("<" + tag, at + 1)) {
    const std::size_t open = text.find('>', at);
    const std::size_t close = text.find("</" + tag, open);
    if (open == std::string::npos || close == std::string::npos) break;
    text.replace(open + 1, close - open - 1, "#");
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
