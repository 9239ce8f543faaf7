// vexil-run --rzx-info: the blocks of an RZX input recording, listed.
#pragma once

#include <string>

struct machine;

// Prints the recording's version, creator and blocks (snapshots, input recordings with their
// frames and port reads, skipped blocks) on standard output; 0, or 1 with the reason on
// standard error.
int print_rzx_info(machine &zx, const std::string &path);
