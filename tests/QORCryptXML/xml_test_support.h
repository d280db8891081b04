#pragma once

// Shared helpers of the XML library tests: a host that records log records, engine
// start-up and small document builders.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "foundation/logging/LogCallbackTable.h"

namespace xmltest {

struct Record {
  std::wstring level;
  std::wstring logger;
  std::wstring text;
};

// Records every logger created and every record written, in order.
class RecordingHost {
 public:
  static RecordingHost& Get();
  LogCallbackTable Table() const;
  std::vector<Record> Records();
  std::vector<Record> RecordsOf(const std::wstring& logger);
  void Clear();

  std::mutex mutex;
  std::vector<std::wstring> names;
  std::vector<Record> records;
};

// Starts libxml2 and the signature engine (flags 5) unless it runs.
void StartEngine();

// Starts logging into the recording host.
void StartRecording();

// The bytes each reference covers, in order, from the output of
// xmlsec1 --verify --store-references.
std::vector<std::string> PreDigestData(const std::string& output);

}  // namespace xmltest
