// The global settings and the key profile of each snapshot, in the settings store.
#include "core/display.h"
#include "core/joystick.h"
#include "core/kempston_mouse.h"
#include "core/machine.h"
#include "core/ulaplus.h"
#include "shell/app.h"

namespace {

std::string profile_key(const std::string &name) {
    return std::string(SETTINGS_KEY) + "\\" + name;
}

} // namespace

void ShellApp::load_settings() {
    machine = 0;
    speed = 1;
    screen = 0;
    sound = 0;
    full_keyboard = full_keyboard_default;
    arrow_keys = ARROWS_CURSOR;
    fast_forward.tape_mode = true;
    border = true;
    tape_sound = true;
    tape_traps = true;
    ay_sound = false;
    machine_automatic = true;
    kempston_mouse = false;
    ulaplus = false;
    ay_stereo = AY_STEREO_ABC;
    SettingsStore &store = platform.settings;
    if (store.open_key(SETTINGS_KEY)) {
        uint32_t v;
        // The row of MODEL_ROWS (0 the 48K, 1 the 128K, as files stored before the other
        // models came); a row that does not exist is the 48K.
        if (store.read(SETTINGS_KEY, "Machine", v) && v < MODEL_COUNT) machine = v;
        // Settings stored before "Machine: automatic" came hold only the model: one other than
        // the 48K (the default then) was chosen, and stays fixed; the 48K becomes automatic.
        if (store.read(SETTINGS_KEY, "MachineAutomatic", v))
            machine_automatic = v != 0;
        else
            machine_automatic = machine == MODEL_48K;
        // Displays that offer only "Landscape" keep orientation 0.
        if (!screen_window->landscape_only() && store.read(SETTINGS_KEY, "Screen", v)) screen = v;
        if (store.read(SETTINGS_KEY, "Sound", v)) sound = v;
        if (store.read(SETTINGS_KEY, "Speed", v)) speed = static_cast<int>(v);
        if (store.read(SETTINGS_KEY, "FullKeyboard", v)) full_keyboard = v != 0;
        if (store.read(SETTINGS_KEY, "ArrowKeys", v) && v <= ARROWS_KEMPSTON)
            arrow_keys = static_cast<int>(v);
        if (store.read(SETTINGS_KEY, "FastTapeLoading", v)) fast_forward.tape_mode = v != 0;
        if (store.read(SETTINGS_KEY, "Border", v)) border = v != 0;
        if (store.read(SETTINGS_KEY, "TapeSound", v)) tape_sound = v != 0;
        if (store.read(SETTINGS_KEY, "TapeTraps", v)) tape_traps = v != 0;
        if (store.read(SETTINGS_KEY, "AySoundChip", v)) ay_sound = v != 0;
        if (store.read(SETTINGS_KEY, "AyStereo", v) && v < AY_STEREO_MODES)
            ay_stereo = static_cast<int>(v);
        if (store.read(SETTINGS_KEY, "PhoneLayout", v)) phone_layout_next_start = v != 0;
        if (store.read(SETTINGS_KEY, "KempstonMouse", v)) kempston_mouse = v != 0;
        if (store.read(SETTINGS_KEY, "Ulaplus", v)) ulaplus = v != 0;
        if (store.read(SETTINGS_KEY, "DesktopZoom", v) && v >= 1 && v <= DESKTOP_ZOOM_MAX)
            desktop_zoom = static_cast<int>(v);
    }
    zx.settings.kempston_mouse = kempston_mouse ? 1 : 0;
    ulaplus_attach(zx, ulaplus);
    zx.settings.ay_on_48k = ay_sound ? 1 : 0;
    zx.settings.ay_stereo = ay_stereo_in_force();
    zx.settings.tape_sound = tape_sound ? 1 : 0;
    zx.settings.traps_enabled = tape_traps_in_force() ? 1 : 0;
    set_volume(sound);
    machine_switch(zx, static_cast<int>(machine));
    reset_machine();
}

void ShellApp::save_settings() {
    platform.settings.write_all(SETTINGS_KEY,
                                {{"Machine", machine},
                                 {"Screen", screen},
                                 {"Sound", sound},
                                 {"Speed", static_cast<uint32_t>(speed)},
                                 {"FullKeyboard", full_keyboard ? 1u : 0u},
                                 {"ArrowKeys", static_cast<uint32_t>(arrow_keys)},
                                 {"FastTapeLoading", fast_forward.tape_mode ? 1u : 0u},
                                 {"Border", border ? 1u : 0u},
                                 {"TapeSound", tape_sound ? 1u : 0u},
                                 {"TapeTraps", tape_traps ? 1u : 0u},
                                 {"AySoundChip", ay_sound ? 1u : 0u},
                                 {"PhoneLayout", phone_layout_next_start ? 1u : 0u},
                                 {"MachineAutomatic", machine_automatic ? 1u : 0u},
                                 {"KempstonMouse", kempston_mouse ? 1u : 0u},
                                 {"Ulaplus", ulaplus ? 1u : 0u},
                                 {"AyStereo", static_cast<uint32_t>(ay_stereo)},

                                 {"DesktopZoom", static_cast<uint32_t>(desktop_zoom)}});
}

void ShellApp::load_key_profile(const std::string &name) {
    const std::string key = profile_key(name);
    SettingsStore &store = platform.settings;
    if (!store.open_key(key)) return; // the previous profile stays in force
    uint32_t v;
    kempston_mode = store.read(key, "Kempston", v) ? v : 0;
    directions_on_num_keys = store.read(key, "DirectionsOnNumKeys", v) ? v != 0 : true;
    joystick = store.read(key, "Joystick", v) && v < JOYSTICK_TYPES ? static_cast<int>(v)
                                                                    : JOYSTICK_KEMPSTON;
    for (int i = 0; i < KEY_MAP_SIZE; i++)
        key_map[i] = store.read(key, KEY_NAMES[i], v) ? static_cast<int>(v) : DEFAULT_KEY_MAP[i];
}

void ShellApp::save_key_profile(const std::string &name) {
    std::vector<std::pair<std::string, uint32_t>> values = {
        {"Kempston", kempston_mode},
        {"DirectionsOnNumKeys", directions_on_num_keys ? 1u : 0u},
        {"Joystick", static_cast<uint32_t>(joystick)}};
    for (int i = 0; i < KEY_MAP_SIZE; i++)
        values.emplace_back(KEY_NAMES[i], static_cast<uint32_t>(key_map[i]));
    platform.settings.write_all(profile_key(name), values);
}

void ShellApp::apply_options(unsigned new_screen, unsigned new_machine, int new_speed,
                             unsigned new_sound, bool new_full_keyboard) {
    if (new_screen != screen) {
        screen = new_screen;
        refresh_screen();
    }
    if (new_machine != machine_choice() && new_machine <= MACHINE_AUTOMATIC)
        choose_machine(new_machine);
    speed = new_speed;
    if (new_sound != sound) {
        sound = new_sound;
        set_volume(sound);
    }
    full_keyboard = new_full_keyboard;
    save_settings();
}

void ShellApp::apply_tape_traps(bool on) {
    if (on != tape_traps_in_force()) { // changed in the dialog: the option, for good
        tape_traps = on;
        no_traps_this_run = false;
    }
    zx.settings.traps_enabled = tape_traps_in_force() ? 1 : 0;
}

void ShellApp::apply_ay_sound(bool on) {
    ay_sound = on;
    zx.settings.ay_on_48k = on ? 1 : 0;
}

void ShellApp::apply_kempston_mouse(bool on) {
    kempston_mouse = on;
    zx.settings.kempston_mouse = on ? 1 : 0;
    if (on) return;
    kempston_mouse_buttons(zx, 0);
    platform.messages.capture_mouse(false);
}

void ShellApp::apply_ulaplus(bool on) {
    ulaplus = on;
    ulaplus_attach(zx, on);
}

void ShellApp::apply_ay_stereo(int mode) {
    if (mode < 0 || mode >= AY_STEREO_MODES) return;
    if (mode != ay_stereo_in_force()) { // changed in the dialog: the option, for good
        ay_stereo = mode;
        ay_stereo_this_run = -1;
    }
    zx.settings.ay_stereo = ay_stereo_in_force();
}

void ShellApp::apply_picture_and_tape_sound(bool new_border, bool new_tape_sound) {
    if (new_border != border) {
        border = new_border;
        screen_window->clear();
        display_repaint(zx);
    }
    tape_sound = new_tape_sound;
    zx.settings.tape_sound = tape_sound ? 1 : 0;
    save_settings();
}
