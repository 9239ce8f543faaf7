// The PC keyboard as the Spectrum's, when the full keyboard is on: letters, digits, space,
// Enter and Backspace by their keys, Shift as CAPS SHIFT, Ctrl and Alt Gr as SYMBOL SHIFT, and
// every other key by the character it types on the PC's own layout (`"` is SYMBOL SHIFT + P).
// Left Alt with a digit is CAPS SHIFT with that digit, whatever the layout's Shift makes of the
// digit: EDIT (1), CAPS LOCK (2), TRUE VIDEO (3), INV VIDEO (4), GRAPHICS (9). With the arrows
// as the Kempston joystick, Right Ctrl is its fire button.
// A key pressed and released between two frames is held for one whole frame, so the
// Spectrum's keyboard scan still sees it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// Desktop key codes beyond the phone's (Windows virtual-key numbers, as the phone's are).
enum DesktopKey {
    DESKTOP_BACKSPACE = 8,
    DESKTOP_TAB = 9,
    DESKTOP_SHIFT = 16,
    DESKTOP_CTRL = 17,
    DESKTOP_ALT_GR = 18,
    DESKTOP_PAUSE = 19,
    DESKTOP_PAGE_UP = 33,
    DESKTOP_PAGE_DOWN = 34,
    DESKTOP_PRINT_SCREEN = 44,
    DESKTOP_F5 = 116,
    DESKTOP_F10 = 121,
    DESKTOP_LEFT_ALT = 164,
};

// What "Arrow keys" drive.
enum ArrowKeys { ARROWS_CURSOR = 0, ARROWS_KEMPSTON = 1 };

class DesktopKeyboard {
  public:
    // `frame` counts the frames ended so far; a key is let go only after a frame end.
    void key_down(int code, int scan, long frame);
    void key_up(int code, int scan, long frame);
    // A character typed; `scan` is the key that typed it (0 for text from nowhere, which is
    // then typed as a short press of its own, one character after another).
    void text(const std::string &utf8, int scan, long frame);
    // Sets the Spectrum keyboard to what is held now; returns the Kempston bits of the arrow
    // keys and Right Ctrl when they are the joystick.
    uint8_t apply(long frame, int arrows);
    void release_all();
    bool idle() const { return keys_.empty() && taps_.empty(); }

    // The Spectrum keys (spectrum_key codes) that type a character, or false when the Spectrum
    // has no single key combination for it.
    static bool keys_for_character(uint32_t character, int &key1, int &key2);

  private:
    struct Held {
        int code = 0;
        int scan = 0;
        bool typed = false; // a character took the key over: key1/key2 say what it presses
        int key1 = 0, key2 = 0;
        bool up_pending = false;
        long first_frame = -1; // the frame at which the Spectrum first saw it
    };
    Held *find(int code, int scan);
    // Whether the Spectrum has had the key down through a frame end.
    static bool seen_through(const Held &h, long frame);
    // Whether a key pressed (not a character from nowhere) has not yet been seen so.
    bool press_unseen(long frame) const;
    void start_tap(long frame);

    std::vector<Held> keys_;
    std::deque<uint32_t> taps_; // characters from nowhere, waiting their turn
    long next_tap_frame_ = 0;
};
