/*
 * pelorin-mask-server: the exit server's half of Pelorin's WireGuard
 * masking. It listens on the public UDP port, unmasks valid datagrams and
 * hands them to WireGuard on 127.0.0.1, one local socket per client address
 * (so WireGuard sees each client as its own endpoint), and masks
 * WireGuard's answers back to the client, from the address the client
 * talks to. Anything that is not a valid masked WireGuard message, and any
 * nonce seen among the last 65,536, is dropped without an answer.
 *
 *   pelorin-mask-server LISTEN-PORT WIREGUARD-PORT [IDLE-SECONDS]
 *       the key (64 hex digits) on standard input
 *   pelorin-mask-server --self-test
 *
 * Masked datagram: nonce(12) | ChaCha20(K, nonce, counter 0) XOR
 * (length(2, big-endian) | message | 0...63 zero bytes).
 *
 * Built with: cc -O2 -std=c11 -D_GNU_SOURCE. Needs only libc.
 */
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define NONCE_BYTES 12
#define HEADER_BYTES 14
#define MAX_PADDING 63
#define PAYLOAD_CAP 1472
#define MIN_MESSAGE 32
#define SLOT_BYTES 2048
#define BATCH 32
#define ROUNDS 4
#define MAX_SESSIONS 1024
#define REPLAY_WINDOW 65536
#define REPLAY_BUCKETS 131072
#define BUFFER_BYTES (4 * 1024 * 1024)

/* ChaCha20 (RFC 8439). */

static uint32_t load32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

#define ROTATE(v, n) (((v) << (n)) | ((v) >> (32 - (n))))
#define QUARTER(a, b, c, d)                                                             \
  a += b, d ^= a, d = ROTATE(d, 16), c += d, b ^= c, b = ROTATE(b, 12), a += b, d ^= a, \
                  d = ROTATE(d, 8), c += d, b ^= c, b = ROTATE(b, 7)

static void chacha20_block(const uint32_t key[8], uint32_t counter, const uint32_t nonce[3],
                           uint8_t out[64]) {
  uint32_t s[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, key[0], key[1],
                    key[2],     key[3],     key[4],     key[5],     key[6], key[7],
                    counter,    nonce[0],   nonce[1],   nonce[2]};
  uint32_t x[16];
  memcpy(x, s, sizeof x);
  for (int i = 0; i < 10; i++) {
    QUARTER(x[0], x[4], x[8], x[12]);
    QUARTER(x[1], x[5], x[9], x[13]);
    QUARTER(x[2], x[6], x[10], x[14]);
    QUARTER(x[3], x[7], x[11], x[15]);
    QUARTER(x[0], x[5], x[10], x[15]);
    QUARTER(x[1], x[6], x[11], x[12]);
    QUARTER(x[2], x[7], x[8], x[13]);
    QUARTER(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; i++) {
    uint32_t v = x[i] + s[i];
    out[4 * i] = (uint8_t)v;
    out[4 * i + 1] = (uint8_t)(v >> 8);
    out[4 * i + 2] = (uint8_t)(v >> 16);
    out[4 * i + 3] = (uint8_t)(v >> 24);
  }
}

/* Several blocks at once (counters counter, counter + 1, ...), one block
 * per lane of the compiler's vector registers, XORed straight into the
 * data: four lanes everywhere, eight where the processor has AVX2 and
 * sixteen with AVX-512 (chosen once at start; the build flags stay the
 * distribution's defaults). Each 16-byte piece k of words 4g...4g + 3
 * holds those words of blocks 4k...4k + 3; a 4 x 4 transposition of four
 * such pieces gives each of the four blocks its four words in a row. */
typedef uint32_t vector4 __attribute__((vector_size(16)));
/* Four words picked from two vectors (0...3 the first's, 4...7 the
 * second's). */
#if defined(__clang__)
#define SHUFFLE4(a, b, i, j, k, l) __builtin_shufflevector(a, b, i, j, k, l)
#else
#define SHUFFLE4(a, b, i, j, k, l) __builtin_shuffle(a, b, (vector4){i, j, k, l})
#endif
/* The key stream's words are little-endian. */
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define LITTLE_ENDIAN_WORDS(v) \
  for (int e = 0; e < 4; e++) (v)[e] = __builtin_bswap32((v)[e])
#else
#define LITTLE_ENDIAN_WORDS(v) (void)0
#endif
#define VROTATE(v, n) (((v) << (n)) | ((v) >> (32 - (n))))
/* `rotate` is the rotation of the lanes: VROTATE or one of its quicker
 * forms for a given processor. */
#define VQUARTER(a, b, c, d, rotate)                                                    \
  a += b, d ^= a, d = rotate(d, 16), c += d, b ^= c, b = rotate(b, 12), a += b, d ^= a, \
                  d = rotate(d, 8), c += d, b ^= c, b = rotate(b, 7)
#define CHACHA20_LANES(vector, lanes) CHACHA20_LANES_ROTATING(vector, lanes, VROTATE)
#define CHACHA20_LANES_ROTATING(vector, lanes, rotate)                                        \
  const uint32_t words[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, key[0], key[1], \
                              key[2],     key[3],     key[4],     key[5],     key[6], key[7], \
                              0,          nonce[0],   nonce[1],   nonce[2]};                  \
  vector s[16], x[16];                                                                        \
  for (int i = 0; i < 16; i++)                                                                \
    for (int j = 0; j < (lanes); j++) s[i][j] = words[i];                                     \
  for (int j = 0; j < (lanes); j++) s[12][j] = counter + (uint32_t)j;                         \
  for (int i = 0; i < 16; i++) x[i] = s[i];                                                   \
  for (int i = 0; i < 10; i++) {                                                              \
    VQUARTER(x[0], x[4], x[8], x[12], rotate);                                                \
    VQUARTER(x[1], x[5], x[9], x[13], rotate);                                                \
    VQUARTER(x[2], x[6], x[10], x[14], rotate);                                               \
    VQUARTER(x[3], x[7], x[11], x[15], rotate);                                               \
    VQUARTER(x[0], x[5], x[10], x[15], rotate);                                               \
    VQUARTER(x[1], x[6], x[11], x[12], rotate);                                               \
    VQUARTER(x[2], x[7], x[8], x[13], rotate);                                                \
    VQUARTER(x[3], x[4], x[9], x[14], rotate);                                                \
  }                                                                                           \
  for (int i = 0; i < 16; i++) x[i] += s[i];
#define XOR_PIECES(lanes)                                                                    \
  for (int g = 0; g < 4; g++)                                                                \
    for (int k = 0; k < (lanes) / 4; k++) {                                                  \
      vector4 w[4], t[4], rows[4];                                                           \
      for (int r = 0; r < 4; r++) memcpy(&w[r], (const uint8_t*)&x[4 * g + r] + 16 * k, 16); \
      t[0] = SHUFFLE4(w[0], w[1], 0, 4, 1, 5);                                               \
      t[1] = SHUFFLE4(w[0], w[1], 2, 6, 3, 7);                                               \
      t[2] = SHUFFLE4(w[2], w[3], 0, 4, 1, 5);                                               \
      t[3] = SHUFFLE4(w[2], w[3], 2, 6, 3, 7);                                               \
      rows[0] = SHUFFLE4(t[0], t[2], 0, 1, 4, 5);                                            \
      rows[1] = SHUFFLE4(t[0], t[2], 2, 3, 6, 7);                                            \
      rows[2] = SHUFFLE4(t[1], t[3], 0, 1, 4, 5);                                            \
      rows[3] = SHUFFLE4(t[1], t[3], 2, 3, 6, 7);                                            \
      for (int m = 0; m < 4; m++) {                                                          \
        uint8_t* at = data + 64 * (4 * k + m) + 16 * g;                                      \
        vector4 v;                                                                           \
        memcpy(&v, at, 16);                                                                  \
        LITTLE_ENDIAN_WORDS(rows[m]);                                                        \
        v ^= rows[m];                                                                        \
        memcpy(at, &v, 16);                                                                  \
      }                                                                                      \
    }

/* The several-block passes are unrolled whole, so that GCC keeps their
 * states in registers rather than in memory (a quarter of a pass's time);
 * clang does so unasked. */
#if defined(__GNUC__) && !defined(__clang__)
#define UNROLLED __attribute__((optimize("unroll-loops")))
#else
#define UNROLLED
#endif

UNROLLED static void chacha20_xor_blocks4(const uint32_t key[8], uint32_t counter,
                                          const uint32_t nonce[3], uint8_t data[256]) {
  CHACHA20_LANES(vector4, 4)
  XOR_PIECES(4)
}

#if defined(__x86_64__) && defined(__GNUC__)
typedef uint32_t vector8 __attribute__((vector_size(32)));
typedef uint32_t vector16 __attribute__((vector_size(64)));
/* Eight words picked from two vectors by any indices. */
#if defined(__clang__)
#define PICK8(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define PICK8(a, b, ...) __builtin_shuffle(a, b, (vector8){__VA_ARGS__})
#endif
/* With eight lanes the transposition takes whole registers too: words
 * 4g...4g + 3 of four blocks in each 16-byte piece (rows[g][m], piece k:
 * block 4k + m), then each block's two halves from rows[0...3][m], XORed
 * into the data 32 bytes at a time (x86 is little-endian). */
#define XOR_BLOCKS8                                                                 \
  vector8 rows[4][4];                                                               \
  for (int g = 0; g < 4; g++) {                                                     \
    vector8 *w = &x[4 * g], t[4];                                                   \
    t[0] = PICK8(w[0], w[1], 0, 8, 1, 9, 4, 12, 5, 13);                             \
    t[1] = PICK8(w[0], w[1], 2, 10, 3, 11, 6, 14, 7, 15);                           \
    t[2] = PICK8(w[2], w[3], 0, 8, 1, 9, 4, 12, 5, 13);                             \
    t[3] = PICK8(w[2], w[3], 2, 10, 3, 11, 6, 14, 7, 15);                           \
    rows[g][0] = PICK8(t[0], t[2], 0, 1, 8, 9, 4, 5, 12, 13);                       \
    rows[g][1] = PICK8(t[0], t[2], 2, 3, 10, 11, 6, 7, 14, 15);                     \
    rows[g][2] = PICK8(t[1], t[3], 0, 1, 8, 9, 4, 5, 12, 13);                       \
    rows[g][3] = PICK8(t[1], t[3], 2, 3, 10, 11, 6, 7, 14, 15);                     \
  }                                                                                 \
  for (int m = 0; m < 4; m++)                                                       \
    for (int k = 0; k < 2; k++) {                                                   \
      vector8 half[2], v;                                                           \
      half[0] = k == 0 ? PICK8(rows[0][m], rows[1][m], 0, 1, 2, 3, 8, 9, 10, 11)    \
                       : PICK8(rows[0][m], rows[1][m], 4, 5, 6, 7, 12, 13, 14, 15); \
      half[1] = k == 0 ? PICK8(rows[2][m], rows[3][m], 0, 1, 2, 3, 8, 9, 10, 11)    \
                       : PICK8(rows[2][m], rows[3][m], 4, 5, 6, 7, 12, 13, 14, 15); \
      for (int h = 0; h < 2; h++) {                                                 \
        uint8_t* at = data + 64 * (4 * k + m) + 32 * h;                             \
        memcpy(&v, at, 32);                                                         \
        v ^= half[h];                                                               \
        memcpy(at, &v, 32);                                                         \
      }                                                                             \
    }
/* Without AVX-512 a rotation is two shifts and an OR, and the shifts
 * have fewer of the processor's ports than any other step of a round (on
 * some processors one); the rotations by 16 and 8 bits move whole bytes,
 * and one byte shuffle does them. */
typedef uint8_t bytes32 __attribute__((vector_size(32)));
#define WORD_BYTES(i, j, k, l)                                                                \
  i, j, k, l, i + 4, j + 4, k + 4, l + 4, i + 8, j + 8, k + 8, l + 8, i + 12, j + 12, k + 12, \
      l + 12, i + 16, j + 16, k + 16, l + 16, i + 20, j + 20, k + 20, l + 20, i + 24, j + 24, \
      k + 24, l + 24, i + 28, j + 28, k + 28, l + 28
#if defined(__clang__)
#define SHUFFLE_WORD_BYTES(v, i, j, k, l) \
  ((vector8)__builtin_shufflevector((bytes32)(v), (bytes32)(v), WORD_BYTES(i, j, k, l)))
#else
#define SHUFFLE_WORD_BYTES(v, i, j, k, l) \
  ((vector8)__builtin_shuffle((bytes32)(v), (bytes32){WORD_BYTES(i, j, k, l)}))
#endif
#define VROTATE_BYTES(v, n)                       \
  ((n) == 16  ? SHUFFLE_WORD_BYTES(v, 2, 3, 0, 1) \
   : (n) == 8 ? SHUFFLE_WORD_BYTES(v, 3, 0, 1, 2) \
              : VROTATE(v, n))
UNROLLED __attribute__((target("avx2"))) static void chacha20_xor_blocks8(const uint32_t key[8],
                                                                          uint32_t counter,
                                                                          const uint32_t nonce[3],
                                                                          uint8_t data[512]) {
  CHACHA20_LANES_ROTATING(vector8, 8, VROTATE_BYTES)
  XOR_BLOCKS8;
}
/* The same with AVX-512's 32 registers and rotations: without them the
 * eight-lane state does not fit the registers, and a pass costs as much as
 * a sixteen-lane one. */
UNROLLED __attribute__((target("avx512f,avx512vl"))) static void chacha20_xor_blocks8_avx512(
    const uint32_t key[8], uint32_t counter, const uint32_t nonce[3], uint8_t data[512]) {
  CHACHA20_LANES(vector8, 8)
  XOR_BLOCKS8;
}
/* Sixteen words picked from two vectors (0...15 the first's, 16...31 the
 * second's), the same four from each 16-byte piece. */
#if defined(__clang__)
#define SHUFFLE16(a, b, i, j, k, l)                                                          \
  __builtin_shufflevector(a, b, i, j, k, l, i + 4, j + 4, k + 4, l + 4, i + 8, j + 8, k + 8, \
                          l + 8, i + 12, j + 12, k + 12, l + 12)
#else
#define SHUFFLE16(a, b, i, j, k, l)                                                                \
  __builtin_shuffle(a, b,                                                                          \
                    (vector16){i, j, k, l, i + 4, j + 4, k + 4, l + 4, i + 8, j + 8, k + 8, l + 8, \
                               i + 12, j + 12, k + 12, l + 12})
#endif
/* Sixteen words picked from two vectors by any indices. */
#if defined(__clang__)
#define PICK16(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define PICK16(a, b, ...) __builtin_shuffle(a, b, (vector16){__VA_ARGS__})
#endif
/* With sixteen lanes the transposition takes whole registers: first words
 * 4g...4g + 3 of four blocks in each 16-byte piece (rows[g][m], piece k:
 * block 4k + m), then the four pieces of one block from rows[0...3][m]
 * into one register, XORed into the data 64 bytes at a time. x86 is
 * little-endian: the words are already in the key stream's order. */
UNROLLED __attribute__((target("avx512f"))) static void chacha20_xor_blocks16(
    const uint32_t key[8], uint32_t counter, const uint32_t nonce[3], uint8_t data[1024]) {
  CHACHA20_LANES(vector16, 16)
  vector16 rows[4][4];
  for (int g = 0; g < 4; g++) {
    vector16 *w = &x[4 * g], t[4];
    t[0] = SHUFFLE16(w[0], w[1], 0, 16, 1, 17);
    t[1] = SHUFFLE16(w[0], w[1], 2, 18, 3, 19);
    t[2] = SHUFFLE16(w[2], w[3], 0, 16, 1, 17);
    t[3] = SHUFFLE16(w[2], w[3], 2, 18, 3, 19);
    rows[g][0] = SHUFFLE16(t[0], t[2], 0, 1, 16, 17);
    rows[g][1] = SHUFFLE16(t[0], t[2], 2, 3, 18, 19);
    rows[g][2] = SHUFFLE16(t[1], t[3], 0, 1, 16, 17);
    rows[g][3] = SHUFFLE16(t[1], t[3], 2, 3, 18, 19);
  }
  for (int m = 0; m < 4; m++) {
    vector16 u[4], block[4];
    u[0] = PICK16(rows[0][m], rows[1][m], 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    u[1] = PICK16(rows[0][m], rows[1][m], 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30,
                  31);
    u[2] = PICK16(rows[2][m], rows[3][m], 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    u[3] = PICK16(rows[2][m], rows[3][m], 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30,
                  31);
    block[0] = PICK16(u[0], u[2], 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
    block[1] = PICK16(u[0], u[2], 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
    block[2] = PICK16(u[1], u[3], 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
    block[3] = PICK16(u[1], u[3], 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
    /* block[k]: the sixteen words of block 4k + m. */
    for (int k = 0; k < 4; k++) {
      uint8_t* at = data + 64 * (4 * k + m);
      vector16 v;
      memcpy(&v, at, 64);
      v ^= block[k];
      memcpy(at, &v, 64);
    }
  }
}
/* How many blocks the widest path takes: 16 (AVX-512 with its short
 * vectors), 8 or 4. */
static int widest_blocks(void) {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) return 16;
  return __builtin_cpu_supports("avx2") ? 8 : 4;
}
#else
static void chacha20_xor_blocks8(const uint32_t key[8], uint32_t counter, const uint32_t nonce[3],
                                 uint8_t data[512]) {
  (void)key, (void)counter, (void)nonce, (void)data;
}
static void chacha20_xor_blocks8_avx512(const uint32_t key[8], uint32_t counter,
                                        const uint32_t nonce[3], uint8_t data[512]) {
  (void)key, (void)counter, (void)nonce, (void)data;
}
static void chacha20_xor_blocks16(const uint32_t key[8], uint32_t counter, const uint32_t nonce[3],
                                  uint8_t data[1024]) {
  (void)key, (void)counter, (void)nonce, (void)data;
}
static int widest_blocks(void) {
  return 4;
}
#endif

static int wide_blocks;

static void xor_bytes(uint8_t* data, const uint8_t* stream, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t a, b;
    memcpy(&a, data + i, 8);
    memcpy(&b, stream + i, 8);
    a ^= b;
    memcpy(data + i, &a, 8);
  }
  for (; i < count; i++) data[i] ^= stream[i];
}

/* XORs the key stream of (key, nonce) from block `counter` on into data:
 * whole passes of the widest path, then what is left from one pass of the
 * narrowest path that covers it (eight blocks where there is AVX2: as
 * quick as four on such processors). `room` (at least `size`) is how many
 * bytes at data may be written: when the last pass fits in it, the pass
 * runs on data itself, past its end, and not through a copy. */
static void chacha20_xor(const uint32_t key[8], const uint8_t nonce_bytes[NONCE_BYTES],
                         uint32_t counter, uint8_t* data, size_t size, size_t room) {
  uint32_t nonce[3] = {load32(nonce_bytes), load32(nonce_bytes + 4), load32(nonce_bytes + 8)};
  if (wide_blocks == 0) wide_blocks = widest_blocks();
  size_t pass = 64 * (size_t)wide_blocks;
  for (; size >= pass; size -= pass, room -= pass, data += pass, counter += (uint32_t)wide_blocks) {
    if (wide_blocks == 16)
      chacha20_xor_blocks16(key, counter, nonce, data);
    else if (wide_blocks == 8)
      chacha20_xor_blocks8(key, counter, nonce, data);
    else
      chacha20_xor_blocks4(key, counter, nonce, data);
  }
  if (size == 0) return;
  uint8_t copy[1024];
  int lanes = size > 512 ? 16 : size > 256 || wide_blocks >= 8 ? 8 : 4;
  int in_place = room >= 64 * (size_t)lanes;
  uint8_t* stream = in_place ? data : copy;
  if (!in_place) memset(stream, 0, 64 * (size_t)lanes);
  if (lanes == 16)
    chacha20_xor_blocks16(key, counter, nonce, stream);
  else if (lanes == 8 && wide_blocks == 16)
    chacha20_xor_blocks8_avx512(key, counter, nonce, stream);
  else if (lanes == 8)
    chacha20_xor_blocks8(key, counter, nonce, stream);
  else
    chacha20_xor_blocks4(key, counter, nonce, stream);
  if (!in_place) xor_bytes(data, stream, size);
}

/* The masking format. */

static uint32_t mask_key[8];

static int wireguard_shaped(const uint8_t* m, size_t n) {
  if (n < MIN_MESSAGE || m[1] != 0 || m[2] != 0 || m[3] != 0) return 0;
  switch (m[0]) {
    case 1:
      return n == 148;
    case 2:
      return n == 92;
    case 3:
      return n == 64;
    case 4:
      return 1;
    default:
      return 0;
  }
}

static size_t padding_for(size_t n, uint8_t draw) {
  size_t wanted = draw & MAX_PADDING;
  size_t room = PAYLOAD_CAP > HEADER_BYTES + n ? PAYLOAD_CAP - HEADER_BYTES - n : 0;
  return wanted < room ? wanted : room;
}

#ifndef PELORIN_MASK_PLAIN
/* Whether all `count` bytes at p are zero: eight at a time, not one by one
 * with a test for each. */
static int all_zero(const uint8_t* p, size_t count) {
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    memcpy(&word, p + i, 8);
    any |= word;
  }
  for (; i < count; i++) any |= p[i];
  return any == 0;
}

/* Where the message stands in its datagram. */
#define MESSAGE_OFFSET HEADER_BYTES

/* Masks in place the message of n bytes at d + MESSAGE_OFFSET, where room
 * bytes (at least MAX_PADDING more than the message and its header) may be
 * written; answers the datagram's size. */
static size_t mask(uint8_t* d, size_t room, size_t n, const uint8_t nonce[NONCE_BYTES],
                   uint8_t draw) {
  size_t p = padding_for(n, draw);
  memcpy(d, nonce, NONCE_BYTES);
  d[12] = (uint8_t)(n >> 8);
  d[13] = (uint8_t)n;
  memset(d + HEADER_BYTES + n, 0, p);
  chacha20_xor(mask_key, nonce, 0, d + NONCE_BYTES, 2 + n + p, room - NONCE_BYTES);
  return HEADER_BYTES + n + p;
}

/* Unmasks in place the datagram of `size` bytes at d, where room bytes
 * (at least size) may be written; the message's length, or 0 when
 * invalid. */
static size_t unmask(uint8_t* d, size_t room, size_t size) {
  if (size < HEADER_BYTES + MIN_MESSAGE || room < size) return 0;
  uint8_t* body = d + NONCE_BYTES;
  size_t rest = size - NONCE_BYTES;
  /* The first pass of the key stream decides whether the rest is worth
   * decrypting. */
  size_t first = rest < 1024 ? rest : 1024;
  chacha20_xor(mask_key, d, 0, body, first, room - NONCE_BYTES);
  size_t n = (size_t)body[0] << 8 | body[1];
  if (n < MIN_MESSAGE || n > size - HEADER_BYTES || size - HEADER_BYTES - n > MAX_PADDING) return 0;
  if (body[2] < 1 || body[2] > 4 || body[3] || body[4] || body[5]) return 0;
  if (rest > first)
    chacha20_xor(mask_key, d, (uint32_t)(first / 64), body + first, rest - first,
                 room - NONCE_BYTES - first);
  if (!wireguard_shaped(body + 2, n)) return 0;
  if (!all_zero(d + HEADER_BYTES + n, size - HEADER_BYTES - n)) return 0;
  return n;
}
#else
/* The measuring build: the same path without the masking. */
#define MESSAGE_OFFSET 0
static size_t mask(uint8_t* d, size_t room, size_t n, const uint8_t nonce[NONCE_BYTES],
                   uint8_t draw) {
  (void)d;
  (void)room;
  (void)nonce;
  (void)draw;
  return n;
}
static size_t unmask(uint8_t* d, size_t room, size_t size) {
  (void)room;
  return wireguard_shaped(d, size) ? size : 0;
}
#endif

static uint8_t random_pool[4096];
static size_t random_used = sizeof random_pool;

static const uint8_t* random_bytes(size_t count) {
  if (random_used + count > sizeof random_pool) {
    size_t got = 0;
    while (got < sizeof random_pool) {
      ssize_t r = getrandom(random_pool + got, sizeof random_pool - got, 0);
      if (r < 0) {
        if (errno == EINTR) continue;
        abort();
      }
      got += (size_t)r;
    }
    random_used = 0;
  }
  random_used += count;
  return random_pool + random_used - count;
}

static int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* 64 hex digits into the key; 0 when the text is not that. */
static int parse_key(const char* text, size_t length) {
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t' ||
                        text[length - 1] == '\n' || text[length - 1] == '\r'))
    length--;
  if (length != 64) return 0;
  uint8_t bytes[32];
  for (int i = 0; i < 32; i++) {
    int high = hex_value((unsigned char)text[2 * i]),
        low = hex_value((unsigned char)text[2 * i + 1]);
    if (high < 0 || low < 0) return 0;
    bytes[i] = (uint8_t)(high << 4 | low);
  }
  for (int i = 0; i < 8; i++) mask_key[i] = load32(bytes + 4 * i);
  return 1;
}

/* The several-block paths of this processor give the key stream of the
 * one-block path, from the first block and from a later one, at sizes
 * that take each path, with no room past the data and with room for a
 * pass there (which is then used, and nothing past it); 0 when they do. */
static int wide_paths_differ(void) {
  static const uint32_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  static const uint8_t nonce[NONCE_BYTES] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12};
  static const size_t sizes[] = {1, 65, 200, 256, 300, 513, 700, 1024, 1100, 1486};
  static const size_t extras[] = {0, 1, 63, 200, 1023};
  const uint32_t words[3] = {load32(nonce), load32(nonce + 4), load32(nonce + 8)};
  static uint8_t data[1500 + 1024 + 64], expected[1500];
  uint8_t block[64];
  int widest = widest_blocks();
  for (int lanes = 4; lanes <= widest; lanes *= 2) {
    wide_blocks = lanes;
    for (uint32_t counter = 0; counter <= 16; counter += 16) {
      for (size_t k = 0; k < sizeof sizes / sizeof sizes[0]; k++) {
        for (size_t e = 0; e < sizeof extras / sizeof extras[0]; e++) {
          size_t n = sizes[k], room = n + extras[e];
          memset(data, 0x5a, sizeof data);
          for (size_t i = 0; i < n; i++) data[i] = expected[i] = (uint8_t)(i * 7 + k);
          chacha20_xor(key, nonce, counter, data, n, room);
          for (size_t i = 0; i < n; i++) {
            if (i % 64 == 0) chacha20_block(key, counter + (uint32_t)(i / 64), words, block);
            expected[i] ^= block[i % 64];
          }
          if (memcmp(data, expected, n) != 0) return 1;
          for (size_t i = room; i < sizeof data; i++)
            if (data[i] != 0x5a) return 1;
        }
      }
    }
  }
  wide_blocks = widest;
  return 0;
}

/* FNV-1a, 64 bits: a short digest of a long known answer. */
static uint64_t digest(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325u;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001b3u;
  return h;
}

/* Longer known answers, over several blocks of the key stream: messages of
 * bytes i * 7 + 3 under their type's header, masked with the vector's key
 * and nonce, and the digest of each datagram; 0 when all match. */
static int long_vectors_differ(const uint8_t nonce[NONCE_BYTES]) {
  static const struct {
    uint8_t type, draw;
    size_t n, size;
    uint64_t digest;
  } cases[] = {{1, 40, 148, 202, 0x56f1893fff819630u},
               {4, 63, 1400, 1472, 0x57d8380bfb1c3bc1u},
               {4, 255, 1452, 1472, 0x0387f4466573ffcdu},
               {4, 17, 1500, 1514, 0x1557e21f05716befu}};
  static uint8_t m[1500], out[HEADER_BYTES + 1500 + MAX_PADDING];
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++) {
    size_t n = cases[k].n;
    for (size_t i = 0; i < n; i++) m[i] = (uint8_t)(i * 7 + 3);
    m[0] = cases[k].type, m[1] = m[2] = m[3] = 0;
    memcpy(out + HEADER_BYTES, m, n);
    size_t size = mask(out, sizeof out, n, nonce, cases[k].draw);
    if (size != cases[k].size || digest(out, size) != cases[k].digest) return 1;
    if (unmask(out, sizeof out, size) != n || memcmp(out + HEADER_BYTES, m, n) != 0) return 1;
  }
  /* Every padding byte, at every length of padding, is checked. */
  for (uint8_t draw = 1; draw <= MAX_PADDING; draw++) {
    size_t n = 1400;
    memcpy(out + HEADER_BYTES, m, n);
    size_t size = mask(out, sizeof out, n, nonce, draw);
    for (size_t at = HEADER_BYTES + n; at < size; at++) {
      static uint8_t changed[sizeof out];
      memcpy(changed, out, size);
      changed[at] ^= 0x80;
      if (unmask(changed, sizeof changed, size) != 0) return 1;
    }
  }
  return 0;
}

static int replay_filter_differs(void);
static int replay_hash_clusters(void);

/* The known-answer vector and its three rejections. */
static int self_test(void) {
  static const char key[] = "709ddac8f1931573f21e1ea9ce87997580847fc912f57bce82ca03b347f881f4";
  static const uint8_t nonce[NONCE_BYTES] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5,
                                             0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab};
  static const uint8_t message[32] = {4,    0,    0,    0,    1,    2,    3,    4,
                                      0,    0,    0,    0,    0,    0,    0,    0,
                                      0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                      0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
  static const uint8_t expected[51] = {
      0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xa1,
      0xf6, 0x9d, 0x1b, 0x15, 0x26, 0x74, 0x27, 0x24, 0xd2, 0x04, 0x5a, 0x7b, 0x03,
      0xf7, 0xba, 0x5f, 0x27, 0x44, 0xe9, 0xba, 0x87, 0xc4, 0xb7, 0x76, 0x65, 0x46,
      0x20, 0xec, 0x9f, 0x3d, 0xa1, 0x48, 0x59, 0xb0, 0x3c, 0x9f, 0xd5, 0x28};
  uint8_t out[HEADER_BYTES + 32 + MAX_PADDING], copy[51];
  if (!parse_key(key, sizeof key - 1)) return 1;
  memcpy(out + HEADER_BYTES, message, sizeof message);
  size_t size = mask(out, sizeof out, sizeof message, nonce, 5);
  if (size != sizeof expected || memcmp(out, expected, size) != 0) return 1;
  memcpy(copy, expected, sizeof copy);
  if (unmask(copy, sizeof copy, sizeof copy) != 32 || memcmp(copy + HEADER_BYTES, message, 32) != 0)
    return 1;
  memcpy(copy, expected, sizeof copy);
  copy[50] ^= 1;
  if (unmask(copy, sizeof copy, sizeof copy) != 0) return 1;
  memcpy(copy, expected, sizeof copy);
  copy[12] ^= 1;
  if (unmask(copy, sizeof copy, sizeof copy) != 0) return 1;
  memcpy(copy, expected, sizeof copy);
  if (unmask(copy, sizeof copy, 45) != 0) return 1;
  if (long_vectors_differ(nonce)) return 1;
  if (replay_filter_differs()) return 1;
  return wide_paths_differ();
}

/* Replayed nonces: the last REPLAY_WINDOW accepted ones, in a ring with a
 * chained hash index. */

static uint8_t replay_nonces[REPLAY_WINDOW][NONCE_BYTES];
static int32_t replay_next[REPLAY_WINDOW];
static int32_t replay_buckets[REPLAY_BUCKETS];
static uint32_t replay_count, replay_position, replay_seed[4];

/* The nonce's bucket: its first eight bytes and its last four, each mixed
 * with the seed, through two multiplications (a byte at a time took twelve
 * one after another, and the filter computes four of these for each
 * datagram). Every bit of the nonce reaches the highest bits, which pick
 * the bucket. */
static uint32_t replay_hash(const uint8_t* nonce) {
  uint64_t x = ((uint64_t)load32(nonce + 4) << 32 | load32(nonce)) ^
               ((uint64_t)replay_seed[1] << 32 | replay_seed[0]);
  x *= 0x9e3779b97f4a7c15u;
  x ^= (uint64_t)(load32(nonce + 8) ^ replay_seed[2]) | (uint64_t)replay_seed[3] << 32;
  x *= 0xbf58476d1ce4e5b9u;
  return (uint32_t)((x >> 32) * REPLAY_BUCKETS >> 32);
}

/* An empty filter, its hash seeded. */
static void replay_reset(const uint32_t seed[4]) {
  memcpy(replay_seed, seed, sizeof replay_seed);
  replay_count = replay_position = 0;
  memset(replay_buckets, 0xff, sizeof replay_buckets);
}

/* Starts loading the index entries that replay_seen(nonce) will read
 * first, if it is the next call: the nonce's bucket and that of the nonce
 * its record would replace. The datagram's unmasking hides the wait.
 * Inlined always: the compiler drops a call that has no effect but this. */
__attribute__((always_inline)) static inline void replay_prefetch(const uint8_t* nonce) {
  __builtin_prefetch(&replay_buckets[replay_hash(nonce)]);
  if (replay_count == REPLAY_WINDOW)
    __builtin_prefetch(&replay_buckets[replay_hash(replay_nonces[replay_position])]);
}

/* 1 when the nonce was seen; otherwise records it and answers 0. */
static int replay_seen(const uint8_t* nonce) {
  uint32_t bucket = replay_hash(nonce);
  for (int32_t i = replay_buckets[bucket]; i >= 0; i = replay_next[i])
    if (memcmp(replay_nonces[i], nonce, NONCE_BYTES) == 0) return 1;
  uint32_t slot = replay_position;
  if (replay_count == REPLAY_WINDOW) {
    int32_t* link = &replay_buckets[replay_hash(replay_nonces[slot])];
    while (*link != (int32_t)slot) link = &replay_next[*link];
    *link = replay_next[slot];
  } else {
    replay_count++;
  }
  memcpy(replay_nonces[slot], nonce, NONCE_BYTES);
  replay_next[slot] = replay_buckets[bucket];
  replay_buckets[bucket] = (int32_t)slot;
  replay_position = (slot + 1) % REPLAY_WINDOW;
  return 0;
}

/* The filter against its definition, over a long run of fresh nonces and
 * replays (of the oldest nonce it still holds, of the one just gone, and of
 * any nearer or further back): a nonce is seen when it is among the last
 * REPLAY_WINDOW the filter recorded. 0 when every answer is right. */
#define REPLAY_TEST_STEPS (4 * REPLAY_WINDOW)

static int replay_filter_differs(void) {
  /* The id of each recorded nonce in order, and each id's last recording
   * (1 + its place in that order; 0 when never recorded). */
  static uint32_t recorded_ids[REPLAY_TEST_STEPS], last_recorded[REPLAY_TEST_STEPS];
  uint32_t recorded = 0, ids = 0, state = 0x9e3779b9u;
  const uint32_t seed[4] = {state, 0x85ebca6bu, 0xc2b2ae35u, 0x27d4eb2fu};
  replay_reset(seed);
  for (uint32_t step = 0; step < REPLAY_TEST_STEPS; step++) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    uint32_t id, choice = state % 8, back;
    if (recorded == 0 || choice < 4) {
      id = ids++;
    } else {
      if (choice == 4)
        back = REPLAY_WINDOW;
      else if (choice == 5)
        back = REPLAY_WINDOW + 1;
      else
        back = 1 + (state >> 8) % (choice == 6 ? REPLAY_WINDOW : 2 * REPLAY_WINDOW);
      id = recorded_ids[back < recorded ? recorded - back : 0];
    }
    uint8_t nonce[NONCE_BYTES];
    uint64_t spread = (uint64_t)id * 0x9e3779b97f4a7c15u;
    memcpy(nonce, &id, 4);
    memcpy(nonce + 4, &spread, 8);
    int held = last_recorded[id] != 0 && last_recorded[id] - 1 + REPLAY_WINDOW >= recorded;
    if (replay_seen(nonce) != held) return 1;
    if (!held) {
      recorded_ids[recorded] = id;
      last_recorded[id] = ++recorded;
    }
  }
  return replay_hash_clusters();
}

/* 1 when nonces that differ in one of their three words only, in its low
 * bits or its high ones, fall into few buckets: look-ups would walk long
 * chains. */
static int replay_hash_clusters(void) {
  enum { VARIANTS = 4096 };
  static uint8_t taken[REPLAY_BUCKETS / 8];
  for (int word = 0; word < 3; word++) {
    for (int shift = 0; shift <= 20; shift += 20) {
      memset(taken, 0, sizeof taken);
      uint32_t buckets = 0;
      for (uint32_t v = 0; v < VARIANTS; v++) {
        uint8_t nonce[NONCE_BYTES];
        memset(nonce, 0x5a, sizeof nonce);
        uint32_t value = v << shift;
        memcpy(nonce + 4 * word, &value, 4);
        uint32_t bucket = replay_hash(nonce);
        if (!(taken[bucket / 8] & 1u << bucket % 8)) buckets++;
        taken[bucket / 8] |= (uint8_t)(1u << bucket % 8);
      }
      if (buckets < VARIANTS * 3 / 4) return 1;
    }
  }
  return 0;
}

/* Sessions: one local socket towards WireGuard per client address. */

struct session {
  int used, fd, heard;
  struct sockaddr_in client;
  struct in_addr local;
  time_t last;
};

static struct session sessions[MAX_SESSIONS];
static int epoll_fd, public_fd;
static uint16_t wireguard_port;
static volatile sig_atomic_t stopping;

static void on_signal(int number) {
  (void)number;
  stopping = 1;
}

static void close_session(struct session* s) {
  close(s->fd);
  memset(s, 0, sizeof *s);
  s->fd = -1;
}

/* The session to give up for a new one: the least recently active that
 * WireGuard never answered, else the least recently active of all. */
static struct session* eviction_choice(void) {
  struct session *quiet = NULL, *oldest = NULL;
  for (int i = 0; i < MAX_SESSIONS; i++) {
    struct session* s = &sessions[i];
    if (!s->used) continue;
    if (!s->heard && (!quiet || s->last < quiet->last)) quiet = s;
    if (!oldest || s->last < oldest->last) oldest = s;
  }
  return quiet ? quiet : oldest;
}

static int open_local_socket(void) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  /* Room for WireGuard's bursts (as much as the system allows). */
  int buffer = BUFFER_BYTES;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (bind(fd, (struct sockaddr*)&address, sizeof address) != 0) goto failed;
  address.sin_port = htons(wireguard_port);
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) goto failed;
  return fd;
failed:
  close(fd);
  return -1;
}

static int same_client(const struct session* s, const struct sockaddr_in* client) {
  return s->used && s->client.sin_addr.s_addr == client->sin_addr.s_addr &&
         s->client.sin_port == client->sin_port;
}

/* The session of the latest datagram: most datagrams come from the client
 * before, and need no search. */
static struct session* recent_session;

static struct session* session_for(const struct sockaddr_in* client, time_t now) {
  if (recent_session && same_client(recent_session, client)) return recent_session;
  struct session* free_slot = NULL;
  for (int i = 0; i < MAX_SESSIONS; i++) {
    struct session* s = &sessions[i];
    if (same_client(s, client)) return recent_session = s;
    if (!s->used && !free_slot) free_slot = s;
  }
  if (!free_slot) {
    free_slot = eviction_choice();
    close_session(free_slot);
  }
  int fd = open_local_socket();
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
    struct session* other = eviction_choice();
    if (other) close_session(other);
    fd = open_local_socket();
  }
  if (fd < 0) return NULL;
  struct epoll_event event = {.events = EPOLLIN, .data.u64 = (uint64_t)(free_slot - sessions) + 1};
  if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
    close(fd);
    return NULL;
  }
  free_slot->used = 1;
  free_slot->fd = fd;
  free_slot->heard = 0;
  free_slot->client = *client;
  free_slot->last = now;
  return recent_session = free_slot;
}

/* A batch's datagrams, received at an offset that leaves room to mask or
 * unmask each in its own slot; what is sent on points into the slots. */
static uint8_t slots[BATCH][HEADER_BYTES + SLOT_BYTES + MAX_PADDING];
static struct mmsghdr in_messages[BATCH], out_messages[BATCH];
static struct iovec in_vectors[BATCH], out_vectors[BATCH];
static struct sockaddr_in in_names[BATCH], out_names[BATCH];
static union {
  char bytes[CMSG_SPACE(sizeof(struct in_pktinfo))];
  struct cmsghdr align;
} in_controls[BATCH], out_controls[BATCH];

static void clear_error(int fd) {
  int error = 0;
  socklen_t size = sizeof error;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
}

static int receive_batch(int fd, int with_control, size_t offset) {
  for (int i = 0; i < BATCH; i++) {
    in_vectors[i] = (struct iovec){slots[i] + offset, SLOT_BYTES};
    memset(&in_messages[i], 0, sizeof in_messages[i]);
    in_messages[i].msg_hdr.msg_iov = &in_vectors[i];
    in_messages[i].msg_hdr.msg_iovlen = 1;
    in_messages[i].msg_hdr.msg_name = &in_names[i];
    in_messages[i].msg_hdr.msg_namelen = sizeof in_names[i];
    if (with_control) {
      in_messages[i].msg_hdr.msg_control = in_controls[i].bytes;
      in_messages[i].msg_hdr.msg_controllen = sizeof in_controls[i].bytes;
    }
  }
  int count = recvmmsg(fd, in_messages, BATCH, MSG_DONTWAIT, NULL);
  if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) clear_error(fd);
  return count;
}

/* The messages of one client that follow each other in a batch, handed to
 * WireGuard in one sendmmsg on its session's socket. */
static struct mmsghdr run_messages[BATCH];
static struct iovec run_vectors[BATCH];
static struct session* run_session;
static int run_length;

static void send_run(void) {
  int sent = 0;
  while (run_session && sent < run_length) {
    int r =
        sendmmsg(run_session->fd, run_messages + sent, (unsigned)(run_length - sent), MSG_DONTWAIT);
    if (r < 0) {
      if (errno == EINTR) continue;
      clear_error(run_session->fd);
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      sent++;
      continue;
    }
    sent += r;
  }
  run_session = NULL;
  run_length = 0;
}

static void queue_run(struct session* s, const uint8_t* message, size_t n) {
  run_vectors[run_length] = (struct iovec){(void*)message, n};
  memset(&run_messages[run_length], 0, sizeof run_messages[run_length]);
  run_messages[run_length].msg_hdr.msg_iov = &run_vectors[run_length];
  run_messages[run_length].msg_hdr.msg_iovlen = 1;
  run_session = s;
  run_length++;
}

static void from_clients(time_t now) {
  for (int round = 0; round < ROUNDS; round++) {
    int count = receive_batch(public_fd, 1, 0);
    if (count <= 0) return;
    for (int i = 0; i < count; i++) {
      struct msghdr* h = &in_messages[i].msg_hdr;
      if (h->msg_flags & MSG_TRUNC || h->msg_namelen != sizeof(struct sockaddr_in)) continue;
#ifndef PELORIN_MASK_PLAIN
      replay_prefetch(slots[i]);
#endif
      size_t n = unmask(slots[i], sizeof slots[i], in_messages[i].msg_len);
      if (n == 0) continue;
#ifndef PELORIN_MASK_PLAIN
      if (replay_seen(slots[i])) continue;
#endif
      const uint8_t* message = slots[i] + MESSAGE_OFFSET;
      /* Another client's run leaves first: finding this client's session
       * may close the session of the last one. */
      if (run_session && !same_client(run_session, &in_names[i])) send_run();
      struct session* s = session_for(&in_names[i], now);
      if (!s) continue;
      for (struct cmsghdr* c = CMSG_FIRSTHDR(h); c; c = CMSG_NXTHDR(h, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
          struct in_pktinfo info;
          memcpy(&info, CMSG_DATA(c), sizeof info);
          s->local = info.ipi_addr;
        }
      }
      s->last = now;
      queue_run(s, message, n);
    }
    send_run();
    if (count < BATCH) return;
  }
}

static void from_wireguard(struct session* s, time_t now) {
  for (int round = 0; round < ROUNDS && s->used; round++) {
    int count = receive_batch(s->fd, 0, MESSAGE_OFFSET);
    if (count <= 0) return;
    int queued = 0;
    for (int i = 0; i < count; i++) {
      size_t n = in_messages[i].msg_len;
      if (in_messages[i].msg_hdr.msg_flags & MSG_TRUNC ||
          !wireguard_shaped(slots[i] + MESSAGE_OFFSET, n))
        continue;
      s->heard = 1;
      const uint8_t* draws = random_bytes(NONCE_BYTES + 1);
      size_t size = mask(slots[i], sizeof slots[i], n, draws, draws[NONCE_BYTES]);
      out_vectors[queued] = (struct iovec){slots[i], size};
      out_names[queued] = s->client;
      memset(&out_messages[queued], 0, sizeof out_messages[queued]);
      struct msghdr* h = &out_messages[queued].msg_hdr;
      h->msg_iov = &out_vectors[queued];
      h->msg_iovlen = 1;
      h->msg_name = &out_names[queued];
      h->msg_namelen = sizeof out_names[queued];
      h->msg_control = out_controls[queued].bytes;
      h->msg_controllen = sizeof out_controls[queued].bytes;
      struct cmsghdr* c = CMSG_FIRSTHDR(h);
      c->cmsg_level = IPPROTO_IP;
      c->cmsg_type = IP_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof(struct in_pktinfo));
      struct in_pktinfo info = {.ipi_spec_dst = s->local};
      memcpy(CMSG_DATA(c), &info, sizeof info);
      queued++;
    }
    s->last = now;
    int sent = 0;
    while (sent < queued) {
      int r = sendmmsg(public_fd, out_messages + sent, (unsigned)(queued - sent), MSG_DONTWAIT);
      if (r < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        sent++;
        continue;
      }
      sent += r;
    }
    if (count < BATCH) return;
  }
}

static void usage(void) {
  fprintf(stderr,
          "usage: pelorin-mask-server LISTEN-PORT WIREGUARD-PORT [IDLE-SECONDS] < key\n"
          "       pelorin-mask-server --self-test\n");
}

static long number(const char* text, long low, long high) {
  char* end = NULL;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (errno || end == text || *end || text[0] < '0' || text[0] > '9' || value < low || value > high)
    return -1;
  return value;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--self-test") == 0) return self_test() == 0 ? 0 : 1;
  if (argc < 3 || argc > 4) {
    usage();
    return 2;
  }
  long listen_port = number(argv[1], 1, 65535), inner_port = number(argv[2], 1, 65535);
  long idle = argc == 4 ? number(argv[3], 10, 3600) : 900;
  if (listen_port < 0 || inner_port < 0 || idle < 0 || listen_port == inner_port) {
    usage();
    return 2;
  }
  wireguard_port = (uint16_t)inner_port;

  char line[256];
  size_t length = 0;
  for (;;) {
    ssize_t r = read(STDIN_FILENO, line + length, sizeof line - 1 - length);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    length += (size_t)r;
    if (memchr(line, '\n', length) || length == sizeof line - 1) break;
  }
  char* end = memchr(line, '\n', length);
  if (end) length = (size_t)(end - line) + 1;
  int key_read = parse_key(line, length);
  memset(line, 0, sizeof line);
  close(STDIN_FILENO);
  if (!key_read) {
    fprintf(stderr, "pelorin-mask-server: bad key on standard input\n");
    return 2;
  }

  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096) {
    files.rlim_cur = files.rlim_max < 4096 ? files.rlim_max : 4096;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  struct sigaction action = {.sa_handler = on_signal};
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGINT, &action, NULL);
  signal(SIGPIPE, SIG_IGN);

  uint32_t seed[4];
  memcpy(seed, random_bytes(sizeof seed), sizeof seed);
  replay_reset(seed);
  for (int i = 0; i < MAX_SESSIONS; i++) sessions[i].fd = -1;

  public_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {.sin_family = AF_INET,
                                .sin_port = htons((uint16_t)listen_port),
                                .sin_addr.s_addr = htonl(INADDR_ANY)};
  if (public_fd < 0 || bind(public_fd, (struct sockaddr*)&address, sizeof address) != 0) {
    fprintf(stderr, "pelorin-mask-server: cannot bind UDP %ld: %s\n", listen_port, strerror(errno));
    return 1;
  }
  int on = 1, buffer = BUFFER_BYTES;
  setsockopt(public_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  setsockopt(public_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  setsockopt(public_fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event event = {.events = EPOLLIN, .data.u64 = 0};
  if (epoll_fd < 0 || epoll_ctl(epoll_fd, EPOLL_CTL_ADD, public_fd, &event) != 0) {
    fprintf(stderr, "pelorin-mask-server: epoll: %s\n", strerror(errno));
    return 1;
  }
  fprintf(stderr, "pelorin-mask-server: listening on UDP %ld, WireGuard at 127.0.0.1:%ld\n",
          listen_port, inner_port);

  time_t last_sweep = time(NULL);
  struct epoll_event ready[64];
  while (!stopping) {
    int count = epoll_wait(epoll_fd, ready, 64, 1000);
    time_t now = time(NULL);
    for (int i = 0; i < count; i++) {
      if (ready[i].data.u64 == 0) {
        if (ready[i].events & EPOLLERR) clear_error(public_fd);
        from_clients(now);
      } else {
        struct session* s = &sessions[ready[i].data.u64 - 1];
        if (!s->used) continue;
        if (ready[i].events & EPOLLERR) clear_error(s->fd);
        from_wireguard(s, now);
      }
    }
    if (now - last_sweep >= 10) {
      last_sweep = now;
      for (int i = 0; i < MAX_SESSIONS; i++)
        if (sessions[i].used && now - sessions[i].last > idle) close_session(&sessions[i]);
    }
  }
  return 0;
}
