#pragma once

#include <string>

// The error callback of the report's libharu document. libharu records every error on the
// document before it calls this, and the report raises the recorded error after the failed
// call has returned (ThrowIfLibHaruError), so no exception passes through libharu's frames:
// the callback returns normally. The user data is ignored (none is registered).
void error_handler(unsigned long error, unsigned long detail, void* userData);
