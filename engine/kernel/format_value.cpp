/*
 * Turns one variable's value into text in stages: character input is transcoded if its format
 * needs that, the host format writes into the context's work buffer, and the result is transcoded
 * or copied to out. The set supplies widths, decimals and the transcoder factory. Each call
 * overwrites the context's buffers and the format object's input and output fields, so a context
 * serves one call at a time.
 */
#include "engine/kernel/format_value.h"

#include <cstring>

namespace {

bool make_transcoders(FormatContext* ctx, const FormatSet* set, bool out_conv, bool in_conv) {
  // A transcoder already in the context is reused, so the factory is asked once for each
  // direction.
  if (out_conv && ctx->out_transcoder == nullptr) {
    ctx->out_transcoder = set->factory->output_transcoder_create(set->factory, set->encoding, 0, 0);
    if (ctx->out_transcoder == nullptr) {
      return false;
    }
  }
  // Made also for a numeric value, which does not use it.
  if (in_conv && ctx->in_transcoder == nullptr) {
    ctx->in_transcoder = set->factory->input_transcoder_create(set->factory, set->encoding, 0, 0);
    if (ctx->in_transcoder == nullptr) {
      return false;
    }
  }
  return true;
}

int32_t transcode(HostTranscoder* t, const void* source, int64_t bytes, void* destination,
                  int64_t size, int64_t* result_length) {
  return t->transcode(t, source, bytes, destination, size, result_length, 0);
}

// Runs the format on its input into the work buffer; the result length.
int64_t run_format(HostFormat* f, const FormatContext* ctx, int32_t width, int32_t decimals) {
  f->width = width;
  f->decimals = decimals;
  f->output = ctx->work;
  f->output_size = ctx->format_set->output_size;
  f->reserved = 0;
  f->result_length = 0;
  f->format(f, 0);
  return f->result_length;
}

}  // namespace

int32_t format_value(FormatContext* ctx, int32_t index) {
  FormatSet* set = ctx->format_set;
  if (set == nullptr) {
    return kFormatNoSet;
  }
  if (index < 0 || index >= set->variable_count) {
    return kFormatBadIndex;
  }
  // Cleared before the first step that can fail, so every failure from here on leaves length 0.
  ctx->out_len = 0;
  HostFormat* f = ctx->formats[index];
  const bool out_conv = f->output_encoding == kFormatTranscode;
  const bool in_conv = f->input_encoding == kFormatTranscode;
  if (!make_transcoders(ctx, set, out_conv, in_conv)) {
    return kFormatNoSet;
  }

  if (set->kinds[index] == 1) {
    f->input = &ctx->value;
    f->input_length = sizeof ctx->value;
    if (!out_conv) {
      const int64_t d = run_format(f, ctx, set->widths[index], set->decimals[index]);
      if (d == 0) {
        return kFormatEmpty;
      }
      ctx->out_len = d;
      std::memcpy(ctx->out, ctx->work, static_cast<size_t>(d));
      return kFormatDone;
    }
    const int64_t d = run_format(f, ctx, set->format_widths[index], set->decimals[index]);
    if (d == 0) {
      return kFormatEmpty;
    }
    // Right-justified in the direct width: blanks, then the transcoded text.
    const int64_t e = set->widths[index] - d;
    // With width 12 and d = 8, e is 4: four blanks, then text from out + 4, and a transcoded
    // length of 8 makes out_len 12. When d reaches the width there are no blanks and the text
    // starts at out.
    if (e >= 1) {
      std::memset(ctx->out, ' ', static_cast<size_t>(e));
    }
    const int64_t lead = e >= 1 ? e : 0;
    if (transcode(ctx->out_transcoder, ctx->work, 2 * d, ctx->out + lead, d, &ctx->out_len) != 0) {
      ctx->out_len = 0;
      return kFormatOutputFailed;
    }
    ctx->out_len += lead;
    return kFormatDone;
  }

  if (in_conv) {
    int64_t bytes = 0;
    if (transcode(ctx->in_transcoder, ctx->in_text, ctx->in_len, ctx->in_converted,
                  2 * static_cast<int64_t>(ctx->in_len), &bytes) != 0) {
      return kFormatEmpty;
    }
    f->input = ctx->in_converted;
    // The transcoder reports bytes, the format wants characters: 10 bytes become length 5.
    f->input_length = bytes / 2;
  } else {
    f->input = ctx->in_text;
    f->input_length = ctx->in_len;
  }
  // Character formats use the direct width even when the output is transcoded, and take no
  // decimals.
  const int64_t e = run_format(f, ctx, set->widths[index], 0);
  if (e == 0) {
    return kFormatEmpty;
  }
  ctx->out_len = e;
  if (out_conv) {
    const int32_t status =
        transcode(ctx->out_transcoder, ctx->work, 2 * e, ctx->out, set->output_size, &ctx->out_len);
    // A partial transcoding is accepted here with the length it reported, whereas the numeric
    // branch fails on any nonzero status.
    if (status != 0 && status != kTranscodePartial) {
      ctx->out_len = 0;
      return kFormatOutputFailed;
    }
  } else {
    // The format wrote the caller's encoding (whether or not its input was
    // transcoded): the result is the work buffer's text.
    std::memcpy(ctx->out, ctx->work, static_cast<size_t>(e));
  }
  return kFormatDone;
}
