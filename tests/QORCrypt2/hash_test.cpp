/*
 * Tests CryptHash in three parts: the lookups from names, OIDs and NIDs to an algorithm, the
 * digests themselves, and saving and restoring a half-finished hash. Digests are compared with
 * openssl dgst run on the same bytes, or with known values for short inputs. A hash is used by
 * calling Update any number of times and then Final, which also makes the object ready for new
 * input. GetState copies the running context, and SetState loads it into another object of the
 * same algorithm after checking it.
 */
#include <gtest/gtest.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <sstream>

#include "QORCrypt2/src/x509/CryptHash.h"
#include "tests/QORCrypt2/x509cert_test_support.h"

using QORCrypt2Lib::CryptHash;

namespace {

// Ties an algorithm to its openssl name and its digest length in bytes, so the tests can loop over
// all the rows.
struct HashRow {
  CryptHash::HashAlgorithm algorithm;
  const char* dgstName;  // name for `openssl dgst -<name>`
  int length;
};

const HashRow kRows[] = {
    {CryptHash::cptHashSha1, "sha1", 20},     {CryptHash::cptHashSha224, "sha224", 28},
    {CryptHash::cptHashSha256, "sha256", 32}, {CryptHash::cptHashSha384, "sha384", 48},
    {CryptHash::cptHashSha512, "sha512", 64},
};

// Digest of a file as `openssl dgst` prints it.
std::string OpensslDigest(const char* name, const std::string& path) {
  // With -r the digest comes first on the line, so everything before the first space is the
  // result.
  const std::string out = cvtest::Run("openssl dgst -" + std::string(name) + " -r '" + path + "'");
  return out.substr(0, out.find(' '));
}

// Repeatable test data: the bytes run 7, 38, 69 and so on, wrapping at 256, so index 9 gives 286 -
// 256 = 30. Since 31 is odd, all 256 values occur before the pattern repeats. Two calls with the
// same size give the same bytes, which lets one go to a file and the other to the hash.
qorstd::QORByteArray Pattern(std::size_t size) {
  qorstd::QORByteArray data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>((i * 31 + 7) & 0xFF);
  return data;
}

}  // namespace

TEST(CryptHashLookup, NamesIgnoreCaseOnly) {
  EXPECT_EQ(CryptHash::GetHashAlgFromName("sha256"), CryptHash::cptHashSha256);
  EXPECT_EQ(CryptHash::GetHashAlgFromName("Sha1"), CryptHash::cptHashSha1);
  EXPECT_EQ(CryptHash::GetHashAlgFromName("SHA512"), CryptHash::cptHashSha512);
  // Only letter case is forgiven, so a hyphen makes the name unknown. Unknown names give 113,
  // while a null pointer is a parameter error, 102.
  EXPECT_CRYPT_ERROR(CryptHash::GetHashAlgFromName("SHA-256"), 113, L"");
  EXPECT_CRYPT_ERROR(CryptHash::GetHashAlgFromName("MD5"), 113, L"");
  EXPECT_CRYPT_ERROR(CryptHash::GetHashAlgFromName(""), 113, L"");
  EXPECT_CRYPT_ERROR(CryptHash::GetHashAlgFromName(nullptr), 102, L"CryptHash - pszName == NULL");
}

TEST(CryptHashLookup, DigestOidsExactly) {
  EXPECT_EQ(CryptHash::GetHashAlgFromOid("1.3.14.3.2.26"), CryptHash::cptHashSha1);
  // The last arcs do not follow digest size: SHA-224 has 4, after 1 to 3 for the larger ones.
  EXPECT_EQ(CryptHash::GetHashAlgFromOid("2.16.840.1.101.3.4.2.4"), CryptHash::cptHashSha224);
  EXPECT_EQ(CryptHash::GetHashAlgFromOid("2.16.840.1.101.3.4.2.1"), CryptHash::cptHashSha256);
  EXPECT_EQ(CryptHash::GetHashAlgFromOid("2.16.840.1.101.3.4.2.2"), CryptHash::cptHashSha384);
  EXPECT_EQ(CryptHash::GetHashAlgFromOid("2.16.840.1.101.3.4.2.3"), CryptHash::cptHashSha512);
  // sha256WithRSAEncryption, and a leading zero in an arc.
  EXPECT_CRYPT_ERROR(CryptHash::GetHashAlgFromOid("1.2.840.113549.1.1.11"), 113, L"");
  EXPECT_CRYPT_ERROR(CryptHash::GetHashAlgFromOid("2.16.840.1.101.3.4.2.01"), 113, L"");
  EXPECT_CRYPT_ERROR(CryptHash::GetHashAlgFromOid(nullptr), 102, L"CryptHash - pszOID == NULL");
}

TEST(CryptHashLookup, Nids) {
  EXPECT_EQ(CryptHash::GetHashAlgFromNid(NID_sha1), CryptHash::cptHashSha1);
  EXPECT_EQ(CryptHash::GetHashAlgFromNid(NID_sha384), CryptHash::cptHashSha384);
  // NID_undef counts as a missing argument and gives 102, unlike a real but unsupported NID, which
  // gives 113.
  EXPECT_CRYPT_ERROR(CryptHash::GetHashAlgFromNid(NID_undef), 102, L"CryptHash - nid == NID_undef");
  EXPECT_CRYPT_ERROR(CryptHash::GetHashAlgFromNid(NID_md5), 113, L"");
  // A signature algorithm is not reduced to the digest inside it, the same rule as for OIDs.
  EXPECT_CRYPT_ERROR(CryptHash::GetHashAlgFromNid(NID_sha256WithRSAEncryption), 113, L"");
}

TEST(CryptHashLookup, CalgIdsNamesAndDigests) {
  EXPECT_EQ(CryptHash::GetCalgId(CryptHash::cptHashSha1), 0x8004u);
  EXPECT_EQ(CryptHash::GetCalgId(CryptHash::cptHashSha256), 0x800Cu);
  EXPECT_EQ(CryptHash::GetCalgId(CryptHash::cptHashSha384), 0x800Du);
  EXPECT_EQ(CryptHash::GetCalgId(CryptHash::cptHashSha512), 0x800Eu);
  // SHA-224 gives 2 and not an id in the 0x8000 range like its neighbours. Likewise the cast value
  // 9 comes back unchanged and is not refused.
  EXPECT_EQ(CryptHash::GetCalgId(CryptHash::cptHashSha224), 2u);
  EXPECT_EQ(CryptHash::GetCalgId(CryptHash::cptHashNone), 0u);
  EXPECT_EQ(CryptHash::GetCalgId(static_cast<CryptHash::HashAlgorithm>(9)), 9u);
  EXPECT_EQ(CryptHash::GetHashAlgName(CryptHash::cptHashNone), "");
  EXPECT_EQ(CryptHash::GetHashAlgName(CryptHash::cptHashSha224), "SHA224");
  // The name and digest lookups answer an algorithm they do not know with an empty string or null,
  // without throwing. The constructor is where such a value is refused.
  EXPECT_EQ(CryptHash::GetHashAlgName(static_cast<CryptHash::HashAlgorithm>(6)), "");
  EXPECT_EQ(CryptHash::GetEvpMd(CryptHash::cptHashNone), nullptr);
  EXPECT_EQ(EVP_MD_type(CryptHash::GetEvpMd(CryptHash::cptHashSha256)), NID_sha256);
  EXPECT_EQ(EVP_MD_type(CryptHash::GetEvpMdByName("sha384")), NID_sha384);
}

TEST(CryptHash, UnknownAlgorithmsCannotBeConstructed) {
  EXPECT_CRYPT_ERROR(CryptHash hash(CryptHash::cptHashNone), 116,
                     L"CryptHash - Error loading Message Digest");
  EXPECT_CRYPT_ERROR(CryptHash hash(static_cast<CryptHash::HashAlgorithm>(6)), 116,
                     L"CryptHash - Error loading Message Digest");
}

TEST(CryptHash, MatchesOpensslDgst) {
  cvtest::TempDir dir;
  // Sizes around the 64- and 128-byte block boundaries.
  const std::size_t sizes[] = {0, 1, 55, 64, 111, 128, 1000, 70000};
  // All files go into one command line, so openssl runs once per algorithm and not once per file.
  std::string files;
  for (std::size_t size : sizes) {
    const qorstd::QORByteArray data = Pattern(size);
    cvtest::WriteFile(dir.File(std::to_string(size)), data.data(), data.size());
    files += " '" + dir.File(std::to_string(size)) + "'";
  }
  for (const HashRow& row : kRows) {
    // One line "<digest> *<file>" for each file, in order.
    std::istringstream lines(cvtest::Run("openssl dgst -" + std::string(row.dgstName) + " -r" + files));
    for (std::size_t size : sizes) {
      std::string line;
      // Lines are read in the same order as the sizes were added to the command, which is what
      // pairs each digest with its input. Of the sizes, 55 and 111 are the longest inputs whose
      // padding still fits one block: 55 + 1 + 8 = 64 and 111 + 1 + 16 = 128.
      std::getline(lines, line);
      CryptHash hash(row.algorithm);
      hash.UpdateBytes(Pattern(size));
      qorstd::QORByteArray out;
      EXPECT_EQ(hash.Final(out), row.length);
      EXPECT_EQ(cvtest::Hex(out), line.substr(0, line.find(' '))) << row.dgstName << " size " << size;
    }
  }
}

TEST(CryptHash, PiecesGiveTheSameDigest) {
  CryptHash whole(CryptHash::cptHashSha256);
  whole.Update("abc", 3);
  qorstd::QORByteArray expected;
  ASSERT_EQ(whole.Final(expected), 32);
  // The well-known SHA-256 digest of "abc".
  EXPECT_EQ(cvtest::Hex(expected), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  CryptHash pieces(CryptHash::cptHashSha256);
  EXPECT_EQ(pieces.Update("a", 1), 1);
  EXPECT_EQ(pieces.Update("bc", 2), 1);
  // A null pointer is accepted when the length is zero, and neither of these empty updates may
  // change the digest.
  EXPECT_EQ(pieces.Update(nullptr, 0), 1);
  EXPECT_EQ(pieces.Update("x", 0), 1);
  qorstd::QORByteArray out;
  pieces.Final(out);
  EXPECT_EQ(out, expected);
}

TEST(CryptHash, FinalReplacesTheOutputAndStartsAgain) {
  CryptHash hash(CryptHash::cptHashSha1);
  // Five old bytes that Final must replace and not append to.
  qorstd::QORByteArray out = cvtest::FromHex("0102030405");
  hash.Update("abc", 3);
  hash.Final(out);
  EXPECT_EQ(cvtest::Hex(out), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // No Update came in between, so this is the SHA-1 digest of empty input. Final must have reset
  // the context, or the earlier "abc" would show here.
  hash.Final(out);
  EXPECT_EQ(cvtest::Hex(out), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(CryptHash, NegativeOrMissingInputIsRefused) {
  CryptHash hash(CryptHash::cptHashSha256);
  // A negative int converted to an unsigned size would become an enormous length, so it has to be
  // refused before any data is read.
  EXPECT_CRYPT_ERROR(hash.Update("abc", -1), 116, L"CryptHash - Error updating Message Digest");
  EXPECT_CRYPT_ERROR(hash.Update(nullptr, 3), 116, L"CryptHash - Error updating Message Digest");
}

TEST(CryptHashState, FreshStateHasTheContextSize) {
  for (const HashRow& row : kRows) {
    CryptHash hash(row.algorithm);
    CryptHash::HashState first;
    CryptHash::HashState second;
    hash.GetState(first);
    // Taking the state twice must give identical bytes, which shows that reading it does not
    // disturb the hash.
    hash.GetState(second);
    EXPECT_EQ(first.algorithm, row.algorithm);
    EXPECT_EQ(first.state.size(), CryptHash::GetStateSize(row.algorithm));
    EXPECT_EQ(first.state, second.state);
  }
  // This is the size of SHA256_CTX: 32 bytes of chaining values, 8 for the bit count, 64 for the
  // block and 8 for two counters.
  EXPECT_EQ(CryptHash::GetStateSize(CryptHash::cptHashSha256), 112u);
}

TEST(CryptHashState, ResumedStateFinishesLikeOpensslDgst) {
  cvtest::TempDir dir;
  const qorstd::QORByteArray data = Pattern(5000);
  const std::string path = dir.File("data");
  cvtest::WriteFile(path, data.data(), data.size());
  for (const HashRow& row : kRows) {
    const std::string expected = OpensslDigest(row.dgstName, path);
    // The splits cover an empty start, both sides of the 64- and 128-byte blocks, and an empty
    // rest at 5000. At 63 the saved state holds pending bytes only, while at 64 a SHA-256 block
    // has just been completed.
    for (std::size_t split : {0u, 1u, 63u, 64u, 127u, 128u, 4999u, 5000u}) {
      CryptHash first(row.algorithm);
      first.Update(data.data(), static_cast<int>(split));
      CryptHash::HashState state;
      first.GetState(state);
      // Hashing goes on after the state was taken.
      first.Update(data.data() + split, static_cast<int>(data.size() - split));
      qorstd::QORByteArray direct;
      // The first object must finish correctly too, so the saved state has to be a copy that
      // shares nothing with it.
      first.Final(direct);

      CryptHash resumed(row.algorithm);
      resumed.SetState(state);
      // Only the bytes after the split are added here. The ones before it are known to this object
      // through the state alone.
      resumed.Update(data.data() + split, static_cast<int>(data.size() - split));
      qorstd::QORByteArray out;
      resumed.Final(out);
      EXPECT_EQ(cvtest::Hex(out), expected) << row.dgstName << " split " << split;
      EXPECT_EQ(cvtest::Hex(direct), expected);
    }
  }
}

TEST(CryptHashState, ForeignOrDamagedStatesAreRefused) {
  CryptHash sha256(CryptHash::cptHashSha256);
  sha256.Update("abc", 3);
  CryptHash::HashState state;
  sha256.GetState(state);

  CryptHash sha512(CryptHash::cptHashSha512);
  // The state is labelled SHA-256, so the algorithm check alone refuses it.
  EXPECT_CRYPT_ERROR(sha512.SetState(state), 102, L"CryptHash - hash state does not match the algorithm");
  // SHA-224 shares the context layout but not the digest length.
  CryptHash sha224(CryptHash::cptHashSha224);
  CryptHash::HashState relabelled = state;
  // Now the label and the size both fit, and only the digest length inside the context, 32 where
  // 28 is needed, gives the state away.
  relabelled.algorithm = CryptHash::cptHashSha224;
  EXPECT_CRYPT_ERROR(sha224.SetState(relabelled), 102,
                     L"CryptHash - hash state does not match the algorithm");

  CryptHash::HashState truncated = state;
  // One byte short, 111 instead of 112, so the size check must come before the bytes are used as a
  // context.
  truncated.state.pop_back();
  EXPECT_CRYPT_ERROR(sha256.SetState(truncated), 102, L"CryptHash - hash state does not match the algorithm");

  // A fill count beyond the block would index past the pending data.
  CryptHash::HashState damaged = state;
  SHA256_CTX context;
  // Copied out and back with memcpy, since a byte array need not be aligned for a SHA256_CTX.
  std::memcpy(&context, damaged.state.data(), sizeof(context));
  // num counts the bytes waiting in the 64-byte block, so valid values are 0 to 63.
  context.num = 5000;
  std::memcpy(damaged.state.data(), &context, sizeof(context));
  CryptHash target(CryptHash::cptHashSha256);
  EXPECT_CRYPT_ERROR(target.SetState(damaged), 102, L"CryptHash - hash state does not match the algorithm");
  // The refused state left the object as it was.
  qorstd::QORByteArray out;
  target.Final(out);
  // The SHA-256 digest of empty input, as expected from an object that has taken in nothing.
  EXPECT_EQ(cvtest::Hex(out), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}
