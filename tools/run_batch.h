// Running the same steps over many tapes and snapshots, each in its own process, several at
// once: a line on standard error as each program finishes, a table of results on standard
// output at the end and, if asked, a JUnit XML report.
#pragma once

#include <string>
#include <vector>

struct batch_options {
    std::string source;    // a folder of tapes and snapshots, or a file listing them
    int jobs = 1;          // programs run at once
    std::string junit;     // where the JUnit report goes; empty for none
    double time_limit = 0; // seconds of wall-clock time each program may take; 0 for no limit
};

// `forwarded` are the options each program's run gets (the program is added as --tape or
// --load by its extension, and its name for {name} as --name). {name} is the file name without
// its folder and extension, or with the extension where two programs would otherwise share it;
// a batch that would still give two programs the same {name} does not start.
//
// SIGINT, SIGTERM and SIGHUP stop the batch: the signal goes on to the running programs, which
// are waited for (and killed after a few seconds); the table and the report are written for
// what finished, with the rest as errors, and the scratch files are removed.
//
// Returns the number of programs that failed, at most 125; 2 when the batch itself cannot
// start; 128 + the signal's number when a signal stopped it.
int run_batch(const batch_options &options, const std::vector<std::string> &forwarded);
