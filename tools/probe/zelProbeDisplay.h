#pragma once

#include <string>

// Whether the X server a probe run is about to use accepts clients, asked with a bounded wait.
// The X library waits for a server's answer to a new connection without any limit; a server
// that accepted the connection but never answers would hold the probe for ever.

enum class zelDisplayState {
    answers, // the server accepted a connection's setup
    silent,  // a listener took the connection but gave no answer in time
    refused, // nothing listens there, or the server refused the setup
    notLocal // not a local display (":N" or "unix:N"): not asked
};

// Opens a connection to DISPLAY's local socket (the abstract name first, as the X library does,
// then the socket file), sends a setup request without authorisation and waits at most
// timeoutMs for the first byte of the answer.
zelDisplayState zelProbeAskDisplay(const std::string& display, int timeoutMs);

// Asks again while the server stays silent, each time on a new connection, for at most totalMs
// in all; the last state.
zelDisplayState zelProbeWaitForDisplay(const std::string& display, int totalMs);
