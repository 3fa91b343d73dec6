// Records the multiple-comparison extension shares with the engine: the
// grid record that tells it where and how wide it may spread a simulation,
// and the child session through which it hands its log lines back, with the
// sink those lines are written to. Offsets are fixed: the extension reads
// and calls them as laid out here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/interface.h"
#include "host/nls.h"

// Where a threaded simulation may run. The texts are 16-bit, in blocks of the
// caller's named pool; null with length 0 when absent. Nothing in the system
// runs the remote-shell command: it is a text handed on.
struct GridOptionsRecord {
  uint64_t size;  // 192
  int32_t port;
  int32_t reserved0;
  char16_t* host;
  int64_t host_length;  // characters
  char16_t* remote_shell;
  int64_t remote_shell_length;
  char16_t* install_location;
  int64_t install_location_length;
  uint8_t reserved1[0x74];
  int32_t host_count;  // grid hosts or processes
  int32_t reserved2;   // 0
  int32_t threads_per_host;
};
static_assert(sizeof(GridOptionsRecord) == 192);
static_assert(offsetof(GridOptionsRecord, port) == 0x08);
static_assert(offsetof(GridOptionsRecord, host) == 0x10);
static_assert(offsetof(GridOptionsRecord, host_length) == 0x18);
static_assert(offsetof(GridOptionsRecord, remote_shell) == 0x20);
static_assert(offsetof(GridOptionsRecord, remote_shell_length) == 0x28);
static_assert(offsetof(GridOptionsRecord, install_location) == 0x30);
static_assert(offsetof(GridOptionsRecord, install_location_length) == 0x38);
static_assert(offsetof(GridOptionsRecord, host_count) == 0xb4);
static_assert(offsetof(GridOptionsRecord, reserved2) == 0xb8);
static_assert(offsetof(GridOptionsRecord, threads_per_host) == 0xbc);

struct SessionLogSink;

// The sink a child session writes its output to.
inline constexpr uint32_t kSessionSinkTag = 0x6f76656e;  // the bytes "nevo"
inline constexpr int32_t kSinkFlagFormats = 0x1;         // lines may carry level directives
inline constexpr int32_t kSinkFlagAltPrint = 0x4;        // print through the alternate service
inline constexpr int32_t kSinkFlagStripName = 0x8;       // "name: text" lines, level by line type
struct SessionLogSink {
  uint32_t tag;
  uint8_t reserved0[12];
  int32_t (*slot2)(SessionLogSink* sink);
  int32_t (*slot3)(SessionLogSink* sink);
  uint8_t reserved1[16];
  int32_t (*narrow_text)(SessionLogSink* sink, const char* text, int64_t bytes);
  int32_t (*wide_text)(SessionLogSink* sink, const char16_t* text, int64_t units,
                       int32_t line_type);
  uint8_t reserved2[48];
  HostTaskPool* task_pool;
  HostTranscoder* transcoder;  // 16-bit text to the session encoding, or null
  int32_t flags;
  int32_t reserved3;
};
static_assert(offsetof(SessionLogSink, slot2) == 0x10);
static_assert(offsetof(SessionLogSink, slot3) == 0x18);
static_assert(offsetof(SessionLogSink, narrow_text) == 0x30);
static_assert(offsetof(SessionLogSink, wide_text) == 0x38);
static_assert(offsetof(SessionLogSink, task_pool) == 0x70);
static_assert(offsetof(SessionLogSink, transcoder) == 0x78);
static_assert(offsetof(SessionLogSink, flags) == 0x80);

// The extension's child session, as the engine calls it.
inline constexpr int32_t kSessionSinkMode = 0x20000;
struct ChildSession {
  uint8_t reserved0[0x18];
  // Lets the session deliver its pending output into the registered sink.
  int32_t (*run)(ChildSession* session);
  uint8_t reserved1[0x30];
  // Nonzero when there is output to forward.
  uint8_t (*has_output)(ChildSession* session, ChildSession* same, int32_t flags);
  // Registers the sink (null removes it); 0 on success.
  int32_t (*set_sink)(ChildSession* session, int32_t mode, int32_t zero, SessionLogSink* sink,
                      int32_t z1, int32_t z2, int32_t z3, int32_t z4, int32_t z5);
};
static_assert(offsetof(ChildSession, run) == 0x18);
static_assert(offsetof(ChildSession, has_output) == 0x50);
static_assert(offsetof(ChildSession, set_sink) == 0x58);

// The status of a session that refuses the sink.
inline constexpr int32_t kSessionSinkRefused = static_cast<int32_t>(0x80000805u);
