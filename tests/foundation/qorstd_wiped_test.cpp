// Strings for secrets leave nothing behind when they go: neither in the object's own storage
// nor in any block they give back, whatever was done with them before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/qorstd/Convert.h"
#include "foundation/qorstd/Wiped.h"

namespace {

using Bytes = std::basic_string_view<unsigned char>;

Bytes BytesOf(const void* data, std::size_t size) {
  return Bytes(static_cast<const unsigned char*>(data), size);
}

// The pieces of a secret to look for: every run of four bytes (a whole wide character).
class SecretPieces {
 public:
  template <typename Char>
  explicit SecretPieces(std::basic_string_view<Char> secret)
      : bytes_(BytesOf(secret.data(), secret.size() * sizeof(Char))) {}

  bool FoundIn(Bytes memory) const {
    constexpr std::size_t kPiece = 4;
    for (std::size_t at = 0; at + kPiece <= bytes_.size(); ++at)
      if (memory.find(Bytes(bytes_).substr(at, kPiece)) != Bytes::npos) return true;
    return false;
  }

 private:
  std::basic_string<unsigned char> bytes_;
};

// Watches every block the wiping allocator gives back while it lives.
class ReleasedBlocks {
 public:
  explicit ReleasedBlocks(const SecretPieces& secret) {
    secret_ = &secret;
    found_ = 0;
    seen_ = 0;
    qorstd::releasedBlockObserver.store(&Observe);
  }
  ~ReleasedBlocks() {
    qorstd::releasedBlockObserver.store(nullptr);
    secret_ = nullptr;
  }
  ReleasedBlocks(const ReleasedBlocks&) = delete;
  ReleasedBlocks& operator=(const ReleasedBlocks&) = delete;

  int Found() const { return found_; }
  int Seen() const { return seen_; }

 private:
  static void Observe(const void* block, std::size_t size) {
    ++seen_;
    if (secret_->FoundIn(BytesOf(block, size))) ++found_;
  }
  static inline const SecretPieces* secret_ = nullptr;
  static inline int found_ = 0;
  static inline int seen_ = 0;
};

// An object made in storage of the test's own, so that the storage can be read after the
// object's life has ended.
template <typename T>
class Slot {
 public:
  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() { End(); }

  template <typename... Args>
  T& Make(Args&&... args) {
    End();
    object_ = new (storage_) T(std::forward<Args>(args)...);
    return *object_;
  }
  void End() {
    if (object_ != nullptr) std::destroy_at(object_);
    object_ = nullptr;
  }
  Bytes Storage() const { return Bytes(storage_, sizeof storage_); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)] = {};
  T* object_ = nullptr;
};

// Secrets that fill the inline buffer a std::basic_string keeps (15 narrow or 3 wide
// characters). Wide characters outside the BMP make four-byte units that no size or pointer
// is likely to hold.
template <typename Char>
std::basic_string_view<Char> Secret();
template <>
std::string_view Secret<char>() {
  return "Tr0ub4dor&3-Qx!";
}
template <>
std::wstring_view Secret<wchar_t>() {
  return L"\U0001F511\U0001F512\U0001F513";
}

// Longer text without the secret's bytes.
template <typename Char>
std::basic_string<Char> Filler(std::size_t size = 40) {
  return std::basic_string<Char>(size, static_cast<Char>('.'));
}

template <typename Char>
struct Slots {
  using Text = qorstd::WipedString<Char>;
  Slot<Text> a;
  Slot<Text> b;
  Text& MakeSecret() { return a.Make(Secret<Char>()); }
};

template <typename Char>
struct Case {
  const char* name;
  void (*run)(Slots<Char>& slots);
};

template <typename Char>
std::vector<Case<Char>> Operations() {
  using Text = qorstd::WipedString<Char>;
  using View = std::basic_string_view<Char>;
  return {
      {"untouched", [](Slots<Char>& s) { s.MakeSecret(); }},
      {"grow by append", [](Slots<Char>& s) { s.MakeSecret().append(View(Filler<Char>())); }},
      {"grow by one character", [](Slots<Char>& s) { s.MakeSecret().push_back(static_cast<Char>('.')); }},
      {"grow by resize", [](Slots<Char>& s) { s.MakeSecret().resize(40); }},
      {"reserve", [](Slots<Char>& s) { s.MakeSecret().reserve(100); }},
      {"grow a text already on the heap",
       [](Slots<Char>& s) {
         Text& a = s.MakeSecret();
         a.append(View(Filler<Char>(20)));
         a.append(View(Filler<Char>(200)));
       }},
      {"copy-assign a longer text",
       [](Slots<Char>& s) {
         Text& a = s.MakeSecret();
         const Text& longer = s.b.Make(View(Filler<Char>()));
         a = longer;
       }},
      {"move-assign a longer text",
       [](Slots<Char>& s) {
         Text& a = s.MakeSecret();
         a = std::move(s.b.Make(View(Filler<Char>())));
       }},
      {"swap with a longer text",
       [](Slots<Char>& s) {
         Text& a = s.MakeSecret();
         a.swap(s.b.Make(View(Filler<Char>())));
       }},
      {"swap through std::swap",
       [](Slots<Char>& s) {
         using std::swap;
         swap(s.MakeSecret(), s.b.Make(View(Filler<Char>())));
       }},
      {"move-construct from", [](Slots<Char>& s) { s.b.Make(std::move(s.MakeSecret())); }},
      {"move-assign from",
       [](Slots<Char>& s) {
         Text& a = s.MakeSecret();
         s.b.Make(View(Filler<Char>(2))) = std::move(a);
       }},
      {"copy-construct", [](Slots<Char>& s) { s.b.Make(s.MakeSecret()); }},
      {"assign a shorter text", [](Slots<Char>& s) { s.MakeSecret().assign(View(Filler<Char>(1))); }},
      {"resize shorter", [](Slots<Char>& s) { s.MakeSecret().resize(1); }},
      {"clear", [](Slots<Char>& s) { s.MakeSecret().clear(); }},
  };
}

// The checks below can see a secret: a plain string keeps it in its inline buffer when it
// grows, and a block given back with it is reported.
template <typename Char>
void ExpectTheChecksSeeASecret(const SecretPieces& secret) {
  Slot<std::basic_string<Char>> plain;
  plain.Make(Secret<Char>()).append(Filler<Char>());
  plain.End();
  EXPECT_TRUE(secret.FoundIn(plain.Storage())) << "the object's storage is not what the check reads";

  const ReleasedBlocks released(secret);
  constexpr std::size_t kSize = 32;
  Char* block = qorstd::WipingAllocator<Char>{}.allocate(kSize);
  std::copy(Secret<Char>().begin(), Secret<Char>().end(), block);
  qorstd::releasedBlockObserver.load()(block, kSize * sizeof(Char));
  qorstd::WipingAllocator<Char>{}.deallocate(block, kSize);
  EXPECT_EQ(released.Found(), 1) << "a block with the secret is not reported";
  EXPECT_EQ(released.Seen(), 2);
}

template <typename Char>
void ExpectNothingLeft() {
  const SecretPieces secret(Secret<Char>());
  ExpectTheChecksSeeASecret<Char>(secret);
  for (const Case<Char>& c : Operations<Char>()) {
    SCOPED_TRACE(c.name);
    Slots<Char> slots;
    {
      const ReleasedBlocks released(secret);
      c.run(slots);
      slots.a.End();
      slots.b.End();
      EXPECT_EQ(released.Found(), 0) << "a block went back with the secret in it";
    }
    EXPECT_FALSE(secret.FoundIn(slots.a.Storage())) << "the secret stayed in the object";
    EXPECT_FALSE(secret.FoundIn(slots.b.Storage())) << "the secret stayed in the other object";
  }
}

TEST(WipedString, NothingOfTheSecretOutlivesAnyOperation) { ExpectNothingLeft<char>(); }

TEST(WipedString, NothingOfAWideSecretOutlivesAnyOperation) { ExpectNothingLeft<wchar_t>(); }

// Makes a string in storage of the test's own, ends its life, and tells whether the
// secret's bytes are still in that storage.
template <typename Text>
bool LeavesBytesBehind(const std::function<Text()>& make, std::string_view secret) {
  alignas(Text) unsigned char storage[sizeof(Text)];
  Text* text = new (storage) Text(make());
  std::destroy_at(text);
  return std::search(storage, storage + sizeof storage, secret.begin(), secret.end()) !=
         storage + sizeof storage;
}

TEST(WipedString, AShortTextIsWipedFromTheObjectItself) {
  EXPECT_FALSE(
      LeavesBytesBehind<qorstd::WipedText>([] { return qorstd::WipedText("pin-4711"); }, "pin-4711"));
  EXPECT_FALSE(LeavesBytesBehind<qorstd::WipedText>([] { return qorstd::FromWideWiped(L"pw-0815", "ASCII"); },
                                                    "pw-0815"));
  // The wide text's first bytes: 'x', the zero bytes of its 32-bit unit, then '9'.
  constexpr char kFirstBytes[] = {'x', 0, 0, 0, '9'};
  EXPECT_FALSE(LeavesBytesBehind<qorstd::WipedWideText>([] { return qorstd::ToWideWiped("x9Q", "UTF-8"); },
                                                        std::string_view(kFirstBytes, sizeof kFirstBytes)));
}

TEST(WipedString, AMovedFromTextIsWipedToo) {
  alignas(qorstd::WipedText) unsigned char storage[sizeof(qorstd::WipedText)];
  auto* source = new (storage) qorstd::WipedText("pin-4711");
  {
    const qorstd::WipedText target(std::move(*source));
    EXPECT_EQ(target, "pin-4711");
  }
  std::destroy_at(source);
  // A move hands the block over: no part of the text is in the source's storage.
  const std::string_view secret = "in-4711";
  EXPECT_EQ(std::search(storage, storage + sizeof storage, secret.begin(), secret.end()),
            storage + sizeof storage);
}

// ASCII text in the code units of Char.
template <typename Char>
std::basic_string<Char> Units(std::string_view ascii) {
  return std::basic_string<Char>(ascii.begin(), ascii.end());
}

// Only a terminator may be written through data() of an empty text, as with std::string; a
// stray write there stays in that object: no other empty text (made before or after, copied,
// moved or swapped from the written one, or emptied by clear()) shows it.
template <typename Char>
void ExpectAStrayWriteStaysInItsEmptyText() {
  using Text = qorstd::WipedString<Char>;
  Text stray;
  const Text before;
  Text movedFrom(Units<Char>("pin").c_str());
  const Text target(std::move(movedFrom));
  Text emptied(Units<Char>("pin").c_str());
  emptied.clear();
  stray.data()[0] = static_cast<Char>('X');
  movedFrom.data()[0] = static_cast<Char>('Y');
  const Text after;
  const Text copy(stray);
  Text swappedWith;
  swappedWith.swap(stray);
  const Text movedTo(std::move(swappedWith));
  for (const Text* empty : std::initializer_list<const Text*>{&before, &after, &copy, &emptied, &movedTo})
    EXPECT_EQ(empty->c_str()[0], Char()) << "another empty text shows the write";
  EXPECT_EQ(static_cast<const Text&>(Text()).data()[0], Char());
  EXPECT_EQ(target, Units<Char>("pin").c_str());
  // A text that takes a block and gives it back is terminated again.
  movedFrom.append(Units<Char>("q").c_str());
  movedFrom = Text();
  EXPECT_EQ(movedFrom.c_str()[0], Char());
  stray.data()[0] = Char();
}

TEST(WipedString, AStrayWriteStaysInItsEmptyText) { ExpectAStrayWriteStaysInItsEmptyText<char>(); }

TEST(WipedString, AStrayWriteStaysInItsEmptyWideText) { ExpectAStrayWriteStaysInItsEmptyText<wchar_t>(); }

TEST(WipedString, KeepsTheTextThroughEveryOperation) {
  using qorstd::WipedText;
  WipedText text("pin-4711");
  EXPECT_EQ(text, "pin-4711");
  EXPECT_EQ(text.c_str()[text.size()], '\0');
  text.append(std::string(100, 'x'));
  EXPECT_EQ(text.size(), 108U);
  EXPECT_EQ(std::string_view(text).substr(0, 9), "pin-4711x");
  EXPECT_EQ(text.c_str()[text.size()], '\0');
  text.resize(3);
  EXPECT_EQ(text, "pin");
  // The dropped characters are zero at once, the terminator included.
  EXPECT_EQ(std::count(text.data() + 3, text.data() + text.capacity() + 1, '\0'),
            static_cast<std::ptrdiff_t>(text.capacity() - 2));
  text.append(text.data(), text.size());  // a text may be appended to itself
  EXPECT_EQ(text, "pinpin");
  text.append(text.data() + 1, 2);
  EXPECT_EQ(text, "pinpinin");
  text.reserve(1000);
  text.append(text.data(), text.size());
  EXPECT_EQ(text, "pinpininpinpinin");
  text.assign(text.data() + 8, 3);
  EXPECT_EQ(text, "pin");

  WipedText other(text);
  EXPECT_EQ(other, text);
  WipedText moved(std::move(other));
  EXPECT_EQ(moved, "pin");
  EXPECT_TRUE(other.empty());  // NOLINT: a moved-from text is empty
  EXPECT_STREQ(other.c_str(), "");
  other = moved;
  moved = "a longer text than before";
  other.swap(moved);
  EXPECT_EQ(other, "a longer text than before");
  EXPECT_EQ(moved, "pin");
  moved = static_cast<const char*>(nullptr);
  EXPECT_TRUE(moved.empty());
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved.find('x'), WipedText::npos);
  EXPECT_EQ(other.find('l'), 2U);
  // A length past the largest text is refused, never wrapped round to a shorter one.
  EXPECT_THROW(other.append(WipedText::npos, 'x'), std::length_error);
  EXPECT_THROW(other.append(other.data(), WipedText::npos), std::length_error);
  EXPECT_EQ(other, "a longer text than before");

  qorstd::WipedWideText wide(3, L'\U0001F511');
  wide += L'!';
  EXPECT_EQ(wide, L"\U0001F511\U0001F511\U0001F511!");
  EXPECT_EQ(wide.find(L'!'), 3U);
}

// Byte buffers of keys are vectors over the same allocator: a vector has no inline buffer,
// so every place its bytes were in is a block that the allocator wipes.
TEST(WipedBytes, AVectorLeavesNothingBehindEither) {
  using KeyBytes = std::vector<std::uint8_t, qorstd::WipingAllocator<std::uint8_t>>;
  using Slots = std::pair<Slot<KeyBytes>, Slot<KeyBytes>>;
  static const auto fill = [](Slot<KeyBytes>& slot) -> KeyBytes& {
    const std::string_view secret = Secret<char>();
    return slot.Make(secret.begin(), secret.end());
  };
  const std::vector<std::pair<const char*, void (*)(Slots&)>> operations = {
      {"grow by one byte", [](Slots& s) { fill(s.first).push_back(1); }},
      {"reserve", [](Slots& s) { fill(s.first).reserve(100); }},
      {"copy-assign a longer buffer", [](Slots& s) { fill(s.first) = s.second.Make(100); }},
      {"move-assign a longer buffer", [](Slots& s) { fill(s.first) = std::move(s.second.Make(100)); }},
      {"swap", [](Slots& s) { fill(s.first).swap(s.second.Make(100)); }},
      {"move-construct from", [](Slots& s) { s.second.Make(std::move(fill(s.first))); }},
      {"clear", [](Slots& s) { fill(s.first).clear(); }},
  };
  const SecretPieces secret(Secret<char>());
  for (const auto& [name, run] : operations) {
    SCOPED_TRACE(name);
    Slots slots;
    {
      const ReleasedBlocks released(secret);
      run(slots);
      slots.first.End();
      slots.second.End();
      EXPECT_EQ(released.Found(), 0);
    }
    EXPECT_FALSE(secret.FoundIn(slots.first.Storage()));
    EXPECT_FALSE(secret.FoundIn(slots.second.Storage()));
  }
}

}  // namespace
