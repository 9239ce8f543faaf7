// Phone keys as Spectrum keys and the Kempston joystick.
#include "core/joystick.h"
#include "core/keyboard.h"
#include "shell/app.h"
#include "shell/screen.h"

namespace {

// These keys ignore their key-up: held stays set until poll_keys finds that the Spectrum has read
// the keyboard, so a short press is not lost.
bool is_one_shot(int key) {
    return key == PHONE_TALK || key == PHONE_VOLUME_UP || key == PHONE_VOLUME_DOWN ||
           key == PHONE_POWER;
}

// Digits 1-9 as pad directions when the picture is turned, by the key as it arrived.
constexpr int DIGITS_LANDSCAPE_LEFT[10] = {0,   '7',      PHONE_LEFT, '1',         PHONE_DOWN,
                                           '5', PHONE_UP, '9',        PHONE_RIGHT, '3'};
// Indexed by the digit, so entry 0 is a filler. '1', the up-left corner, becomes '3', up-right;
// '2', up, becomes '6', right.
constexpr int DIGITS_LANDSCAPE_RIGHT[10] = {0, '3', '6', '9', '2', '5', '8', '1', '4', '7'};

} // namespace

// The result is the code under which presses are kept in held, so a press and its release have to
// be turned under the same app_.screen.
int ScreenWindow::rotate_key(int key) const {
    int k = key;
    const unsigned screen = app_.screen;
    if (screen == SCREEN_LANDSCAPE_LEFT) {
        switch (key) {
        case PHONE_LEFT: k = PHONE_DOWN; break;
        case PHONE_UP: k = PHONE_LEFT; break;
        case PHONE_RIGHT: k = PHONE_UP; break;
        case PHONE_DOWN: k = PHONE_RIGHT; break;
        default: break;
        }
    } else if (screen == SCREEN_LANDSCAPE_RIGHT) {
        switch (key) {
        case PHONE_LEFT: k = '2'; break;
        case PHONE_UP: k = '6'; break;
        case PHONE_RIGHT: k = '8'; break;
        case PHONE_DOWN: k = '4'; break;
        default: break;
        }
    }
    // Tests key and not k, so the '2' that a pad key became above is not turned a second time.
    if (app_.directions_on_num_keys && key >= '1' && key <= '9') {
        if (screen == SCREEN_LANDSCAPE_LEFT) k = DIGITS_LANDSCAPE_LEFT[key - '0'];
        if (screen == SCREEN_LANDSCAPE_RIGHT) k = DIGITS_LANDSCAPE_RIGHT[key - '0'];
    }
    return k;
}

namespace {

// The pointers are given by position, so a brace list must keep the order up, down, left, right.
struct directions {
    int *up, *down, *left, *right;
};

void set_directions(int k, bool numbers, directions d, int value) {
    if (k == PHONE_UP) *d.up = value;
    if (k == PHONE_DOWN) *d.down = value;
    if (k == PHONE_LEFT) *d.left = value;
    if (k == PHONE_RIGHT) *d.right = value;
    if (!numbers) return;
    // A corner digit sets two directions: '1' is up and left, '9' is down and right; '5' sets
    // none.
    if (k == '1' || k == '2' || k == '3') *d.up = value;
    if (k == '7' || k == '8' || k == '9') *d.down = value;
    if (k == '1' || k == '4' || k == '7') *d.left = value;
    if (k == '3' || k == '6' || k == '9') *d.right = value;
}

} // namespace

int ScreenWindow::on_key_down(int key, int scan) {
    if (key < 0 || key > 255) return 1;
    if (app_.full_keyboard) {
        held[key] = 1;
        desktop_keys.key_down(key, scan, app_.frames);
        return 1;
    }
    int k = rotate_key(key);
    set_directions(k, app_.directions_on_num_keys, {&dir_up, &dir_down, &dir_left, &dir_right}, 1);
    if (k >= 0 && k < 256) {
        // note_press comes first: it tells a new press from a key repeat by held[k] being still 0.
        note_press(k);
        held[k] = 1;
    }
    return 1;
}

void ScreenWindow::note_press(int k) {
    if (is_one_shot(k)) return; // these wait for a keyboard read instead
    for (PhonePress &p : fresh_presses) {
        if (p.key == k) {
            p.let_go = false; // pressed again before its release was carried out
            return;
        }
    }
    if (!held[k]) fresh_presses.push_back(PhonePress{k}); // a repeat of a held key is no press
}

// True means the release is put off and carry_out_releases will do it. A press first polled at
// frame 100 still waits while frames is 100; at 101 it has had its frame, so the entry goes and
// the caller releases at once.
bool ScreenWindow::release_waits(int k) {
    for (size_t i = 0; i < fresh_presses.size(); i++) {
        PhonePress &p = fresh_presses[i];
        if (p.key != k) continue;
        if (p.seen_from >= 0 && app_.frames > p.seen_from) {
            fresh_presses.erase(fresh_presses.begin() + static_cast<long>(i));
            return false;
        }
        p.let_go = true;
        return true;
    }
    return false;
}

// An entry is dropped once its frame is over. One without let_go belongs to a key still down,
// whose later key-up then finds no entry and releases directly.
void ScreenWindow::carry_out_releases() {
    for (size_t i = 0; i < fresh_presses.size();) {
        const PhonePress p = fresh_presses[i];
        if (p.seen_from < 0 || app_.frames <= p.seen_from) {
            i++;
            continue;
        }
        fresh_presses.erase(fresh_presses.begin() + static_cast<long>(i));
        if (!p.let_go) continue;
        set_directions(p.key, app_.directions_on_num_keys,
                       {&dir_up, &dir_down, &dir_left, &dir_right}, 0);
        held[p.key] = 0;
    }
}

int ScreenWindow::release_key(int key, int scan) {
    if (app_.full_keyboard) {
        held[key] = 0;
        desktop_keys.key_up(key, scan, app_.frames);
        return key;
    }
    const int k = rotate_key(key);
    // A tap shorter than a frame is let go only once the Spectrum has had it through one.
    if (!release_waits(k)) {
        set_directions(k, app_.directions_on_num_keys, {&dir_up, &dir_down, &dir_left, &dir_right},
                       0);
        if (k >= 0 && k < 256 && !is_one_shot(k)) held[k] = 0;
    }
    return k;
}

// Back and Home are released here without pausing again, which on_key_up would do.
void ScreenWindow::key_released_while_paused(int key, int scan) {
    if (key < 0 || key > 255) return;
    pressed_here_[key] = false;
    release_key(key, scan);
}

int ScreenWindow::on_key_up(int key, int scan) {
    if (key < 0 || key > 255) return 1;
    const int k = release_key(key, scan);
    if (k == PHONE_BACK || k == PHONE_HOME) {
        release_all_keys();
        set_active(false);
        app_.set_paused(true, k == PHONE_BACK ? PAUSE_BACK_KEY : PAUSE_HOME_KEY);
    }
    return 1;
}

void ScreenWindow::release_all_keys() {
    dir_left = dir_right = dir_up = dir_down = 0;
    for (int &h : held) h = 0;
    for (bool &p : pressed_here_) p = false;
    fresh_presses.clear();
    desktop_keys.release_all();
    app_.fast_forward.held = false;
    app_.rewind_held = false;
}

void ScreenWindow::release_one_shot_keys() {
    held[PHONE_VOLUME_DOWN] = held[PHONE_VOLUME_UP] = held[PHONE_POWER] = held[PHONE_TALK] = 0;
}

void ScreenWindow::joystick_set(int bits) {
    const uint8_t old = zx.keys.kempston;
    // With Kempston's right 1, left 2, down 4, up 8 and fire 16: right then down gives 5, a kept
    // diagonal; left then right gives 3, so left is dropped and right stays. Fire needs its own
    // test, since a single held direction leaves d at 1, 2, 4 or 8.
    const int d = (bits | old) & 0x0F;
    uint8_t now;
    // Two perpendicular directions make a diagonal; fire adds; any other direction replaces.
    if (d == 5 || d == 6 || d == 9 || d == 10 || bits == KEMPSTON_FIRE)
        now = static_cast<uint8_t>(bits | old);
    else
        now = static_cast<uint8_t>(bits | (old & KEMPSTON_FIRE));
    zx.keys.kempston = now;
    if (app_.kempston_mode == 1) {
        if (now & KEMPSTON_RIGHT) spectrum_key_down(zx, app_.key_map[3]);
        if (now & KEMPSTON_LEFT) spectrum_key_down(zx, app_.key_map[2]);
        if (now & KEMPSTON_DOWN) spectrum_key_down(zx, app_.key_map[1]);
        if (now & KEMPSTON_UP) spectrum_key_down(zx, app_.key_map[0]);
        if (now & KEMPSTON_FIRE) spectrum_key_down(zx, app_.key_map[4]);
    }
}

void ScreenWindow::joystick_clear() {
    zx.keys.kempston &= 0xE0;
    if (app_.kempston_mode == 1)
        for (int i = 0; i < 5; i++) spectrum_key_up(zx, app_.key_map[i]);
}

// For the phone keys, rebuilds the pressed Spectrum keys from held and the dir_ flags at each
// call. key_map holds the pad and fire at 0 to 4, the soft keys at 5 and 6, the one-shot keys at 7
// to 10, Hang-up at 11, digits 1 to 9 at 12 to 20, 0 at 21 and star at 22.
void ScreenWindow::poll_keys() {
    if (app_.full_keyboard) {
        const uint8_t arrows = desktop_keys.apply(zx, app_.frames, app_.arrow_keys);
        zx.keys.kempston = static_cast<uint8_t>((zx.keys.kempston & 0xE0) | arrows);
        pad_keys = joystick_move(zx, app_.joystick, app_.pad_bits, 0);
        return;
    }
    carry_out_releases();
    // These mapped keys are lifted before any is pressed, because two entries may name the same
    // Spectrum key and a later lift would undo the press.
    for (int i = 5; i <= 22; i++) spectrum_key_up(zx, app_.key_map[i]);
    if (one_shot_active && zx.keys.read_count != 0) {
        release_one_shot_keys();
        one_shot_active = 0;
    }
    joystick_clear();
    if (dir_left) joystick_set(KEMPSTON_LEFT);
    if (dir_up) joystick_set(KEMPSTON_UP);
    if (dir_right) joystick_set(KEMPSTON_RIGHT);
    if (dir_down) joystick_set(KEMPSTON_DOWN);
    if (held[PHONE_ACTION]) joystick_set(KEMPSTON_FIRE);
    if (app_.directions_on_num_keys && held[PHONE_STAR]) joystick_set(KEMPSTON_FIRE);
    if (held[PHONE_SOFT_LEFT]) spectrum_key_down(zx, app_.key_map[5]);
    if (held[PHONE_SOFT_RIGHT]) spectrum_key_down(zx, app_.key_map[6]);
    if (held[PHONE_HANGUP]) spectrum_key_down(zx, app_.key_map[11]);
    if (!app_.directions_on_num_keys) {
        for (int d = 1; d <= 9; d++)
            if (held['0' + d]) spectrum_key_down(zx, app_.key_map[11 + d]);
        if (held[static_cast<unsigned char>('0')]) spectrum_key_down(zx, app_.key_map[21]);
        if (held[PHONE_STAR]) spectrum_key_down(zx, app_.key_map[22]);
    }
    const struct {
        int key, map;
    } one_shots[] = {
        {PHONE_VOLUME_DOWN, 7}, {PHONE_VOLUME_UP, 8}, {PHONE_POWER, 9}, {PHONE_TALK, 10}};
    for (auto s : one_shots) {
        if (!held[s.key]) continue;
        spectrum_key_down(zx, app_.key_map[s.map]);
        // Zeroed so that another value at the next poll shows a read since this press; until then
        // held stays set and the key is pressed again.
        zx.keys.read_count = 0;
        one_shot_active = 1;
    }
    if (held[PHONE_HASH] && !landscape_only()) {
        unsigned &screen = app_.screen;
        if (screen == 1)
            screen = 2;
        else if (screen == 2)
            screen = 0;
        else if (screen == 0 && height == 320)
            screen = 3;
        else
            screen = 1;
        app_.refresh_screen();
        // Keys held under the old turn could be released under other codes and stay down, and a
        // '#' still held would turn the picture again at the next poll.
        release_all_keys();
    }
    if (app_.kempston_mode == 1) zx.keys.kempston = 0;
    pad_keys = joystick_move(zx, app_.joystick, app_.pad_bits, pad_keys);
    // Done last, so seen_from is the frame at which the press was passed on to the Spectrum; below
    // 0 means not polled yet.
    for (PhonePress &p : fresh_presses)
        if (p.seen_from < 0) p.seen_from = app_.frames;
}
