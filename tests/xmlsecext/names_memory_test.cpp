// The names and allocator the additions use in place of the engine's and libxml2's
// variables: the same texts, and the allocator the host set at the time of the call.

#include <gtest/gtest.h>
#include <libxml/globals.h>
#include <libxml/xmlmemory.h>
#include <xmlsec/strings.h>

#include <cstdlib>
#include <cstring>

#include "xmlsecext/mrv_memory.h"
#include "xmlsecext/mrv_names.h"

namespace {

TEST(Names, SameTextsAsTheEngine) {
  struct Case {
    const xmlChar* ours;
    const xmlChar* engine;
  } cases[] = {
      {mrvXmlSecDSigNs, xmlSecDSigNs},
      {mrvXmlSecNodeSignature, xmlSecNodeSignature},
      {mrvXmlSecNodeSignedInfo, xmlSecNodeSignedInfo},
      {mrvXmlSecNodeSignatureValue, xmlSecNodeSignatureValue},
      {mrvXmlSecNodeCanonicalizationMethod, xmlSecNodeCanonicalizationMethod},
      {mrvXmlSecNodeSignatureMethod, xmlSecNodeSignatureMethod},
      {mrvXmlSecNodeDigestMethod, xmlSecNodeDigestMethod},
      {mrvXmlSecNodeDigestValue, xmlSecNodeDigestValue},
      {mrvXmlSecNodeObject, xmlSecNodeObject},
      {mrvXmlSecNodeManifest, xmlSecNodeManifest},
      {mrvXmlSecNodeReference, xmlSecNodeReference},
      {mrvXmlSecNodeKeyInfo, xmlSecNodeKeyInfo},
      {mrvXmlSecNodeTransforms, xmlSecNodeTransforms},
      {mrvXmlSecNodeTransform, xmlSecNodeTransform},
      {mrvXmlSecAttrId, xmlSecAttrId},
      {mrvXmlSecAttrURI, xmlSecAttrURI},
      {mrvXmlSecAttrType, xmlSecAttrType},
      {mrvXmlSecAttrAlgorithm, xmlSecAttrAlgorithm},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(reinterpret_cast<const char*>(c.engine), reinterpret_cast<const char*>(c.ours));
  }
}

int allocations = 0;
int releases = 0;

void* CountingMalloc(size_t size) {
  ++allocations;
  return std::malloc(size);
}
void CountingFree(void* memory) {
  ++releases;
  std::free(memory);
}

// A host's allocator set after the library was loaded is the one used, for memory of
// ours and of libxml2 alike.
TEST(Memory, FollowsTheHostsAllocator) {
  xmlFreeFunc hostFree = nullptr;
  xmlMallocFunc hostMalloc = nullptr;
  xmlReallocFunc hostRealloc = nullptr;
  xmlStrdupFunc hostStrdup = nullptr;
  ASSERT_EQ(0, xmlMemGet(&hostFree, &hostMalloc, &hostRealloc, &hostStrdup));
  ASSERT_EQ(0, xmlMemSetup(CountingFree, CountingMalloc, hostRealloc, hostStrdup));
  allocations = releases = 0;
  void* ours = mrvXmlMalloc(16);
  xmlChar* theirs = xmlStrdup(BAD_CAST "text");
  mrvXmlFree(ours);
  mrvXmlFree(theirs);
  mrvXmlFree(nullptr);
  const int allocated = allocations;
  const int released = releases;
  xmlMemSetup(hostFree, hostMalloc, hostRealloc, hostStrdup);
  EXPECT_NE(nullptr, ours);
  EXPECT_EQ(2, allocated);
  EXPECT_EQ(2, released);  // a null pointer reaches no free function
}

}  // namespace
