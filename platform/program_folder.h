// Where the program keeps Roms/ and Tapes/.
#pragma once

#include <string>

// The given folder if not empty (Roms/ and Tapes/ are made in it when missing); else the
// executable's folder when it holds a Roms or Tapes folder (a portable install); else
// $XDG_DATA_HOME/vexilmo (default ~/.local/share/vexilmo), created with Roms/ and Tapes/ when
// missing. Empty with `error` set when none can be had.
std::string find_program_folder(const std::string &given, std::string &error);
