// The memory of parsed objects: a document's arena while it parses, the heap elsewhere; objects
// outlive the arena, and its memory goes back once they are all gone.
#include <gtest/gtest.h>
#include <malloc.h>

#include <memory>
#include <thread>
#include <vector>

#include "doc_support.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFObjectArena.h"
#include "pdfcore/PDFPage.h"
#include "pdfcore/PDFPrimitives.h"
#include "pdfcore/XRefRecordMap.h"
#include "tests/support/Sanitizer.h"

using namespace QORPDFCoreLib;

namespace {

// Heap in use, blocks the allocator maps apart included.
std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::unique_ptr<PDFArray> MakeArray(int count) {
  auto array = std::make_unique<PDFArray>();
  for (int i = 0; i < count; ++i) {
    auto dict = std::make_unique<PDFDictionary>();
    dict->SetDictEntry(L"Number", i);
    dict->SetDictEntry(L"OwnKey" + std::to_wstring(i), std::wstring(L"Name"));
    array->Add(std::move(dict));
  }
  return array;
}

TEST(ObjectArenaTest, ObjectsADocumentParsesLieInItsArena) {
  if (mrvtest::kAddressSanitizer)
    GTEST_SKIP() << "objects take heap blocks of their own under AddressSanitizer";
  auto file = doctest::Open(doctest::SamplePdf());
  PDFDoc* doc = file->GetDoc();
  const std::size_t before = doc->GetObjectArena()->BytesHandedOut();
  ASSERT_EQ(3, doc->GetPageCount());
  EXPECT_GT(doc->GetObjectArena()->BytesHandedOut(), before);
  // Made outside a parse: from the heap.
  const std::size_t parsed = doc->GetObjectArena()->BytesHandedOut();
  auto made = std::make_unique<PDFInteger>();
  EXPECT_EQ(parsed, doc->GetObjectArena()->BytesHandedOut());
}

// Records are made in chunks, which live as long as the document: beside its objects.
TEST(ObjectArenaTest, CrossReferenceRecordsLieInTheDocumentsArena) {
  if (mrvtest::kAddressSanitizer)
    GTEST_SKIP() << "objects take heap blocks of their own under AddressSanitizer";
  auto file = doctest::Open(doctest::SamplePdf());
  // At least the records of its eight numbers (0 to 7).
  EXPECT_GE(file->GetDoc()->GetObjectArena()->BytesHandedOut(), 8 * sizeof(XRefRecord));
}

TEST(ObjectArenaTest, ObjectsOutliveTheirArenaAndGiveItsMemoryBack) {
  const std::size_t before = HeapInUse();
  std::unique_ptr<PDFArray> kept;
  {
    PDFObjectArena arena;
    PDFObjectArena::Scope scope(&arena);
    kept = MakeArray(2000);  // past the first blocks
    auto dropped = MakeArray(10);
    if (!mrvtest::kAddressSanitizer) {
      EXPECT_GE(arena.BlockCount(), 3u);
    }
  }
  ASSERT_EQ(2000u, kept->GetSize());
  auto* last = dynamic_cast<PDFDictionary*>(kept->GetEntry(1999));
  ASSERT_NE(nullptr, last);
  EXPECT_EQ(1999, dynamic_cast<PDFInteger*>(last->GetDictEntry(L"Number"))->GetValue());
  EXPECT_NE(nullptr, last->GetDictEntry(L"OwnKey1999"));
  // Changed after the parse: the storage moves to the heap.
  for (int i = 0; i < 100; ++i) kept->Add(PDFInteger::Create(i));
  EXPECT_EQ(2100u, kept->GetSize());
  kept.reset();
  EXPECT_LT(HeapInUse(), before + (std::size_t{16} << 10));
}

TEST(ObjectArenaTest, ScopesNestAndAnEmptyScopeUsesTheHeap) {
  if (mrvtest::kAddressSanitizer)
    GTEST_SKIP() << "objects take heap blocks of their own under AddressSanitizer";
  PDFObjectArena outer;
  PDFObjectArena inner;
  PDFObjectArena::Scope outerScope(&outer);
  auto a = std::make_unique<PDFInteger>();
  std::unique_ptr<PDFInteger> c;
  {
    PDFObjectArena::Scope none(nullptr);
    auto b = std::make_unique<PDFInteger>();
    {
      PDFObjectArena::Scope innerScope(&inner);
      c = std::make_unique<PDFInteger>();
    }
  }
  auto d = std::make_unique<PDFInteger>();
  EXPECT_EQ(PDFObjectArena::Current(), &outer);
  EXPECT_EQ(2 * inner.BytesHandedOut(), outer.BytesHandedOut());
  EXPECT_GT(inner.BytesHandedOut(), 0u);
}

// A damaged object read again and again (each read fails) takes no more memory each time.
TEST(ObjectArenaTest, WhatAScopeMadeAndDroppedIsTakenBack) {
  if (mrvtest::kAddressSanitizer)
    GTEST_SKIP() << "objects take heap blocks of their own under AddressSanitizer";
  const std::string bytes =
      doctest::BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                         "[ 1 2 3 << /A [4 5] >> /Bad#G ]", "[ 6 7 ]"});
  auto file = doctest::Open(bytes);
  PDFDoc* doc = file->GetDoc();
  PDFObjectArena& arena = *doc->GetObjectArena();
  std::size_t afterFirst = 0;
  for (int i = 0; i < 100; ++i) {
    EXPECT_ANY_THROW(doc->GetObject(3, 0, true));
    if (i == 0) afterFirst = arena.BytesHandedOut();
  }
  EXPECT_EQ(afterFirst, arena.BytesHandedOut());
  // What stays (a good object) is kept, and what was made before it too.
  PDFObj* kept = doc->GetObject(4, 0, true);
  ASSERT_NE(nullptr, kept);
  EXPECT_GT(arena.BytesHandedOut(), afterFirst);
  EXPECT_ANY_THROW(doc->GetObject(3, 0, true));
  EXPECT_EQ(2u, dynamic_cast<PDFArray*>(kept)->GetSize());
  // Objects parsed and then dropped are taken back as well.
  const std::size_t before = arena.BytesHandedOut();
  {
    PDFObjectArena::Scope scope(&arena);
    auto dropped = MakeArray(20);
  }
  EXPECT_EQ(before, arena.BytesHandedOut());
}

TEST(ObjectArenaTest, ObjectsParsedOnOneThreadAreDeletedOnOthers) {
  auto file = doctest::Open(doctest::SamplePdf());
  std::vector<std::unique_ptr<PDFObj>> parsed;
  {
    PDFObjectArena::Scope scope(file->GetDoc()->GetObjectArena());
    for (int i = 0; i < 64; ++i) parsed.push_back(MakeArray(50));
  }
  file.reset();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&parsed, t] {
      for (std::size_t i = t; i < parsed.size(); i += 4) parsed[i].reset();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& obj : parsed) EXPECT_EQ(nullptr, obj);
}

}  // namespace
