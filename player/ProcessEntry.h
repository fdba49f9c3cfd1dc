#pragma once

#include <functional>

// The process around the player: standard output and standard error go to /dev/null (a
// normal run shows nothing of what the components print), then `body` runs. A failure that
// leaves `body` is reported on the original standard error, as one line with its message,
// and ends with exit status 1; otherwise the status is what `body` returns.
int RunPlayerProcess(const std::function<int()>& body);
