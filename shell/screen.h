// The emulator's screen window: the phone display while the emulator runs, the blitters that
// put the Spectrum picture on it, and the phone key mapping (keys.cpp).
#pragma once

#include "core/display.h"
#include "core/ulaplus.h"
#include "platform/platform.h"
#include "shell/desktop_keyboard.h"

#include <cstdint>
#include <vector>

class ShellApp;
struct machine;

enum ScreenOrientation {
    SCREEN_PORTRAIT = 0,
    SCREEN_LANDSCAPE_LEFT = 1,
    SCREEN_LANDSCAPE_RIGHT = 2,
    SCREEN_PORTRAIT_STRETCH = 3
};

// Phone key codes, as the window messages deliver them.
enum PhoneKey {
    PHONE_ACTION = 13,
    PHONE_BACK = 27,
    PHONE_LEFT = 37,
    PHONE_UP = 38,
    PHONE_RIGHT = 39,
    PHONE_DOWN = 40,
    PHONE_HOME = 91,
    PHONE_SOFT_LEFT = 112,
    PHONE_SOFT_RIGHT = 113,
    PHONE_TALK = 114,
    PHONE_HANGUP = 115,
    PHONE_VOLUME_UP = 117,
    PHONE_VOLUME_DOWN = 118,
    PHONE_STAR = 119,
    PHONE_HASH = 120,
    PHONE_POWER = 196,
};

class ScreenWindow {
  public:
    ScreenWindow(ShellApp &app, Surface &surface);

    void on_message(const Message &message);
    void set_active(bool active);
    bool begin_draw();
    void end_draw();
    void clear();
    // screen_output_update: a run of `count` pixels (palette indices, x and count multiples of
    // 8) from (x, y) of the 320x240 frame; pixels outside the frame are not drawn.
    void output(int x, int y, int count, const uint8_t *pixels);
    // Eight pixels at (x, y) of the frame, as palette indices.
    void output(int x, int y, const int colours[8]);
    // While held (fast-forward, where most frames are never shown), the frame's runs are only
    // noted; show_held_picture takes what changed from the core's frame into frame_colours and
    // the display before it is shown, and letting go does so at once.
    void hold_picture(bool hold);
    void show_held_picture();
    // The whole display again from frame_colours (the desktop layout draws its windows over
    // the picture each frame, so the picture is laid down anew underneath).
    void repaint_frame();

    // Keys (keys.cpp).
    int rotate_key(int key) const;
    int on_key_down(int key, int scan = 0);
    int on_key_up(int key, int scan = 0);
    // A key let go while the information window has the keys (the focus went away with it
    // held): only its press is forgotten, nothing else it does on the running screen happens.
    void key_released_while_paused(int key, int scan);
    void poll_keys();
    void release_all_keys();
    void release_one_shot_keys();
    void joystick_set(int bits);
    void joystick_clear();
    void note_press(int key);
    bool release_waits(int key);
    void carry_out_releases();
    int release_key(int key, int scan);

    // The display offers only "Landscape" (320 wide or more, or 240 x 240).
    bool landscape_only() const { return width >= 320 || (width == 240 && height == 240); }

    uint16_t *frame = nullptr;
    uint16_t shadow[192][256]{};
    int dir_left = 0, dir_right = 0, dir_up = 0, dir_down = 0;
    int held[256]{};
    uint8_t one_shot_active = 0;
    // Phone keys pressed and not yet held through a frame end (the one-shot keys aside, which
    // wait for a keyboard read instead): a release that comes sooner waits until then.
    struct PhonePress {
        int key;             // after rotate_key
        long seen_from = -1; // the frame at which poll_keys first pressed it
        bool let_go = false; // its release has come
    };
    std::vector<PhonePress> fresh_presses;
    DesktopKeyboard desktop_keys; // the full keyboard
    // The whole 320x240 frame as palette indices, as the core drew it (the screenshots).
    uint8_t frame_colours[240][320]{};
    uint8_t pad_keys = 0; // joystick bits the game pads hold on Spectrum keys
    int width, height;
    bool raw;
    machine &zx; // the application's machine, whose keys and picture these are

  private:
    void output_group(int x, int y, const uint16_t p[8]);
    void blit_frame(int x, int y, int count, const uint8_t *pixels);
    void blit_240x240(int x, int y, const uint16_t p[8]);
    void blit_240x320(int x, int y, const uint16_t p[8]);
    void blit_176x220(int x, int y, const uint16_t p[8]);
    void put(int c, int r, uint16_t colour);
    uint16_t get(int c, int r) const;

    // Each frame palette index's colour (the ULAplus entries as the machine's palette holds
    // them, brought up to date when it differs from the one they were made from).
    const uint16_t *colours_565();
    uint16_t colours_565_[256]{};
    uint8_t colours_from_[ULAPLUS_PALETTE_SIZE]{};
    bool colours_made_ = false;

    ShellApp &app_;
    Surface &surface_;
    bool picture_held_ = false;
    // The span of each frame line that changed while the picture was held (empty: from > to).
    struct HeldSpan {
        int16_t from = DISPLAY_FRAME_WIDTH, to = 0;
    };
    HeldSpan held_spans_[DISPLAY_FRAME_HEIGHT];
    // Keys whose press came to this window: a release without one acts on nothing here.
    bool pressed_here_[256]{};
};
