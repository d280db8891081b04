/* libxml2's allocator, reached through its functions: xmlMalloc and xmlFree are variables
   of libxml2, which a library that loads libxml2 at its first call cannot refer to. The
   functions in place when called are used, so a host's xmlMemSetup still holds. */
#ifndef MRV_XMLSEC_MEMORY_H
#define MRV_XMLSEC_MEMORY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Memory libxml2 and the engine may free (NULL when none is left). */
void* mrvXmlMalloc(size_t size);
/* Frees memory of libxml2's allocator; NULL is ignored. */
void mrvXmlFree(void* memory);

#ifdef __cplusplus
}
#endif

#endif
