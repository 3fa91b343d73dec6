// The method registry: names, blanks, case, length, the environment option
// and the fall-back to MTHYBRID.
#include <cstring>

#include "random/descriptor.h"
#include "random/options.h"
#include "random/registry.h"
#include "tests/random/rng_fixture.h"

namespace {

using rng_test::RngFixture;

class Registry : public RngFixture {
 protected:
  uint32_t select_narrow(const char* name, int32_t length = -1) {
    // The descriptor is filled with a junk pattern first, so neither a field left unwritten nor
    // the result of an earlier call can pass for a freshly built method.
    std::memset(&d_, 0x5A, sizeof d_);
    return rng_select_method(name, length, &d_, 0);
  }
  uint32_t select_wide(const char16_t* name, int32_t length = -1) {
    std::memset(&d_, 0x5A, sizeof d_);
    // Narrow and wide names go through the same function, and the flag tells it how to read the
    // name pointer.
    return rng_select_method(name, length, &d_, kRngNameWide);
  }
  // Recognises the fall-back by several fields at once, so that a descriptor with only its name
  // filled in does not count as built.
  bool built_mthybrid() const {
    return std::strcmp(d_.name, "MTHYBRID") == 0 && d_.output_bits == 32 && d_.seed_bytes == 2496 &&
           d_.slots[kSlotNextU32] != nullptr;
  }
  RngDescriptor d_{};
};

// Every case ends with MTHYBRID built, by name or by fall-back, so only the status tells a match
// from a refusal. Blanks are cut at both ends but not inside, which is why the name written twice
// is unknown.
TEST_F(Registry, NamesAreTrimmedAndComparedWithoutCase) {
  const struct {
    const char* name;
    uint32_t status;
  } cases[] = {
      {"MTHYBRID", 0},
      {"  mthybrid  ", 0},
      {"MtHyBrId", 0},
      {"MTHYBRI", kRngMethodUnknown},           // a prefix of a keyword
      {"MTHYBRIDS", kRngMethodUnknown},         // a keyword with a character more
      {"ABCDEFGHIJKLMNO", kRngMethodUnknown},   // 15 characters: compared
      {"ABCDEFGHIJKLMNOP", kRngMethodUnknown},  // 16: refused
      {"   MTHYBRID        MTHYBRID   ", kRngMethodUnknown},
      {"1MT", kRngMethodUnknown},
      {"Q", kRngMethodUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(select_narrow(c.name), c.status) << "'" << c.name << "'";
    EXPECT_TRUE(built_mthybrid()) << c.name;
  }
  for (const auto& c : cases) {
    // Widening character by character is enough because the names are ASCII. The wide call must
    // give the same status as the narrow one.
    std::u16string wide(c.name, c.name + std::strlen(c.name));
    EXPECT_EQ(select_wide(wide.c_str()), c.status) << "'" << c.name << "'";
    EXPECT_TRUE(built_mthybrid()) << c.name;
  }
  // An explicit length cuts the text.
  EXPECT_EQ(select_narrow("MTHYBRIDXYZ", 8), 0u);
  EXPECT_EQ(select_wide(u"MTHYBRIDXYZ", 8), 0u);
}

TEST_F(Registry, EveryKeywordSelectsItsMethod) {
  // The instruction is offered here because several keywords, such as RANUNI, XORGENS and HARD,
  // would otherwise fall back to MTHYBRID. The single scripted value repeats for as many reads as
  // the methods make.
  script_rdrand({12345});
  const struct {
    const char* keyword;
    const char* method;
  } cases[] = {
      {"XOR64", "XOR64"},
      {"XOR128", "XOR128"},
      {"XOR1024", "XOR1024"},
      {"XOR4096", "XOR4096"},
      {"XORGENS", "XORGENS"},
      {"TF", "FRY4X64"},
      {"TF2", "FRY2X64"},
      {"TF4", "FRY4X64"},
      {"THREEFRY", "FRY4X64"},
      {"THREEFRY2X32", "FRY2X32"},
      {"THREEFRY2X64", "FRY2X64"},
      {"THREEFRY4X64", "FRY4X64"},
      {"TRNG", "RDRAND"},
      {"SUBKEY32", "SUBKEY32"},
      {"SUBKEY64", "SUBKEY64"},
      {"RANUNI", "RANUNI"},
      {"RDRAND", "RDRAND"},
      {"PCG", "PCG64I"},
      {"PCG32I", "PCG32I"},
      {"PCG64I", "PCG64I"},
      {"MH3", "MH3"},
      {"MT", "MT64"},
      {"MT1998", "MT1998"},
      {"MT2002", "MT32"},
      {"MT32", "MT32"},
      {"MT64", "MT64"},
      {"MTHYBRID", "MTHYBRID"},
      {"HARD", "RDRAND"},
      {"HARDWARE", "RDRAND"},
      {"FRY2X32", "FRY2X32"},
      {"FRY2X64", "FRY2X64"},
      {"FRY4X64", "FRY4X64"},
      {"  xor1024 ", "XOR1024"},
      {"Xor1024", "XOR1024"},
      {"threefry", "FRY4X64"},
      {"hardware", "RDRAND"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(select_narrow(c.keyword), 0u) << c.keyword;
    // The descriptor carries the method's own name, not the keyword used: TF, TF4 and THREEFRY all
    // give FRY4X64.
    EXPECT_STREQ(d_.name, c.method) << c.keyword;
    std::u16string wide(c.keyword, c.keyword + std::strlen(c.keyword));
    EXPECT_EQ(select_wide(wide.c_str()), 0u) << c.keyword;
    EXPECT_STREQ(d_.name, c.method) << c.keyword;
  }
  // A prefix of a keyword or a keyword with a character more is no keyword.
  for (const char* name : {"XOR6", "XOR640", "MT6", "PCG64", "FRY4X", "HARDWAREX"}) {
    // These names differ from real keywords by one character or a few, so a comparison limited to
    // the shorter length would wrongly accept them.
    EXPECT_EQ(select_narrow(name), kRngMethodUnknown) << name;
    EXPECT_TRUE(built_mthybrid()) << name;
  }
}

TEST_F(Registry, MethodsWithoutSeedMaterialNeedTheInstruction) {
  no_rdrand();
  for (const char* name : {"XORGENS", "RANUNI", "RDRAND", "TRNG", "HARD"}) {
    // The name is recognised but the method cannot be used, so the status differs from
    // kRngMethodUnknown. The descriptor still holds a working fall-back.
    EXPECT_EQ(select_narrow(name), kRngMethodNeedsRdrand) << name;
    EXPECT_TRUE(built_mthybrid()) << name;
  }
  // XOR4096 is the counterexample: it is selected normally on a processor without the instruction.
  EXPECT_EQ(select_narrow("XOR4096"), 0u);
  EXPECT_STREQ(d_.name, "XOR4096");
  // Scripting values also marks the instruction as offered again, so the same names now select
  // their own methods.
  script_rdrand({1});
  for (const char* name : {"XORGENS", "RANUNI", "RDRAND"}) {
    EXPECT_EQ(select_narrow(name), 0u) << name;
    EXPECT_STREQ(d_.name, name);
  }
}

TEST_F(Registry, AFallBackAfterARecognisedMethodAnnouncesBoth) {
  // Method announcements are information reports, which the default threshold would hold back.
  set_option("OSENV.QOR_RNG_MESSAGES", "ALL");
  no_rdrand();
  EXPECT_EQ(select_narrow("RANUNI"), kRngMethodNeedsRdrand);
  const auto reports = issued_list(kRngInfoMethod);
  // RANUNI is announced first and MTHYBRID second, so a reader of the messages must take the last
  // announcement as the method in use. The fall-back is announced by its long description, not its
  // keyword.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].args[0].text, "RANUNI");
  EXPECT_EQ(reports[1].args[0].text, "Hybrid 1998/2002 32-bit Mersenne Twister");
}

TEST_F(Registry, AnEmptyNameReadsTheEnvironmentOption) {
  // A null pointer, an empty text and blanks alone all count as no name. With the option unset as
  // well, MTHYBRID is the regular default and the status is 0, not kRngMethodUnknown.
  for (const char* name : {static_cast<const char*>(nullptr), "", "    "}) {
    EXPECT_EQ(select_narrow(name), 0u);
    EXPECT_TRUE(built_mthybrid());
  }
  EXPECT_EQ(select_wide(nullptr), 0u);
  EXPECT_EQ(select_wide(u"   "), 0u);

  set_option("OSENV.QOR_RNG_METHOD", "mthybrid");
  EXPECT_EQ(select_narrow(nullptr), 0u);
  set_option("OSENV.QOR_RNG_METHOD", " MTHYBRID");  // option text is not trimmed
  EXPECT_EQ(select_narrow(""), kRngMethodUnknown);
  set_option("OSENV.QOR_RNG_METHOD", "NOPE");
  EXPECT_EQ(select_narrow(nullptr), kRngMethodUnknown);
  EXPECT_TRUE(built_mthybrid());
  set_option("OSENV.QOR_RNG_METHOD", "mt1998");
  EXPECT_EQ(select_narrow(nullptr), 0u);
  EXPECT_STREQ(d_.name, "MT1998");
  set_option("OSENV.QOR_RNG_METHOD", " MT1998");
  // This bad option text stays set for the next check, where status 0 shows that a given name
  // keeps the option from being used.
  EXPECT_EQ(select_narrow(nullptr), kRngMethodUnknown);
  // A name that is given wins over the option.
  EXPECT_EQ(select_narrow("mthybrid"), 0u);
}

TEST_F(Registry, TheFallBackIsAnnounced) {
  set_option("OSENV.QOR_RNG_MESSAGES", "ALL");
  EXPECT_EQ(select_narrow("NOPE"), kRngMethodUnknown);
  // An unknown name has no method of its own to announce, so there is one report here, against two
  // for a recognised method that cannot run.
  ASSERT_EQ(issued(kRngInfoMethod), 1u);
  EXPECT_EQ(issued_list(kRngInfoMethod)[0].args[0].text,
            "Hybrid 1998/2002 32-bit Mersenne Twister");
}

TEST_F(Registry, AnUnconvertibleNameIsReportedAndFallsBack) {
  // The hexadecimal escape ends before H, which is no hexadecimal digit, so the name contains the
  // single byte 0xFF.
  EXPECT_EQ(select_narrow("MT\xffHYBRID"), kRngMethodUnknown);
  EXPECT_EQ(issued(0x803fc0a4u), 1u);
  EXPECT_TRUE(built_mthybrid());
}

TEST_F(Registry, NullDescriptor) {
  // Without a descriptor to fill, the call returns 0 and stays silent, even though errors would
  // pass the default threshold.
  EXPECT_EQ(rng_select_method("MTHYBRID", -1, nullptr, 0), 0u);
  EXPECT_TRUE(session().kernel_messages().empty());
}

}  // namespace
