// vexil-run --dap: the Debug Adapter Protocol server (dap/dap_session.h) on the headless machine.
#pragma once

// Serves one client until it disconnects or `in` ends, with the program folder (the ROMs)
// already set. Returns the process's exit status: 0, or 1 when the protocol's stream broke.
int dap_serve(int in, int out);
