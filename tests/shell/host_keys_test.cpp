#include "shell/host_keys.h"

#include "core/keyboard.h"

#include <gtest/gtest.h>

namespace {

TEST(HostKeys, EachPcKeyPressesItsSpectrumKeys) {
    struct {
        int host, key1, key2;
    } cases[] = {{8, '0', KEY_CAPS_SHIFT},
                 {16, 0, KEY_CAPS_SHIFT},
                 {9, 0, KEY_SYMBOL_SHIFT},
                 {13, KEY_ENTER, 0},
                 {'Q', 'q', 0},
                 {'7', '7', 0},
                 {37, '5', KEY_CAPS_SHIFT},
                 {40, '6', KEY_CAPS_SHIFT},
                 {38, '7', KEY_CAPS_SHIFT},
                 {39, '8', KEY_CAPS_SHIFT}};
    for (auto c : cases) {
        const keyboard_host_key *row = host_key_lookup(c.host);
        ASSERT_NE(row, nullptr) << c.host;
        EXPECT_EQ(row->key1, c.key1);
        EXPECT_EQ(row->key2, c.key2);
    }
    EXPECT_EQ(host_key_lookup(0), nullptr);
    EXPECT_EQ(host_key_lookup('a'), nullptr);
    int count = 0;
    for (const keyboard_host_key *k = keyboard_host_table; k->host_key; k++) count++;
    EXPECT_EQ(count, 45);
}

} // namespace
