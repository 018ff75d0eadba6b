// Assertion reporter: a failed internal check is logged and the caller goes on.
#pragma once

void rzAssertFailed(const char* file, int line);
