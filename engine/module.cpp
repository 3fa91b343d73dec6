// Module entry and the static records the host's loader reads.
#include "engine/module.h"

#include <cstring>

#include "engine/build_info.h"
#include "host/services.h"

namespace {

constexpr const char kNotice[] =
    "kelvorin: post-fit engine for linear and generalized linear models";
constexpr const char kHotfix[] =
    "QOR_VERSION_HOTFIX_NUMBER=                                       ";
constexpr const char kDescription[] =
    "BLDTAG_IMAGE_DESCRIPTION=                                        ";
// The texts are padded with blanks to a fixed length, which these checks hold without the
// terminating NUL. An edit to a text must give or take blanks to match, or the build stops.
static_assert(sizeof(kHotfix) - 1 == 65);
static_assert(sizeof(kDescription) - 1 == 65);
constexpr const char kProductVersion[] = "KELVORIN V0.01.000";
static_assert(sizeof(kProductVersion) - 1 == 18);
static_assert(sizeof(KELVORIN_BUILD_DATETIME) - 1 == 28);

}  // namespace

// The records live in one block: image record, 16 zero bytes, module record.
extern const ImageBlock g_image_block;
// constinit makes the compiler reject an initializer that would need code at load time, so the
// block is complete before mcn_main can run. It points into itself: the image record's module list
// holds the module record's address and ends with a null. The extern declaration above gives the
// const object external linkage, which it would otherwise lack.
constinit const ImageBlock g_image_block = {
    {
        "QOR_Image_Information=",
        kImageKindSignature,
        8,
        "Q0100",
        "0.1.0",
        KELVORIN_COMPILE_DATE,
        g_image_block.image.modules,
        kNotice,
        "001",
        {&g_image_block.module, nullptr},
        {
            kProductVersion,
            KELVORIN_BUILD_PATH,
            "",
            KELVORIN_BUILD_EPOCH,
            "kelvorin",
            "kv-build-a",
            "kelvorin",
            "kv-build-b",
            "",
            "version",
            "::",
            "",
            kHotfix,
            "kv-build-c",
            kDescription,
            "LXA64",
            KELVORIN_BUILD_DATETIME,
            {0, 0, 0, 0, 0, 0, 0, 0, 0},
        },
    },
    {},
    {0,
     0xFFFF,
     1024,
     1024,
     {'k', 'e', 'l', 'v', 'o', 'r', 'i', 'n'},
     0,
     &engine_module_handler,
     1,
     9683,
     33659989,
     15},
};

const ImageRecord* mcn_main(HostInterface* host, void* module_handle) {
  // The binding comes before the return, so the host interface is in place by the time the host
  // has the image record. That record is static and the host must not free it.
  host_bind(host, module_handle);
  return &g_image_block.image;
}

int32_t wqbldtg1(void* buffer) {
  // The copy is shallow: texts such as kProductVersion stay in the module, and the copied record
  // points to them.
  std::memcpy(buffer, &g_image_block.image.version, sizeof(VersionRecord));
  return 0;
}

int32_t module_load_entry(void* /*module_handle*/, uint32_t /*reason*/, void* /*reserved*/) {
  return 1;
}

const ImageBlock& module_image_block() { return g_image_block; }
