// SIGINT and SIGTERM as a request to close, so that the program ends as if its window were
// closed (the automatic save runs).
#pragma once

void install_close_signals();
bool close_signalled();
// The signal that asked to close (SIGINT or SIGTERM; the last one when both came), or 0.
int close_signal_number();

// Writing past the file size limit (ulimit -f) kills a program by SIGXFSZ, with no word said.
// Ignored, the write fails with EFBIG instead, and the program reports it as any failed write.
void ignore_file_size_signal();
