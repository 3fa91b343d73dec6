// The records the host's loader reads, read back byte for byte from the built
// shared library, and the library's exported symbols.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/module.h"
#include "qorhost/session.h"

namespace {

// Copies the bytes instead of casting the pointer, so any offset works whatever the alignment of
// T. T must be trivially copyable.
template <class T>
T at(const uint8_t* base, size_t offset) {
  T v;
  std::memcpy(&v, base + offset, sizeof v);
  return v;
}

// Words are 8 bytes wide and hold pointers to texts. A null is turned into a visible marker,
// because building a std::string from a null pointer is undefined.
std::string text_word(const uint8_t* version, int word) {
  const char* p = at<const char*>(version, static_cast<size_t>(8 * word));
  return p != nullptr ? p : "<null>";
}

class BuiltModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves every symbol at load time, so an unresolved one fails here with a message
    // and not later during a call.
    dl_ = dlopen(KELVORIN_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(dl_, nullptr) << dlerror();
    // Looked up through the library's handle, so the tests run the built library's entry point and
    // not the mcn_main linked into this program.
    main_ = reinterpret_cast<const void* (*)(HostInterface*, void*)>(dlsym(dl_, "mcn_main"));
    version_ = reinterpret_cast<int32_t (*)(void*)>(dlsym(dl_, "wqbldtg1"));
    ASSERT_NE(main_, nullptr);
    ASSERT_NE(version_, nullptr);
    image_ = static_cast<const uint8_t*>(main_(session_.host(), dl_));
    ASSERT_NE(image_, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when an assertion in SetUp has failed, so the handle may still be null.
    // The image lies in the library and must not be read after this.
    if (dl_ != nullptr) dlclose(dl_);
  }

  qor::Session session_;
  void* dl_ = nullptr;
  const void* (*main_)(HostInterface*, void*) = nullptr;
  int32_t (*version_)(void*) = nullptr;
  const uint8_t* image_ = nullptr;
};

TEST_F(BuiltModule, ImageRecordHasItsTagSignatureAndModuleList) {
  // The tag has 22 characters, so the array ends in two NULs and the comparison covers the padding
  // too.
  const char tag[24] = "QOR_Image_Information=";
  EXPECT_EQ(std::memcmp(image_, tag, 24), 0);
  EXPECT_EQ(at<uint32_t>(image_, 24), 0xB0BDEBEDu);
  EXPECT_EQ(at<uint32_t>(image_, 28), 8u);
  // Texts are NUL-padded within their fields.
  EXPECT_EQ(image_[37], 0);
  EXPECT_EQ(image_[57], 0);
  EXPECT_EQ(image_[87], 0);
  // The module list starts at offset 112 and ends with a null: one entry pointing to the record at
  // 352, then the null at 120.
  EXPECT_EQ(at<const uint8_t*>(image_, 88), image_ + 112);
  EXPECT_STRNE(at<const char*>(image_, 96), "");
  EXPECT_STREQ(reinterpret_cast<const char*>(image_ + 104), "001");
  EXPECT_EQ(at<const uint8_t*>(image_, 112), image_ + 352);
  EXPECT_EQ(at<const uint8_t*>(image_, 120), nullptr);
}

TEST_F(BuiltModule, SixteenZeroBytesThenTheModuleRecord) {
  // The version record takes 208 bytes from offset 128, so it ends at 336. Sixteen zero bytes then
  // lead up to the module record at 352.
  for (size_t i = 336; i < 352; ++i) {
    EXPECT_EQ(image_[i], 0) << "byte " << i;
  }
  const uint8_t* m = image_ + 352;
  EXPECT_EQ(at<uint16_t>(m, 0), 0);
  EXPECT_EQ(at<uint16_t>(m, 2), 0xFFFF);
  EXPECT_EQ(at<uint32_t>(m, 4), 1024u);
  EXPECT_EQ(at<uint32_t>(m, 8), 1024u);
  // The name fills its eight bytes, 12 to 19, with no NUL inside the field, so it is compared by
  // length and not as a C string.
  EXPECT_EQ(std::memcmp(m + 12, "kelvorin", 8), 0);
  EXPECT_EQ(at<uint32_t>(m, 20), 0u);
  EXPECT_NE(at<const void*>(m, 24), nullptr);
  EXPECT_EQ(at<uint32_t>(m, 32), 1u);
  EXPECT_EQ(at<uint32_t>(m, 36), 9683u);
  EXPECT_EQ(at<uint32_t>(m, 40), 33659989u);
  EXPECT_EQ(at<uint32_t>(m, 44), 15u);
}

TEST_F(BuiltModule, VersionRecordWordsAndTheirTexts) {
  const uint8_t* v = image_ + 128;
  EXPECT_EQ(text_word(v, 0).size(), 18u);
  EXPECT_EQ(text_word(v, 2), "");
  // Word 3 is a number, not a pointer to text, so it must not go through text_word.
  EXPECT_GT(at<uint64_t>(v, 24), 1700000000u);  // a build time after 2023
  EXPECT_EQ(text_word(v, 4), "kelvorin");
  EXPECT_EQ(text_word(v, 6), text_word(v, 4));
  EXPECT_EQ(text_word(v, 8), "");
  EXPECT_EQ(text_word(v, 9), "version");
  EXPECT_EQ(text_word(v, 10), "::");
  EXPECT_EQ(text_word(v, 11), "");
  // The padding brings the text to 65 characters, 26 for the label and 39 blanks. The description
  // text below also comes to 65, as 25 and 40.
  EXPECT_EQ(text_word(v, 12), "QOR_VERSION_HOTFIX_NUMBER=" + std::string(39, ' '));
  EXPECT_EQ(text_word(v, 14), "BLDTAG_IMAGE_DESCRIPTION=" + std::string(40, ' '));
  EXPECT_EQ(text_word(v, 15).size(), 5u);
  EXPECT_EQ(text_word(v, 16).size(), 28u);
  // Word 25 is the last: 26 words of 8 bytes make the 208 bytes of the record.
  for (int w = 17; w < 26; ++w) {
    EXPECT_EQ(at<uint64_t>(v, static_cast<size_t>(8 * w)), 0u) << "word " << w;
  }
}

TEST_F(BuiltModule, VersionExportCopiesExactly208Bytes) {
  // The 32 bytes beyond the record hold a known pattern, so a copy that runs too long shows up.
  std::vector<uint8_t> buffer(240, 0xCC);
  EXPECT_EQ(version_(buffer.data()), 0);
  EXPECT_EQ(std::memcmp(buffer.data(), image_ + 128, 208), 0);
  for (size_t i = 208; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], 0xCC) << "byte " << i << " written past the record";
  }
}

// The defined symbols of the library's dynamic symbol table, read from the
// ELF file itself.
std::set<std::string> exported_symbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> out;
  // A missing or short file gives an empty set, which the comparison in the test then reports as a
  // mismatch.
  if (file.size() < sizeof(Elf64_Ehdr)) return out;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(file.data());
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    // For a symbol table, sh_link is the index of the section that holds its names, and st_name is
    // an offset into that section.
    const Elf64_Shdr& strtab = sections[sections[i].sh_link];
    const auto* syms = reinterpret_cast<const Elf64_Sym*>(file.data() + sections[i].sh_offset);
    const size_t n = sections[i].sh_size / sizeof(Elf64_Sym);
    for (size_t k = 0; k < n; ++k) {
      // Undefined entries are the symbols the library imports, not ones it offers.
      if (syms[k].st_shndx == SHN_UNDEF) continue;
      const int bind = ELF64_ST_BIND(syms[k].st_info);
      if (bind != STB_GLOBAL && bind != STB_WEAK) continue;
      out.insert(file.data() + strtab.sh_offset + syms[k].st_name);
    }
  }
  return out;
}

TEST(BuiltModuleExports, ExactlyTheTwoEntryPoints) {
  const std::set<std::string> expected = {"mcn_main", "wqbldtg1"};
  // The sets must be equal, so an additional export fails the test just as a missing one does.
  EXPECT_EQ(exported_symbols(KELVORIN_MODULE_PATH), expected);
}

TEST(ModuleEntry, LoadTimeEntrySucceedsForEveryReason) {
  for (uint32_t reason : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
    EXPECT_EQ(module_load_entry(nullptr, reason, nullptr), 1);
  }
}

TEST(ModuleEntry, MainKeepsTheProcessorFeatureWord) {
  qor::Session session;
  session.host()->system->processor_features = 0x20;
  EXPECT_EQ(static_cast<const void*>(mcn_main(session.host(), nullptr)),
            static_cast<const void*>(&module_image_block().image));
  EXPECT_EQ(module_processor_features(), 0x20u);
  EXPECT_EQ(module_kernel(), session.kernel());
  session.host()->system->processor_features = 0;
  // The second call must replace the stored word, which shows that it is read again on each call
  // and not kept from the first.
  mcn_main(session.host(), nullptr);
  EXPECT_EQ(module_processor_features(), 0u);
}

}  // namespace
