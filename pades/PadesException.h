#pragma once

#include <cstdint>
#include <string>

#include "foundation/qorstd/QORException.h"

namespace QORPades2Lib {

// The PAdES library's exception: a catalogue code and a free text.
class PadesException : public qorstd::QORException {
 public:
  PadesException(std::int32_t code, const std::wstring& message);
  PadesException(const PadesException& other) = default;

  // The English catalogue text of the code.
  std::wstring GetDescription() const override;
  // The catalogue text in column language (0 Czech, 1 Slovak, 2 English; 3 or more English).
  std::wstring GetDescription(int language) const;
  qorstd::QORException* Clone() const override;
  [[noreturn]] void Throw() const override;
};

// The three-language table of error texts, built once on first use.
class PadesErrorCatalogue {
 public:
  static const PadesErrorCatalogue& Instance();
  // "Unknown error." (in the column's language) for a code that is not listed.
  std::wstring GetText(std::int32_t code, int language) const;

  struct Row;

 private:
  PadesErrorCatalogue();
  const Row* Find(std::int32_t code) const;
};

}  // namespace QORPades2Lib
