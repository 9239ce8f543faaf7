// The services the phone gave the program, as interfaces with a desktop (SDL) and a headless
// backend. Nothing here knows the emulator.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The phone's display: a row-major RGB565 frame buffer.
class Surface {
  public:
    virtual ~Surface() = default;
    int width() const { return width_; }
    int height() const { return height_; }
    uint16_t *pixels() { return pixels_.data(); }
    const uint16_t *pixels() const { return pixels_.data(); }
    bool raw() const { return raw_; }
    // Shows the buffer (the window backend copies it to the screen).
    virtual void present() {}
    // A short status line where the user looks (a window's title), empty to clear it.
    virtual void set_status(const std::string &text) { status = text; }
    std::string status; // the last status line (what a headless run shows)

  protected:
    Surface(int width, int height, bool raw)
        : width_(width), height_(height), raw_(raw),
          pixels_(static_cast<size_t>(width) * height, 0) {}

  private:
    int width_, height_;
    bool raw_;
    std::vector<uint16_t> pixels_;
};

// Window messages, as the shell's windows receive them.
enum MessageType {
    MSG_NONE,
    MSG_KEY_DOWN,       // param: phone key code
    MSG_KEY_UP,         // param: phone key code
    MSG_CHAR,           // text: UTF-8 characters typed (dialog edit boxes)
    MSG_ACTIVATE,       // the program's window came to the front
    MSG_DEACTIVATE,     // it went to the back
    MSG_CLOSE,          // the user closed the window
    MSG_COMMAND,        // param: command id
    MSG_DROP_FILE,      // text: path of a file dropped on the window
    MSG_RAISE,          // a second copy asked this one to come to the front
    MSG_MOUSE_MOVE,     // x, y in display pixels
    MSG_MOUSE_DOWN,     // x, y; param: button
    MSG_MOUSE_UP,       // x, y; param: button
    MSG_MOUSE_WHEEL,    // param: steps, positive away from the user
    MSG_PAD,            // param: the game pads' joystick bits (Kempston order), all pads together
    MSG_MOUSE_RELATIVE, // x, y: how far the mouse moved while captured (capture_mouse)
};

struct Message {
    Message() = default;
    explicit Message(int t, int p = 0) : type(t), param(p) {}
    int type = MSG_NONE;
    int param = 0;
    int x = 0, y = 0;
    // Keys and typed text: the physical key (the backend's scan code, 0 when unknown), so that
    // a character can be paired with the key that typed it.
    int scan = 0;
    std::string text;
};

class MessageQueue {
  public:
    virtual ~MessageQueue() = default;
    // Waits for a message; false when there will be none (the backend shut down).
    virtual bool get(Message &message) = 0;
    // Takes a message if one is waiting.
    virtual bool peek(Message &message) = 0;
    virtual void post(const Message &message) = 0;
    // Captures the mouse in the window (hidden, its moves sent as MSG_MOUSE_RELATIVE and its
    // buttons as usual), or lets it go.
    virtual void capture_mouse(bool on) { mouse_captured_ = on; }
    bool mouse_captured() const { return mouse_captured_; }

  protected:
    bool mouse_captured_ = false;
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual uint32_t now_ms() = 0;
    // Gives up the processor until the next millisecond tick.
    virtual void yield() = 0;
    // Gives up the processor for at least one tick and until now_ms() reaches `when`.
    virtual void sleep_until(uint32_t when) {
        do {
            yield();
        } while (static_cast<int32_t>(when - now_ms()) > 0);
    }
};

// Wave output: 44100 Hz 8-bit mono, a ring of one-frame buffers each with a done flag, and a
// completion signal; the volume word holds left (low 16 bits) and right (high 16 bits).
class WaveOut {
  public:
    static constexpr int BUFFERS = 5;
    static constexpr int FRAME_BYTES = 882; // a frame's samples (bytes a buffer in mono)
    static constexpr int MAX_CHANNELS = 2;

    virtual ~WaveOut() = default;
    // 0, or an error code when no device can be opened. Mono.
    virtual int open(int rate) = 0;
    // Opens for `channels` samples a frame step (1 mono; 2 left then right, each buffer then
    // FRAME_BYTES pairs): 0, or an error code (a backend without stereo refuses 2).
    virtual int open_channels(int rate, int channels) { return channels == 1 ? open(rate) : 1; }
    int channels() const { return channels_; }
    int frame_bytes() const { return FRAME_BYTES * channels_; }
    virtual void close() = 0;
    // The block of buffer i and its done flag; a buffer handed back with write() is played in
    // the order written and then marked done, with the completion signal raised.
    uint8_t *buffer(int i) { return buffers_[i]; }
    bool done(int i) const { return done_[i]; }
    virtual void write(int i) = 0;
    // Waits for the completion signal (true) or until stop() (false), then clears it.
    virtual bool wait_signal() = 0;
    virtual void stop_waiting() = 0;
    virtual uint32_t volume() = 0;
    virtual void set_volume(uint32_t volume) = 0;

  protected:
    uint8_t buffers_[BUFFERS][FRAME_BYTES * MAX_CHANNELS]{};
    std::atomic<bool> done_[BUFFERS]{};
    int channels_ = 1; // as the device was opened
};

// The registry: keys holding named 32-bit values; key and value names compare without case.
class SettingsStore {
  public:
    virtual ~SettingsStore() = default;
    // Creates the key when it does not exist; false when that fails.
    virtual bool open_key(const std::string &key) = 0;
    virtual bool read(const std::string &key, const std::string &name, uint32_t &value) = 0;
    virtual bool write(const std::string &key, const std::string &name, uint32_t value) = 0;
    // Several writes in one transaction: all or none survive a crash.
    virtual bool write_all(const std::string &key,
                           const std::vector<std::pair<std::string, uint32_t>> &values) = 0;
};

// Makes a folder and any of its parents that are missing. False with the reason in `error`.
bool make_folders(const std::string &path, std::string &error);

// A path not yet taken: `start` + the local time as YYYYMMDD-HHMMSS + `end`, then with -2, -3, ...
// after the time within the same second; empty when a thousand are taken.
std::string unused_timed_path(const std::string &start, const std::string &end);

// Files in a folder matching a pattern such as "*.tap", without regard to case, sorted.
std::vector<std::string> list_files(const std::string &folder, const std::string &pattern);

// One entry of a folder as a file chooser shows it.
struct FolderEntry {
    std::string name;
    bool folder = false; // a folder (or a link to one); otherwise a regular file
};
// The folders and regular files of a folder, without "." and "..", folders first, each group
// sorted without regard to case. False when the folder cannot be read.
bool list_folder(const std::string &folder, std::vector<FolderEntry> &entries);
