/* Error reports of the engine additions, through the engine's own error mechanism. */
#ifndef MRV_XMLSEC_ERRORS_H
#define MRV_XMLSEC_ERRORS_H

/* errors.h builds on xmlsec.h */
/* clang-format off */
#include <xmlsec/xmlsec.h>
#include <xmlsec/errors.h>
/* clang-format on */

#define mrvXmlSecReport(subject, reason, ...) \
  xmlSecError(XMLSEC_ERRORS_HERE, NULL, (const char*)(subject), (reason), __VA_ARGS__)

/* A failed requirement: the engine's assertion report, then return ret. */
#define mrvXmlSecRequire(condition, ret)                                                 \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      xmlSecError(XMLSEC_ERRORS_HERE, NULL, #condition, XMLSEC_ERRORS_R_ASSERTION, " "); \
      return (ret);                                                                      \
    }                                                                                    \
  } while (0)

#endif
