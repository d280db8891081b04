/*
 * Translates Cryptoki result codes into the card manager's exceptions. CheckRv groups the codes by
 * the kind of failure and hands back those it has no exception for; CheckRvOrThrow makes an
 * InternalError of whatever non-zero value is left.
 */
#include "certmgr/CheckRv.h"

#include <new>

#include "certmgr/Exceptions.h"

namespace QORCertMgrc {

using namespace Exceptions;

CK_RV CheckRv(CK_RV result, int flag) {
  switch (result) {
    case CKR_HOST_MEMORY:
      // This is not a QORException, so handlers for that base do not catch it.
      throw std::bad_alloc();
    case CKR_SLOT_ID_INVALID:
    case CKR_ARGUMENTS_BAD:
    case CKR_ATTRIBUTE_READ_ONLY:
    case CKR_ATTRIBUTE_TYPE_INVALID:
    case CKR_ATTRIBUTE_VALUE_INVALID:
    case CKR_MECHANISM_INVALID:
    case CKR_MECHANISM_PARAM_INVALID:
    case CKR_OBJECT_HANDLE_INVALID:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_TEMPLATE_INCOMPLETE:
    case CKR_TEMPLATE_INCONSISTENT:
    case CKR_USER_TYPE_INVALID:
    case CKR_DOMAIN_PARAMS_INVALID:
      // The parameter name stays empty because a result code does not tell which argument was
      // refused.
      throw InvalidArgument(result, nullptr, L"");
    case CKR_GENERAL_ERROR:
    case CKR_FUNCTION_FAILED:
    case CKR_DEVICE_ERROR:
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
      throw CardError(result);
    case CKR_DEVICE_MEMORY:
      throw CardOutOfMemory();
    case CKR_FUNCTION_CANCELED:
      throw UserCancelled();
    case CKR_OPERATION_NOT_INITIALIZED:
    case CKR_SESSION_CLOSED:
    case CKR_SESSION_COUNT:
    case CKR_SESSION_READ_WRITE_SO_EXISTS:
    case CKR_TOKEN_WRITE_PROTECTED:
    case CKR_USER_ALREADY_LOGGED_IN:
    case CKR_USER_NOT_LOGGED_IN:
    case CKR_USER_PIN_NOT_INITIALIZED:
    case CKR_USER_ANOTHER_ALREADY_LOGGED_IN:
    case CKR_USER_TOO_MANY_TYPES:
    case CKR_CRYPTOKI_NOT_INITIALIZED:
      throw InvalidCardOperation(result);
    case CKR_PIN_INCORRECT:
    case CKR_PIN_LOCKED:
      // CKU_SO is 0, so a login as security officer sets the mark; CKU_USER (1) and the 1 passed
      // outside logins leave it false.
      throw NotAuthorized(result, flag == 0);
    case CKR_SESSION_PARALLEL_NOT_SUPPORTED:
    case CKR_SESSION_READ_ONLY_EXISTS:
      throw InternalError(0, nullptr);
    case CKR_TOKEN_NOT_RECOGNIZED:
      throw CardNotRecognized();
    default:
      // CKR_OK also ends here.
      return result;
  }
}

void CheckRvOrThrow(CK_RV result, int flag, const wchar_t* message) {
  CK_RV rest = CheckRv(result, flag);
  // The cast keeps the low 32 bits, so a vendor code such as 0x80000001 appears as the negative
  // number -2147483647.
  if (rest != CKR_OK) throw InternalError(static_cast<std::int32_t>(rest), message);
}

}  // namespace QORCertMgrc
