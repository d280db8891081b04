// The signing exports of the extended family and MrvxGetSignature.
#include <functional>
#include <string_view>

#include "Mrvx.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "extapi/ExportFrame.h"
#include "extapi/MorvaneLib.h"
#include "extapi/PdfOptions.h"
#include "extapi/PropertyStore.h"
#include "extapi/TextHelpers.h"
#include "extapi/TimeStampOptions.h"
#include "foundation/qorstd/Convert.h"

using namespace MrvxApi;

namespace {

// The first family's signing call with the signer's PEM text and the resolved content
// argument; its Base64 result in out, the first family's buffer as it stands.
using SignCall = std::function<std::int32_t(const std::string& pem, TextArg resolved, TextOut out)>;

// What differs between the signing exports as far as Sign is concerned; the first-family operation
// itself comes separately as a SignCall.
struct SigningRequest {
  const char* content;  // the argument resolved from an identifier
  // When set, the stored time stamp options are handed to the first family before the signing
  // call, and a failure there stops the signing.
  bool pushTimeStampOptions;
  const wchar_t* suffix;  // extension of a new entry; null: the signature text is returned
};

// The XAdES exports answer at once while the XML signature engine is not started (no start,
// or a start that failed), before anything reaches libxml2 or xmlsec1.
std::int32_t XmlEngineNotStarted(const ExportFrame& frame) {
  frame.Error(L"the XML signature engine is not started");
  return frame.Finish(kInitFailed, {}, ExitLog::kNoResponse);
}

// The lock spans both the building of the record and the call that reads it through a pointer, so
// another thread holding to this mutex cannot rebuild the record in between.
std::int32_t PushTimeStampOptions() {
  TimeStampOptions& options = TimeStampOptions::Instance();
  std::lock_guard<std::recursive_mutex> lock(options.mutex);
  return MorvaneLib::Instance().SetTimeStampOptions(&options.BuildRecord());
}

// Steps 1 to 5 of every signing export after its entry record and null checks.
std::int32_t Sign(const ExportFrame& frame, const SigningRequest& request, const SignCall& call,
                  char** signedContent) {
  // Signature, derived and response stand outside the lambda because Finish reads response after
  // the lambda has ended. Response is only a view, so whichever object holds the first family's
  // buffer must live until then.
  ResultText signature;
  // A signature stored as a new entry: it holds the first family's buffer that response shows.
  std::shared_ptr<const ContentEntry> derived;
  std::string_view response;  // the signature, as the exit record shows it
  const std::int32_t rc = frame.Run([&]() -> std::int32_t {
    // Stays in scope for the whole lambda: the signing call reads the text through Chars(), and
    // the storing step below needs the entry it found.
    const ResolvedContent content(request.content);
    // The signer is fetched before the time stamp options are pushed, so a failure to find one
    // leaves the first family's options untouched.
    const Certificate signer = PropertyStore::Instance().GetSignerCertificate();
    if (request.pushTimeStampOptions) {
      const std::int32_t result = PushTimeStampOptions();
      if (result != kOk) return result;
    }
    std::int32_t result = call(signer.PemText(), content.Chars(), signature);
    if (result != kOk) return result;
    // Reached only after a successful signature, so a failed signing does not put its signer at
    // the head of the history.
    try {
      PropertyStore::Instance().Save();
    } catch (...) {
      // A history that cannot be written does not undo the signature.
    }
    // The view must be taken before either Release below, while signature still holds the buffer.
    response = ExportFrame::ShownPart(signature.Get());
    // A new entry is made only when the export has a suffix and the argument named a stored entry.
    // MrvxCmsSign on a stored entry therefore returns the identifier of a new ".p7m" entry, while
    // on content that is no entry it returns the signature text itself.
    if (request.suffix != nullptr && content.Entry()) {
      // The first family's buffer becomes the entry's text as it stands.
      derived = ContentStore::Instance().Derive(
          content.Entry()->id, ContentText::TakeResultBuffer(signature.Release()), request.suffix);
      if (!derived) return kContentNotFound;
      // The host gets the identifier here, not the signature; MrvxGetSignature turns it into the
      // text. Derived keeps the entry, and so the buffer behind response, alive until the exit
      // record is written.
      result = CopyResultText(derived->id, signedContent);
    } else if (signature.Get() != nullptr) {
      // The signature goes to the host in the buffer the first family made: both families
      // hand out and release the same result buffers.
      *signedContent = signature.Release();
      return kOk;
    } else {
      // The call succeeded without a buffer: the host still gets an allocated empty string that it
      // can release like any other result.
      result = CopyResultText(std::string(), signedContent);
    }
    if (result != kOk && result != kContentNotFound) frame.Error(L"copy string error");
    return result;
  });
  return frame.Finish(rc, response);
}

// Maps the export's profile to the level the first family takes: 1 becomes 2, and every other
// value, 0 included, becomes 1.
std::int32_t CadesLevel(std::int32_t profile) { return profile == 1 ? 2 : 1; }

// A CMS export over one content argument.
std::int32_t CmsExport(const char* exportName, const char* content, char** signedContent,
                       const wchar_t* suffix, const SignCall& call) {
  ExportFrame frame(exportName);
  // ShowContent builds a wide text, so the test skips that work when no entry record is written.
  if (frame.EntryLogged()) frame.Entry(L"%ls: content=%ls", ShowContent(content).c_str());
  if (content == nullptr || signedContent == nullptr)
    return frame.Finish(frame.InvalidArgument(L"content or signedContent is null"));
  // The false means plain CMS signatures never push time stamp options.
  return Sign(frame, {content, false, suffix}, call, signedContent);
}

// A CAdES export over one content argument; profile 1 is time-stamped.
std::int32_t CadesExport(const char* exportName, const char* content, std::int32_t profile,
                         char** signedContent, const wchar_t* suffix,
                         std::int32_t (MorvaneLib::*operation)(const std::string&, TextArg, std::int32_t,
                                                               TextOut)) {
  // The test profile == 1 appears twice in effect, here for pushing the options and in CadesLevel
  // for the level. Both must change together, or a time-stamped level would run with options that
  // were not refreshed.
  ExportFrame frame(exportName);
  if (frame.EntryLogged())
    frame.Entry(L"%ls: profile=%i, content=%ls ", profile, ShowContent(content).c_str());
  if (content == nullptr || signedContent == nullptr)
    return frame.Finish(frame.InvalidArgument(L"content or signedContent is null"));
  return Sign(
      frame, {content, profile == 1, suffix},
      [&](const std::string& pem, TextArg resolved, TextOut out) {
        // The operation is a member pointer, so the four CAdES variants must share one parameter
        // list; the co-signing export with a separate original has one argument more and calls
        // Sign directly.
        return (MorvaneLib::Instance().*operation)(pem, resolved, CadesLevel(profile), out);
      },
      signedContent);
}

// The detached signature as the entry record shows it: its length only.
std::wstring ShowLength(const char* text) {
  // Counts the bytes up to the terminator, so a signature "abcd" is shown as 4. A null argument
  // must be caught first, since a string_view cannot be made from it.
  return text == nullptr ? L"null" : std::to_wstring(std::string_view(text).size());
}

}  // namespace

// The suffix ".p7m" is the usual extension of a CMS message that carries its content; it is used
// only if a new entry is stored.
MRVX_API int32_t MrvxCmsSign(const char* content, char** signedContent) {
  return CmsExport("MrvxCmsSign", content, signedContent, L".p7m",
                   [](const std::string& pem, TextArg resolved, TextOut out) {
                     return MorvaneLib::Instance().SignCms(pem, resolved, out);
                   });
}

// The suffix ".p7s" marks a signature kept apart from its content, which is the one difference
// from MrvxCmsSign besides the operation called.
MRVX_API int32_t MrvxCmsSignDetached(const char* content, char** signedContent) {
  return CmsExport("MrvxCmsSignDetached", content, signedContent, L".p7s",
                   [](const std::string& pem, TextArg resolved, TextOut out) {
                     return MorvaneLib::Instance().SignCmsDetached(pem, resolved, out);
                   });
}

MRVX_API int32_t MrvxCmsCoSign(const char* content, char** signedContent) {
  return CmsExport("MrvxCmsCoSign", content, signedContent, L".p7m",
                   [](const std::string& pem, TextArg resolved, TextOut out) {
                     return MorvaneLib::Instance().CoSignCms(pem, resolved, out);
                   });
}

// Two arguments play different parts: originalContent goes through Sign and may be an identifier,
// while content, the existing detached signature, is handed on exactly as the host passed it.
MRVX_API int32_t MrvxCmsCoSignDetached(const char* content, const char* originalContent,
                                       char** signedContent) {
  ExportFrame frame("MrvxCmsCoSignDetached");
  if (frame.EntryLogged())
    frame.Entry(L"%ls: content=%ls, originalContent=%ls", ShowLength(content).c_str(),
                ShowContent(originalContent).c_str());
  if (content == nullptr || originalContent == nullptr || signedContent == nullptr)
    return frame.Finish(frame.InvalidArgument(L"content, signedContent or originalContent is null"));
  // With a null suffix the result is returned as text even when originalContent names a stored
  // entry.
  return Sign(
      frame, {originalContent, false, nullptr},
      [&](const std::string& pem, TextArg resolved, TextOut out) {
        // The lambda captures content by reference, which is sound because Sign calls it before
        // returning and does not keep it.
        return MorvaneLib::Instance().CoSignCmsDetached(pem, content, resolved, out);
      },
      signedContent);
}

MRVX_API int32_t MrvxCadesSign(const char* content, int32_t profile, char** signedContent) {
  return CadesExport("MrvxCadesSign", content, profile, signedContent, L".p7m", &MorvaneLib::SignCades);
}

MRVX_API int32_t MrvxCadesSignDetached(const char* content, int32_t profile, char** signedContent) {
  return CadesExport("MrvxCadesSignDetached", content, profile, signedContent, L".p7s",
                     &MorvaneLib::SignCadesDetached);
}

MRVX_API int32_t MrvxCadesCoSign(const char* content, int32_t profile, char** signedContent) {
  return CadesExport("MrvxCadesCoSign", content, profile, signedContent, L".p7m", &MorvaneLib::CoSignCades);
}

// Follows MrvxCmsCoSignDetached in resolving only originalContent, and adds the profile, which
// decides on time stamping as in CadesExport.
MRVX_API int32_t MrvxCadesCoSignDetached(const char* content, const char* originalContent, int32_t profile,
                                         char** signedContent) {
  ExportFrame frame("MrvxCadesCoSignDetached");
  if (frame.EntryLogged())
    frame.Entry(L"%ls: profile=%i, content=%ls, originalContent=%ls", profile, ShowLength(content).c_str(),
                ShowContent(originalContent).c_str());
  if (content == nullptr || originalContent == nullptr || signedContent == nullptr)
    return frame.Finish(frame.InvalidArgument(L"content, originalContent or signedContent is null"));
  return Sign(
      frame, {originalContent, profile == 1, nullptr},
      [&](const std::string& pem, TextArg resolved, TextOut out) {
        return MorvaneLib::Instance().CoSignCadesDetached(pem, content, resolved, CadesLevel(profile), out);
      },
      signedContent);
}

MRVX_API int32_t MrvxPadesSign(const char* content, int32_t profile, char** signedContent) {
  ExportFrame frame("MrvxPadesSign");
  if (frame.EntryLogged())
    frame.Entry(L"%ls: profile=%i, content=%ls ", profile, ShowContent(content).c_str());
  if (content == nullptr || signedContent == nullptr)
    return frame.Finish(frame.InvalidArgument(L"content or signedContent is null"));
  PdfOptions& options = PdfOptions::Instance();
  // Held until Sign has returned, because the signing call reads record through a pointer. PAdES
  // signings in one process therefore run one after another. Sign may take the TimeStampOptions
  // mutex while this one is held, so code needing both must lock them in this order to avoid a
  // deadlock.
  std::lock_guard<std::recursive_mutex> lock(options.mutex);
  const MrvPdfSignOptions& record = options.BuildSignOptions();
  // Whether time stamp options are pushed follows addTimeStamp in the same record the signing call
  // gets, so the two cannot disagree. The null suffix means the signed document always comes back
  // as text.
  return Sign(
      frame, {content, record.addTimeStamp != 0, nullptr},
      [&](const std::string& pem, TextArg resolved, TextOut out) {
        return MorvaneLib::Instance().SignPades(pem, resolved, &record, out);
      },
      signedContent);
}

// Completes the path begun by a signing export that returned an identifier: it looks the entry up
// and returns its text. An unknown identifier gives kContentNotFound, and no signing or signer is
// involved.
MRVX_API int32_t MrvxGetSignature(const char* signedId, char** signedContent) {
  ExportFrame frame("MrvxGetSignature");
  frame.Entry(L"%ls: signedId=%ls", ShowText(signedId).c_str());
  if (signedId == nullptr || signedContent == nullptr)
    return frame.Finish(frame.InvalidArgument(L"signedId or signedContent is null"), {},
                        ExitLog::kNoResponse);
  const std::int32_t rc = frame.Run([&]() -> std::int32_t {
    const auto entry = ContentStore::Instance().Find(signedId);
    if (!entry) return kContentNotFound;
    // The host gets a copy of its own, so releasing it leaves the stored entry intact for further
    // calls.
    const std::int32_t result = CopyResultText(entry->data.c_str(), signedContent);
    if (result != kOk) frame.Error(L"copy string error");
    return result;
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}

MRVX_API int32_t MrvxXadesSignDetached(const char* content, const char* contentUri, int32_t profile,
                                       char** signedContent) {
  ExportFrame frame("MrvxXadesSignDetached");
  if (frame.EntryLogged())
    frame.Entry(L"%ls: profile=%i, content=%ls, contentUri=%ls", profile, ShowContent(content).c_str(),
                ShowText(contentUri).c_str());
  // Comes before the null checks, so while the engine is not started even a call with null
  // arguments answers kInitFailed.
  if (!QORCryptXmlLib::IsEngineStarted()) return XmlEngineNotStarted(frame);
  if (content == nullptr || contentUri == nullptr || signedContent == nullptr)
    return frame.Finish(frame.InvalidArgument(L"content, contentUri or signedContent is null"));
  // Tested ahead of the conversion below, so that bad bytes and characters XML does not allow are
  // answered as an invalid argument.
  if (!qorstd::IsXmlText(contentUri))
    return frame.Finish(frame.InvalidArgument(L"contentUri is not UTF-8 text of XML characters"));
  std::wstring uri;
  // A frame.Run of its own guards the checks that come before Sign, which starts a second one. The
  // converted uri must be complete by then, since the signing lambda reads it by reference.
  const std::int32_t checked = frame.Run([&]() -> std::int32_t {
    const std::wstring refusal = QORCryptXmlLib::ContentUriRefusal(contentUri, L"contentUri");
    // An empty refusal means the URI is accepted; otherwise the text is the reason that goes into
    // the log.
    if (!refusal.empty()) return frame.InvalidArgument(refusal.c_str());
    uri = FromUtf8(contentUri);
    return kOk;
  });
  if (checked != kOk) return frame.Finish(checked);
  return Sign(
      frame, {content, false, nullptr},
      [&](const std::string& pem, TextArg resolved, TextOut out) {
        // Profile 0 stands for 1 and other values pass unchanged: 0 and 1 both give 1, 2 gives 2.
        // Unlike CadesLevel, nothing else is mapped here.
        return MorvaneLib::Instance().SignXadesDetached(pem, resolved, uri, profile == 0 ? 1 : profile, out);
      },
      signedContent);
}

// The result code is the whole answer: there is no output argument, and neither the current signer
// nor the history is touched.
MRVX_API int32_t MrvxXadesVerifyHashDetached(const char* content, const char* signedContent) {
  ExportFrame frame("MrvxXadesVerifyHashDetached");
  if (frame.EntryLogged())
    frame.Entry(L"%ls: content=%ls, signedContent=%ls", ShowContent(content).c_str(),
                ShowContent(signedContent).c_str());
  if (!QORCryptXmlLib::IsEngineStarted()) return XmlEngineNotStarted(frame);
  if (content == nullptr || signedContent == nullptr)
    return frame.Finish(frame.InvalidArgument(L"content or signedContent is null"), {}, ExitLog::kNoResponse);
  const std::int32_t rc = frame.Run([&]() -> std::int32_t {
    // Either argument may be an identifier, and each is resolved separately. Both objects must
    // outlive the call, which reads their text through Chars().
    const ResolvedContent data(content);
    const ResolvedContent document(signedContent);
    return MorvaneLib::Instance().VerifyXadesHashDetached(data.Chars(), document.Chars());
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}
