// The host extension "wqznlo": a minimiser of a smooth function over a box,
// lower <= x <= upper, driven through callbacks its caller supplies. The
// caller fills the settings record (the point vector, the bounds, its own
// datum) and the callback table; the callbacks read the current point from
// the settings' point vector and store the value (and the gradient) into the
// state record. One object per thread: objects share no mutable state.
#pragma once

#include <cstddef>
#include <cstdint>

// The name the extension is loaded by (16-bit text, 6 characters).
inline constexpr char16_t kMinimiserExtensionName[] = u"wqznlo";

struct MinimiserObject;

// Entries of the object, at fixed places of its method table.
struct MinimiserMethods {
  void* reserved0[5];
  // Clears what the last run left (counters, value); called before each problem.
  void (*reset)(MinimiserObject* object);
  // Destroys the object and clears the caller's pointer.
  void (*destroy)(MinimiserObject** object);
  void* reserved1;
  // Checks the settings once they are filled; 0 when they are usable.
  int32_t (*initialise)(MinimiserObject* object);
  // Minimises from the point in the settings' point vector and leaves the
  // minimiser there, the last value callback made at it: 1 to 10 a minimum
  // was found (1 converged, 2 no direction lowers the value any more),
  // anything else a failure (no usable settings, a value that is not
  // finite, the iteration limit).
  int32_t (*run)(MinimiserObject* object);
};
static_assert(offsetof(MinimiserMethods, reset) == 0x28);
static_assert(offsetof(MinimiserMethods, destroy) == 0x30);
static_assert(offsetof(MinimiserMethods, initialise) == 0x40);
static_assert(offsetof(MinimiserMethods, run) == 0x48);

// The callbacks the caller fills; each takes the object and returns 0.
struct MinimiserCallbacks {
  void* reserved;
  // The value at the current point, into the state record's value.
  int32_t (*objective)(MinimiserObject* object);
  // The value and the gradient (into the state record's gradient vector).
  int32_t (*objective_gradient)(MinimiserObject* object);
};
static_assert(offsetof(MinimiserCallbacks, objective) == 0x08);
static_assert(offsetof(MinimiserCallbacks, objective_gradient) == 0x10);

// The settings record. The caller clears bit 0 of the first word and sets
// the fixed words below; their meaning is the extension's own.
struct MinimiserSettings {
  uint32_t word0;
  uint8_t reserved0[15];
  uint8_t byte13;
  uint8_t reserved1[0x44];
  int32_t int58;
  uint8_t reserved2[0x1c];
  int32_t dimension;  // q, the length of the point vector
  uint8_t reserved3[0x28];
  int32_t inta4;
  int32_t inta8;
  uint8_t reserved4[0x134];
  double* point;  // in: the starting point; during callbacks: the current point
  uint8_t reserved5[0x30];
  const double* lower;
  const double* upper;
  uint8_t reserved6[0x08];
  void* datum;  // the caller's own record
};
static_assert(offsetof(MinimiserSettings, byte13) == 0x13);
static_assert(offsetof(MinimiserSettings, int58) == 0x58);
static_assert(offsetof(MinimiserSettings, dimension) == 0x78);
static_assert(offsetof(MinimiserSettings, inta4) == 0xa4);
static_assert(offsetof(MinimiserSettings, inta8) == 0xa8);
static_assert(offsetof(MinimiserSettings, point) == 0x1e0);
static_assert(offsetof(MinimiserSettings, lower) == 0x218);
static_assert(offsetof(MinimiserSettings, upper) == 0x220);
static_assert(offsetof(MinimiserSettings, datum) == 0x230);

// What the callbacks report: the value and the gradient (q doubles, the
// extension's own vector).
struct MinimiserState {
  uint8_t reserved[0x38];
  double value;
  double* gradient;
};
static_assert(offsetof(MinimiserState, value) == 0x38);
static_assert(offsetof(MinimiserState, gradient) == 0x40);

// Evaluation counters; the callbacks also store each value through value_out.
struct MinimiserCounters {
  uint8_t reserved0[0x18];
  int32_t objective_evaluations;
  int32_t gradient_evaluations;
  uint8_t reserved1[0x188];
  double* value_out;
};
static_assert(offsetof(MinimiserCounters, objective_evaluations) == 0x18);
static_assert(offsetof(MinimiserCounters, gradient_evaluations) == 0x1c);
static_assert(offsetof(MinimiserCounters, value_out) == 0x1a8);

struct MinimiserObject {
  uint8_t reserved0[0x38];
  MinimiserObject* self;  // the caller stores the object's address here
  const MinimiserMethods* methods;
  MinimiserCallbacks* callbacks;
  MinimiserSettings* settings;
  uint8_t reserved1[0x10];
  MinimiserState* state;
  uint8_t reserved2[0x20];
  MinimiserCounters* counters;
};
static_assert(offsetof(MinimiserObject, self) == 0x38);
static_assert(offsetof(MinimiserObject, methods) == 0x40);
static_assert(offsetof(MinimiserObject, callbacks) == 0x48);
static_assert(offsetof(MinimiserObject, settings) == 0x50);
static_assert(offsetof(MinimiserObject, state) == 0x68);
static_assert(offsetof(MinimiserObject, counters) == 0x90);

// The loaded extension.
struct MinimiserExtension {
  uint8_t reserved0[0x10];
  void (*unload)(MinimiserExtension* extension);
  uint8_t reserved1[0x58];
  // A new object with its records, or null.
  MinimiserObject* (*create)(MinimiserExtension* extension, int32_t reserved);
};
static_assert(offsetof(MinimiserExtension, unload) == 0x10);
static_assert(offsetof(MinimiserExtension, create) == 0x70);
