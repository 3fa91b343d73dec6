// The observation reader: the record layout of the values a model needs, its
// binding to the data set through host readers, and the letter-coded fetch.
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "design/design.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "host/missing.h"
#include "host/services.h"

// Moves the values a model needs from the host data set into memory, by way of a flat record.
// walk_record fixes the layout, and sizing, binding, unpacking and offset queries repeat that
// walk, so their offsets agree as long as the state's variables and counts stay the same. There
// are two records with a reader for each, one with formatted class texts and one without. A fetch
// turns code letters into destinations, readies a reader, fills its record and unpacks it.
// design_alloc supplies pool memory and calls the out-of-memory routine when the pool returns
// none.
void* design_alloc(HostPool* pool, int64_t size, bool zeroed) {
  void* block = pool_alloc(pool, size, zeroed ? kAllocZeroed : kAllocUninit);
  if (block == nullptr) {
    engine_out_of_memory_without_context();
  }
  return block;
}

namespace {

// The fields of the record, in order.
enum class Field {
  Continuous,  // 1
  Offset,      // 2
  Response,    // 3
  Trials,      // 4
  Censor,      // 5
  Formatted,   // 6, class record only
  Weight,      // 7
  Frequency,   // 8
  Raw,         // 9
  // The formatted value at the data set's own width, class record only:
  // read while longer values name no level, for a variable whose values may
  // be longer than its level width.
  WholeText,  // 10
};

// One field of the record: what it is, which variable (index within its kind),
// where it lies, how wide it is and whether it is bound to the data set.
struct Slot {
  Field field;
  int32_t index;
  int32_t offset;
  int32_t width;
  const ModelVariable* variable;  // null for the spare weight slot
  // An unbound slot takes up its width in the record, but no reader variable is added for it.
  bool bound;
};

bool has_descriptor(const ModelVariable* v) { return v != nullptr && v->descriptor != nullptr; }

// The width of the whole text of a variable's formatted values when they may
// be longer than its level width and the state reads them so; else 0.
int32_t whole_text_width(const DesignState* s, const ModelVariable* v) {
  if (s->longer_values_unmatched == 0 || !has_descriptor(v)) return 0;
  // A level width of 8 and a formatted width of 12 give 12; equal widths give 0, as the value then
  // cannot be cut.
  const int32_t width = descriptor_formatted_width(*v->descriptor);
  return width > v->format_width ? width : 0;
}

// Walks the record layout, calling visit(slot) for every field; returns the
// record width.
template <class Visit>
int32_t walk_record(const DesignState* s, bool with_class, Visit&& visit) {
  const ModelDescription* m = s->model;
  int32_t offset = 0;
  // Offsets accumulate in the order of the calls below: two continuous variables and a response
  // lie at 0, 8 and 16. There is no padding, so a double behind a text of odd width is unaligned
  // and has to be read by copying its bytes.
  auto put = [&](Field f, int32_t i, int32_t width, const ModelVariable* v, bool bound) {
    visit(Slot{f, i, offset, width, v, bound});
    offset += width;
  };
  for (int32_t i = 0; i < m->cont_var_count; ++i) {
    put(Field::Continuous, i, 8, &m->cont_vars[i], has_descriptor(&m->cont_vars[i]));
  }
  if (s->offset_var != nullptr)
    put(Field::Offset, 0, 8, s->offset_var, has_descriptor(s->offset_var));
  for (int32_t i = 0; i < s->response_count; ++i) {
    const ModelVariable* v = &s->responses[i];
    put(Field::Response, i, 8, v, has_descriptor(v) && v->descriptor->type == kVarNumeric);
  }
  if (s->trials_var != nullptr)
    put(Field::Trials, 0, 8, s->trials_var, has_descriptor(s->trials_var));
  if (s->censor_var != nullptr)
    put(Field::Censor, 0, 8, s->censor_var, has_descriptor(s->censor_var));
  if (with_class) {
    for (int32_t i = 0; i < m->class_var_count; ++i) {
      const ModelVariable* v = &m->class_vars[i];
      if (has_descriptor(v)) put(Field::Formatted, i, v->format_width, v, true);
    }
  }
  // The spare slot makes the layout for no weights as wide as for one, so the fields after it keep
  // their offsets.
  if (s->weight_count == 0) {
    put(Field::Weight, 0, 8, nullptr, false);
  }
  for (int32_t i = 0; i < s->weight_count; ++i) {
    put(Field::Weight, i, 8, &s->weight_vars[i], has_descriptor(&s->weight_vars[i]));
  }
  put(Field::Frequency, 0, 8, s->freq_var, has_descriptor(s->freq_var));
  for (int32_t i = 0; i < m->class_var_count; ++i) {
    const ModelVariable* v = &m->class_vars[i];
    if (!has_descriptor(v)) continue;
    put(Field::Raw, i, v->descriptor->type == kVarNumeric ? 8 : v->descriptor->length, v, true);
  }
  // Put last so that the offsets of the other fields are the same whether or not whole texts are
  // read.
  for (int32_t i = 0; with_class && i < m->class_var_count; ++i) {
    const int32_t width = whole_text_width(s, &m->class_vars[i]);
    if (width > 0) put(Field::WholeText, i, width, &m->class_vars[i], true);
  }
  return offset;
}

// The width warning of a classification variable, issued once.
void warn_width(ModelVariable* v) {
  if (v->width_warned != 0) return;
  const int32_t needed = descriptor_formatted_width(*v->descriptor);
  if (needed > v->format_width) {
    int32_t group = v->width_message_group;
    int32_t number = v->width_message_number;
    if (group == 0 || number == 0) {
      group = 172;
      number = 14;
    }
    wqMessageIssue(group, number, static_cast<int32_t>(v->descriptor->name_length),
                   v->descriptor->name, v->format_width);
    v->width_warned = 1;
  }
}

void bind_one(DesignState* s, bool with_class, DataSetReader** reader, char** record,
              int32_t* record_width) {
  ObservationSource* src = s->source;
  const ModelDescription* m = s->model;
  // A walk with an empty visitor yields the record width before anything is bound. A record from
  // an earlier binding is freed, and a width of zero leaves the pointer null.
  const int32_t width = walk_record(s, with_class, [](const Slot&) {});
  HostPool* pool = host_interface()->default_pool;
  if (*record != nullptr) {
    pool_free(pool, *record);
    *record = nullptr;
  }
  if (width > 0) {
    *record = static_cast<char*>(design_alloc(pool, width, true));
  }
  *record_width = width;
  // An upper bound on the variables added to the reader. A class variable counts three times with
  // formatted texts (level text, raw value, whole text), else once; the 2 covers censor and
  // frequency. With 2 continuous, 1 response, 1 weight and 3 class variables that is 2 + 1 + 1 + 9
  // + 2 = 15.
  int32_t capacity = m->cont_var_count + s->response_count + s->weight_count +
                     (with_class ? 3 : 1) * m->class_var_count + 2;
  if (s->offset_var != nullptr) ++capacity;
  if (s->trials_var != nullptr) ++capacity;
  wqReaderCreate(src->data_set, capacity, reader);
  walk_record(s, with_class, [&](const Slot& slot) {
    if (!slot.bound) return;
    ModelVariable* v = const_cast<ModelVariable*>(slot.variable);
    const VariableDescriptor* d = v->descriptor;
    if (slot.field == Field::Formatted || slot.field == Field::WholeText) {
      if (slot.field == Field::Formatted) warn_width(v);
      int32_t number = d->var_number;
      wqVarsRequest(src->data_set, kRequestFormatted, &number, 1);
      wqReaderAddVar(*reader, d->var_number, slot.offset, 0, slot.width, kReaderFormatted, nullptr,
                     nullptr);
      return;
    }
    wqReaderAddVar(*reader, d->var_number, slot.offset, 0, slot.width, kReaderRaw, nullptr,
                   nullptr);
    // The plain record has no level text field, so a numeric class variable gets its width warning
    // at its raw field.
    if (slot.field == Field::Raw && !with_class && d->type == kVarNumeric) {
      warn_width(v);
    }
  });
  wqReaderEnd(*reader);
}

double read_double(const char* record, int32_t offset) {
  double v = 0.0;
  std::memcpy(&v, record + offset, sizeof v);
  return v;
}

}  // namespace

void observation_raw_offsets(const DesignState* state, int32_t* offsets) {
  // Variables without a descriptor have no raw field and keep -1. The offsets hold for the plain
  // record, not the class record.
  for (int32_t i = 0; i < state->model->class_var_count; ++i) offsets[i] = -1;
  walk_record(state, false, [&](const Slot& slot) {
    if (slot.field == Field::Raw) offsets[slot.index] = slot.offset;
  });
}

// Looks at the text in the class record, so that record must hold the current observation. Where
// the state reads no whole text for the variable the answer is false.
bool observation_value_longer(const DesignState* state, int32_t variable) {
  const ObservationSource* src = state->source;
  const ModelDescription* m = state->model;
  if (src == nullptr || src->class_record == nullptr || variable < 0 ||
      variable >= m->class_var_count || whole_text_width(state, &m->class_vars[variable]) == 0) {
    return false;
  }
  int32_t offset = -1;
  int32_t width = 0;
  walk_record(state, true, [&](const Slot& slot) {
    if (slot.field == Field::WholeText && slot.index == variable) {
      offset = slot.offset;
      width = slot.width;
    }
  });
  // A record bound under a narrower layout does not contain the field.
  if (offset < 0 || offset + width > src->class_record_width) return false;
  // The text without its leading and trailing blanks, as the level lookup
  // compares it.
  const char* text = src->class_record + offset;
  int32_t first = 0;
  while (first < width && text[first] == ' ') ++first;
  int32_t end = width;
  while (end > first && text[end - 1] == ' ') --end;
  // A 12-byte field with two blanks, Northwest and one blank leaves 9 characters, which is longer
  // than a level width of 8.
  return end - first > m->class_vars[variable].format_width;
}

// Binds what is not yet bound and keeps existing readers. The plain reader is made in either case,
// the class reader on request.
void bind_observation_record(DesignState* state, int32_t with_class) {
  ObservationSource* src = state->source;
  if (src->class_reader == nullptr && with_class != 0) {
    bind_one(state, true, &src->class_reader, &src->class_record, &src->class_record_width);
  }
  if (src->plain_reader == nullptr) {
    bind_one(state, false, &src->plain_reader, &src->plain_record, &src->plain_record_width);
  }
}

// The arguments after code must follow its letters one for one: zcy takes double*, char** and
// double*. An unknown letter is skipped without taking an argument. The letter c selects the class
// record even if its pointer is null.
int32_t fetch_observation_fields(DesignState* state, const char* code, ...) {
  ObservationFields to{};
  bool want_c = false;
  va_list ap;
  va_start(ap, code);
  for (const char* p = code; p != nullptr && *p != '\0'; ++p) {
    switch (*p) {
      case 'z':
        to.z = va_arg(ap, double*);
        break;
      case 'c':
        to.c = va_arg(ap, char**);
        want_c = true;
        break;
      case 'y':
        to.y = va_arg(ap, double*);
        break;
      case 'w':
        to.w = va_arg(ap, double*);
        to.want_w = true;
        break;
      case 'f':
        to.f = va_arg(ap, double*);
        break;
      case 'u':
        to.u = va_arg(ap, double*);
        to.want_raw = true;
        break;
      case 'b':
        to.b = va_arg(ap, char**);
        to.want_raw = true;
        break;
      default:
        break;
    }
  }
  va_end(ap);

  fetch_observation_record(state, state->always_class_record != 0 || want_c, to);
  return 1;
}

DataSetReader* observation_reader_ready(DesignState* state, bool with_class) {
  ObservationSource* src = state->source;
  // The count is settled before binding because the record layout depends on it. Weight variables
  // with a count of zero are taken as one.
  if (state->weight_vars != nullptr && state->weight_count == 0) state->weight_count = 1;
  if (state->weight_vars == nullptr) state->weight_count = 0;
  if ((with_class ? src->class_reader : src->plain_reader) == nullptr ||
      src->plain_reader == nullptr) {
    bind_observation_record(state, with_class ? 1 : 0);
  }
  return with_class ? src->class_reader : src->plain_reader;
}

void fetch_observation_record(DesignState* state, bool with_class, const ObservationFields& to) {
  DataSetReader* reader = observation_reader_ready(state, with_class);
  char* record = with_class ? state->source->class_record : state->source->plain_record;
  fill_observation_record(reader, record);
  unpack_observation_record(state, with_class ? 1 : 0, record, to);
}

void fill_observation_record(DataSetReader* reader, char* record) {
  // With a current row at hand the reader's own copy routine runs on it, with source and
  // destination set beforehand; otherwise the host fills the record.
  if ((reader->flags & kReaderDirectCopy) != 0 && reader->row_source != nullptr &&
      reader->row_source->current_row != nullptr) {
    reader->destination = record;
    reader->source = reader->row_source->current_row;
    reader->copy(reader);
  } else {
    wqReaderFill(reader, record);
  }
}

// with_class must be the value the record was bound with, or the offsets point at other fields.
// Null destinations are skipped, while offset, trials and censor values go straight into their
// variables.
void unpack_observation_record(DesignState* state, int32_t with_class, const char* record,
                               const ObservationFields& to) {
  double weight_sum = 0.0;
  bool weight_missing = false;
  int32_t u_next = 0;
  int32_t b_next = 0;
  walk_record(state, with_class != 0, [&](const Slot& slot) {
    switch (slot.field) {
      case Field::Continuous:
        if (to.z != nullptr) to.z[slot.index] = read_double(record, slot.offset);
        break;
      case Field::Offset:
        state->offset_var->value = read_double(record, slot.offset);
        break;
      case Field::Trials:
        state->trials_var->value = read_double(record, slot.offset);
        break;
      case Field::Censor:
        state->censor_var->value = read_double(record, slot.offset);
        break;
      case Field::Response:
        if (to.y != nullptr) to.y[slot.index] = read_double(record, slot.offset);
        break;
      case Field::Formatted:
        if (to.c != nullptr) std::memcpy(to.c[slot.index], record + slot.offset, slot.width);
        break;
      case Field::Weight:
        // The spare slot is passed over since weight_count is then 0. After the first missing
        // weight the sum is no longer extended.
        if (state->weight_count > 0 && !weight_missing) {
          const double v = read_double(record, slot.offset);
          weight_sum += v;
          if (missing::is_missing(v) || missing::is_missing(weight_sum)) weight_missing = true;
        }
        break;
      case Field::Frequency:
        if (to.f != nullptr && state->freq_var != nullptr) {
          *to.f = read_double(record, slot.offset);
        }
        break;
      case Field::WholeText:
        break;
      case Field::Raw:
        if (!to.want_raw) break;
        // The two counters run over numeric and character variables apart, and advance even
        // without a destination. Class variables of types numeric, character, numeric go to u[0],
        // entry 0 of b and u[1].
        if (slot.variable->descriptor->type == kVarNumeric) {
          if (to.u != nullptr) to.u[u_next] = read_double(record, slot.offset);
          ++u_next;
        } else {
          if (to.b != nullptr) {
            char* dest = nullptr;
            // Entries of b are 16 bytes apart and begin with the destination pointer; a null
            // pointer skips the copy.
            std::memcpy(&dest, reinterpret_cast<char*>(to.b) + 16 * b_next, sizeof dest);
            if (dest != nullptr) std::memcpy(dest, record + slot.offset, slot.width);
          }
          ++b_next;
        }
        break;
    }
  });
  // The result is the mean of the weights: 2 and 4 give 3. One missing weight makes it missing,
  // and with no weight variables the destination is left unwritten.
  if (to.want_w && to.w != nullptr && state->weight_count > 0) {
    *to.w = weight_missing ? missing::ordinary() : weight_sum / state->weight_count;
  }
}
