// The library's own log file after transfers, option settings and sessions: no cookie,
// password, key, body or Set-Cookie value in it.
#include <gtest/gtest.h>

#include <string>

#include "Mrvx.h"
#include "tests/extapi/ExtapiTestSupport.h"
#include "tests/peers/ScriptedPeer.h"

namespace {

using nlohmann::json;

TEST(FileLog, HoldsNoSecret) {
  extapitest::ExtWorld world;
  world.Initialize();
  // The scripted values are words that occur nowhere else, so finding one in the log can only mean
  // that the value itself was written.
  mrvtest::ScriptedPeer peer(json{
      {"/doc",
       {{"headers", json::array({{"Content-Type", "application/pdf"}, {"Set-Cookie", "sid=SetC00kieValue"}})},
        {"body", "BodyOfTheDownload"}}},
      {"/up", {{"body", "BodyOfTheReply"}}}});
  ASSERT_EQ(MrvxSetCookie("login=HostC00kie"), 0);
  char* id = nullptr;
  char* response = nullptr;
  std::int32_t status = 0;
  ASSERT_EQ(MrvxContentDownload(peer.Url("/doc").c_str(), &id, &status, &response), 0);
  // The identifier leads from the download to the upload, so the same body passes through the
  // library in both directions.
  const std::string contentId = extapitest::Take(id);
  extapitest::Take(response);
  ASSERT_EQ(MrvxContentUpload(contentId.c_str(), peer.Url("/up").c_str(), &status, &response), 0);
  extapitest::Take(response);

  ASSERT_EQ(MrvxTimeStampOptionsSetAuthUser("tsauser"), 0);
  ASSERT_EQ(MrvxTimeStampOptionsSetAuthPassword("TsaPa55word"), 0);
  ASSERT_EQ(MrvxTimeStampOptionsSetProxyPassword("ProxyPa55word"), 0);
  char* value = nullptr;
  // Reading the password back is part of the test, because a logged output value would give it
  // away just as a logged argument would.
  ASSERT_EQ(MrvxTimeStampOptionsGetAuthPassword(&value), 0);
  extapitest::Take(value);

  char* session = nullptr;
  ASSERT_EQ(MrvxEncryptCreateSession("AES/CBC/PKCS5PADDING", &session), 0);
  const std::string sessionId = extapitest::Take(session);
  const std::string key = "S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2U=";  // 32 bytes
  const std::string iv = "SVZJVklWSVZJVklWSVZJVg==";
  ASSERT_EQ(MrvxEncryptImportSecretKey(sessionId.c_str(), key.c_str()), 0);
  ASSERT_EQ(MrvxEncryptSetIV(sessionId.c_str(), iv.c_str()), 0);
  char* cipher = nullptr;
  // The call receives the Base64 form, so the log is searched for this form and for the readable
  // text.
  const std::string plain = extapitest::Base64Of("PlainTextOfTheSession");
  ASSERT_EQ(MrvxEncryptUpdate(sessionId.c_str(), plain.c_str(), &cipher), 0);
  extapitest::Take(cipher);
  ASSERT_EQ(MrvxEncryptFinal(sessionId.c_str(), &cipher), 0);
  extapitest::Take(cipher);
  ASSERT_EQ(MrvxEncryptCloseSession(sessionId.c_str()), 0);
  // The log is read after the library is finalized, so anything written during the shutdown is
  // searched as well.
  ASSERT_EQ(MrvxFinalizeLibrary(), 0);

  const std::string log = extapitest::ReadFile(world.LogFile());
  // An empty or missing log would pass all the searches below, so the name of a call made above
  // has to be in it.
  EXPECT_NE(log.find("MrvxContentDownload"), std::string::npos) << "the log was written";
  // The header's name stays visible; only its value is replaced.
  EXPECT_NE(log.find("Set-Cookie: <hidden>"), std::string::npos);
  for (const std::string& secret :
       {std::string("SetC00kieValue"), std::string("HostC00kie"), std::string("BodyOfTheDownload"),
        extapitest::Base64Of("BodyOfTheDownload"), std::string("BodyOfTheReply"), std::string("TsaPa55word"),
        std::string("ProxyPa55word"), key, iv, plain, std::string("PlainTextOfTheSession")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
