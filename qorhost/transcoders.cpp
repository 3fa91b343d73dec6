/*
 * Converts text between Latin-1 or UTF-8 bytes and 16-bit units, through two plain functions and
 * through objects that carry an encoding and a direction. transcoder_create fills an object with
 * its run and destroy entries; the run entry recovers the object from its base and passes the call
 * to the function for its direction. Both functions walk the source character by character and
 * test the room left before they write, so the output ends on a whole character. The byte count is
 * set on failure too, and tells how much of the destination holds text.
 */
#include "qorhost/transcoders.h"

#include <atomic>
#include <cstring>

namespace qor {

namespace {

// Atomic, so that creating and destroying objects on several threads needs no lock for the count.
std::atomic<int64_t> g_alive{0};

bool known(int64_t encoding) { return encoding == kEncodingLatin1 || encoding == kEncodingUtf8; }

// Writes one 16-bit unit; false when the destination is full.
bool put_unit(char16_t u, char* dst, int64_t size, int64_t* at) {
  if (*at + 2 > size) {
    return false;
  }
  // Copied bytewise because the destination is a plain byte buffer that need not be aligned for
  // 16-bit units.
  std::memcpy(dst + *at, &u, 2);
  *at += 2;
  return true;
}

// Decodes one UTF-8 sequence at s[i..n); returns its length (0 when invalid)
// and the code point in *cp.
int utf8_decode(const unsigned char* s, int64_t i, int64_t n, uint32_t* cp) {
  // The caller must keep i below n: this byte is read before any test of the length.
  const unsigned char b = s[i];
  int len;
  uint32_t v;
  if (b < 0x80) {
    *cp = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    len = 2;
    v = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3;
    v = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4;
    v = b & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the source counts as invalid, not as partial; a caller that
  // feeds text in pieces must split it between characters.
  if (i + len > n) {
    return 0;
  }
  for (int k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) {
      return 0;
    }
    // Each continuation byte adds six bits. E2 82 AC starts with v = 2, becomes 0x82 after the
    // second byte and 0x20AC after the third.
    v = (v << 6) | (s[i + k] & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid.
  static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  // kMin is indexed by the sequence length. C0 80 decodes to 0, below the 0x80 that two bytes must
  // reach, so it is refused.
  if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    return 0;
  }
  *cp = v;
  return len;
}

}  // namespace

int32_t transcode_to_wide(int64_t encoding, const void* source, int64_t source_bytes,
                          void* destination, int64_t destination_size, int64_t* result_length) {
  const auto* s = static_cast<const unsigned char*>(source);
  auto* d = static_cast<char*>(destination);
  int64_t at = 0;
  int32_t status = 0;
  if (!known(encoding)) {
    status = kTranscodeInvalid;
  } else if (encoding == kEncodingLatin1) {
    for (int64_t i = 0; i < source_bytes; ++i) {
      // A Latin-1 byte is its own code point, so widening it is the whole conversion.
      if (!put_unit(static_cast<char16_t>(s[i]), d, destination_size, &at)) {
        status = kTranscodePartial;
        break;
      }
    }
  } else {
    for (int64_t i = 0; i < source_bytes;) {
      uint32_t cp = 0;
      const int len = utf8_decode(s, i, source_bytes, &cp);
      if (len == 0) {
        status = kTranscodeInvalid;
        break;
      }
      // Room for both halves of a surrogate pair is tested at once. Testing them one by one could
      // leave a high surrogate alone at the end of the destination.
      const int64_t need = cp >= 0x10000 ? 4 : 2;
      if (at + need > destination_size) {
        status = kTranscodePartial;
        break;
      }
      if (cp >= 0x10000) {
        // The 20 bits above 0x10000 are split ten and ten: U+1F600 leaves 0xF600, which gives D83D
        // and DE00.
        put_unit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)), d, destination_size, &at);
        put_unit(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)), d, destination_size,
                 &at);
      } else {
        put_unit(static_cast<char16_t>(cp), d, destination_size, &at);
      }
      i += len;
    }
  }
  *result_length = at;
  return status;
}

int32_t transcode_from_wide(int64_t encoding, const void* source, int64_t source_bytes,
                            void* destination, int64_t destination_size, int64_t* result_length) {
  const auto* s = static_cast<const char*>(source);
  auto* d = static_cast<unsigned char*>(destination);
  // An odd last byte of the source is ignored.
  const int64_t units = source_bytes / 2;
  int64_t at = 0;
  int32_t status = 0;
  auto unit = [&](int64_t i) {
    char16_t u;
    std::memcpy(&u, s + 2 * i, 2);
    return static_cast<uint32_t>(u);
  };
  if (!known(encoding)) {
    *result_length = 0;
    return kTranscodeInvalid;
  }
  for (int64_t i = 0; i < units; ++i) {
    uint32_t cp = unit(i);
    // The bound on i + 1 comes before the reads of the next unit, so a high surrogate at the very
    // end is not paired with bytes past the source.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    }
    unsigned char bytes[4];
    int n = 0;
    // Joined pairs are at least 0x10000 by now, so a value still in this range has no partner.
    const bool lone_surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    if (encoding == kEncodingLatin1 || lone_surrogate) {
      if (cp <= 0xFF && !lone_surrogate) {
        bytes[n++] = static_cast<unsigned char>(cp);
      } else {
        bytes[n++] = '?';
        // The loop goes on after a replacement and the status stays partial, so the caller gets
        // the rest of the text and still learns of the loss.
        status = kTranscodePartial;
      }
    } else if (cp < 0x80) {
      bytes[n++] = static_cast<unsigned char>(cp);
    } else if (cp < 0x800) {
      bytes[n++] = static_cast<unsigned char>(0xC0 | (cp >> 6));
      bytes[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      // Sixteen bits are spread four, six and six: U+20AC becomes E2 82 AC.
      bytes[n++] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      bytes[n++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
      bytes[n++] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      bytes[n++] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      bytes[n++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
    // The sequence is built in bytes first, so one that does not fit is dropped whole.
    if (at + n > destination_size) {
      status = kTranscodePartial;
      break;
    }
    std::memcpy(d + at, bytes, static_cast<size_t>(n));
    at += n;
  }
  *result_length = at;
  return status;
}

namespace {

struct TranscoderObject {
  HostTranscoder base;  // first: the entries find the object from it
  int64_t encoding;
  bool to_wide;
};

int32_t transcoder_run(HostTranscoder* self, const void* source, int64_t source_bytes,
                       void* destination, int64_t destination_size, int64_t* result_length,
                       int32_t /*flags*/) {
  const auto* t = reinterpret_cast<TranscoderObject*>(self);
  return t->to_wide ? transcode_to_wide(t->encoding, source, source_bytes, destination,
                                        destination_size, result_length)
                    : transcode_from_wide(t->encoding, source, source_bytes, destination,
                                          destination_size, result_length);
}

// self must come from transcoder_create and is gone after the call; releasing it by another way
// would leave the live count too high.
void transcoder_destroy(HostTranscoder* self) {
  delete reinterpret_cast<TranscoderObject*>(self);
  --g_alive;
}

}  // namespace

HostTranscoder* transcoder_create(int64_t encoding, bool to_wide) {
  // The encoding is checked before anything is allocated, so a refused request leaves the count
  // alone.
  if (!known(encoding)) {
    return nullptr;
  }
  auto* t = new TranscoderObject{{&transcoder_run, &transcoder_destroy}, encoding, to_wide};
  ++g_alive;
  return &t->base;
}

int64_t transcoders_alive() { return g_alive.load(); }

}  // namespace qor
