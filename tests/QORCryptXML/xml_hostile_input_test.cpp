// Documents from outside: nothing outside the input is opened, and entity expansion,
// nesting and size stay bounded.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "QORCryptXML/src/xml/SignedXml.h"
#include "QORCryptXML/src/xml/XmlDocumentParser.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "tests/support/ScratchDir.h"

namespace {

using namespace QORCryptXmlLib;

// A listening socket on 127.0.0.1 that nobody should connect to.
class Listener {
 public:
  // The port is left at zero, so the system picks a free one and getsockname reads it back. The
  // socket is non-blocking so that Connected can ask without waiting.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address));
    EXPECT_EQ(0, listen(fd_, 4));
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(fd_); }
  int Port() const { return port_; }
  // The system completes connections into the listen queue by itself, so an attempt shows up here
  // even though nothing was accepting at the time. Each call takes one connection out of the
  // queue.
  bool Connected() const {
    int client = accept(fd_, nullptr, nullptr);
    if (client < 0) return false;
    close(client);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class ScratchFile {
 public:
  // dir_ must stay declared before path_, because members are initialized in that order and path_
  // is built from it. The temporary stream closes at the end of the statement, so the content is
  // written before anyone reads the file.
  ScratchFile(const std::string& name, const std::string& content) : path_(dir_.Path(name)) {
    std::ofstream(path_) << content;
  }
  const std::string& Path() const { return path_; }

 private:
  mrvtest::ScratchDir dir_{"mrv-xml"};
  std::string path_;
};

// Returns the loaded tree as text. The dump buffer belongs to the caller and is released with
// xmlFree once copied.
std::string Load(const std::string& xml) {
  SignedXml document;
  document.LoadXml(CXmlString(xml.c_str()));
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemory(document.GetDoc(), &text, &size);
  std::string dumped(reinterpret_cast<char*>(text), size);
  xmlFree(text);
  return dumped;
}

// Gives 0 for a document that loads, otherwise the error number of the XmlException.
int LoadCode(const std::string& xml) {
  try {
    SignedXml document;
    document.LoadXml(CXmlString(xml.c_str()));
    return 0;
  } catch (const XmlException& e) {
    return e.GetErrorNumber();
  }
}

// Covers an outside DTD, a file entity, a network entity and a parameter entity at once. The file
// and the DTD really exist with recognizable content, so a parser that opened them would leave a
// trace in the dump, and a network fetch would leave one at the listener.
TEST(HostileXml, NothingOutsideTheInputIsOpened) {
  ScratchFile secret("secret.txt", "TOPSECRET");
  ScratchFile dtd("ext.dtd", "<!ENTITY fromdtd 'DTDSECRET'><!ATTLIST root injected CDATA 'DTDATTR'>");
  Listener listener;
  std::string http = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/x";
  std::string xml = "<!DOCTYPE root SYSTEM '" + dtd.Path() +
                    "' [\n"
                    "<!ENTITY file SYSTEM 'file://" +
                    secret.Path() +
                    "'>\n"
                    "<!ENTITY net SYSTEM '" +
                    http +
                    "'>\n"
                    "<!ENTITY % param SYSTEM '" +
                    http +
                    "/p'>\n"
                    "%param;\n"
                    "<!ENTITY inner 'fine'>\n"
                    "]><root>[&file;][&net;][&inner;]</root>";
  std::string dumped = Load(xml);
  EXPECT_EQ(std::string::npos, dumped.find("TOPSECRET"));
  EXPECT_EQ(std::string::npos, dumped.find("DTDSECRET"));
  EXPECT_EQ(std::string::npos, dumped.find("DTDATTR"));
  // References to outside entities vanish while the internal one is still expanded, so the
  // document loads rather than being refused.
  EXPECT_NE(std::string::npos, dumped.find("<root>[][][fine]</root>")) << dumped;
  EXPECT_FALSE(listener.Connected());

  // A document that only names its outside DTD loads without it.
  std::string onlyDtd = "<!DOCTYPE root SYSTEM '" + http + "/dtd'><root/>";
  EXPECT_EQ(0, LoadCode(onlyDtd));
  EXPECT_FALSE(listener.Connected());
}

TEST(HostileXml, EntityExpansionAndNestingAreBounded) {
  std::string laughs = "<!DOCTYPE lolz [<!ENTITY lol 'lol'>";
  std::string previous = "lol";
  // Each level refers ten times to the one before, so lol10 would expand to 10^10 copies of "lol",
  // about 30 GB, from a text of under a kilobyte or so.
  for (int i = 1; i <= 10; ++i) {
    std::string name = "lol" + std::to_string(i);
    laughs += "<!ENTITY " + name + " '";
    for (int j = 0; j < 10; ++j) laughs += "&" + previous + ";";
    laughs += "'>";
    previous = name;
  }
  laughs += "]><lolz>&" + previous + ";</lolz>";
  EXPECT_EQ(200, LoadCode(laughs));

  // 300 nested elements are refused and 200 are accepted, so the nesting limit lies between the
  // two.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<a>";
  for (int i = 0; i < 300; ++i) deep += "</a>";
  EXPECT_EQ(200, LoadCode(deep));

  std::string fine;
  for (int i = 0; i < 200; ++i) fine += "<a>";
  for (int i = 0; i < 200; ++i) fine += "</a>";
  EXPECT_EQ(0, LoadCode(fine));
}

TEST(HostileXml, OversizedInputIsRefusedBeforeParsing) {
  // The parser refuses by length alone: the buffer behind the pointer is never read.
  const char small[] = "<root/>";
  EXPECT_NE(nullptr, ParseDocumentSafely(small, sizeof small - 1));
  EXPECT_EQ(nullptr, ParseDocumentSafely(small, kMaxDocumentBytes + 1));
  // A length of 2^33 becomes 0 when cut to 32 bits; the check must therefore compare the full size
  // before any narrowing.
  EXPECT_EQ(nullptr, ParseDocumentSafely(small, std::size_t{1} << 33));
  EXPECT_EQ(nullptr, ParseDocumentSafely(nullptr, 5));
}

}  // namespace
