// Input recordings in the desktop program: an .rzx file opened plays; Machine → Record makes
// one of the machine as it runs, saved in Recordings/ of the program folder when it stops.
#include "core/recording.h"
#include "core/display.h"
#include "host/machine_files.h"
#include "platform/platform.h"
#include "shell/app.h"
#include "shell/desktop_layout.h"

#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <vector>

namespace {

std::string file_part(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Loading and recording_play come first: if either fails, the shell's machine, current_name and
// pause state are not touched here. After that the whole display is redrawn, since what it shows
// is from before the recording, and the machine is set running.
bool ShellApp::play_recording(const std::string &path) {
    std::string name = path;
    std::vector<uint8_t> data;
    if (file_load_reported(zx, name.data(), data) != 0) return false;
    if (recording_play(zx, file_part(path).c_str(), data.data(), data.size()) != 0) return false;
    machine = static_cast<unsigned>(zx.model->type);
    current_name = strip_extension(file_part(path)) + ".z80";
    refresh_screen();
    display_redraw_all(zx);
    set_paused(false);
    show_status("Playing " + file_part(path));
    return true;
}

void ShellApp::toggle_recording() {
    if (!recording_recording(zx)) {
        std::string program = strip_extension(current_name);
        // The autosave's name does not tell which program is running, so it gives way to a fixed
        // name, as an empty one does.
        if (program.empty() || current_name == AUTOSAVE_NAME) program = "vexilmo";
        if (recording_start(zx, (program + ".rzx").c_str()) == 0)
            show_status("Recording: the Menu key sets a bookmark, Delete rolls back to it");
        return;
    }
    // The frame count and the name are read now, because recording_finish ends the recording they
    // belong to.
    const long frames = zx.recording->frame;
    const std::string program = strip_extension(zx.recording->name);
    const std::string folder = std::string(program_folder) + "/Recordings";
    std::string error;
    uint8_t *data = nullptr;
    size_t length = 0;
    if (int e = recording_finish(zx, &data, &length)) {
        notice_later("The recording could not be made: " + std::string(libzxf_error_message(e)));
        return;
    }
    // An empty path stands for two failures: error holds text when the folder could not be made,
    // and is empty when no unused name was found.
    const std::string path =
        make_folders(folder, error) ? unused_timed_path(folder + "/" + program + "-", ".rzx") : "";
    if (path.empty()) {
        notice_later("The recording was not saved: " +
                     (error.empty() ? "no free name in " + folder : error));
    } else if (file_save_reported(zx, path.c_str(), data, length) == 0) {
        show_status("Recording of " + std::to_string(frames) + " frames saved as " + path);
    }
    // Reached whether or not the save worked, so the buffer from recording_finish is released
    // after a failed save too.
    libzxf_free(data);
}

void ShellApp::bookmark_recording() {
    if (!recording_bookmark(zx)) {
        show_status("A bookmark goes in a recording: start one with Scroll Lock");
        return;
    }
    show_status("Bookmark at frame " + std::to_string(zx.recording->frame + 1));
}

void ShellApp::roll_back_recording() {
    if (!recording_recording(zx)) {
        show_status("Rolling back needs a recording: start one with Scroll Lock");
        return;
    }
    if (recording_rollback(zx) != 0) return; // the snapshot's own message says why
    refresh_screen();
    display_redraw_all(zx);
    // The frame is read after the rollback, so the message gives the place gone back to. The pause
    // state is left as it was, unlike in play_recording.
    show_status("Rolled back to frame " + std::to_string(zx.recording->frame));
}
