/*
 * Checks the library's shared basics: error texts and their log, the split of a 48K image into
 * pages, the growing buffer and little-endian words. The log switch and the allocation failure
 * counter are global to the process, so the tests that set them put them back to 0 for the tests
 * that follow. Failure paths are checked for what they leave behind as well as for the code they
 * return.
 */
#include "libzxf/libzxf.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST(Libzxf, ErrorTexts) {
    struct {
        int code;
        const char *text;
    } cases[] = {{0, "no error"},      {1, "out of memory"},     {2, "unknown data"},
                 {3, "corrupt data"},  {4, "invalid signature"}, {-1, "internal logic error"},
                 {7, "unknown error"}, {-2, "unknown error"}};
    for (auto c : cases) EXPECT_STREQ(libzxf_error_message(c.code), c.text) << c.code;
}

TEST(Libzxf, LogIsSilentUnlessSwitchedOn) {
    CaptureStderr();
    // An unknown code is used because looking it up is what writes a log line.
    libzxf_error_message(7);
    EXPECT_EQ(GetCapturedStderr(), "");
    libzxf_log_enabled = 1;
    CaptureStderr();
    libzxf_error_message(7);
    EXPECT_EQ(GetCapturedStderr(), "libzxf error: libzxf_error_message: unknown error 7\n");
    libzxf_log_enabled = 0;
}

TEST(Libzxf, SplitTo48kPages) {
    uint8_t image[LIBZXF_48K_IMAGE];
    // Each 16K third is filled with its own number, 1 to 3, so a page shows which part of the
    // image it came from.
    for (size_t i = 0; i < sizeof image; i++) image[i] = static_cast<uint8_t>(i / 16384 + 1);
    libzxf_snap snap;
    libzxf_snap_init(&snap);
    ASSERT_EQ(libzxf_split_to_48k_pages(&snap, image), ZXF_OK);
    // The thirds at 0x4000, 0x8000 and 0xC000 go to banks 5, 2 and 0.
    EXPECT_EQ(snap.pages[5][0], 1);
    EXPECT_EQ(snap.pages[2][16383], 2);
    EXPECT_EQ(snap.pages[0][0], 3);
    EXPECT_EQ(snap.pages[1], nullptr);
    libzxf_snap_destroy(&snap);

    libzxf_snap_init(&snap);
    uint8_t page2[16384];
    // A page already in place makes the split refuse and leave the snapshot as it was. This page
    // is a stack array, so the snapshot must not be destroyed afterwards.
    snap.pages[2] = page2;
    EXPECT_EQ(libzxf_split_to_48k_pages(&snap, image), ZXF_ERR_LOGIC);
    EXPECT_EQ(snap.pages[5], nullptr);
    EXPECT_EQ(snap.pages[0], nullptr);
    EXPECT_EQ(snap.pages[2], page2);

    for (long n = 1; n <= 3; n++) { // each allocation failing releases the others
        libzxf_snap_init(&snap);
        libzxf_fail_allocation(n);
        EXPECT_EQ(libzxf_split_to_48k_pages(&snap, image), ZXF_ERR_NO_MEMORY);
        for (uint8_t *p : snap.pages) EXPECT_EQ(p, nullptr);
    }
    libzxf_fail_allocation(0);
}

TEST(Libzxf, GrowBuffer) {
    uint8_t *buffer = nullptr;
    uint8_t *position = nullptr;
    size_t allocated = 0;
    ASSERT_EQ(libzxf_grow_buffer(&buffer, 30, &position, &allocated), ZXF_OK);
    EXPECT_EQ(allocated, 30u);
    EXPECT_EQ(position, buffer);
    std::memset(buffer, 0xAB, 30);
    position += 30;
    ASSERT_EQ(libzxf_grow_buffer(&buffer, 56, &position, &allocated), ZXF_OK);
    EXPECT_EQ(allocated, 86u); // twice 30 is too small
    EXPECT_EQ(position, buffer + 30);
    EXPECT_EQ(buffer[29], 0xAB);
    uint8_t *before = buffer;
    // Position is still 30, so one more byte fits in the 86 and nothing moves.
    ASSERT_EQ(libzxf_grow_buffer(&buffer, 1, &position, &allocated), ZXF_OK);
    EXPECT_EQ(allocated, 86u);
    EXPECT_EQ(buffer, before);
    position = buffer + 86;
    ASSERT_EQ(libzxf_grow_buffer(&buffer, 1, &position, &allocated), ZXF_OK);
    EXPECT_EQ(allocated, 172u); // doubles
    libzxf_fail_allocation(1);
    position = buffer + 172;
    // A failed growth leaves the old buffer valid and owned by the caller, who still frees it.
    EXPECT_EQ(libzxf_grow_buffer(&buffer, 1, &position, &allocated), ZXF_ERR_NO_MEMORY);
    libzxf_fail_allocation(0);
    EXPECT_EQ(allocated, 172u);
    libzxf_free(buffer);
}

TEST(Libzxf, LittleEndianWords) {
    uint8_t at[2];
    libzxf_put_u16le(at, 0x1234);
    EXPECT_EQ(at[0], 0x34);
    EXPECT_EQ(at[1], 0x12);
    EXPECT_EQ(libzxf_get_u16le(at), 0x1234);
}

} // namespace
