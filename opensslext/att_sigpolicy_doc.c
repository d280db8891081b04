/* ASN.1 templates of signature policy documents (RFC 3125, annex A). */
#include "opensslext/att_sigpolicy_doc.h"

#include <openssl/asn1t.h>

/* Describes a signature policy document as a tree of ASN.1 templates and reads or writes it as DER
   on a BIO or a FILE. Later templates build on earlier ones, up to ESI_SIGNATURE_POLICY at the
   root. The entries of a sequence stand in encoding order, so moving one changes the format; EXP
   wraps a field in an extra tag, while IMP replaces its own. Allocating, decoding, encoding and
   freeing the root walk the whole tree, which is why the nested types get no functions here. The
   four stream functions hand the root's item to libcrypto and keep no state. */
ASN1_SEQUENCE(ESI_SIGN_POL_EXTN) =
    {
        ASN1_SIMPLE(ESI_SIGN_POL_EXTN, extnID, ASN1_OBJECT),
        ASN1_SIMPLE(ESI_SIGN_POL_EXTN, extnValue, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(ESI_SIGN_POL_EXTN)

        ASN1_SEQUENCE(ESI_DELTA_TIME) =
            {
                ASN1_SIMPLE(ESI_DELTA_TIME, deltaSeconds, ASN1_INTEGER),
                ASN1_SIMPLE(ESI_DELTA_TIME, deltaMinutes, ASN1_INTEGER),
                ASN1_SIMPLE(ESI_DELTA_TIME, deltaHours, ASN1_INTEGER),
                ASN1_SIMPLE(ESI_DELTA_TIME, deltaDays, ASN1_INTEGER),
} ASN1_SEQUENCE_END(ESI_DELTA_TIME)

                ASN1_SEQUENCE(ESI_REV_REQ) =
                    {
                        ASN1_SIMPLE(ESI_REV_REQ, enuRevReq, ASN1_ENUMERATED),
                        ASN1_SEQUENCE_OF_OPT(ESI_REV_REQ, exRevReq, ESI_SIGN_POL_EXTN),
} ASN1_SEQUENCE_END(ESI_REV_REQ)

                        ASN1_SEQUENCE(ESI_CERT_REV_REQ) =
                            {
                                ASN1_SIMPLE(ESI_CERT_REV_REQ, endCertRevReq, ESI_REV_REQ),
                                ASN1_EXP(ESI_CERT_REV_REQ, caCerts, ESI_REV_REQ, 0),
} ASN1_SEQUENCE_END(ESI_CERT_REV_REQ)

                                ASN1_SEQUENCE(ESI_GENERAL_SUBTREE) =
                                    {
                                        ASN1_SIMPLE(ESI_GENERAL_SUBTREE, base, GENERAL_NAME),
                                        ASN1_IMP_OPT(ESI_GENERAL_SUBTREE, minimum, ASN1_INTEGER, 0),
                                        ASN1_IMP_OPT(ESI_GENERAL_SUBTREE, maximum, ASN1_INTEGER, 1),
} ASN1_SEQUENCE_END(ESI_GENERAL_SUBTREE)

                                        ASN1_SEQUENCE(ESI_NAME_CONSTRAINTS) =
                                            {
                                                ASN1_EXP_SEQUENCE_OF_OPT(ESI_NAME_CONSTRAINTS,
                                                                         permittedSubtrees,
                                                                         ESI_GENERAL_SUBTREE, 0),
                                                ASN1_EXP_SEQUENCE_OF_OPT(ESI_NAME_CONSTRAINTS,
                                                                         excludedSubtrees,
                                                                         ESI_GENERAL_SUBTREE, 1),
} ASN1_SEQUENCE_END(ESI_NAME_CONSTRAINTS)

                                                ASN1_SEQUENCE(ESI_POLICY_CONSTRAINTS) =
                                                    {
                                                        ASN1_IMP_OPT(ESI_POLICY_CONSTRAINTS,
                                                                     requireExplicitPolicy, ASN1_INTEGER, 0),
                                                        ASN1_IMP_OPT(ESI_POLICY_CONSTRAINTS,
                                                                     inhibitPolicyMapping, ASN1_INTEGER, 1),
} ASN1_SEQUENCE_END(ESI_POLICY_CONSTRAINTS)

                                                        ASN1_SEQUENCE(ESI_CERTIFICATE_TRUST_POINT) =
                                                            {
                                                                ASN1_SIMPLE(ESI_CERTIFICATE_TRUST_POINT,
                                                                            trustpoint, X509),
                                                                ASN1_IMP_OPT(ESI_CERTIFICATE_TRUST_POINT,
                                                                             pathLenConstraint, ASN1_INTEGER,
                                                                             0),
                                                                ASN1_EXP_SEQUENCE_OF_OPT(
                                                                    ESI_CERTIFICATE_TRUST_POINT,
                                                                    acceptablePolicySet, ASN1_OBJECT, 1),
                                                                ASN1_EXP_OPT(ESI_CERTIFICATE_TRUST_POINT,
                                                                             nameConstraints,
                                                                             ESI_NAME_CONSTRAINTS, 2),
                                                                ASN1_EXP_OPT(ESI_CERTIFICATE_TRUST_POINT,
                                                                             policyConstraints,
                                                                             ESI_POLICY_CONSTRAINTS, 3),
} ASN1_SEQUENCE_END(ESI_CERTIFICATE_TRUST_POINT)

                                                                ASN1_SEQUENCE(
                                                                    ESI_SIGNING_CERT_TRUST_CONDITION) =
                                                                    {
                                                                        ASN1_SEQUENCE_OF(
                                                                            ESI_SIGNING_CERT_TRUST_CONDITION,
                                                                            signerTrustTrees,
                                                                            ESI_CERTIFICATE_TRUST_POINT),
                                                                        ASN1_SIMPLE(
                                                                            ESI_SIGNING_CERT_TRUST_CONDITION,
                                                                            signerRevReq, ESI_CERT_REV_REQ),
} ASN1_SEQUENCE_END(ESI_SIGNING_CERT_TRUST_CONDITION)

                                                                        ASN1_SEQUENCE(
                                                                            ESI_TIMESTAMP_TRUST_CONDITION) =
                                                                            {
                                                                                ASN1_EXP_SEQUENCE_OF_OPT(
                                                                                    ESI_TIMESTAMP_TRUST_CONDITION,
                                                                                    ttsCertificateTrustTrees,
                                                                                    ESI_CERTIFICATE_TRUST_POINT,
                                                                                    0),
                                                                                ASN1_EXP_OPT(
                                                                                    ESI_TIMESTAMP_TRUST_CONDITION,
                                                                                    ttsRevReq,
                                                                                    ESI_CERT_REV_REQ, 1),
                                                                                ASN1_EXP_OPT(
                                                                                    ESI_TIMESTAMP_TRUST_CONDITION,
                                                                                    ttsNameConstraints,
                                                                                    ESI_NAME_CONSTRAINTS, 2),
                                                                                ASN1_EXP_OPT(
                                                                                    ESI_TIMESTAMP_TRUST_CONDITION,
                                                                                    cautionPeriod,
                                                                                    ESI_DELTA_TIME, 3),
                                                                                ASN1_EXP_OPT(
                                                                                    ESI_TIMESTAMP_TRUST_CONDITION,
                                                                                    signatureTimestampDelay,
                                                                                    ESI_DELTA_TIME, 4),
} ASN1_SEQUENCE_END(ESI_TIMESTAMP_TRUST_CONDITION)

                                                                                ASN1_SEQUENCE(
                                                                                    ESI_ATTRIBUTE_CONSTRAINTS) =
                                                                                    {
                                                                                        ASN1_EXP_SEQUENCE_OF_OPT(
                                                                                            ESI_ATTRIBUTE_CONSTRAINTS,
                                                                                            attributeTypeConstraints,
                                                                                            ASN1_OBJECT, 0),
                                                                                        ASN1_EXP_SEQUENCE_OF_OPT(
                                                                                            ESI_ATTRIBUTE_CONSTRAINTS,
                                                                                            attributeValueConstraints,
                                                                                            X509_ATTRIBUTE,
                                                                                            1),
} ASN1_SEQUENCE_END(ESI_ATTRIBUTE_CONSTRAINTS)

                                                                                        ASN1_SEQUENCE(
                                                                                            ESI_ATTRIBUTE_TRUST_CONDITION) =
                                                                                            {
                                                                                                ASN1_SIMPLE(
                                                                                                    ESI_ATTRIBUTE_TRUST_CONDITION,
                                                                                                    attributeMandated,
                                                                                                    ASN1_BOOLEAN),
                                                                                                ASN1_SIMPLE(
                                                                                                    ESI_ATTRIBUTE_TRUST_CONDITION,
                                                                                                    howCertAttribute,
                                                                                                    ASN1_ENUMERATED),
                                                                                                ASN1_EXP_SEQUENCE_OF_OPT(
                                                                                                    ESI_ATTRIBUTE_TRUST_CONDITION,
                                                                                                    attrCertificateTrustTrees,
                                                                                                    ESI_CERTIFICATE_TRUST_POINT,
                                                                                                    0),
                                                                                                ASN1_EXP_OPT(
                                                                                                    ESI_ATTRIBUTE_TRUST_CONDITION,
                                                                                                    attrRevReq,
                                                                                                    ESI_CERT_REV_REQ,
                                                                                                    1),
                                                                                                ASN1_EXP_OPT(
                                                                                                    ESI_ATTRIBUTE_TRUST_CONDITION,
                                                                                                    attributeConstraints,
                                                                                                    ESI_ATTRIBUTE_CONSTRAINTS,
                                                                                                    2),
} ASN1_SEQUENCE_END(ESI_ATTRIBUTE_TRUST_CONDITION)

                                                                                                ASN1_SEQUENCE(
                                                                                                    ESI_ALG_AND_LENGTH) =
                                                                                                    {
                                                                                                        ASN1_SIMPLE(
                                                                                                            ESI_ALG_AND_LENGTH,
                                                                                                            algID,
                                                                                                            ASN1_OBJECT),
                                                                                                        ASN1_OPT(
                                                                                                            ESI_ALG_AND_LENGTH,
                                                                                                            minKeyLength,
                                                                                                            ASN1_INTEGER),
                                                                                                        ASN1_SEQUENCE_OF_OPT(
                                                                                                            ESI_ALG_AND_LENGTH,
                                                                                                            other,
                                                                                                            ESI_SIGN_POL_EXTN),
} ASN1_SEQUENCE_END(ESI_ALG_AND_LENGTH)

                                                                                                        ASN1_SEQUENCE(
                                                                                                            ESI_ALGORITHM_CONSTRAINT_SET) =
                                                                                                            {
                                                                                                                ASN1_EXP_SEQUENCE_OF_OPT(
                                                                                                                    ESI_ALGORITHM_CONSTRAINT_SET,
                                                                                                                    signerAlgorithmConstraints,
                                                                                                                    ESI_ALG_AND_LENGTH,
                                                                                                                    0),
                                                                                                                ASN1_EXP_SEQUENCE_OF_OPT(
                                                                                                                    ESI_ALGORITHM_CONSTRAINT_SET,
                                                                                                                    eeCertAlgorithmConstraints,
                                                                                                                    ESI_ALG_AND_LENGTH,
                                                                                                                    1),
                                                                                                                ASN1_EXP_SEQUENCE_OF_OPT(
                                                                                                                    ESI_ALGORITHM_CONSTRAINT_SET,
                                                                                                                    caCertAlgorithmConstraints,
                                                                                                                    ESI_ALG_AND_LENGTH,
                                                                                                                    2),
                                                                                                                ASN1_EXP_SEQUENCE_OF_OPT(
                                                                                                                    ESI_ALGORITHM_CONSTRAINT_SET,
                                                                                                                    aaCertAlgorithmConstraints,
                                                                                                                    ESI_ALG_AND_LENGTH,
                                                                                                                    3),
                                                                                                                ASN1_EXP_SEQUENCE_OF_OPT(
                                                                                                                    ESI_ALGORITHM_CONSTRAINT_SET,
                                                                                                                    tsaCertAlgorithmConstraints,
                                                                                                                    ESI_ALG_AND_LENGTH,
                                                                                                                    4),
} ASN1_SEQUENCE_END(ESI_ALGORITHM_CONSTRAINT_SET)

                                                                                                                ASN1_SEQUENCE(
                                                                                                                    ESI_SIGNER_RULES) =
                                                                                                                    {
                                                                                                                        ASN1_OPT(
                                                                                                                            ESI_SIGNER_RULES,
                                                                                                                            externalSignedData,
                                                                                                                            ASN1_BOOLEAN),
                                                                                                                        ASN1_SEQUENCE_OF(
                                                                                                                            ESI_SIGNER_RULES,
                                                                                                                            mandatedSignedAttr,
                                                                                                                            ASN1_OBJECT),
                                                                                                                        ASN1_SEQUENCE_OF(
                                                                                                                            ESI_SIGNER_RULES,
                                                                                                                            mandatedUnsignedAttr,
                                                                                                                            ASN1_OBJECT),
                                                                                                                        ASN1_EXP_OPT(
                                                                                                                            ESI_SIGNER_RULES,
                                                                                                                            mandatedCertificateRef,
                                                                                                                            ASN1_ENUMERATED,
                                                                                                                            0),
                                                                                                                        ASN1_EXP_OPT(
                                                                                                                            ESI_SIGNER_RULES,
                                                                                                                            mandatedCertificateInfo,
                                                                                                                            ASN1_ENUMERATED,
                                                                                                                            1),
                                                                                                                        ASN1_EXP_SEQUENCE_OF_OPT(
                                                                                                                            ESI_SIGNER_RULES,
                                                                                                                            signPolExtensions,
                                                                                                                            ESI_SIGN_POL_EXTN,
                                                                                                                            2),
} ASN1_SEQUENCE_END(ESI_SIGNER_RULES)

                                                                                                                        ASN1_SEQUENCE(
                                                                                                                            ESI_VERIFIER_RULES) =
                                                                                                                            {
                                                                                                                                ASN1_SEQUENCE_OF(ESI_VERIFIER_RULES,
                                                                                                                                                 mandatedUnsignedAttr,
                                                                                                                                                 ASN1_OBJECT),
                                                                                                                                ASN1_SEQUENCE_OF_OPT(
                                                                                                                                    ESI_VERIFIER_RULES,
                                                                                                                                    signPolExtensions,
                                                                                                                                    ESI_SIGN_POL_EXTN),
} ASN1_SEQUENCE_END(ESI_VERIFIER_RULES)

                                                                                                                                ASN1_SEQUENCE(
                                                                                                                                    ESI_SIGNER_AND_VERIFIER_RULES) =
                                                                                                                                    {
                                                                                                                                        ASN1_SIMPLE(
                                                                                                                                            ESI_SIGNER_AND_VERIFIER_RULES,
                                                                                                                                            signerRules,
                                                                                                                                            ESI_SIGNER_RULES),
                                                                                                                                        ASN1_SIMPLE(
                                                                                                                                            ESI_SIGNER_AND_VERIFIER_RULES,
                                                                                                                                            verifierRules,
                                                                                                                                            ESI_VERIFIER_RULES),
} ASN1_SEQUENCE_END(ESI_SIGNER_AND_VERIFIER_RULES)

                                                                                                                                        ASN1_SEQUENCE(
                                                                                                                                            ESI_COMMON_RULES) =
                                                                                                                                            {
                                                                                                                                                ASN1_EXP_OPT(
                                                                                                                                                    ESI_COMMON_RULES,
                                                                                                                                                    signerAndVeriferRules,
                                                                                                                                                    ESI_SIGNER_AND_VERIFIER_RULES,
                                                                                                                                                    0),
                                                                                                                                                ASN1_EXP_OPT(
                                                                                                                                                    ESI_COMMON_RULES,
                                                                                                                                                    signingCertTrustCondition,
                                                                                                                                                    ESI_SIGNING_CERT_TRUST_CONDITION,
                                                                                                                                                    1),
                                                                                                                                                ASN1_EXP_OPT(
                                                                                                                                                    ESI_COMMON_RULES,
                                                                                                                                                    timeStampTrustCondition,
                                                                                                                                                    ESI_TIMESTAMP_TRUST_CONDITION,
                                                                                                                                                    2),
                                                                                                                                                ASN1_EXP_OPT(ESI_COMMON_RULES,
                                                                                                                                                             attributeTrustCondition, ESI_ATTRIBUTE_TRUST_CONDITION,
                                                                                                                                                             3),
                                                                                                                                                ASN1_EXP_OPT(
                                                                                                                                                    ESI_COMMON_RULES,
                                                                                                                                                    algorithmConstraintSet,
                                                                                                                                                    ESI_ALGORITHM_CONSTRAINT_SET,
                                                                                                                                                    4),
                                                                                                                                                ASN1_EXP_SEQUENCE_OF_OPT(
                                                                                                                                                    ESI_COMMON_RULES,
                                                                                                                                                    signPolExtensions,
                                                                                                                                                    ESI_SIGN_POL_EXTN,
                                                                                                                                                    5),
} ASN1_SEQUENCE_END(ESI_COMMON_RULES)

                                                                                                                                                ASN1_SEQUENCE(
                                                                                                                                                    ESI_COMMITMENT_TYPE) =
                                                                                                                                                    {
                                                                                                                                                        ASN1_SIMPLE(
                                                                                                                                                            ESI_COMMITMENT_TYPE,
                                                                                                                                                            identifier,
                                                                                                                                                            ASN1_OBJECT),
                                                                                                                                                        ASN1_EXP_OPT(
                                                                                                                                                            ESI_COMMITMENT_TYPE,
                                                                                                                                                            fieldOfApplication,
                                                                                                                                                            DIRECTORYSTRING,
                                                                                                                                                            0),
                                                                                                                                                        ASN1_EXP_OPT(
                                                                                                                                                            ESI_COMMITMENT_TYPE,
                                                                                                                                                            semantics,
                                                                                                                                                            DIRECTORYSTRING,
                                                                                                                                                            1),
} ASN1_SEQUENCE_END(ESI_COMMITMENT_TYPE)

                                                                                                                                                        ASN1_CHOICE(
                                                                                                                                                            ESI_SELECTED_COMMITMENT_TYPE) =
                                                                                                                                                            {
                                                                                                                                                                ASN1_SIMPLE(
                                                                                                                                                                    ESI_SELECTED_COMMITMENT_TYPE,
                                                                                                                                                                    value
                                                                                                                                                                        .empty,
                                                                                                                                                                    ASN1_NULL),
                                                                                                                                                                ASN1_SIMPLE(
                                                                                                                                                                    ESI_SELECTED_COMMITMENT_TYPE,
                                                                                                                                                                    value
                                                                                                                                                                        .recognizedCommitmentType,
                                                                                                                                                                    ESI_COMMITMENT_TYPE),
} ASN1_CHOICE_END(ESI_SELECTED_COMMITMENT_TYPE)

                                                                                                                                                                ASN1_SEQUENCE(
                                                                                                                                                                    ESI_COMMITMENT_RULE) =
                                                                                                                                                                    {
                                                                                                                                                                        ASN1_SEQUENCE_OF(
                                                                                                                                                                            ESI_COMMITMENT_RULE,
                                                                                                                                                                            selCommitmentTypes,
                                                                                                                                                                            ESI_SELECTED_COMMITMENT_TYPE),
                                                                                                                                                                        ASN1_EXP_OPT(
                                                                                                                                                                            ESI_COMMITMENT_RULE,
                                                                                                                                                                            signerAndVeriferRules,
                                                                                                                                                                            ESI_SIGNER_AND_VERIFIER_RULES,
                                                                                                                                                                            0),
                                                                                                                                                                        ASN1_EXP_OPT(
                                                                                                                                                                            ESI_COMMITMENT_RULE,
                                                                                                                                                                            signingCertTrustCondition,
                                                                                                                                                                            ESI_SIGNING_CERT_TRUST_CONDITION,
                                                                                                                                                                            1),
                                                                                                                                                                        ASN1_EXP_OPT(ESI_COMMITMENT_RULE, timeStampTrustCondition,
                                                                                                                                                                                     ESI_TIMESTAMP_TRUST_CONDITION,
                                                                                                                                                                                     2),
                                                                                                                                                                        ASN1_EXP_OPT(
                                                                                                                                                                            ESI_COMMITMENT_RULE,
                                                                                                                                                                            attributeTrustCondition,
                                                                                                                                                                            ESI_ATTRIBUTE_TRUST_CONDITION,
                                                                                                                                                                            3),
                                                                                                                                                                        ASN1_EXP_OPT(
                                                                                                                                                                            ESI_COMMITMENT_RULE,
                                                                                                                                                                            algorithmConstraintSet,
                                                                                                                                                                            ESI_ALGORITHM_CONSTRAINT_SET,
                                                                                                                                                                            4),
                                                                                                                                                                        ASN1_EXP_SEQUENCE_OF_OPT(
                                                                                                                                                                            ESI_COMMITMENT_RULE,
                                                                                                                                                                            signPolExtensions,
                                                                                                                                                                            ESI_SIGN_POL_EXTN,
                                                                                                                                                                            5),
} ASN1_SEQUENCE_END(ESI_COMMITMENT_RULE)

                                                                                                                                                                        ASN1_SEQUENCE(
                                                                                                                                                                            ESI_SIGNING_PERIOD) =
                                                                                                                                                                            {
                                                                                                                                                                                ASN1_SIMPLE(
                                                                                                                                                                                    ESI_SIGNING_PERIOD, notBefore, ASN1_GENERALIZEDTIME),
                                                                                                                                                                                ASN1_OPT(
                                                                                                                                                                                    ESI_SIGNING_PERIOD,
                                                                                                                                                                                    notAfter,
                                                                                                                                                                                    ASN1_GENERALIZEDTIME),
} ASN1_SEQUENCE_END(ESI_SIGNING_PERIOD)

                                                                                                                                                                                ASN1_SEQUENCE(
                                                                                                                                                                                    ESI_SIGNATURE_VALIDATION_POLICY) =
                                                                                                                                                                                    {
                                                                                                                                                                                        ASN1_SIMPLE(
                                                                                                                                                                                            ESI_SIGNATURE_VALIDATION_POLICY,
                                                                                                                                                                                            signingPeriod,
                                                                                                                                                                                            ESI_SIGNING_PERIOD),
                                                                                                                                                                                        ASN1_SIMPLE(
                                                                                                                                                                                            ESI_SIGNATURE_VALIDATION_POLICY,
                                                                                                                                                                                            commonRules,
                                                                                                                                                                                            ESI_COMMON_RULES),
                                                                                                                                                                                        ASN1_SEQUENCE_OF(
                                                                                                                                                                                            ESI_SIGNATURE_VALIDATION_POLICY,
                                                                                                                                                                                            commitmentRules,
                                                                                                                                                                                            ESI_COMMITMENT_RULE),
                                                                                                                                                                                        ASN1_SEQUENCE_OF_OPT(
                                                                                                                                                                                            ESI_SIGNATURE_VALIDATION_POLICY,
                                                                                                                                                                                            signPolExtensions,
                                                                                                                                                                                            ESI_SIGN_POL_EXTN),
} ASN1_SEQUENCE_END(ESI_SIGNATURE_VALIDATION_POLICY)

                                                                                                                                                                                        ASN1_SEQUENCE(
                                                                                                                                                                                            ESI_SIGN_POLICY_INFO) =
                                                                                                                                                                                            {
                                                                                                                                                                                                ASN1_SIMPLE(
                                                                                                                                                                                                    ESI_SIGN_POLICY_INFO,
                                                                                                                                                                                                    signPolicyIdentifier,
                                                                                                                                                                                                    ASN1_OBJECT),
                                                                                                                                                                                                ASN1_SIMPLE(
                                                                                                                                                                                                    ESI_SIGN_POLICY_INFO,
                                                                                                                                                                                                    dateOfIssue,
                                                                                                                                                                                                    ASN1_GENERALIZEDTIME),
                                                                                                                                                                                                ASN1_SEQUENCE_OF(
                                                                                                                                                                                                    ESI_SIGN_POLICY_INFO,
                                                                                                                                                                                                    policyIssuerName,
                                                                                                                                                                                                    GENERAL_NAME),
                                                                                                                                                                                                ASN1_SIMPLE(
                                                                                                                                                                                                    ESI_SIGN_POLICY_INFO,
                                                                                                                                                                                                    fieldOfApplication,
                                                                                                                                                                                                    DIRECTORYSTRING),
                                                                                                                                                                                                ASN1_SIMPLE(
                                                                                                                                                                                                    ESI_SIGN_POLICY_INFO,
                                                                                                                                                                                                    signatureValidationPolicy,
                                                                                                                                                                                                    ESI_SIGNATURE_VALIDATION_POLICY),
                                                                                                                                                                                                ASN1_SEQUENCE_OF_OPT(
                                                                                                                                                                                                    ESI_SIGN_POLICY_INFO,
                                                                                                                                                                                                    signPolExtensions,
                                                                                                                                                                                                    ESI_SIGN_POL_EXTN),
} ASN1_SEQUENCE_END(ESI_SIGN_POLICY_INFO)

                                                                                                                                                                                                ASN1_SEQUENCE(
                                                                                                                                                                                                    ESI_SIGNATURE_POLICY) =
                                                                                                                                                                                                    {
                                                                                                                                                                                                        ASN1_SIMPLE(
                                                                                                                                                                                                            ESI_SIGNATURE_POLICY,
                                                                                                                                                                                                            signPolicyHashAlg,
                                                                                                                                                                                                            X509_ALGOR),
                                                                                                                                                                                                        ASN1_SIMPLE(
                                                                                                                                                                                                            ESI_SIGNATURE_POLICY,
                                                                                                                                                                                                            signPolicyInfo,
                                                                                                                                                                                                            ESI_SIGN_POLICY_INFO),
                                                                                                                                                                                                        ASN1_OPT(
                                                                                                                                                                                                            ESI_SIGNATURE_POLICY,
                                                                                                                                                                                                            signPolicyHash,
                                                                                                                                                                                                            ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(ESI_SIGNATURE_POLICY)

                                                                                                                                                                                                        IMPLEMENT_ASN1_FUNCTIONS(
                                                                                                                                                                                                            ESI_SIGNATURE_POLICY)

                                                                                                                                                                                                            ESI_SIGNATURE_POLICY
                                                                                                                                                                                                    *
                                                                                                                                                                                                    d2i_ESI_SIGNATURE_POLICY_bio(
                                                                                                                                                                                                        BIO *
                                                                                                                                                                                                            bio,
                                                                                                                                                                                                        ESI_SIGNATURE_POLICY**
                                                                                                                                                                                                            policy) {
  /* Reads one DER element, guided by its length field: after the header 30 82 01 00, 256 content
     bytes follow, so 260 bytes are consumed and later data stays in the BIO. With policy NULL or
     pointing to NULL a new object is made; otherwise the object it points to is reused. The result
     is also stored through policy when that is given, so both pointers name one object, to be
     released once with ESI_SIGNATURE_POLICY_free. Input that ends early or does not fit the
     templates gives NULL. Success speaks for the structure alone: signPolicyHash is filled in, not
     compared with anything. */
  return ASN1_item_d2i_bio(ASN1_ITEM_rptr(ESI_SIGNATURE_POLICY), bio, policy);
}

/* Returns 1 on success and 0 on failure, unlike i2d_ESI_SIGNATURE_POLICY, which returns the
   encoded length. A caller that needs the byte count must therefore get it from that function. The
   policy and the BIO both stay with the caller, and neither is freed here, whatever the outcome. */
int i2d_ESI_SIGNATURE_POLICY_bio(BIO* bio, const ESI_SIGNATURE_POLICY* policy) {
  /* The whole tree is encoded into memory before the first write, so an encoding error leaves the
     BIO untouched, whereas a write error can leave part of the element behind. Optional fields
     that are NULL add no bytes. An empty stack is not the same as NULL: for signPolExtensions in
     ESI_SIGN_POLICY_INFO, NULL writes nothing, but an empty stack writes 30 00. Such a difference
     also changes any hash taken over the encoding, so keep absent lists NULL. */
  return ASN1_item_i2d_bio(ASN1_ITEM_rptr(ESI_SIGNATURE_POLICY), bio, policy);
}

/* Follows the same rules for policy, reuse and ownership as d2i_ESI_SIGNATURE_POLICY_bio, with a
   stdio stream as the source. Open the file in binary mode: DER is not text, and a platform that
   translates line ends would alter bytes such as 0D 0A inside the data and so break the lengths.
   PEM text is not accepted either, since the first byte has to be the tag of the outer sequence,
   30. */
ESI_SIGNATURE_POLICY* d2i_ESI_SIGNATURE_POLICY_fp(FILE* file, ESI_SIGNATURE_POLICY** policy) {
  /* libcrypto puts a temporary BIO around the stream without taking it over, so file is still open
     afterwards, on failure as well, and the caller closes it. Reading starts at the current
     position and moves it past the element. Policies stored back to back can thus be read by
     repeated calls: with elements of 260 and 300 bytes, the first call leaves the position at 260
     and the second at 560. A further call at the end of the file returns NULL. */
  return ASN1_item_d2i_fp(ASN1_ITEM_rptr(ESI_SIGNATURE_POLICY), file, policy);
}

/* The result is 1 or 0, as for the BIO form, and the stream must likewise be open in binary mode,
   or a 0A byte in the encoding could be written as 0D 0A and the element would no longer match its
   own length. Output goes to the current position, so an existing longer file that is not
   truncated on opening keeps its old tail after the new element. */
int i2d_ESI_SIGNATURE_POLICY_fp(FILE* file, const ESI_SIGNATURE_POLICY* policy) {
  /* The stream is again wrapped without being closed. A result of 1 means that stdio accepted the
     bytes, which may still sit in its buffer; an error such as a full disk can first appear at
     fflush or fclose, so a caller that must know the policy was stored has to check those results
     too. */
  return ASN1_item_i2d_fp(ASN1_ITEM_rptr(ESI_SIGNATURE_POLICY), file, policy);
}
