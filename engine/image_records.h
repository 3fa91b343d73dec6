// The three static records the host's loader reads from the module: the image
// record (336 bytes), the module record (48 bytes, after 16 zero bytes) and the
// version record (208 bytes, inside the image record). Layout is fixed byte
// for byte; the static_asserts below hold it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/engine_records.h"

inline constexpr uint32_t kImageKindSignature = 0xB0BDEBEDu;

// 26 words of 8 bytes; text words point to NUL-terminated texts.
struct VersionRecord {
  const char* product_version;  // 18 characters
  const char* build_path;
  const char* empty_2;
  uint64_t build_time;  // seconds since 1970-01-01 UTC
  const char* component;
  const char* opaque_5;
  const char* component_again;
  const char* opaque_7;
  const char* empty_8;
  const char* version_word;  // "version"
  const char* separator;     // "::"
  const char* empty_11;
  const char* hotfix;  // 65 characters
  const char* opaque_13;
  const char* description;  // 65 characters
  const char* platform;     // 5 characters
  const char* build_date;   // 28 characters
  uint64_t zero[9];
};
static_assert(sizeof(VersionRecord) == 208);

struct ModuleRecord {
  uint16_t zero;
  uint16_t all_ones;
  uint32_t size_a;
  uint32_t size_b;
  char name[8];
  uint32_t reserved;
  ModuleHandlerFn handler;
  uint32_t one;
  uint32_t constant_a;
  uint32_t constant_b;
  uint32_t constant_c;
};
static_assert(sizeof(ModuleRecord) == 48);
static_assert(offsetof(ModuleRecord, all_ones) == 2);
static_assert(offsetof(ModuleRecord, size_a) == 4);
static_assert(offsetof(ModuleRecord, size_b) == 8);
static_assert(offsetof(ModuleRecord, name) == 12);
static_assert(offsetof(ModuleRecord, reserved) == 20);
static_assert(offsetof(ModuleRecord, handler) == 24);
static_assert(offsetof(ModuleRecord, one) == 32);
static_assert(offsetof(ModuleRecord, constant_a) == 36);
static_assert(offsetof(ModuleRecord, constant_b) == 40);
static_assert(offsetof(ModuleRecord, constant_c) == 44);

struct ImageRecord {
  char tag[24];
  uint32_t kind;
  uint32_t eight;
  char host_release[6];
  char product_version[20];
  char compile_date[30];
  const ModuleRecord* const* module_list;
  const char* notice;
  char sequence[8];
  const ModuleRecord* modules[2];
  VersionRecord version;
};
static_assert(sizeof(ImageRecord) == 336);
static_assert(offsetof(ImageRecord, kind) == 24);
static_assert(offsetof(ImageRecord, eight) == 28);
static_assert(offsetof(ImageRecord, host_release) == 32);
static_assert(offsetof(ImageRecord, product_version) == 38);
static_assert(offsetof(ImageRecord, compile_date) == 58);
static_assert(offsetof(ImageRecord, module_list) == 88);
static_assert(offsetof(ImageRecord, notice) == 96);
static_assert(offsetof(ImageRecord, sequence) == 104);
static_assert(offsetof(ImageRecord, modules) == 112);
static_assert(offsetof(ImageRecord, version) == 128);

// The image record, the 16 zero bytes and the module record, in one block so
// that their relative positions are fixed.
struct ImageBlock {
  ImageRecord image;
  uint8_t gap[16];
  ModuleRecord module;
};
static_assert(offsetof(ImageBlock, gap) == 336);
static_assert(offsetof(ImageBlock, module) == 352);

static_assert(offsetof(VersionRecord, build_time) == 24);
static_assert(offsetof(VersionRecord, build_date) == 128);
static_assert(offsetof(VersionRecord, zero) == 136);
