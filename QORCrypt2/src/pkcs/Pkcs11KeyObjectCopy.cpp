/*
 * Rebuilds a key object from its attribute values. CopyKeyObject finds the source's class by
 * trying casts, creates a new object of that class and fills it from the common part outward: key
 * fields, then public or private fields, then the RSA or EC ones. The field lists are written by
 * hand, so an attribute newly added to a class is missing from copies until it is added here too.
 */
#include "QORCrypt2/src/pkcs/Pkcs11KeyObjectCopy.h"

namespace QORCrypt2Lib {
namespace {

using namespace QORCertMgrc;

void CopyKeyPart(const KeyObject& s, KeyObject& t) {
  t.objectClass = s.objectClass;
  // Extra attributes are held by pointer, so each one is cloned. They are appended, which relies
  // on the target being newly created.
  for (const auto& extra : s.extraAttributes) t.extraAttributes.push_back(extra->Clone());
  t.token = s.token;
  t.isPrivate = s.isPrivate;
  t.modifiable = s.modifiable;
  t.label = s.label;
  t.keyType = s.keyType;
  t.id = s.id;
  t.startDate = s.startDate;
  t.endDate = s.endDate;
  t.derive = s.derive;
  t.local = s.local;
  t.keyGenMechanism = s.keyGenMechanism;
  t.allowedMechanisms = s.allowedMechanisms;
}

void CopyPublicPart(const PublicKey& s, PublicKey& t) {
  CopyKeyPart(s, t);
  t.subject = s.subject;
  t.encrypt = s.encrypt;
  t.verify = s.verify;
  t.verifyRecover = s.verifyRecover;
  t.wrap = s.wrap;
  t.trusted = s.trusted;
  t.wrapTemplate = s.wrapTemplate;
}

void CopyPrivatePart(const PrivateKey& s, PrivateKey& t) {
  CopyKeyPart(s, t);
  t.subject = s.subject;
  t.sensitive = s.sensitive;
  t.decrypt = s.decrypt;
  t.sign = s.sign;
  t.signRecover = s.signRecover;
  t.unwrap = s.unwrap;
  t.extractable = s.extractable;
  t.alwaysSensitive = s.alwaysSensitive;
  t.neverExtractable = s.neverExtractable;
  t.wrapWithTrusted = s.wrapWithTrusted;
  t.unwrapTemplate = s.unwrapTemplate;
  t.alwaysAuthenticate = s.alwaysAuthenticate;
}

}  // namespace

std::unique_ptr<KeyObject> CopyKeyObject(const KeyObject& source) {
  // The RSA and EC classes are tested before their bases: an RSAPublicKey also passes the
  // PublicKey cast and would lose its modulus and exponent if that test came first.
  if (const auto* s = dynamic_cast<const RSAPublicKey*>(&source)) {
    auto t = std::make_unique<RSAPublicKey>();
    CopyPublicPart(*s, *t);
    t->modulus = s->modulus;
    t->modulusBits = s->modulusBits;
    t->publicExponent = s->publicExponent;
    return t;
  }
  if (const auto* s = dynamic_cast<const ECPublicKey*>(&source)) {
    auto t = std::make_unique<ECPublicKey>();
    CopyPublicPart(*s, *t);
    t->ecParams = s->ecParams;
    t->ecPoint = s->ecPoint;
    return t;
  }
  if (const auto* s = dynamic_cast<const RSAPrivateKey*>(&source)) {
    auto t = std::make_unique<RSAPrivateKey>();
    CopyPrivatePart(*s, *t);
    t->modulus = s->modulus;
    t->publicExponent = s->publicExponent;
    return t;
  }
  if (const auto* s = dynamic_cast<const ECPrivateKey*>(&source)) {
    auto t = std::make_unique<ECPrivateKey>();
    CopyPrivatePart(*s, *t);
    t->ecParams = s->ecParams;
    return t;
  }
  // Keys of other types keep just the common public or private fields; their type-specific values
  // are dropped.
  if (const auto* s = dynamic_cast<const PublicKey*>(&source)) {
    auto t = std::make_unique<PublicKey>();
    CopyPublicPart(*s, *t);
    return t;
  }
  if (const auto* s = dynamic_cast<const PrivateKey*>(&source)) {
    auto t = std::make_unique<PrivateKey>();
    CopyPrivatePart(*s, *t);
    return t;
  }
  auto t = std::make_unique<KeyObject>();
  CopyKeyPart(source, *t);
  return t;
}

}  // namespace QORCrypt2Lib
