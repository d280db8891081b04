/*
 * Supplies the certificate tests with file access, command output, text and byte conversions, and
 * a folder of generated certificates. PkiFile goes through Pki, whose first call prepares OpenSSL
 * and runs the script that makes the material; later calls in the process return the same folder.
 * Commands go through Run, which reports a failing command as a test failure.
 */
#include "tests/QORCrypt2/x509cert_test_support.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "opensslext/qor_obj.h"
#include "opensslext/qor_x509ext_maker.h"
#include "tests/support/Fixtures.h"
#include "tests/support/OpenSslProviders.h"

namespace cvtest {

void WriteFile(const std::string& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // A file that could not be opened also ends up here, because writing to a failed stream leaves
  // it failed.
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::string& text) {
  WriteFile(path, text.data(), text.size());
}

std::string Run(const std::string& command) {
  int status = -1;
  std::string out = mrvtest::RunCommand(command + " 2>&1", &status);
  // EXPECT_EQ does not stop the caller, so the output is returned even when the command failed.
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

std::string Hex(const unsigned char* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

std::string Hex(const qorstd::QORByteArray& bytes) { return Hex(bytes.data(), bytes.size()); }

qorstd::QORByteArray FromHex(const std::string& hex) {
  qorstd::QORByteArray bytes;
  // Takes two digits at a time; a single digit left at the end is not converted.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

qorstd::QORByteArray ToBytes(const std::vector<std::uint8_t>& bytes) {
  return qorstd::QORByteArray(std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

std::string Trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Encodes as UTF-8, taking each wchar_t as a whole code point. U+010D falls into the two-byte
// range and gives 0xC0 | 4 = 0xC4 and 0x80 | 0x0D = 0x8D.
std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    const auto u = static_cast<std::uint32_t>(c);
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (u >> 18));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

const std::string& Pki() {
  // The lambda completes once per process, also when several threads call at the same time, since
  // it initialises a function-local static.
  static const std::string folder = [] {
    mrvtest::LoadOpenSslProviders();
    QOR_Obj_AddAll();
    QOR_X509Ext_AddAll();
    const std::string dir = mrvtest::FixtureDir() + "/crypto-values";
    // The lock file lies beside the folder, so the parent must exist before flock runs.
    std::filesystem::create_directories(dir);
    // Test processes may run side by side: one makes the material, the others wait.
    Run("flock '" + dir + ".lock' bash '" + mrvtest::SourcePath("tests/QORCrypt2/x509cert_make_pki.sh") +
        "' '" + dir + "'");
    return dir;
  }();
  return folder;
}

std::string PkiFile(const std::string& name) { return Pki() + "/" + name; }

qorstd::QORByteArray ReadBytes(const std::string& path) { return ToBytes(mrvtest::ReadFile(path)); }

std::string ReadText(const std::string& path) { return mrvtest::ReadText(path); }

}  // namespace cvtest
