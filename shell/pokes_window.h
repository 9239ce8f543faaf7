// The POKEs window of the desktop layout (Machine > POKEs...): the trainers of the POKE file
// held, each with a tick box and, when its pokes ask for a value, a field to type it in; Apply
// writes the ticked ones into the Spectrum's memory. It leaves the Spectrum running.
#pragma once

#include <string>
#include <vector>

class ShellApp;

class PokesWindow {
  public:
    explicit PokesWindow(ShellApp &app);
    // Inside the window the caller began.
    void build_in_window();
    // Writes the ticked trainers (never from inside a run): what was applied, or why not, in
    // the status line or a notice.
    void apply();
    bool apply_asked = false;

    // The trainers' state, by the trainer's place in the file.
    std::vector<bool> ticked;
    std::vector<std::string> values; // as typed, for the trainers that ask for a value

  private:
    // Takes the trainers of the file held again when another file came.
    void follow_file();
    ShellApp &app_;
    int generation_ = -1;
};
