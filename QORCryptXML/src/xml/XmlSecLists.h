#pragma once

// xmlsec1's process-wide lists of transforms and key data, as a host that started xmlsec1
// itself shares them with the library: read and changed through xmlsec1's public API only.

#include <xmlsec/transforms.h>

namespace QORCryptXmlLib {

// True when xmlsec1 runs in the process. It has no call that says so; xmlSecInit makes its
// transform list (and fills it with the built-in transforms), xmlSecShutdown takes the list
// down again (its klass back to null), so a made, non-empty list means a start that was not
// shut down. The list is checked before it is read: reading a list that is not made reports
// an assertion on the host's stderr.
bool XmlSecRunning();
// True when xmlsec1's OpenSSL back end is registered (xmlSecOpenSSLInit lists its RSA key
// data and RSA-SHA256 transform among the others, in one step).
bool OpenSslBackEndRegistered();
// True when xmlsec1 runs and its transform list holds the transform.
bool ListsTransform(xmlSecTransformId id);

// Adds the transform at the end of the transform list unless it is listed already:
// 1 when added, 0 when already listed, -1 on failure.
int RegisterTransformOnce(xmlSecTransformId id);
// Takes the transform out of the transform list, the other entries keeping their order;
// false when it is not listed or the list refuses. xmlSecPtrListRemove alone would leave
// a null entry in place (it only shortens the list at its end), on which xmlsec1's lookups
// report assertions.
bool UnregisterTransform(xmlSecTransformId id);

}  // namespace QORCryptXmlLib
