#include "tests/shell/shell_fixture.h"

#include <vector>

namespace {

bool spectrum_held(int key) {
    for (const keyboard_key *k = keyboard_key_table; k->key; k++)
        if (k->key == key) return !(keyboard_rows[k->half_row] & k->mask);
    return false;
}

class Keys : public ::testing::Test {
  protected:
    std::unique_ptr<HeadlessShell> shell;
    ScreenWindow *w = nullptr;
    ShellApp *app = nullptr;

    void make(int width, int height) {
        if (shell) shell->stop_core();
        shell = std::make_unique<HeadlessShell>(width, height);
        ASSERT_TRUE(shell->start_core());
        app = &shell->app;
        w = app->screen_window.get();
        app->load_key_profile("test.z80"); // the defaults: joystick mode, number keys as joystick
        app->paused = false;
        app->info_shown = false;
    }
    void SetUp() override { make(240, 320); }
    void TearDown() override { shell->stop_core(); }

    void down(int key) { w->on_key_down(key); }
    void up(int key) { w->on_key_up(key); }
    uint8_t poll() {
        w->poll_keys();
        return kempston_state;
    }
};

TEST_F(Keys, JoystickDirectionsAndDiagonals) {
    EXPECT_EQ(app->kempston_mode, 0u);
    EXPECT_TRUE(app->directions_on_num_keys);
    down(PHONE_UP);
    EXPECT_EQ(poll(), 0x08);
    down(PHONE_LEFT);
    EXPECT_EQ(poll(), 0x0A);
    up(PHONE_UP);
    down(PHONE_RIGHT); // the later direction wins
    EXPECT_EQ(poll(), 0x01);
    down(PHONE_ACTION);
    EXPECT_EQ(poll(), 0x11);
    up(PHONE_LEFT);
    up(PHONE_RIGHT);
    up(PHONE_ACTION);
    EXPECT_EQ(poll(), 0x00);
    struct {
        int digit;
        uint8_t state;
    } digits[] = {{'1', 0x0A}, {'2', 0x08}, {'3', 0x09}, {'4', 0x02}, {'5', 0x00},
                  {'6', 0x01}, {'7', 0x06}, {'8', 0x04}, {'9', 0x05}, {PHONE_STAR, 0x10}};
    for (auto d : digits) {
        down(d.digit);
        EXPECT_EQ(poll(), d.state) << d.digit;
        up(d.digit);
        poll();
    }
}

TEST_F(Keys, JoystickOnSpectrumKeys) {
    app->kempston_mode = 1;
    down(PHONE_UP);
    EXPECT_EQ(poll(), 0x00); // the port reads no movement
    EXPECT_TRUE(spectrum_held('9'));
    up(PHONE_UP);
    poll();
    EXPECT_FALSE(spectrum_held('9'));
    down(PHONE_ACTION);
    poll();
    EXPECT_TRUE(spectrum_held('0'));
}

TEST_F(Keys, OrientationTurnsThePad) {
    struct {
        unsigned screen;
        int key;
        uint8_t state;
    } cases[] = {
        {SCREEN_LANDSCAPE_LEFT, PHONE_UP, 0x02},    {SCREEN_LANDSCAPE_LEFT, PHONE_LEFT, 0x04},
        {SCREEN_LANDSCAPE_LEFT, PHONE_RIGHT, 0x08}, {SCREEN_LANDSCAPE_LEFT, PHONE_DOWN, 0x01},
        {SCREEN_LANDSCAPE_RIGHT, PHONE_UP, 0x01},   {SCREEN_LANDSCAPE_RIGHT, PHONE_DOWN, 0x02},
        {SCREEN_LANDSCAPE_LEFT, '2', 0x02},         {SCREEN_LANDSCAPE_LEFT, '1', 0x06},
        {SCREEN_LANDSCAPE_RIGHT, '2', 0x01},        {SCREEN_LANDSCAPE_RIGHT, '7', 0x0A},
        {SCREEN_PORTRAIT_STRETCH, PHONE_UP, 0x08},
    };
    for (auto c : cases) {
        app->screen = c.screen;
        down(c.key);
        EXPECT_EQ(poll(), c.state) << c.screen << " " << c.key;
        up(c.key);
        poll();
    }
    app->screen = SCREEN_LANDSCAPE_RIGHT;
    EXPECT_EQ(w->rotate_key(PHONE_UP), '6');
    EXPECT_EQ(w->rotate_key(PHONE_LEFT), '2');
}

TEST_F(Keys, NumberKeysWithoutTheMirror) {
    app->directions_on_num_keys = false;
    down('1');
    EXPECT_EQ(poll(), 0x00);
    EXPECT_TRUE(spectrum_held('1'));
    up('1');
    down(PHONE_STAR);
    poll();
    EXPECT_TRUE(spectrum_held(KEY_SYMBOL_SHIFT));
    up(PHONE_STAR);
    poll();
    EXPECT_FALSE(spectrum_held(KEY_SYMBOL_SHIFT));
    down(PHONE_SOFT_LEFT);
    down(PHONE_HANGUP);
    poll();
    EXPECT_TRUE(spectrum_held('1'));
    EXPECT_TRUE(spectrum_held(KEY_ENTER));
}

TEST_F(Keys, OneShotKeysWaitForAKeyboardRead) {
    down(PHONE_VOLUME_DOWN);
    up(PHONE_VOLUME_DOWN); // a tap inside one step
    poll();
    EXPECT_TRUE(spectrum_held('3'));
    for (int i = 0; i < 5; i++) poll(); // nothing reads the keyboard: it stays pressed
    EXPECT_TRUE(spectrum_held('3'));
    keyboard_port_read(0xF7); // the program looks
    poll();
    EXPECT_FALSE(spectrum_held('3'));
    EXPECT_EQ(w->one_shot_active, 0);
    struct {
        int key, spectrum;
    } others[] = {{PHONE_VOLUME_UP, '4'}, {PHONE_POWER, '5'}, {PHONE_TALK, ' '}};
    for (auto o : others) {
        down(o.key);
        up(o.key);
        poll();
        EXPECT_TRUE(spectrum_held(o.spectrum)) << o.key;
        keyboard_port_read(0x00);
        poll();
        EXPECT_FALSE(spectrum_held(o.spectrum)) << o.key;
    }
}

TEST_F(Keys, BackAndHomePauseInEveryMode) {
    for (bool full : {false, true}) {
        for (int key : {PHONE_BACK, PHONE_HOME}) {
            app->full_keyboard = full;
            app->paused = false;
            w->begin_draw();
            down(PHONE_UP);
            down(key);
            up(key);
            EXPECT_TRUE(app->paused) << full << " " << key;
            EXPECT_EQ(w->frame, nullptr);
            EXPECT_EQ(w->held[PHONE_UP], 0);
        }
    }
}

TEST_F(Keys, FullKeyboard) {
    app->full_keyboard = true;
    down(PHONE_LEFT);
    down('A');
    EXPECT_EQ(poll(), 0x00); // no joystick
    EXPECT_TRUE(spectrum_held('5'));
    EXPECT_TRUE(spectrum_held(KEY_CAPS_SHIFT));
    EXPECT_TRUE(spectrum_held('a'));
    up(PHONE_LEFT);
    poll();
    EXPECT_FALSE(spectrum_held('5'));
    EXPECT_TRUE(spectrum_held('a'));
}

TEST_F(Keys, HashTurnsThePicture) {
    struct {
        int width, height;
        std::vector<unsigned> order;
    } cases[] = {
        {240, 320, {3, 1, 2, 0, 3}}, {176, 220, {1, 2, 0, 1}}, {320, 240, {0, 0}}, {240, 240, {0}}};
    for (auto &c : cases) {
        make(c.width, c.height);
        for (unsigned expected : c.order) {
            down(PHONE_HASH);
            poll();
            EXPECT_EQ(app->screen, expected) << c.width << "x" << c.height;
            up(PHONE_HASH);
            EXPECT_EQ(w->held[PHONE_HASH], 0); // one press turns it once
        }
    }
}

} // namespace
