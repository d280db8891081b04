/* The Base64 block codec: the scalar kernels (table driven) and the choice of a vector
   kernel for the running CPU. */
#include <stdint.h>
#include <string.h>

#include "foundation/cutil/qor_base64.h"
#include "foundation/cutil/qor_base64_kernels.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QOR_BASE64_X86 1
#else
#define QOR_BASE64_X86 0
#endif

/* Every pair of characters, indexed by 12 bits: "AA", "AB", ... "//". */
#define QOR_PAIR_ROW(c)                                                                                   \
  c "A" c "B" c "C" c "D" c "E" c "F" c "G" c "H" c "I" c "J" c "K" c "L" c "M" c "N" c "O" c "P" c "Q" c \
    "R" c "S" c "T" c "U" c "V" c "W" c "X" c "Y" c "Z" c "a" c "b" c "c" c "d" c "e" c "f" c "g" c "h" c \
    "i" c "j" c "k" c "l" c "m" c "n" c "o" c "p" c "q" c "r" c "s" c "t" c "u" c "v" c "w" c "x" c "y" c \
    "z" c "0" c "1" c "2" c "3" c "4" c "5" c "6" c "7" c "8" c "9" c "+" c "/"
/* clang-format off */
static const char kPairs[2 * 4096 + 1] =
    QOR_PAIR_ROW("A") QOR_PAIR_ROW("B") QOR_PAIR_ROW("C") QOR_PAIR_ROW("D")
    QOR_PAIR_ROW("E") QOR_PAIR_ROW("F") QOR_PAIR_ROW("G") QOR_PAIR_ROW("H")
    QOR_PAIR_ROW("I") QOR_PAIR_ROW("J") QOR_PAIR_ROW("K") QOR_PAIR_ROW("L")
    QOR_PAIR_ROW("M") QOR_PAIR_ROW("N") QOR_PAIR_ROW("O") QOR_PAIR_ROW("P")
    QOR_PAIR_ROW("Q") QOR_PAIR_ROW("R") QOR_PAIR_ROW("S") QOR_PAIR_ROW("T")
    QOR_PAIR_ROW("U") QOR_PAIR_ROW("V") QOR_PAIR_ROW("W") QOR_PAIR_ROW("X")
    QOR_PAIR_ROW("Y") QOR_PAIR_ROW("Z") QOR_PAIR_ROW("a") QOR_PAIR_ROW("b")
    QOR_PAIR_ROW("c") QOR_PAIR_ROW("d") QOR_PAIR_ROW("e") QOR_PAIR_ROW("f")
    QOR_PAIR_ROW("g") QOR_PAIR_ROW("h") QOR_PAIR_ROW("i") QOR_PAIR_ROW("j")
    QOR_PAIR_ROW("k") QOR_PAIR_ROW("l") QOR_PAIR_ROW("m") QOR_PAIR_ROW("n")
    QOR_PAIR_ROW("o") QOR_PAIR_ROW("p") QOR_PAIR_ROW("q") QOR_PAIR_ROW("r")
    QOR_PAIR_ROW("s") QOR_PAIR_ROW("t") QOR_PAIR_ROW("u") QOR_PAIR_ROW("v")
    QOR_PAIR_ROW("w") QOR_PAIR_ROW("x") QOR_PAIR_ROW("y") QOR_PAIR_ROW("z")
    QOR_PAIR_ROW("0") QOR_PAIR_ROW("1") QOR_PAIR_ROW("2") QOR_PAIR_ROW("3")
    QOR_PAIR_ROW("4") QOR_PAIR_ROW("5") QOR_PAIR_ROW("6") QOR_PAIR_ROW("7")
    QOR_PAIR_ROW("8") QOR_PAIR_ROW("9") QOR_PAIR_ROW("+") QOR_PAIR_ROW("/");
/* clang-format on */

/* Four tables of each character's value moved to its place in a group of 24 bits; a
   character outside the alphabet sets the high byte, so a group is checked once. */
#define QOR_BAD 0xFF000000u
#define QOR_PLACED(c, shift) (QOR_VALUE(c) < 0 ? QOR_BAD : (uint32_t)QOR_VALUE(c) << (shift))
#define QOR_AT0(c) QOR_PLACED(c, 18)
#define QOR_AT1(c) QOR_PLACED(c, 12)
#define QOR_AT2(c) QOR_PLACED(c, 6)
#define QOR_AT3(c) QOR_PLACED(c, 0)
static const uint32_t kAt0[256] = QOR_TABLE256(QOR_AT0);
static const uint32_t kAt1[256] = QOR_TABLE256(QOR_AT1);
static const uint32_t kAt2[256] = QOR_TABLE256(QOR_AT2);
static const uint32_t kAt3[256] = QOR_TABLE256(QOR_AT3);

static uint32_t Group(const unsigned char* p) { return kAt0[p[0]] | kAt1[p[1]] | kAt2[p[2]] | kAt3[p[3]]; }

static void PutGroup(unsigned char* out, uint32_t group) {
  out[0] = (unsigned char)(group >> 16);
  out[1] = (unsigned char)(group >> 8);
  out[2] = (unsigned char)group;
}

/* Eight bytes in and out, first byte most significant. */
static uint64_t Load64(const unsigned char* p) {
  uint64_t x;
  memcpy(&x, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  x = __builtin_bswap64(x);
#endif
  return x;
}

static void Store64(unsigned char* p, uint64_t x) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  x = __builtin_bswap64(x);
#endif
  memcpy(p, &x, 8);
}

static size_t DecodeScalar(unsigned char* out, const unsigned char* in, size_t length) {
  size_t done = 0;
  /* Two groups a step, stored as eight bytes while the output has room for the two more
     that the next group overwrites. */
  for (; length - done >= 12; done += 8, out += 6) {
    const uint32_t a = Group(in + done), b = Group(in + done + 4);
    if ((a | b) & QOR_BAD) break;
    Store64(out, ((uint64_t)a << 40) | ((uint64_t)b << 16));
  }
  for (; length - done >= 4; done += 4, out += 3) {
    const uint32_t a = Group(in + done);
    if (a & QOR_BAD) break;
    PutGroup(out, a);
  }
  return done;
}

static void PutPairs(char* out, uint32_t group) {
  memcpy(out, kPairs + 2 * ((group >> 12) & 0xFFF), 2);
  memcpy(out + 2, kPairs + 2 * (group & 0xFFF), 2);
}

static size_t EncodeScalar(char* out, const unsigned char* in, size_t length) {
  char* start = out;
  size_t done = 0;
  /* Six bytes a step from an eight-byte load, while the input has the two more. */
  for (; length - done >= 8; done += 6, out += 8) {
    const uint64_t x = Load64(in + done);
    PutPairs(out, (uint32_t)(x >> 40));
    PutPairs(out + 4, (uint32_t)(x >> 16) & 0xFFFFFF);
  }
  for (; length - done >= 3; done += 3, out += 4)
    PutPairs(out, (uint32_t)in[done] << 16 | (uint32_t)in[done + 1] << 8 | in[done + 2]);
  if (length > done) {
    const uint32_t group = (uint32_t)in[done] << 16 | (length - done > 1 ? (uint32_t)in[done + 1] << 8 : 0);
    PutPairs(out, group);
    if (length - done == 1) out[2] = '=';
    out[3] = '=';
    out += 4;
  }
  return (size_t)(out - start);
}

enum QOR_Base64_Kernel QOR_Base64_BestKernel(void) {
#if QOR_BASE64_X86
  /* Asked once; every thread finds the same answer, so a relaxed store is enough. */
  static int best = -1;
  int kernel = __atomic_load_n(&best, __ATOMIC_RELAXED);
  if (kernel < 0) {
    __builtin_cpu_init();
    kernel = __builtin_cpu_supports("avx2")    ? QOR_BASE64_AVX2
             : __builtin_cpu_supports("ssse3") ? QOR_BASE64_SSSE3
                                               : QOR_BASE64_SCALAR;
    __atomic_store_n(&best, kernel, __ATOMIC_RELAXED);
  }
  return (enum QOR_Base64_Kernel)kernel;
#else
  return QOR_BASE64_SCALAR;
#endif
}

/* The vector kernels by QOR_Base64_Kernel; none for the scalar code. */
struct VectorKernel {
  size_t (*encode)(char* out, const unsigned char* in, size_t length);
  size_t (*decode)(unsigned char* out, const unsigned char* in, size_t length);
};
static const struct VectorKernel kVectorKernels[] = {
    {NULL, NULL},
#if QOR_BASE64_X86
    {qor_base64_encode_ssse3, qor_base64_decode_ssse3},
    {qor_base64_encode_avx2, qor_base64_decode_avx2},
#endif
};

/* The kernel asked for, or a lesser one the CPU has. */
static const struct VectorKernel* Usable(enum QOR_Base64_Kernel kernel) {
  const enum QOR_Base64_Kernel best = QOR_Base64_BestKernel();
  return &kVectorKernels[kernel > best ? best : kernel];
}

size_t QOR_Base64_EncodeBlockWith(enum QOR_Base64_Kernel kernel, char* out, const void* data, size_t length) {
  /* Nothing to encode: out and data may then be null, and no pointer is moved. */
  if (length == 0) return 0;
  const unsigned char* in = data;
  const struct VectorKernel* vector = Usable(kernel);
  const size_t done = vector->encode ? vector->encode(out, in, length) : 0;
  return done / 3 * 4 + EncodeScalar(out + done / 3 * 4, in + done, length - done);
}

size_t QOR_Base64_DecodeGroupsWith(enum QOR_Base64_Kernel kernel, unsigned char* out, const char* text,
                                   size_t length) {
  const unsigned char* in = (const unsigned char*)text;
  /* Callers come here after every character they handle alone: a text that is not clean
     here is turned away before a vector block is tried. */
  if (length < 4 || (Group(in) & QOR_BAD)) return 0;
  const struct VectorKernel* vector = Usable(kernel);
  const size_t done = vector->decode ? vector->decode(out, in, length) : 0;
  return done + DecodeScalar(out + done / 4 * 3, in + done, length - done);
}

size_t QOR_Base64_EncodeBlock(char* out, const void* data, size_t length) {
  return QOR_Base64_EncodeBlockWith(QOR_BASE64_AVX2, out, data, length);
}

size_t QOR_Base64_DecodeGroups(unsigned char* out, const char* text, size_t length) {
  return QOR_Base64_DecodeGroupsWith(QOR_BASE64_AVX2, out, text, length);
}
