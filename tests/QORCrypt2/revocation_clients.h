#pragma once

// Small online revocation sources for tests: fixed answers, a record of every question
// and, when set, a failure thrown from every question.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QORCrypt2/src/pkcs/X509Store.h"
#include "QORCrypt2/src/x509/RevocationClients.h"
#include "QOROcsp2/src/OcspResponse.h"

namespace chaintest {

class TestCrlClient : public QORCrypt2Lib::CrlClient {
 public:
  QORCrypt2Lib::X509Crl current;  // GetCrl's answer (empty: none)
  QORCrypt2Lib::X509Crl latest;   // GetLatestCrl's
  QORCrypt2Lib::X509Crl after;    // GetCrlAfterTime's
  // Runs after the question has been recorded; if it returns without throwing, the normal answer
  // follows.
  std::function<void()> fail;     // thrown from every question when set
  std::string calls;              // the questions asked, space separated
  std::int64_t askedTime = 0;     // GetCrlAfterTime's time

  QORCrypt2Lib::X509Crl GetCrl(const QORCrypt2Lib::X509Certificate&) override {
    return Answer("GetCrl", current);
  }
  QORCrypt2Lib::X509Crl GetLatestCrl(const QORCrypt2Lib::X509Certificate&) override {
    return Answer("GetLatestCrl", latest);
  }
  QORCrypt2Lib::X509Crl GetCrlAfterTime(const QORCrypt2Lib::X509Certificate&, const std::int64_t& time,
                                        const QORCrypt2Lib::X509Certificate&) override {
    // Stored before Answer runs, so the time is known even if the question fails.
    askedTime = time;
    return Answer("GetCrlAfterTime", after);
  }

 private:
  QORCrypt2Lib::X509Crl Answer(const char* question, const QORCrypt2Lib::X509Crl& crl) {
    // Names are joined in the order asked, for example "GetCrl GetLatestCrl", so one string
    // comparison checks both the choice and the order of questions.
    calls += calls.empty() ? question : std::string(" ") + question;
    if (fail) fail();
    // Returned by value, so the stored CRL remains for the next question.
    return crl;
  }
};

class TestOcspClient : public QORCrypt2Lib::OcspClient {
 public:
  // While this is empty, questions are answered with a null pointer, which stands for no response.
  std::optional<QOROcsp2Lib::OcspResponse> response;  // the answer to every question
  std::function<void()> fail;
  std::string calls;
  std::int64_t askedTime = 0;
  // The stores the client held while it was asked.
  QORCrypt2Lib::X509Store* trustWhenAsked = nullptr;
  QORCrypt2Lib::X509Store* extraWhenAsked = nullptr;

  std::unique_ptr<QOROcsp2Lib::OcspResponse> GetOcspResponse(const QORCrypt2Lib::X509Certificate&,
                                                             const QORCrypt2Lib::X509Certificate&) override {
    return Answer("GetOcspResponse");
  }
  std::unique_ptr<QOROcsp2Lib::OcspResponse> GetLatestOcspResponse(
      const QORCrypt2Lib::X509Certificate&, const QORCrypt2Lib::X509Certificate&) override {
    return Answer("GetLatestOcspResponse");
  }
  std::unique_ptr<QOROcsp2Lib::OcspResponse> GetOcspResponseAfterTime(const QORCrypt2Lib::X509Certificate&,
                                                                      const QORCrypt2Lib::X509Certificate&,
                                                                      const std::int64_t& time) override {
    askedTime = time;
    return Answer("GetOcspResponseAfterTime");
  }
  // The stores are kept as plain pointers and are not owned; whoever sets them must keep them
  // alive while they are in use.
  void SetTrustStore(QORCrypt2Lib::X509Store* store) override { trust_ = store; }
  QORCrypt2Lib::X509Store* GetTrustStore() const override { return trust_; }
  void SetExtraStore(QORCrypt2Lib::X509Store* store) override { extra_ = store; }
  QORCrypt2Lib::X509Store* GetExtraStore() const override { return extra_; }

 private:
  std::unique_ptr<QOROcsp2Lib::OcspResponse> Answer(const char* question) {
    calls += calls.empty() ? question : std::string(" ") + question;
    // Taken at the moment of the question and before a possible failure, so a test can still see
    // which stores were set even if the caller resets them afterwards.
    trustWhenAsked = trust_;
    extraWhenAsked = extra_;
    if (fail) fail();
    if (!response) return nullptr;
    // The caller takes ownership of the result, so it gets a new copy and the stored response can
    // answer again.
    return std::make_unique<QOROcsp2Lib::OcspResponse>(*response);
  }

  QORCrypt2Lib::X509Store* trust_ = nullptr;
  QORCrypt2Lib::X509Store* extra_ = nullptr;
};

}  // namespace chaintest
