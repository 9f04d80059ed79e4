// Requests from outside to stop: SIGTERM, SIGHUP and SIGINT on a POSIX host
// (a time limit, a hang-up, Ctrl-C), Ctrl-C and Ctrl-Break on a Windows
// console. A program that must not stop half way through a step notes them
// and ends at its next safe step.
#pragma once

#include <string>

namespace platform {

// From now on a stop request is only noted (the first one counts); the
// program asks stop_requested() at its safe steps and ends itself. A write
// to a pipe that nobody reads any more (output piped into `head`) becomes
// an ordinary write failure instead of ending the process (SIGPIPE is
// ignored). A request ignored when the program started (nohup) stays
// ignored. Programs started later through the command interpreter start with
// the default SIGPIPE and with the others as this program found them.
void note_stop_requests();

// The request noted first (a host signal number, or on Windows the console
// event plus one); 0 while none came.
int stop_requested();

// The noted request for a line on the screen: "SIGTERM", "Ctrl-C" and so on.
std::string stop_request_name();

// When a stop was requested: flushes standard output and ends the process as
// the request would have ended it unnoted (the default action restored and
// the signal raised again), so that whoever started the program sees it.
// Returns only when no request was noted.
void end_if_stop_requested();

}  // namespace platform
