#pragma once

// Records of the chain's sources: the chain's logger is only asked to format a record
// when its level is enabled.

#include "QORCrypt2/src/internal/CryptException.h"
#include "foundation/logging/CallbackLogger.h"

#define CHAIN_DEBUG(...)                                            \
  do {                                                              \
    if (logger_->IsDebugEnabled()) logger_->LogDebugF(__VA_ARGS__); \
  } while (0)
#define CHAIN_INFO(...)                                           \
  do {                                                            \
    if (logger_->IsInfoEnabled()) logger_->LogInfoF(__VA_ARGS__); \
  } while (0)
#define CHAIN_WARN(...)                                           \
  do {                                                            \
    if (logger_->IsWarnEnabled()) logger_->LogWarnF(__VA_ARGS__); \
  } while (0)
#define CHAIN_ERROR(...)                                            \
  do {                                                              \
    if (logger_->IsErrorEnabled()) logger_->LogErrorF(__VA_ARGS__); \
  } while (0)

// An Error record, then the CryptException.
#define CHAIN_FAIL(code, detail, ...)      \
  do {                                     \
    CHAIN_ERROR(__VA_ARGS__);              \
    ThrowCryptException((code), (detail)); \
  } while (0)
