// Checks every reader gets: truncated and corrupted input, and failing allocations.
#pragma once

#include "libzxf/libzxf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

using snapshot_reader = libzxf_error (*)(const uint8_t *, size_t, libzxf_snap *);

// A copy in a block of its own size, so the sanitizer sees any read past the end.
inline libzxf_error read_exact(snapshot_reader read, const std::vector<uint8_t> &data,
                               size_t length) {
    std::vector<uint8_t> copy(data.begin(), data.begin() + static_cast<long>(length));
    copy.shrink_to_fit();
    libzxf_snap snap{};
    libzxf_snap_init(&snap);
    libzxf_error e = read(copy.empty() ? nullptr : copy.data(), length, &snap);
    libzxf_snap_destroy(&snap);
    return e;
}

// Every prefix shorter than the file fails, except those in `complete` (lengths at which the
// file is whole, such as a block boundary). `stride` thins out the prefixes of large files.
inline void expect_truncations_fail(snapshot_reader read, const std::vector<uint8_t> &data,
                                    const std::set<size_t> &complete, size_t stride = 1) {
    for (size_t length = 0; length < data.size(); length += stride) {
        libzxf_error e = read_exact(read, data, length);
        if (complete.count(length))
            EXPECT_EQ(e, ZXF_OK) << "prefix " << length;
        else
            ASSERT_NE(e, ZXF_OK) << "prefix " << length;
    }
    for (size_t length : complete) EXPECT_EQ(read_exact(read, data, length), ZXF_OK) << length;
}

// Flips bytes at pseudo-random places; the reader may accept or refuse, but only within bounds.
inline void expect_corruptions_safe(snapshot_reader read, const std::vector<uint8_t> &data,
                                    int copies) {
    uint32_t x = 12345;
    for (int c = 0; c < copies; c++) {
        std::vector<uint8_t> bad = data;
        for (int flips = 0; flips < 1 + c % 4; flips++) {
            x = x * 1103515245u + 12345u;
            size_t at = (x >> 8) % bad.size();
            // Headers are small: hit them often.
            if (c % 2) at %= std::min<size_t>(bad.size(), 120);
            bad[at] ^= static_cast<uint8_t>(x >> 24 | 1);
        }
        libzxf_error e = read_exact(read, bad, bad.size());
        EXPECT_TRUE(e == ZXF_OK || e == ZXF_ERR_CORRUPT_DATA || e == ZXF_ERR_UNKNOWN_DATA ||
                    e == ZXF_ERR_LOGIC || e == ZXF_ERR_BAD_SIGNATURE)
            << "copy " << c << " gave " << e;
    }
}

// Each allocation of a successful read failing in turn gives ZXF_ERR_NO_MEMORY.
inline void expect_allocation_failures_reported(const std::function<libzxf_error()> &operation) {
    for (long n = 1;; n++) {
        libzxf_fail_allocation(n);
        libzxf_error e = operation();
        long calls = libzxf_alloc_calls;
        libzxf_fail_allocation(0);
        if (calls < n) {
            EXPECT_EQ(e, ZXF_OK);
            EXPECT_GT(n, 1) << "the operation allocated nothing";
            return;
        }
        EXPECT_EQ(e, ZXF_ERR_NO_MEMORY) << "allocation " << n;
    }
}
