// vexilmo --dap: the Debug Adapter Protocol server (dap/dap_session.h) on the machine in the
// window. The window keeps drawing and answering (menus, tool windows, closing it) while the
// Spectrum stands at a stop; while it runs, it runs at its own speed, shown frame by frame.
#pragma once

class ShellApp;

// Serves one client on `in` and `out` with `app` started (its window open, the desktop
// layout), until the client disconnects, `in` ends or the window is closed. The process's exit
// status: 0, or 1 when the protocol's stream broke.
int dap_serve_in_window(ShellApp &app, int in, int out);
