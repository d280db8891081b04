/*
 * Turns numeric error codes into texts in three languages and carries them in an exception type. A
 * constant table holds the texts, and a map built from it on first use finds the row for a code.
 * The exception keeps just the code and the caller's own message; its description is looked up
 * when asked for. Unlisted codes and unknown languages fall back to defaults, so a lookup gives a
 * text in each case.
 */
#include "pades/PadesException.h"

#include <map>

namespace QORPades2Lib {

// The position in texts is the language number that GetText takes, so the order of the columns is
// part of the interface. A new row needs all three texts: one left out would be a null pointer,
// from which GetText can't build a string.
struct PadesErrorCatalogue::Row {
  std::int32_t code;
  const wchar_t* texts[3];  // Czech, Slovak, English
};

namespace {

using Row = PadesErrorCatalogue::Row;

// clang-format off
const Row kRows[] = {
    {0, {L"Žádná chyba nenastala.", L"Žiadna chyba nenastala.", L"No error occured."}},
    {100, {L"Neplatná hodnota parametru.", L"Neplatná hodnota parametra.", L"Invalid parameter value."}},
    {101, {L"Chyba podpisu.", L"Chyba podpisu.", L"Sign error."}},
    {102, {L"Pro podpis nebylo vyhrazeno dost místa.", L"Pre podpis nebolo vyhradené dosť miesta.",
           L"Not enough space for signature allocated."}},
    {103, {L"Nebyl nalezen žádný podpis.", L"Nebol nájdený žiadny podpis.", L"No signature found."}},
    {104, {L"Typ podpisu není podporován.", L"Typ podpisu nie je podporovaný.", L"Signature type not supported."}},
    {105, {L"Zatím není implementováno.", L"Zatiaľ nie je implementované.", L"Not implemented yet."}},
    {106, {L"Podpis již obsahuje časové razítko.", L"Podpis už obsahuje časovú pečiatku.",
           L"Signature already contains timestamp."}},
    {107, {L"Neplatný podpis.", L"Neplatný podpis.", L"Invalid signature."}},
    {122, {L"Požadovaný soubor se nepodařilo načíst.", L"Požadovaný súbor sa nepodarilo načítať.",
           L"Failed to load requested file."}},
    {123, {L"Chyba kódování Base64.", L"Chyba kódovania Base64.", L"Base64 encoding error."}},
    {124, {L"Chyba dekódování Base64.", L"Chyba dekódovania Base64.", L"Base64 decoding error."}},
    {126, {L"Podpis nebyl úspěšně ověřen", L"Podpis nebol úspešne overený", L"Signature was not successfully verified"}},
    {128, {L"Podpis nepokrývá celou revizi", L"Podpis nepokrýva celú revíziu", L"Signature doesn't cover whole revision"}},
    {129, {L"Podpis nepokrývá celý dokument", L"Podpis nepokrýva celý dokument", L"Signature doesn't cover whole document"}},
    {130, {L"Inicializace selhala.", L"Inicializácia zlyhala.", L"Initialization failed."}},
    {131, {L"Deinicializace selhala.", L"Deinicializácia zlyhala.", L"Deinitialiaztion failed."}},
    {132, {L"Není přítomna žádná zpráva.", L"Nie je prítomná žiadna správa.", L"No message is present."}},
    {133, {L"Položka SignatureDictionary není přítomna.", L"Položka SignatureDictionary nie je prítomná.",
           L"No SignatureDictionary item is present."}},
    {134, {L"Položka SubFilter obsahuje nesprávnou hodnotu.", L"Položka SubFilter obsahuje nesprávnu hodnotu.",
           L"Item SubFilter contains incorrect value."}},
    {135, {L"Struktura SignedCades není přítomna.", L"Štruktúra SignedCades nie je prítomná.",
           L"No SignedCades structure is present."}},
    {136, {L"Položka SignatureInfo není přítomna.", L"Položka SignatureInfo nie je prítomná.",
           L"No SignatureInfo item is present."}},
    {137, {L"Nelze vytvořit validační proces.", L"Nie je možné vytvoriť validačný proces.",
           L"Unable to create validation process."}},
    {138, {L"Nepodporovaný validační proces.", L"Nepodporovaný validačný proces.", L"Unsupported validation process."}},
    {139, {L"Pro zadaný objekt nebyla nalezena hodnota POE.", L"Pre zadaný objekt nebola nájdená hodnota POE.",
           L"POE value was not found for the specified object."}},
    {140, {L"Operace není podporována.", L"Operácia nie je podporovaná.", L"Operation not supported."}},
    {141, {L"Operaci nelze v aktuálním stavu provést.", L"Operáciu nie je možné v aktuálnom stave vykonať.",
           L"Operation can not be performed under the current state."}},
    {142, {L"Certifikát není časově platný.", L"Certifikát nie je časovo platný.", L"Certificate is not time valid."}},
    {143, {L"Uplatňuje se ochranná lhůta pro získání stavu odvolání certifikátu.",
           L"Uplatňuje sa ochranná lehota na získanie stavu odvolania certifikátu.",
           L"Applying a cautionary period for obtaining the revocation status of a certificate."}},
    {144, {L"Získání všech potřebných validačních dat selhalo.", L"Získanie všetkých potrebných validačných údajov zlyhalo.",
           L"Retrieving of all needed validation data failed."}},
    {145, {L"Požadovaný certifikát nebyl nalezen.", L"Požadovaný certifikát nebol nájdený.",
           L"The requested certificate was not found."}},
};
// clang-format on

const Row kDefaultRow = {-1, {L"Neznámá chyba.", L"Neznáma chyba.", L"Unknown error."}};

// The map holds pointers into kRows, which has static storage, so they stay valid as long as the
// program uses them.
const std::map<std::int32_t, const Row*>& RowsByCode() {
  // Built once, safely when threads race on first use; never changed afterwards.
  static const std::map<std::int32_t, const Row*> rows = [] {
    std::map<std::int32_t, const Row*> map;
    // emplace keeps the entry that is already there, so if a code were listed twice, the first row
    // would win.
    for (const Row& row : kRows) map.emplace(row.code, &row);
    return map;
  }();
  return rows;
}

}  // namespace

PadesErrorCatalogue::PadesErrorCatalogue() = default;

// Asking for the rows here builds the map together with the catalogue, so the first call bears
// that cost and later lookups only read.
const PadesErrorCatalogue& PadesErrorCatalogue::Instance() {
  static const PadesErrorCatalogue catalogue;
  RowsByCode();
  return catalogue;
}

// Never returns null: a code without a row gets kDefaultRow, so callers can use the result
// directly. The codes have gaps; 125, for example, ends up at the default.
const PadesErrorCatalogue::Row* PadesErrorCatalogue::Find(std::int32_t code) const {
  const auto& rows = RowsByCode();
  auto it = rows.find(code);
  return it != rows.end() ? it->second : &kDefaultRow;
}

// Code 102 with language 1 gives the Slovak text on missing signature space, and code 125 with
// language 0 gives the Czech text for an unknown error.
std::wstring PadesErrorCatalogue::GetText(std::int32_t code, int language) const {
  // A language outside 0 to 2 becomes English, negative numbers included, which also keeps the
  // index inside the row.
  if (language < 0 || language >= 3) language = 2;
  return Find(code)->texts[language];
}

// The message is independent of the catalogue: it is handed to the base class and doesn't appear
// in GetDescription. Callers may pass an empty one, as the signature checks do when the code says
// enough.
PadesException::PadesException(std::int32_t code, const std::wstring& message)
    : qorstd::QORException(code, message.c_str()) {}

// Language 2 is the English column.
std::wstring PadesException::GetDescription() const { return GetDescription(2); }

// Looked up on each call from the error number, so one exception object can be described in
// several languages.
std::wstring PadesException::GetDescription(int language) const {
  return PadesErrorCatalogue::Instance().GetText(GetErrorNumber(), language);
}

// The copy is made with new and returned as a raw pointer, so the caller has to delete it.
qorstd::QORException* PadesException::Clone() const { return new PadesException(*this); }

// Throws a copy under its full type. Code that holds only a base reference can thus rethrow
// without slicing the object down to QORException. A class derived from this one needs its own
// Clone and Throw for the same reason.
void PadesException::Throw() const { throw PadesException(*this); }

}  // namespace QORPades2Lib
