/*
 * Asks libxml2 for its current memory functions on every call and keeps none of them; without an
 * allocator the result is NULL, without a free function nothing is released.
 */
#include "xmlsecext/mrv_memory.h"

#include <libxml/xmlmemory.h>

void* mrvXmlMalloc(size_t size) {
  xmlFreeFunc release = NULL;
  xmlMallocFunc allocate = NULL;
  xmlReallocFunc reallocate = NULL;
  xmlStrdupFunc duplicate = NULL;
  xmlMemGet(&release, &allocate, &reallocate, &duplicate);
  return allocate != NULL ? allocate(size) : NULL;
}

void mrvXmlFree(void* memory) {
  xmlFreeFunc release = NULL;
  xmlMallocFunc allocate = NULL;
  xmlReallocFunc reallocate = NULL;
  xmlStrdupFunc duplicate = NULL;
  if (memory == NULL) return;
  xmlMemGet(&release, &allocate, &reallocate, &duplicate);
  if (release != NULL) release(memory);
}
