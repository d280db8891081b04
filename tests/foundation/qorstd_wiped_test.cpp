// Strings for secrets leave nothing behind in their own storage when they go: a short text
// lives inside the string object, where no allocator sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "foundation/qorstd/Convert.h"
#include "foundation/qorstd/Wiped.h"

namespace {

// Makes a string in storage of the test's own, ends its life, and tells whether the
// secret's bytes are still in that storage.
template <typename Text>
bool LeavesBytesBehind(const std::function<Text()>& make, std::string_view secret) {
  alignas(Text) unsigned char storage[sizeof(Text)];
  Text* text = new (storage) Text(make());
  const bool madeInside = std::less_equal<const void*>()(storage, text->data()) &&
                          std::less<const void*>()(text->data(), storage + sizeof storage);
  EXPECT_TRUE(madeInside) << "the text is expected in the object itself";
  std::destroy_at(text);
  return std::search(storage, storage + sizeof storage, secret.begin(), secret.end()) != storage + sizeof storage;
}

TEST(WipedString, AShortTextIsWipedFromTheObjectItself) {
  EXPECT_FALSE(LeavesBytesBehind<qorstd::WipedText>([] { return qorstd::WipedText("pin-4711"); }, "pin-4711"));
  EXPECT_FALSE(LeavesBytesBehind<qorstd::WipedText>([] { return qorstd::FromWideWiped(L"pw-0815", "ASCII"); },
                                                    "pw-0815"));
  // Three wide characters fit inside; their first bytes are the ASCII ones.
  EXPECT_FALSE(LeavesBytesBehind<qorstd::WipedWideText>([] { return qorstd::ToWideWiped("x9Q", "UTF-8"); },
                                                        std::string_view("x\0\0\0" "9", 5)));
}

TEST(WipedString, AMovedFromTextIsWipedToo) {
  alignas(qorstd::WipedText) unsigned char storage[sizeof(qorstd::WipedText)];
  auto* source = new (storage) qorstd::WipedText("pin-4711");
  {
    const qorstd::WipedText target(std::move(*source));
    EXPECT_EQ(target, "pin-4711");
  }
  std::destroy_at(source);
  // A move ends the source with a terminator at its start; the rest stayed until wiped.
  const std::string_view secret = "in-4711";
  EXPECT_EQ(std::search(storage, storage + sizeof storage, secret.begin(), secret.end()), storage + sizeof storage);
}

}  // namespace
