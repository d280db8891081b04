#pragma once

#include <string>
#include <utility>
#include <vector>

#include "QORCrypt2/src/x509/X509Certificate.h"
#include "foundation/qorstd/QORVector.h"

namespace QORCryptXmlLib {

// Whether a distinguished-name text of an XML signature names a certificate's issuer or
// subject: the text is split into components, each type becomes an object identifier
// and each value UTF-8, and the certificate's name must hold every component (order and
// multi-valued grouping do not matter). RFC 2253 style texts, "OID." types and a few
// CryptoAPI names are understood.
namespace XmlX509Certificate {

using NamePair = std::pair<std::string, std::string>;

// 0 issuer, 1 subject. Never throws: every failure is false.
bool CompareNames(const std::wstring& name, const QORCrypt2Lib::X509Certificate& certificate, int which);
bool CompareIssuer(const QORCrypt2Lib::X509Certificate& certificate, const std::wstring& name);
bool CompareSubject(const QORCrypt2Lib::X509Certificate& certificate, const std::wstring& name);

// Components split at unescaped commas outside quotes, and at unescaped "+" outside
// quotes (the parts of a multi-valued entry; blanks before the "+" are dropped). Escape
// pairs stay in the components; quotes do not. False for an empty text or separator, an
// open quote, a lone backslash at the end or an empty last component.
bool SplitNameComponents(const std::string& text, const std::string& separator,
                         std::vector<std::string>& out);
bool ParseNameComponents(const std::vector<std::string>& components, qorstd::QORVector<NamePair>& out);
std::string MapAttributeType(const std::string& type);
bool ResolveAttributeType(const std::string& type, std::string& oid);
bool ParseAttributeValue(const std::string& value, std::string& out);

}  // namespace XmlX509Certificate
}  // namespace QORCryptXmlLib
