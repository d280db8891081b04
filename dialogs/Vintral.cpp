// The four dialog exports. The common dialogs of the original platform become
// zenity, run without a shell; without a display every dialog answers "cancelled".
#include "Vintral.h"

#include <sys/stat.h>

#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "WideText.h"
#include "ZenityRunner.h"

namespace {

constexpr int kChosen = 0;
constexpr int kCancelled = 2;
constexpr int kBoxFailed = 3;
constexpr int kIdOk = 1;

// Copies text with its NUL into the caller's buffer; false when it does not fit.
bool CopyOut(const std::wstring& text, wchar_t* output, int maxChars) {
  if (!output || maxChars <= 0) return false;
  if (text.size() + 1 > static_cast<std::size_t>(maxChars)) {
    output[0] = L'\0';
    return false;
  }
  std::wmemcpy(output, text.c_str(), text.size() + 1);
  return true;
}

// One common-dialog pattern as GTK matches it: "*.*" means every name (GTK's "*.*" would
// hide names without a dot) and letters match either case ("*.pdf" -> "*.[pP][dD][fF]").
std::wstring GtkPattern(const std::wstring& pattern) {
  if (pattern == L"*.*") return L"*";
  std::wstring result;
  for (wchar_t c : pattern) {
    const wchar_t lower = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    const wchar_t upper = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    if (lower != upper) {
      result += L'[';
      result += lower;
      result += upper;
      result += L']';
    } else {
      result += c;
    }
  }
  return result;
}

// A common-dialog filter (description\0pattern\0...\0\0) as zenity --file-filter
// arguments; patterns separated by ';' become blanks.
std::vector<std::string> FilterArguments(const wchar_t* filter) {
  static const wchar_t kDefault[] = L"All Files (*.*)\0*.*\0";
  const wchar_t* p = filter ? filter : kDefault;
  std::vector<std::string> args;
  while (*p) {
    std::wstring description = p;
    p += description.size() + 1;
    if (!*p) break;
    std::wstring patterns = p;
    p += patterns.size() + 1;
    std::wstring gtk;
    std::size_t start = 0;
    while (start <= patterns.size()) {
      std::size_t end = patterns.find(L';', start);
      if (end == std::wstring::npos) end = patterns.size();
      if (end > start) gtk += (gtk.empty() ? L"" : L" ") + GtkPattern(patterns.substr(start, end - start));
      start = end + 1;
    }
    args.push_back("--file-filter=" + vintral::ToUtf8(description) + " | " + vintral::ToUtf8(gtk));
  }
  return args;
}

std::vector<std::string> FileDialogArguments(const wchar_t* title, const wchar_t* filter) {
  std::vector<std::string> args{"--file-selection"};
  if (title) args.push_back("--title=" + vintral::ToUtf8(title));
  for (auto& f : FilterArguments(filter)) args.push_back(std::move(f));
  return args;
}

// The chosen path from zenity's output (one line), or empty when nothing was chosen.
std::wstring ChosenPath(const std::optional<vintral::DialogRun>& run) {
  if (!run || run->exitStatus != 0) return {};
  std::string line = run->output;
  if (auto end = line.find('\n'); end != std::string::npos) line.resize(end);
  auto wide = vintral::FromUtf8(line);
  return wide ? *wide : std::wstring();
}

bool Exists(const std::wstring& path) {
  struct stat st {};
  return ::stat(vintral::ToUtf8(path).c_str(), &st) == 0;
}

// zenity checked the name the user typed; the name with the default extension added may
// be another existing file, which needs its own confirmation.
bool ConfirmReplace(const wchar_t* title, const std::wstring& path) {
  std::vector<std::string> args{"--question", "--no-markup"};
  if (title) args.push_back("--title=" + vintral::ToUtf8(title));
  args.push_back("--text=" + vintral::ToUtf8(path) + " already exists. Do you want to replace it?");
  auto run = vintral::RunZenity(args);
  return run && run->exitStatus == 0;
}

bool HasExtension(const std::wstring& path) {
  auto slash = path.find_last_of(L'/');
  auto dot = path.find_last_of(L'.');
  return dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash + 1);
}

}  // namespace

MRV_API int VTL_FileOpenDialog(const wchar_t* title, const wchar_t* initialPath, wchar_t* output,
                               int maxChars, const wchar_t* filter) {
  if (!vintral::IsText(title) || !vintral::IsText(initialPath) || !vintral::IsFilterText(filter))
    return kCancelled;
  std::wstring initial = initialPath ? initialPath : L"";
  if (!CopyOut(initial, output, maxChars)) return kCancelled;

  auto args = FileDialogArguments(title, filter);
  if (!initial.empty()) args.push_back("--filename=" + vintral::ToUtf8(initial));
  std::wstring chosen = ChosenPath(vintral::RunZenity(args));
  if (chosen.empty() || !CopyOut(chosen, output, maxChars)) return kCancelled;
  return kChosen;
}

MRV_API int VTL_FileSaveDialog(const wchar_t* title, const wchar_t* initialName, wchar_t* output,
                               int maxChars, const wchar_t* filter) {
  if (!vintral::IsText(title) || !vintral::IsText(initialName) || !vintral::IsFilterText(filter))
    return kCancelled;
  if (!CopyOut(L"", output, maxChars)) return kCancelled;

  // "name.ext" offers "name" and appends ".ext" when the user types no extension.
  std::wstring offered = initialName ? initialName : L"";
  std::wstring defaultExtension;
  if (auto dot = offered.find_last_of(L'.'); dot != std::wstring::npos) {
    defaultExtension = offered.substr(dot + 1);
    offered.resize(dot);
  }
  if (!CopyOut(offered, output, maxChars)) return kCancelled;

  auto args = FileDialogArguments(title, filter);
  args.insert(args.begin() + 1, {"--save", "--confirm-overwrite"});
  if (!offered.empty()) args.push_back("--filename=" + vintral::ToUtf8(offered));
  std::wstring chosen = ChosenPath(vintral::RunZenity(args));
  if (chosen.empty()) return kCancelled;
  if (!defaultExtension.empty() && !HasExtension(chosen)) {
    chosen += L"." + defaultExtension;
    if (Exists(chosen) && !ConfirmReplace(title, chosen)) return kCancelled;
  }
  if (!CopyOut(chosen, output, maxChars)) return kCancelled;
  return kChosen;
}

MRV_API int VTL_MessageBox(const wchar_t* caption, const wchar_t* text, int kind) {
  if (!vintral::IsText(caption) || !vintral::IsText(text)) return kBoxFailed;
  const char* icon = kind == 1 ? "--warning" : kind == 2 ? "--error" : "--info";
  auto run = vintral::RunZenity(
      {icon, "--no-markup", "--title=" + vintral::ToUtf8(caption), "--text=" + vintral::ToUtf8(text)});
  // The box has only OK: closing it any way counts as OK.
  return run && run->exitStatus >= 0 ? kIdOk : kBoxFailed;
}

MRV_API int VTL_YesNoDialog(const wchar_t* caption, const wchar_t* text, int /*unused*/, unsigned char* yes) {
  if (!vintral::IsText(caption) || !vintral::IsText(text)) {
    if (yes) *yes = 0;
    return kBoxFailed;
  }
  auto run = vintral::RunZenity({"--question", "--no-markup", "--title=" + vintral::ToUtf8(caption),
                                 "--text=" + vintral::ToUtf8(text)});
  bool answered = run && (run->exitStatus == 0 || run->exitStatus == 1);
  if (yes) *yes = answered && run->exitStatus == 0 ? 1 : 0;
  return answered ? 0 : kBoxFailed;
}
