// Formatting values through the host's format objects, with the transcoders
// of the host's national-language service where a format works in 16-bit
// characters.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/format_value.h"
#include "host/missing.h"
#include "qorhost/formats.h"
#include "qorhost/transcoders.h"
#include "tests/support/host_fixture.h"

namespace {

// One variable's set and context, with buffers as the formatting's owner
// makes them.
class FormatValue : public kelvorin_test::HostFixture {
 protected:
  static constexpr int32_t kOutputSize = 24;

  // Adds a variable: kind 1 numeric or 2 character, its format, the widths.
  void add(int32_t kind, std::unique_ptr<qor::FormatObject> format, int32_t width,
           int32_t format_width, int32_t decimals) {
    ASSERT_NE(format, nullptr);
    kinds_.push_back(kind);
    widths_.push_back(width);
    format_widths_.push_back(format_width);
    decimals_.push_back(decimals);
    formats_.push_back(std::move(format));
  }

  FormatContext* context(int64_t encoding) {
    set_ = FormatSet{};
    set_.encoding = encoding;
    set_.variable_count = static_cast<int32_t>(kinds_.size());
    set_.output_size = kOutputSize;
    set_.kinds = kinds_.data();
    set_.widths = widths_.data();
    set_.format_widths = format_widths_.data();
    set_.decimals = decimals_.data();
    set_.factory = session().kernel()->nls;
    pointers_.clear();
    for (auto& f : formats_) pointers_.push_back(&f->format);
    ctx_ = FormatContext{};
    ctx_.out = out_;
    ctx_.work = work_;
    ctx_.in_converted = converted_;
    ctx_.formats = pointers_.data();
    ctx_.format_set = &set_;
    return &ctx_;
  }

  std::string out() const { return std::string(out_, static_cast<size_t>(ctx_.out_len)); }

  void TearDown() override {
    for (HostTranscoder* t : {ctx_.out_transcoder, ctx_.in_transcoder}) {
      if (t != nullptr) t->destroy(t);
    }
    EXPECT_EQ(qor::transcoders_alive(), 0);
    HostFixture::TearDown();
  }

  static std::unique_ptr<qor::FormatObject> fmt(const char* name, bool wide_in, bool wide_out,
                                                int64_t encoding) {
    return qor::format_object_create(name, wide_in, wide_out, encoding);
  }

  std::vector<int32_t> kinds_, widths_, format_widths_, decimals_;
  std::vector<std::unique_ptr<qor::FormatObject>> formats_;
  std::vector<HostFormat*> pointers_;
  FormatSet set_{};
  FormatContext ctx_{};
  char out_[4 * kOutputSize] = {};
  char work_[2 * kOutputSize] = {};
  char converted_[128] = {};
};

TEST_F(FormatValue, IndexOutsideTheVariablesAndNoSet) {
  add(1, fmt("BEST8.", false, false, kEncodingLatin1), 8, 8, 0);
  FormatContext* ctx = context(kEncodingLatin1);
  ctx->out_len = 77;
  EXPECT_EQ(format_value(ctx, -1), kFormatBadIndex);
  EXPECT_EQ(format_value(ctx, 1), kFormatBadIndex);
  EXPECT_EQ(ctx->out_len, 77);
  ctx->format_set = nullptr;
  EXPECT_EQ(format_value(ctx, 0), kFormatNoSet);
}

TEST_F(FormatValue, NumericDirect) {
  add(1, fmt("BEST8.", false, false, kEncodingLatin1), 8, 8, 0);
  add(1, fmt("DATETIME18.", false, false, kEncodingLatin1), 18, 18, 0);
  FormatContext* ctx = context(kEncodingLatin1);
  ctx->value = 3.5;
  EXPECT_EQ(format_value(ctx, 0), kFormatDone);
  EXPECT_EQ(out(), "     3.5");
  ctx->value = missing::letter('A');
  EXPECT_EQ(format_value(ctx, 0), kFormatDone);
  EXPECT_EQ(out(), "       A");
  ctx->value = 86400;
  EXPECT_EQ(format_value(ctx, 1), kFormatDone);
  EXPECT_EQ(out(), "02JAN1970:00:00:00");
  EXPECT_EQ(ctx->out_transcoder, nullptr);  // nothing to transcode, none made
  EXPECT_EQ(ctx->in_transcoder, nullptr);
}

TEST_F(FormatValue, NumericWithOutputTranscodingIsRightJustified) {
  // Formatted to 5 characters for a direct width of 8: 3 leading blanks.
  add(1, fmt("5.2", true, true, kEncodingUtf8), 8, 5, 2);
  FormatContext* ctx = context(kEncodingUtf8);
  ctx->value = 42.25;
  EXPECT_EQ(format_value(ctx, 0), kFormatDone);
  EXPECT_EQ(ctx->out_len, 8);
  EXPECT_EQ(out(), "   42.25");
  // Both transcoders are made on first need, the input one too, and kept.
  HostTranscoder* made = ctx->out_transcoder;
  EXPECT_NE(made, nullptr);
  EXPECT_NE(ctx->in_transcoder, nullptr);
  ctx->value = -1;
  EXPECT_EQ(format_value(ctx, 0), kFormatDone);
  EXPECT_EQ(out(), "   -1.00");
  EXPECT_EQ(ctx->out_transcoder, made);
  EXPECT_EQ(qor::transcoders_alive(), 2);
}

TEST_F(FormatValue, CharacterNativeAndTranscoded) {
  add(2, fmt("$6.", false, false, kEncodingLatin1), 6, 6, 0);
  add(2, fmt("$5.", true, true, kEncodingUtf8), 5, 5, 0);
  FormatContext* ctx = context(kEncodingUtf8);
  ctx->in_text = "abc";
  ctx->in_len = 3;
  EXPECT_EQ(format_value(ctx, 0), kFormatDone);
  EXPECT_EQ(out(), "abc   ");
  // The format counts characters, not bytes: five characters of UTF-8 text.
  const std::string text = "h\xC3\xA9llo w\xC3\xB6rld";
  ctx->in_text = text.data();
  ctx->in_len = static_cast<int32_t>(text.size());
  EXPECT_EQ(format_value(ctx, 1), kFormatDone);
  EXPECT_EQ(out(), "h\xC3\xA9llo");
  EXPECT_EQ(ctx->out_len, 6);
}

TEST_F(FormatValue, PartialOutputTranscodingCountsAsSuccess) {
  // Five two-byte characters do not fit an output of 8 bytes: the transcoder
  // writes four and says so, which a character value accepts.
  add(2, fmt("$5.", true, true, kEncodingUtf8), 5, 5, 0);
  FormatContext* ctx = context(kEncodingUtf8);
  set_.output_size = 8;
  const std::string text = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  ctx->in_text = text.data();
  ctx->in_len = static_cast<int32_t>(text.size());
  EXPECT_EQ(format_value(ctx, 0), kFormatDone);
  EXPECT_EQ(out(), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
}

TEST_F(FormatValue, TranscodedInputWithNativeOutputReachesTheResult) {
  // A format that reads 16-bit characters and writes the caller's Latin-1:
  // the formatted text must come out in the result, not stay in the work
  // buffer.
  add(2, fmt("$7.", true, false, kEncodingLatin1), 7, 7, 0);
  FormatContext* ctx = context(kEncodingLatin1);
  ctx->in_text =
      "Gr\xFC\xDF"
      "e";
  ctx->in_len = 5;
  std::memset(out_, '#', sizeof out_);
  EXPECT_EQ(format_value(ctx, 0), kFormatDone);
  EXPECT_EQ(out(),
            "Gr\xFC\xDF"
            "e  ");
  EXPECT_EQ(ctx->out_transcoder, nullptr);
  EXPECT_NE(ctx->in_transcoder, nullptr);
}

TEST_F(FormatValue, Failures) {
  add(2, fmt("$5.", true, true, kEncodingUtf8), 5, 5, 0);
  add(1, fmt("BEST8.", false, false, kEncodingLatin1), 0, 0, 0);
  FormatContext* ctx = context(kEncodingUtf8);
  // Input that is not UTF-8 cannot be transcoded.
  ctx->in_text = "a\xFF";
  ctx->in_len = 2;
  EXPECT_EQ(format_value(ctx, 0), kFormatEmpty);
  // A width of 0 gives an empty result.
  ctx->value = 1;
  EXPECT_EQ(format_value(ctx, 1), kFormatEmpty);
  EXPECT_EQ(ctx->out_len, 0);
}

TEST_F(FormatValue, AnEncodingWithoutTranscodersGivesOne) {
  add(1, fmt("BEST8.", false, true, kEncodingUtf8), 8, 8, 0);
  FormatContext* ctx = context(99);
  ctx->value = 1;
  ctx->out_len = 5;
  EXPECT_EQ(format_value(ctx, 0), kFormatNoSet);
  EXPECT_EQ(ctx->out_len, 0);  // set before the transcoders are made
  EXPECT_EQ(ctx->out_transcoder, nullptr);
}

}  // namespace
